// Shared pieces of the fuzz targets: the launcher's messages caught in
// memory, and a property check that stops the run with a readable reason.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "launcher_types.h"

namespace fuzz {

// The launcher prints through the stdio stream stderr. libFuzzer keeps its
// own copy of that stream pointer from before the target ran, and the
// sanitizers write to descriptor 2 directly, so pointing the stream variable
// (assignable in glibc) at a memory buffer catches exactly the launcher's
// messages and nothing of the fuzzer's or the sanitizers' reports.
class MessageCapture {
public:
    MessageCapture() {
        static char buffer[1 << 17];
        static FILE* stream = fmemopen(buffer, sizeof buffer, "w");
        buffer_ = buffer;
        stream_ = stream;
        if (stream_ == nullptr) {
            abort();
        }
        saved_ = stderr;
        stderr = stream_;
        rewind(stream_);
    }
    ~MessageCapture() { stderr = saved_; }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // Everything printed since the capture began.
    std::string text() {
        fflush(stream_);
        long length = ftell(stream_);
        return std::string(buffer_, length > 0 ? (size_t)length : 0);
    }

private:
    char* buffer_;
    FILE* stream_;
    FILE* saved_;
};

// Reports a broken property on descriptor 2 and aborts, which libFuzzer
// turns into a saved crash input.
[[noreturn]] inline void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    dprintf(2, "property broken: ");
    vdprintf(2, format, args);
    dprintf(2, "\n");
    va_end(args);
    abort();
}

inline void expect(bool holds, const char* what) {
    if (!holds) {
        fail("%s", what);
    }
}

inline void expect_message(const std::string& got, const std::string& expected) {
    if (got != expected) {
        fail("message [%s], expected [%s]", got.c_str(), expected.c_str());
    }
}

// Puts a fuzz input into a file, whole: created when missing, emptied first.
inline void write_file(const char* path, const uint8_t* data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    expect(fd >= 0, "the temporary file opens");
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        expect(n > 0, "the temporary file takes the input");
        done += (size_t)n;
    }
    close(fd);
}

// A new empty file under TMPDIR (or /tmp) whose name begins with stem, removed
// when the fuzzing process exits.
inline std::string temporary_file(const char* stem) {
    static std::string made;
    const char* base = getenv("TMPDIR");
    made = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + stem +
           "-XXXXXX";
    int fd = mkstemp(made.data());
    if (fd < 0) {
        abort();
    }
    close(fd);
    atexit([] { unlink(made.c_str()); });
    return made;
}

inline bool begins_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The AotMode of a "-L-aot=" text by its exact name, Invalid for any other.
inline int mode_of(const std::string& text) {
    if (text == "-L-aot=auto") return AotMode_Auto;
    if (text == "-L-aot=create") return AotMode_Create;
    if (text == "-L-aot=off") return AotMode_Off;
    return AotMode_Invalid;
}

// printf into a string, for the launcher's own message constants.
inline std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

}  // namespace fuzz

#endif
