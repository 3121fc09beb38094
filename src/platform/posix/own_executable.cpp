/*
 * Finds the path of the running program and keeps a copy of its argument vector for starting the
 * same program again. A path result equal to size means the path was cut to fit; 0 means none was
 * found. platform_start_self refuses to start a child until the vector has been saved, and the
 * child hands it to execve.
 */
#include "posix_layer.h"

// The launcher's original argv (posix_layer.h).
char** posix_saved_argv;

// ---------------------------------------------------------------------------
// Own executable and command line
// ---------------------------------------------------------------------------

unsigned long platform_own_executable_path(char* buffer, unsigned long size) {
    if (size == 0) {
        return 0;
    }
#if defined(__APPLE__)
    char raw[4096];
    uint32_t raw_size = sizeof raw;
    char resolved[PATH_MAX];
    if (::_NSGetExecutablePath(raw, &raw_size) != 0 || ::realpath(raw, resolved) == NULL) {
        return 0;
    }
    size_t length = strlen(resolved);
    if (length >= size) {
        memcpy(buffer, resolved, size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    memcpy(buffer, resolved, length + 1);
    return (unsigned long)length;
#else
    // readlink does not terminate and silently truncates: a result that
    // fills the whole buffer means the path did not fit.
    ssize_t length = ::readlink("/proc/self/exe", buffer, size);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    // With size 10, a path of 9 characters returns 9, while one of 10 or more returns 10.
    if ((unsigned long)length >= size) {
        buffer[size - 1] = '\0';
        return size;
    }
    buffer[length] = '\0';
    return (unsigned long)length;
#endif
}

int platform_save_command_line(int argc, char** argv) {
    char** copy = (char**)malloc(((size_t)argc + 1) * sizeof(char*));
    if (copy == NULL) {
        return 0;
    }
    // Only the pointers are copied: later shifts within argv leave the copy intact, but the
    // strings must outlive it.
    for (int i = 0; i < argc; i++) {
        copy[i] = argv[i];
    }
    copy[argc] = NULL;
    free(posix_saved_argv);
    posix_saved_argv = copy;
    return 1;
}

int platform_compare_ignore_case(const char* a, const char* b) {
    return ::strcasecmp(a, b);
}
