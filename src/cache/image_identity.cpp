// Image identity and the names of the image cache directory: a hash over
// what makes a start-up cache valid (runtime image, tool, installed
// application) turned into a directory under the user cache directory.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>

enum {
    IDENTITY_START = 5381,
    HASH_BUFFER_SIZE = 8192,
    SIZE_TEXT_SIZE = 32,
};

static const char CACHE_ROOT_FORMAT[] = "%s/com.corvane.tools.launcher";

static void fold_bytes(uint32_t* identity, const unsigned char* bytes, size_t count) {
    uint32_t h = *identity;
    for (size_t i = 0; i < count; i++) {
        h = h * 33u + bytes[i];
    }
    *identity = h;
}

static void fold_text(uint32_t* identity, const char* text) {
    fold_bytes(identity, (const unsigned char*)text, strlen(text));
}

int hash_file(uint32_t* identity, const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    // Folded into a copy, so a read error part-way leaves the caller's value.
    uint32_t h = *identity;
    unsigned char buffer[HASH_BUFFER_SIZE];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        fold_bytes(&h, buffer, got);
    }
    int complete = ferror(file) == 0;
    fclose(file);
    if (complete) {
        *identity = h;
    }
    return complete ? 1 : 0;
}

int image_identity(uint32_t* identity, const char* tool_name, int args_file_present,
                   int app_modules_present, const LauncherPaths* paths) {
    uint32_t h = IDENTITY_START;
    if (!hash_file(&h, paths->release_file)) {
        return 0;
    }
    // The modules image stands in by its size alone; it is never read.
    int is_directory = 0;
    uint64_t size = 0;
    if (!platform_file_info(paths->modules_image, &is_directory, &size) || is_directory) {
        return 0;
    }
    char size_text[SIZE_TEXT_SIZE];
    int length = format_text(size_text, sizeof size_text, "%llu", (unsigned long long)size);
    if (length < 1 || length >= SIZE_TEXT_SIZE) {
        return 0;
    }
    fold_text(&h, size_text);
    fold_text(&h, tool_name);
    if (args_file_present && !hash_file(&h, paths->args_file)) {
        return 0;
    }
    if (app_modules_present) {
        // The directory's own path text: a moved installation starts anew.
        fold_text(&h, paths->app_modules_dir);
        if (!hash_file(&h, paths->modules_hash_file)) {
            return 0;
        }
    }
    *identity = h;
    return 1;
}

void name_cache_directory(CacheNames* names, uint32_t identity) {
    char* user_cache = names->user_cache_dir;
    names->cache_root[0] = '\0';
    names->image_cache_dir[0] = '\0';
    names->aot_cache_file[0] = '\0';
    names->attempt_marker[0] = '\0';
    names->user_cache_present = platform_user_cache_directory(user_cache, PATH_TEXT_SIZE);
    // The VM reads %p and %t in the paths of its log and report options as
    // its process id and start time: with a % the training would write
    // below a directory that was never checked. The unified log's file name
    // goes to the VM in double quotes, which have no escape: a " in it
    // would end the name early.
    if (names->user_cache_present && strpbrk(user_cache, "%\"") != NULL) {
        names->user_cache_present = 0;
    }
    if (!names->user_cache_present) {
        user_cache[0] = '\0';
        return;
    }
    // No length is tested: a name that does not fit is cut.
    format_text(names->cache_root, PATH_TEXT_SIZE, CACHE_ROOT_FORMAT, user_cache);
    format_text(names->image_cache_dir, PATH_TEXT_SIZE, "%s/%016lx", names->cache_root,
                (unsigned long)identity);
    format_text(names->aot_cache_file, PATH_TEXT_SIZE, "%s/aot", names->image_cache_dir);
    format_text(names->attempt_marker, PATH_TEXT_SIZE, "%s/attempted",
                names->image_cache_dir);
}
