#include "posix_layer.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>

// ----- Assembly process --------------------------------------------------------

enum {
    // Below the user's own work, not idle: the assembly still ends in time
    // for the next launches.
    POSIX_HELPER_NICENESS = 10,
    // The helper's descriptors after the standard three: the watch, then
    // the readiness pipe.
    POSIX_HELPER_WATCH_FD = 3,
    POSIX_HELPER_READY_FD = 4,
    POSIX_HELPER_FIRST_CLOSED_FD = 5,
    POSIX_CLOSE_FALLBACK_LIMIT = 4096,
};

// A descriptor that becomes readable when this process ends. Linux gives a
// process descriptor of the process itself, which stays valid when the JDK
// launcher library executes the program again in the same process and which
// no child of the tool can keep open. Elsewhere (or on an older kernel) a
// pipe: its write end stays in this process, across such a new execution
// too, so it is not close-on-exec; the VM closes every descriptor above the
// standard ones in the processes it starts, so the pipe's end is this
// process's end. *keep_open is the write end then, else -1.
static int posix_open_watch(int* keep_open) {
    *keep_open = -1;
#if defined(__linux__) && defined(SYS_pidfd_open)
    int pidfd = (int)::syscall(SYS_pidfd_open, (int)::getpid(), 0);
    if (pidfd >= 0) {
        return pidfd;
    }
#endif
    int ends[2];
    if (::pipe(ends) != 0) {
        return -1;
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, 0);
    *keep_open = ends[1];
    return ends[0];
}

// Between fork and exec of the helper (async-signal-safe calls only): the
// two descriptors at 3 and 4, every other one above the standard three
// closed, the null device on the standard three.
static void posix_become_helper(const char* own_path, const char* directory, int watch,
                                int ready) {
    // Into the order 3, 4 without losing one to the other.
    int moved_watch = ::fcntl(watch, F_DUPFD, 10);
    int moved_ready = ::fcntl(ready, F_DUPFD, 10);
    if (moved_watch < 0 || moved_ready < 0 ||
        ::dup2(moved_watch, POSIX_HELPER_WATCH_FD) != POSIX_HELPER_WATCH_FD ||
        ::dup2(moved_ready, POSIX_HELPER_READY_FD) != POSIX_HELPER_READY_FD) {
        ::_exit(127);
    }
#if defined(__linux__) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, POSIX_HELPER_FIRST_CLOSED_FD, ~0u, 0) != 0)
#endif
    {
        for (int fd = POSIX_HELPER_FIRST_CLOSED_FD; fd < POSIX_CLOSE_FALLBACK_LIMIT; fd++) {
            ::close(fd);
        }
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        ::_exit(127);
    }
    for (int fd = 0; fd < 3; fd++) {
        if (null_fd != fd && ::dup2(null_fd, fd) != fd) {
            ::_exit(127);
        }
    }
    if (null_fd > 2) {
        ::close(null_fd);
    }
    // No terminal, no process group of the user's shell: neither a Ctrl-C
    // nor the terminal's closing reaches the assembly.
    ::setsid();
    ::setpriority(PRIO_PROCESS, 0, POSIX_HELPER_NICENESS);
    if (::chdir(directory) != 0) {
        ::_exit(127);
    }
    // The launcher's own dispositions and mask are not the helper's.
    posix_give_back_child_signal();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, NULL);
    ::execve(own_path, posix_saved_argv, environ);
    ::_exit(127);
}

int platform_start_assembly_helper(const char* own_path, const char* directory,
                                   const char* handles_variable) {
    if (posix_saved_argv == NULL) {
        return 0;
    }
    int keep_open = -1;
    int watch = posix_open_watch(&keep_open);
    if (watch < 0) {
        return 0;
    }
    int ready[2];
    if (::pipe(ready) != 0) {
        ::close(watch);
        if (keep_open >= 0) {
            ::close(keep_open);
        }
        return 0;
    }
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    char text[64];
    snprintf(text, sizeof text, "%d,%d", POSIX_HELPER_WATCH_FD, POSIX_HELPER_READY_FD);
    int started = 0;
    if (::setenv(handles_variable, text, 1) == 0) {
        posix_default_child_signal();
        fflush(stdout);
        fflush(stderr);
        // Started through a short-lived middle process, so that the helper
        // is no child of the VM that is about to run here and is never waited
        // for by the tool.
        pid_t middle = ::fork();
        if (middle == 0) {
            ::close(ready[0]);
            if (keep_open >= 0) {
                ::close(keep_open);
            }
            pid_t helper = ::fork();
            if (helper == 0) {
                posix_become_helper(own_path, directory, watch, ready[1]);
            }
            ::_exit(helper < 0 ? 1 : 0);
        }
        if (middle > 0) {
            unsigned long status = 1;
            started = posix_wait_child(middle, &status) && status == 0;
        }
        posix_restore_child_signal();
        ::unsetenv(handles_variable);
    }
    ::close(watch);
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    if (started) {
        do {
            got = ::read(ready[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
    }
    ::close(ready[0]);
    if (got != 1 && keep_open >= 0) {
        ::close(keep_open);
    }
    return got == 1;
}

// The two descriptor numbers of the variable's text.
static int posix_read_handles(const char* handles, int* watch, int* ready) {
    if (handles == NULL) {
        return 0;
    }
    char* end = NULL;
    long first = strtol(handles, &end, 10);
    if (end == handles || *end != ',') {
        return 0;
    }
    const char* second_text = end + 1;
    long second = strtol(second_text, &end, 10);
    if (end == second_text || *end != '\0' || first < 3 || second < 3 || first > INT_MAX ||
        second > INT_MAX) {
        return 0;
    }
    *watch = (int)first;
    *ready = (int)second;
    return 1;
}

int platform_assembly_ready(const char* handles) {
    int watch = -1;
    int ready = -1;
    if (!posix_read_handles(handles, &watch, &ready)) {
        return 0;
    }
    char byte = 1;
    ssize_t written;
    do {
        written = ::write(ready, &byte, 1);
    } while (written < 0 && errno == EINTR);
    ::close(ready);
    return written == 1;
}

int platform_wait_for_launch_end(const char* handles) {
    int watch = -1;
    int ready = -1;
    if (!posix_read_handles(handles, &watch, &ready)) {
        return 0;
    }
    struct pollfd entry;
    entry.fd = watch;
    entry.events = POLLIN;
    entry.revents = 0;
    int result;
    do {
        result = ::poll(&entry, 1, -1);
    } while (result < 0 && errno == EINTR);
    ::close(watch);
    // A descriptor that names nothing tells nothing about the launch.
    return result > 0 && (entry.revents & POLLNVAL) == 0;
}
