// POSIX side of the JDK launcher library double.
#include "jli_double.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

double_main_function double_find_main(void) {
    // The launcher exports main (linked with -rdynamic), as the JDK's library
    // on macOS expects when it enters main a second time.
    void* symbol = ::dlsym(RTLD_DEFAULT, "main");
    return reinterpret_cast<double_main_function>(symbol);
}

void double_library_path(char* buffer, size_t size) {
    Dl_info info;
    if (size == 0) {
        return;
    }
    // Empty the buffer first, so a failed lookup or a missing name leaves the caller an empty
    // string.
    buffer[0] = '\0';
    // dli_fname is the name that was handed to dlopen, so the test sees the
    // path exactly as the launcher formed it.
    if (::dladdr(reinterpret_cast<void*>(&double_library_path), &info) != 0 &&
        info.dli_fname != nullptr) {
        snprintf(buffer, size, "%s", info.dli_fname);
    }
}

unsigned long double_process_id(void) {
    return static_cast<unsigned long>(::getpid());
}

long double_priority(void) {
    // A niceness of -1 is valid and is also getpriority's error value, so only errno tells them
    // apart. It is cleared first because a successful call need not reset it. A failure reads as
    // 0.
    errno = 0;
    int niceness = ::getpriority(PRIO_PROCESS, 0);
    return niceness == -1 && errno != 0 ? 0 : niceness;
}

void double_make_directory(const char* path) {
    ::mkdir(path, 0700);
}

void double_make_read_only(const char* path) {
    ::chmod(path, 0444);
}

void double_sleep_ms(unsigned long milliseconds) {
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    // An interrupted nanosleep stores the time left in wait, so the loop sleeps only the rest:
    // 1500 ms starts as 1 s and 500000000 ns.
    while (::nanosleep(&wait, &wait) != 0) {
    }
}

const char* double_child_signal(void) {
    struct sigaction current;
    // With a null new action, sigaction only reads the current one.
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) {
        return "unknown";
    }
    if (current.sa_handler == SIG_IGN) {
        return "ignored";
    }
    return current.sa_handler == SIG_DFL ? "default" : "caught";
}

// Flushes first, since death by a signal drops buffered stdio output. The default action replaces
// any handler or ignored state; _exit is reached only if the raise does not end the process,
// giving 143 for signal 15.
void double_end_by_signal(int signal_number) {
    fflush(stdout);
    fflush(stderr);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

// Copies the entry unchanged first, so each early return leaves a usable result. If descriptor 7
// links to /opt/jdk, "-x=/proc/self/fd/7/lib" becomes "-x=/opt/jdk/lib".
void double_shown_entry(const char* entry, char* buffer, size_t size) {
    snprintf(buffer, size, "%s", entry);
    const char* found = strstr(entry, "/proc/self/fd/");
    if (found == NULL) {
        return;
    }
    const char* number = found + strlen("/proc/self/fd/");
    const char* rest = number + strspn(number, "0123456789");
    if (rest == number) {
        return;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%.*s", (int)(rest - number), number);
    char target[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return;
    }
    target[length] = '\0';
    snprintf(buffer, size, "%.*s%s%s", (int)(found - entry), entry, target, rest);
}

// Returns 1 only when a single write took all bytes; after a short write it returns 0 and the
// partial data stays.
int double_append_file(const char* path, const char* data, size_t size) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    ssize_t written = write(fd, data, size);
    close(fd);
    return written >= 0 && (size_t)written == size;
}

// Returns only when argc is out of range or execv fails. The limit of 1023 arguments leaves the
// last slot for the closing null.
void double_start_again(int argc, char** argv) {
    static char* vector[1024];
    if (argc < 1 || argc >= 1024) {
        return;
    }
    for (int i = 0; i < argc; i++) {
        vector[i] = argv[i];
    }
    vector[argc] = nullptr;
    ::setenv("JLI_DOUBLE_STARTED_AGAIN", "1", 1);
    ::execv("/proc/self/exe", vector);
}
