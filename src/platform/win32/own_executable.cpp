#include "win32_layer.h"

// ---------------------------------------------------------------------------
// Own executable and command line
// ---------------------------------------------------------------------------

unsigned long platform_own_executable_path(char* buffer, unsigned long size) {
    if (size == 0) {
        return 0;
    }
    DWORD length = ::GetModuleFileNameA(NULL, buffer, size);
    // A path that does not fit comes back cut to size - 1 with the result
    // `size`; older systems leave it unterminated.
    if (length >= size) {
        buffer[size - 1] = '\0';
    } else if (length == 0) {
        buffer[0] = '\0';
    }
    return length;
}

int platform_save_command_line(int argc, char** argv) {
    // The training child gets GetCommandLineA, read when it is started.
    (void)argc;
    (void)argv;
    return 1;
}

int platform_compare_ignore_case(const char* a, const char* b) {
    return ::_stricmp(a, b);
}
