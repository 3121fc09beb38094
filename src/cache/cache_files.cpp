// Cache file operations: directories, the attempt marker, publishing a
// finished file, appending one log to another, and looking for a file.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>

enum {
    TRANSFER_BUFFER_SIZE = 8192,
};

int make_directories(const char* path) {
    size_t length = strlen(path);
    if (length == 0 || length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    // The caller's text is never changed: the prefixes are cut in a copy.
    char prefix[PATH_TEXT_SIZE];
    memcpy(prefix, path, length + 1);
    // Index 0 is never a cut point, so a leading separator is no directory.
    for (size_t i = 1; i < length; i++) {
        char separator = prefix[i];
        if (separator != '/' && separator != '\\') {
            continue;
        }
        // A bare drive ("C:" of "C:\") is never created.
        if (i == 2 && prefix[1] == ':') {
            continue;
        }
        prefix[i] = '\0';
        int made = platform_make_directory(prefix);
        prefix[i] = separator;
        if (made == PLATFORM_MKDIR_FAILED) {
            return 0;
        }
    }
    return platform_make_directory(prefix) != PLATFORM_MKDIR_FAILED ? 1 : 0;
}

int check_cache_tree(const char* top, const char* directory, int trust) {
    return platform_check_tree(top, directory, trust, 0);
}

int make_cache_directories(const char* top, const char* directory, int trust) {
    // A missing user cache directory and its missing ancestors are made by
    // the walk itself, each only inside a directory that passed: never in
    // another user's.
    return platform_check_tree(top, directory, trust, 1) == PLATFORM_TREE_TRUSTED;
}

int cache_has_room(const char* image_cache_dir) {
    uint64_t bytes = 0;
    uint64_t entries = 0;
    // A file system that cannot be asked is given the benefit of the doubt:
    // the marker's creation still decides.
    if (!platform_free_space(image_cache_dir, &bytes, &entries)) {
        return 1;
    }
    return bytes >= TRAINING_ROOM_BYTES && entries >= TRAINING_ROOM_ENTRIES;
}

int is_trusted_cache_file(const char* top, const char* file, int trust) {
    return platform_check_tree_file(top, file, trust);
}

int create_training_file(const char* path) {
    platform_delete_file(path);
    return platform_create_new_file(path);
}

int create_marker(const char* path) {
    return platform_create_new_file(path);
}

void publish(const char* source, const char* destination, const char* label,
             const char* tool_name) {
    if (!platform_path_exists(source)) {
        return;
    }
    if (platform_replace_file(source, destination)) {
        return;
    }
    // Whatever stands at the destination (left earlier or by another
    // launcher) is kept; only a destination left empty is worth a word.
    if (!platform_path_exists(destination)) {
        print_message(MSG_CANNOT_PUBLISH, tool_name, label, destination);
    }
    platform_delete_file(source);
}

int append_and_remove(const char* source, const char* destination) {
    FILE* from = platform_open_file(source, "rb");
    if (from == NULL) {
        return !platform_path_exists(source);
    }
    FILE* to = platform_open_file(destination, "ab");
    if (to == NULL) {
        fclose(from);
        return 0;
    }
    char buffer[TRANSFER_BUFFER_SIZE];
    size_t got;
    int complete = 1;
    while (complete && (got = fread(buffer, 1, sizeof buffer, from)) > 0) {
        complete = fwrite(buffer, 1, got, to) == got;
    }
    // The source is the only whole copy until the append is known to have
    // succeeded: a failed read, write or final flush keeps it.
    if (ferror(from)) {
        complete = 0;
    }
    if (fclose(to) != 0) {
        complete = 0;
    }
    fclose(from);
    if (complete) {
        platform_delete_file(source);
    }
    return complete;
}

struct FileSearch {
    const char* pattern;
    int found;
};

static int look_at_entry(const char* name, int is_directory, void* context) {
    FileSearch* search = (FileSearch*)context;
    if (is_directory) {
        return 0;
    }
    if (search->pattern != NULL && strstr(name, search->pattern) == NULL) {
        return 0;
    }
    search->found = 1;
    return 1;
}

int directory_has_file(const char* directory, const char* pattern) {
    // The enumeration refuses a directory whose search text ("<dir>\*")
    // would not fit a path text, before it looks at the disk.
    FileSearch search = {pattern, 0};
    platform_list_directory(directory, look_at_entry, &search);
    return search.found;
}
