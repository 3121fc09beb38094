#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

const char* platform_get_environment(const char* name) {
    return ::getenv(name);
}

int platform_set_environment(const char* name, const char* value) {
    if (value == NULL) {
        return ::unsetenv(name) == 0 ? 1 : 0;
    }
    return ::setenv(name, value, 1) == 0 ? 1 : 0;
}

int platform_user_cache_directory(char* buffer, size_t size) {
    // A relative value would put the cache wherever the current directory
    // happens to be: XDG's rules make a relative XDG_CACHE_HOME invalid (it
    // is ignored), and a relative HOME names no home at all.
    const char* xdg = ::getenv("XDG_CACHE_HOME");
    if (xdg != NULL && xdg[0] == '/') {
        snprintf(buffer, size, "%s", xdg);
        return 1;
    }
    const char* home = ::getenv("HOME");
    if (home != NULL && home[0] == '/') {
        snprintf(buffer, size, "%s/.cache", home);
        return 1;
    }
    return 0;
}
