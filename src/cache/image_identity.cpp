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

static const char CACHE_ROOT_FORMAT[] = "%s" PLATFORM_DIR_SEP "com.corvane.tools.launcher";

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

// The installed file being folded: one buffer, since the files are read
// one after the other and each is folded before the next is read.
static char installed_file_bytes[INSTALLED_FILE_LIMIT];

// Folds a whole file, read in one bounded read; a PLATFORM_READ_* value.
// The bytes stay in installed_file_bytes until the next file is read.
static size_t installed_file_length;

static int fold_file(uint32_t* identity, const char* path) {
    size_t length = 0;
    int read = platform_read_file(path, 1, installed_file_bytes, sizeof installed_file_bytes,
                                  &length);
    installed_file_length = length;
    if (read == PLATFORM_READ_WHOLE) {
        fold_bytes(identity, (const unsigned char*)installed_file_bytes, length);
    }
    return read;
}

int hash_file(uint32_t* identity, const char* path) {
    return fold_file(identity, path) == PLATFORM_READ_WHOLE ? 1 : 0;
}

// Notes which file failed and why, for the caller's message.
static int refuse(IdentityFailure* failure, const char* path, int read) {
    if (failure != NULL) {
        failure->path = path;
        failure->read = read;
    }
    return 0;
}

// With held_arguments the arguments file is folded from the text the launch
// read; without, it is read again (the check after a training, which must
// see a file changed meanwhile).
static int compute_identity(uint32_t* identity, int* feature_version, const char* tool_name,
                            int args_file_present, int app_modules_present,
                            const LauncherPaths* paths, int held_arguments,
                            IdentityFailure* failure) {
    refuse(failure, NULL, PLATFORM_READ_WHOLE);
    uint32_t h = IDENTITY_START;
    int read = fold_file(&h, paths->release_file);
    if (read != PLATFORM_READ_WHOLE) {
        return refuse(failure, paths->release_file, read);
    }
    if (feature_version != NULL) {
        // Still in the buffer: the version comes from the bytes just folded.
        *feature_version = feature_version_of_release(installed_file_bytes,
                                                      installed_file_length);
    }
    // The modules image stands in by its size alone; it is never read.
    int is_directory = 0;
    uint64_t size = 0;
    if (!platform_file_info(paths->modules_image, &is_directory, &size) || is_directory) {
        return refuse(failure, NULL, PLATFORM_READ_FAILED);
    }
    char size_text[SIZE_TEXT_SIZE];
    int length = format_text(size_text, sizeof size_text, "%llu", (unsigned long long)size);
    if (length < 1 || length >= SIZE_TEXT_SIZE) {
        return refuse(failure, NULL, PLATFORM_READ_FAILED);
    }
    fold_text(&h, size_text);
    fold_text(&h, tool_name);
    if (args_file_present && held_arguments && paths->args_text != NULL) {
        // The bytes the options were taken from: the file is read once.
        fold_bytes(&h, (const unsigned char*)paths->args_text, paths->args_text_length);
    } else if (args_file_present) {
        read = fold_file(&h, paths->args_file);
        if (read != PLATFORM_READ_WHOLE) {
            return refuse(failure, paths->args_file, read);
        }
    }
    if (app_modules_present) {
        // The directory's own path text: a moved installation starts anew.
        fold_text(&h, paths->app_modules_dir);
        read = fold_file(&h, paths->modules_hash_file);
        if (read != PLATFORM_READ_WHOLE) {
            return refuse(failure, paths->modules_hash_file, read);
        }
    }
    *identity = h;
    return 1;
}

int image_identity(uint32_t* identity, const char* tool_name, int args_file_present,
                   int app_modules_present, const LauncherPaths* paths) {
    return compute_identity(identity, NULL, tool_name, args_file_present, app_modules_present,
                            paths, 0, NULL);
}

int image_identity_reporting(uint32_t* identity, int* feature_version, const char* tool_name,
                             int args_file_present, int app_modules_present,
                             const LauncherPaths* paths, IdentityFailure* failure) {
    return compute_identity(identity, feature_version, tool_name, args_file_present,
                            app_modules_present, paths, 1, failure);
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
    format_text(names->image_cache_dir, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%016lx",
                names->cache_root, (unsigned long)identity);
    format_text(names->aot_cache_file, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "aot",
                names->image_cache_dir);
    format_text(names->attempt_marker, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "attempted",
                names->image_cache_dir);
}
