#include "posix_layer.h"

#include <sys/resource.h>

// ---------------------------------------------------------------------------
// The JDK launcher library
// ---------------------------------------------------------------------------

void* platform_load_library(const char* path, char* error_text, size_t error_size) {
    void* library = ::dlopen(path, RTLD_NOW);
    if (library == NULL && error_size > 0) {
        const char* reason = ::dlerror();
        snprintf(error_text, error_size, "%s", reason != NULL ? reason : "unknown error");
    }
    return library;
}

void* platform_find_function(void* library, const char* name) {
    return ::dlsym(library, name);
}

#if defined(__linux__)
// Name of the VM the JDK launcher library selects: the first "-NAME KNOWN"
// line of lib/jvm.cfg, "server" when the file says nothing usable.
static void posix_default_vm_name(const char* runtime_home, char* name, size_t size) {
    snprintf(name, size, "server");
    char config[4096];
    int length = snprintf(config, sizeof config, "%s/lib/jvm.cfg", runtime_home);
    if (length < 1 || length > 4095) {
        return;
    }
    FILE* file = fopen(config, "r");
    if (file == NULL) {
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, file) != NULL) {
        char vm[256];
        char flag[64];
        if (line[0] == '-' && sscanf(line, "-%255s %63s", vm, flag) == 2 &&
            strcmp(flag, "KNOWN") == 0) {
            snprintf(name, size, "%s", vm);
            break;
        }
    }
    fclose(file);
}

static int posix_exists(const char* path) {
    return ::access(path, F_OK) == 0;
}
#endif

void platform_prepare_hand_off(const char* runtime_home) {
    posix_release_held_ancestors();
#if defined(__linux__)
    const char* library_path = ::getenv("LD_LIBRARY_PATH");
    if (library_path == NULL || library_path[0] == '\0') {
        return;
    }
    // The library compares the variable with the canonical path of its own
    // VM directory, so a home given through a link or with a trailing slash
    // must be resolved first, or the restart still happens.
    char canonical[PATH_MAX];
    const char* home = ::realpath(runtime_home, canonical) != NULL ? canonical : runtime_home;
    char vm_name[256];
    posix_default_vm_name(home, vm_name, sizeof vm_name);
    char vm_dir[4096];
    int dir_length = snprintf(vm_dir, sizeof vm_dir, "%s/lib/%s", home, vm_name);
    if (dir_length < 1 || dir_length > 4095 ||
        strncmp(library_path, vm_dir, (size_t)dir_length) == 0) {
        return;
    }
    // Only a path that holds a VM library makes the library start again.
    char candidate[4096];
    // Relative entries count here: the dynamic loader and the JDK's library
    // read them against the current directory.
    if (!posix_find_in_list(library_path, "libjvm.so", posix_exists, 0, candidate,
                            sizeof candidate)) {
        return;
    }
    static char value[65536];
    int value_length = snprintf(value, sizeof value, "%s:%s", vm_dir, library_path);
    if (value_length > 0 && (size_t)value_length < sizeof value) {
        ::setenv("LD_LIBRARY_PATH", value, 1);
    }
#else
    (void)runtime_home;
#endif
}

int platform_descriptor_limit(void) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > (rlim_t)INT_MAX) {
        return INT_MAX;
    }
    return (int)limit.rlim_cur;
}
