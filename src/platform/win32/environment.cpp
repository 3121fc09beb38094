#include "win32_layer.h"

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

const char* platform_get_environment(const char* name) {
    return ::getenv(name);
}

int platform_set_environment(const char* name, const char* value) {
    // getenv reads the C runtime's own copy of the environment, which
    // SetEnvironmentVariableA leaves alone; that copy is brought in line first
    // so a later getenv in this process agrees (it cannot hold an empty value:
    // "" removes the variable there). Its result does not count.
    ::_putenv_s(name, value != NULL ? value : "");
    // Last, so the process environment block, which a child created with a
    // null environment receives, ends exactly as this call leaves it.
    return ::SetEnvironmentVariableA(name, value) != 0 ? 1 : 0;
}

// A path that names the same place whatever the current directory and
// drive: "C:\..." (either separator) or a UNC path "\\server\share".
int win_is_absolute(const char* path) {
    if (win_is_separator(path[0]) && win_is_separator(path[1])) {
        return 1;
    }
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && win_is_separator(path[2]);
}

int platform_user_cache_directory(char* buffer, size_t size) {
    // A relative value would put the cache below whatever the current
    // directory happens to be.
    const char* local = ::getenv("LOCALAPPDATA");
    if (local == NULL || !win_is_absolute(local)) {
        return 0;
    }
    snprintf(buffer, size, "%s", local);
    return 1;
}
