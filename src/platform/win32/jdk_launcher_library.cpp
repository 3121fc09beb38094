#include "win32_layer.h"

#include <limits.h>

// ---------------------------------------------------------------------------
// The JDK launcher library
// ---------------------------------------------------------------------------

void* platform_load_library(const char* path, char* error_text, size_t error_size) {
    // Its dependencies are looked for in the library's own directory (a
    // runtime may ship a DLL its jli.dll needs beside it), the executable's
    // and the system's, never in the current directory or on PATH, where a
    // DLL of that name could be anyone's.
    // The search flags take only a full path; a relative runtime home (a
    // JAVA_HOME such as ..\jdk) is made one, as the POSIX loader reads it.
    char full[WIN_PATH_SIZE];
    DWORD length = ::GetFullPathNameA(path, sizeof full, full, NULL);
    HMODULE library = NULL;
    if (length > 0 && length < sizeof full) {
        library = ::LoadLibraryExA(
            full, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    if (library == NULL) {
        DWORD error = ::GetLastError();
        if (error_size > 0) {
            snprintf(error_text, error_size, "error %lu", (unsigned long)error);
        }
    }
    return (void*)library;
}

void* platform_find_function(void* library, const char* name) {
    // FARPROC is a function pointer; it reaches the caller as an address.
    return (void*)(uintptr_t)::GetProcAddress((HMODULE)library, name);
}

void platform_prepare_hand_off(const char* runtime_home) {
    // The Windows JDK launcher library does not start the executable again.
    (void)runtime_home;
}

int platform_descriptor_limit(void) {
    // Handles are not counted against a small per-process limit here.
    return INT_MAX;
}
