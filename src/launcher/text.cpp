// Bounded formatting and the launcher's one output channel, standard error.
#include "launcher_types.h"

#include <stdarg.h>
#include <stdio.h>

// A result of size or more means the text was cut: "hello" with size 4 stores "hel" and returns 5.
int format_text(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    // A failed format leaves an empty string; with size 0 there is no byte to write.
    if (length < 0 && size > 0) {
        buffer[0] = '\0';
    }
    return length;
}

void print_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
}
