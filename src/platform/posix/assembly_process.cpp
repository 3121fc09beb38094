#include "posix_layer.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>

// ----- Assembly process --------------------------------------------------------

enum {
    // Below the user's own work, not idle: the assembly still ends in time
    // for the next launches.
    POSIX_HELPER_NICENESS_STEP = 10,
    POSIX_LOWEST_NICENESS = 19,
    // The helper's descriptors after the standard three: the watch, the
    // readiness pipe, then the answer and status pipe.
    POSIX_HELPER_WATCH_FD = 3,
    POSIX_HELPER_READY_FD = 4,
    POSIX_HELPER_STATUS_FD = 5,
    // Until its new program runs, the helper also holds, close-on-exec, the
    // write end of a pipe on which it says that the program did not start.
    POSIX_HELPER_EXEC_REPORT_FD = 6,
    POSIX_HELPER_FIRST_CLOSED_FD = 7,
    POSIX_CLOSE_FALLBACK_LIMIT = 4096,
    // The readiness wait looks at the recorded interruption at least this
    // often: a signal that came just before the poll does not interrupt it.
    POSIX_READY_SLICE_MILLISECONDS = 50,
};

// What the launch writes on the status pipe, both from its exit path: its
// answer to the readiness report, then a status record (the byte and the
// status as an int, in one write).
static const char POSIX_ANSWER_TAKEN = 'A';
static const char POSIX_STATUS_RECORD = 'S';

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

// Writes without being ended by SIGPIPE when the reader has gone: the
// write then fails with EPIPE. Only for a process with one thread, or one
// that is exiting: the disposition is the process's.
static ssize_t posix_write_unsignalled(int fd, const void* bytes, size_t count) {
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction caller;
    int changed = ::sigaction(SIGPIPE, &ignore, &caller) == 0;
    ssize_t written;
    do {
        written = ::write(fd, bytes, count);
    } while (written < 0 && errno == EINTR);
    int error = errno;
    if (changed) {
        ::sigaction(SIGPIPE, &caller, NULL);
    }
    errno = error;
    return written;
}

// The status pipe's write end, the readiness pipe's read end until the
// report was answered (-1 after), and the process that registered the
// exit-time handler: a child forked from this process without a new
// program, which exits through the same handlers, writes nothing. The
// marker whose locks the helper needs while it takes the training over
// stays open across a new execution of this program as well.
static int posix_status_fd = -1;
static int posix_ready_fd = -1;
static pid_t posix_status_owner;
static int posix_kept_lock_fd = -1;

static int posix_wait_for_report(int ready);

#if defined(__GLIBC__)
// A HotSpot VM catches SIGINT, SIGTERM and SIGHUP itself: the signal runs
// the VM's handler in a thread of its own, named "SIGINT handler" and so on,
// which ends the process through its own exit with 128 + N once the shutdown
// hooks have run. The wait status then names no signal, yet the run was ended
// from outside: that thread, still waiting for the exit it asked for, tells.
static int posix_exit_asked_by_signal_handler(void) {
#if defined(__linux__)
    static const char* const handlers[] = {"SIGINT handler", "SIGTERM handler",
                                           "SIGHUP handler"};
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == NULL) {
        return 0;
    }
    int found = 0;
    struct dirent* entry;
    while (!found && (entry = ::readdir(tasks)) != NULL) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        char path[320];
        snprintf(path, sizeof path, "/proc/self/task/%.255s/comm", entry->d_name);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char name[32];
        ssize_t got = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (got <= 0) {
            continue;
        }
        name[got] = '\0';
        name[strcspn(name, "\n")] = '\0';
        for (const char* handler : handlers) {
            if (strcmp(name, handler) == 0) {
                found = 1;
            }
        }
    }
    ::closedir(tasks);
    return found;
#else
    return 0;
#endif
}

static void posix_write_exit_status(int status, void* unused) {
    (void)unused;
    if (posix_status_fd < 0 || ::getpid() != posix_status_owner) {
        return;
    }
    // An end that a signal asked for tells nothing: the helper finds the
    // status unknown, as after an end by the signal itself.
    if (posix_exit_asked_by_signal_handler()) {
        return;
    }
    // The helper, started when the launch handed off, has long reported by
    // now; only a helper that reported is told the status.
    if (!platform_answer_assembly_helper()) {
        return;
    }
    char record[1 + sizeof(int)];
    int exit_status = status & 0xFF;
    record[0] = POSIX_STATUS_RECORD;
    memcpy(record + 1, &exit_status, sizeof exit_status);
    posix_write_unsignalled(posix_status_fd, record, sizeof record);
}
#endif

// Once the helper was started: both pipes stay open in this process until
// its end, whose exit path answers the report and writes the status. glibc's
// on_exit gives the handler the status; elsewhere no handler could know it,
// and the helper finds the status unknown. A new execution of this program
// closes the pipes (close-on-exec) unless the hand-off kept them, which the
// helper also reads as unknown; the watch still tells it the real end.
static void posix_keep_status_pipe(int fd, int ready) {
    posix_status_fd = fd;
    posix_ready_fd = ready;
    posix_status_owner = ::getpid();
#if defined(__GLIBC__)
    static int registered;
    if (!registered) {
        registered = ::on_exit(posix_write_exit_status, NULL) == 0;
    }
#endif
}

// Ends a helper whose program could not be started: the byte on the exec
// report tells the process that started it.
[[noreturn]] static void posix_helper_not_started(int exec_report) {
    char byte = 1;
    ssize_t written = ::write(exec_report, &byte, 1);
    (void)written;
    ::_exit(127);
}

// Between fork and exec of the helper (async-signal-safe calls only): the
// three descriptors at 3, 4 and 5 and the exec report at 6, every other one
// above the standard three closed, the null device on the standard three.
static void posix_become_helper(const char* own_path, int niceness, int watch, int ready,
                                int status, int exec_report) {
    // Into the order 3, 4, 5, 6 without losing one to another.
    int moved_watch = ::fcntl(watch, F_DUPFD, 10);
    int moved_ready = ::fcntl(ready, F_DUPFD, 10);
    int moved_status = ::fcntl(status, F_DUPFD, 10);
    int moved_report = ::fcntl(exec_report, F_DUPFD_CLOEXEC, 10);
    if (moved_report < 0) {
        posix_helper_not_started(exec_report);
    }
    if (moved_watch < 0 || moved_ready < 0 || moved_status < 0 ||
        ::dup2(moved_watch, POSIX_HELPER_WATCH_FD) != POSIX_HELPER_WATCH_FD ||
        ::dup2(moved_ready, POSIX_HELPER_READY_FD) != POSIX_HELPER_READY_FD ||
        ::dup2(moved_status, POSIX_HELPER_STATUS_FD) != POSIX_HELPER_STATUS_FD ||
        ::dup2(moved_report, POSIX_HELPER_EXEC_REPORT_FD) != POSIX_HELPER_EXEC_REPORT_FD ||
        ::fcntl(POSIX_HELPER_EXEC_REPORT_FD, F_SETFD, FD_CLOEXEC) != 0) {
        posix_helper_not_started(moved_report);
    }
    exec_report = POSIX_HELPER_EXEC_REPORT_FD;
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
        posix_helper_not_started(exec_report);
    }
    for (int fd = 0; fd < 3; fd++) {
        if (null_fd != fd && ::dup2(null_fd, fd) != fd) {
            posix_helper_not_started(exec_report);
        }
    }
    if (null_fd > 2) {
        ::close(null_fd);
    }
    // No terminal, no process group of the user's shell: neither a Ctrl-C
    // nor the terminal's closing reaches the assembly.
    ::setsid();
    // The helper starts at the caller's priority, so that its report, which
    // the launch's exit path waits for, is not held back on a busy machine;
    // it lowers itself once it has reported (platform_assembly_ready).
    (void)niceness;
    // Outside the cache tree, whose directories the helper's sweep of unused
    // caches (or another launcher's) may remove.
    if (::chdir("/") != 0) {
        posix_helper_not_started(exec_report);
    }
    // The launcher's own dispositions and mask are not the helper's.
    posix_give_back_child_signal();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, NULL);
    ::execve(own_path, posix_saved_argv, environ);
    posix_helper_not_started(exec_report);
}

// The helper's niceness: the caller's plus the step, never above the
// lowest priority (a caller already at 15 gets 19, one at 19 stays there).
static int posix_helper_niceness(void) {
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) {
        current = 0;
    }
    int niceness = current + POSIX_HELPER_NICENESS_STEP;
    return niceness > POSIX_LOWEST_NICENESS ? POSIX_LOWEST_NICENESS : niceness;
}

// Waits at most the readiness limit for a byte on `ready`, and less after an
// interruption: 1 when the byte came, 0 on the helper's end, the limit or
// the interruption.
static int posix_wait_for_report(int ready) {
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (posix_interrupt != 0) {
            return 0;
        }
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (long)(now.tv_sec - start.tv_sec) * 1000L +
                       (long)(now.tv_nsec - start.tv_nsec) / 1000000L;
        long left = (long)PLATFORM_ASSEMBLY_READY_LIMIT_MILLISECONDS - elapsed;
        if (left <= 0) {
            return 0;
        }
        struct pollfd entry;
        entry.fd = ready;
        entry.events = POLLIN;
        entry.revents = 0;
        int result = ::poll(&entry, 1,
                            (int)(left < POSIX_READY_SLICE_MILLISECONDS
                                      ? left
                                      : (long)POSIX_READY_SLICE_MILLISECONDS));
        if (result > 0) {
            // A report, or the helper's end (a closed pipe reads as none).
            char byte = 0;
            ssize_t got;
            do {
                got = ::read(ready, &byte, 1);
            } while (got < 0 && errno == EINTR);
            return got == 1;
        }
        if (result < 0 && errno != EINTR) {
            return 0;
        }
    }
}

int platform_start_assembly_helper(const char* own_path, const char* handles_variable,
                                   unsigned long* creation_flags) {
    if (creation_flags != NULL) {
        *creation_flags = 0;
    }
    if (posix_saved_argv == NULL) {
        return 0;
    }
    int keep_open = -1;
    int watch = posix_open_watch(&keep_open);
    if (watch < 0) {
        return 0;
    }
    int ready[2];
    int status[2];
    if (::pipe(ready) != 0) {
        ready[0] = -1;
        ready[1] = -1;
    }
    if (ready[0] < 0 || ::pipe(status) != 0) {
        status[0] = -1;
        status[1] = -1;
    }
    if (status[0] < 0) {
        if (ready[0] >= 0) {
            ::close(ready[0]);
            ::close(ready[1]);
        }
        ::close(watch);
        if (keep_open >= 0) {
            ::close(keep_open);
        }
        return 0;
    }
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(status[1], F_SETFD, FD_CLOEXEC);
    char text[64];
    snprintf(text, sizeof text, "%d,%d,%d", POSIX_HELPER_WATCH_FD, POSIX_HELPER_READY_FD,
             POSIX_HELPER_STATUS_FD);
    int niceness = posix_helper_niceness();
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
            ::close(status[1]);
            if (keep_open >= 0) {
                ::close(keep_open);
            }
            // The middle process ends once the helper's program runs (the
            // report's write end closes with the exec) or could not start
            // (a byte): a helper whose execve failed, an argument list too
            // long among the reasons, is known before the launch goes on.
            int exec_report[2];
            if (::pipe(exec_report) != 0) {
                ::_exit(1);
            }
            pid_t helper = ::fork();
            if (helper == 0) {
                ::close(exec_report[0]);
                posix_become_helper(own_path, niceness, watch, ready[1], status[0],
                                    exec_report[1]);
            }
            ::close(exec_report[1]);
            char byte = 0;
            ssize_t got = -1;
            if (helper > 0) {
                do {
                    got = ::read(exec_report[0], &byte, 1);
                } while (got < 0 && errno == EINTR);
            }
            ::_exit(helper > 0 && got == 0 ? 0 : 1);
        }
        if (middle > 0) {
            unsigned long middle_status = 1;
            started = posix_wait_child(middle, &middle_status) && middle_status == 0;
        }
        posix_restore_child_signal();
        ::unsetenv(handles_variable);
    }
    ::close(watch);
    ::close(ready[1]);
    ::close(status[0]);
    // Nothing waits here: the report is answered from this process's exit
    // path (platform_answer_assembly_helper), long after the helper's start.
    if (started) {
        posix_keep_status_pipe(status[1], ready[0]);
    } else {
        ::close(ready[0]);
        ::close(status[1]);
        if (keep_open >= 0) {
            ::close(keep_open);
        }
    }
    return started;
}

int platform_answer_assembly_helper(void) {
    if (posix_status_fd < 0 || ::getpid() != posix_status_owner) {
        return 0;
    }
    if (posix_ready_fd < 0) {
        return 1;  // answered before
    }
    // The answer goes only to a report that came in time; a helper whose
    // report came later finds both pipes closed behind it.
    int answered = posix_wait_for_report(posix_ready_fd) &&
                   posix_write_unsignalled(posix_status_fd, &POSIX_ANSWER_TAKEN, 1) == 1;
    ::close(posix_ready_fd);
    posix_ready_fd = -1;
    if (!answered) {
        ::close(posix_status_fd);
        posix_status_fd = -1;
    }
    return answered;
}

void platform_keep_lock_file_at_restart(intptr_t file) {
    posix_kept_lock_fd = (int)file;
}

// The three descriptor numbers of the variable's text.
static int posix_read_handles(const char* handles, int* watch, int* ready, int* status) {
    if (handles == NULL) {
        return 0;
    }
    int* fds[3] = {watch, ready, status};
    const char* text = handles;
    for (int i = 0; i < 3; i++) {
        char* end = NULL;
        long value = strtol(text, &end, 10);
        if (end == text || *end != (i < 2 ? ',' : '\0') || value < 3 || value > INT_MAX) {
            return 0;
        }
        *fds[i] = (int)value;
        text = end + 1;
    }
    return 1;
}

int platform_assembly_ready(const char* handles) {
    int watch = -1;
    int ready = -1;
    int status = -1;
    if (!posix_read_handles(handles, &watch, &ready, &status)) {
        return 0;
    }
    (void)status;
    char byte = 1;
    ssize_t written = posix_write_unsignalled(ready, &byte, 1);
    ::close(ready);
    // A launch that gave up (or ended) has closed its end. Whether a report
    // that reached the pipe was taken, the launch's exit path tells with its
    // status (platform_wait_for_launch_end): it answers only then.
    if (written != 1) {
        return 0;
    }
    // Below the user's own work from here on.
    ::setpriority(PRIO_PROCESS, 0, posix_helper_niceness());
    return 1;
}

// After the launch's end: its status record when it wrote one. Nothing
// waits here: whatever the launch wrote is in the pipe by now.
static int posix_read_exit_status(int status, unsigned long* exit_status) {
    int flags = ::fcntl(status, F_GETFL);
    if (flags < 0 || ::fcntl(status, F_SETFL, flags | O_NONBLOCK) != 0) {
        return 0;
    }
    char record[2 + sizeof(int)];
    size_t kept = 0;
    for (;;) {
        ssize_t got = ::read(status, record + kept, sizeof record - kept);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        kept += (size_t)got;
        if (kept == sizeof record) {
            break;
        }
    }
    // The answer comes first.
    size_t at = kept > 0 && record[0] == POSIX_ANSWER_TAKEN ? 1 : 0;
    if (kept - at < 1 + sizeof(int) || record[at] != POSIX_STATUS_RECORD) {
        return 0;
    }
    int value = 0;
    memcpy(&value, record + at + 1, sizeof value);
    *exit_status = (unsigned long)(unsigned int)value;
    return 1;
}

// Waits on the watch for the launch's end, at most `timeout` milliseconds
// (-1: without a limit): 1 once it ended, 0 while it runs, -1 when the
// descriptor names nothing or the wait failed.
static int posix_wait_for_watch(int watch, int timeout) {
    struct pollfd entry;
    entry.fd = watch;
    entry.events = POLLIN;
    entry.revents = 0;
    int result;
    do {
        result = ::poll(&entry, 1, timeout);
    } while (result < 0 && errno == EINTR);
    if (result < 0 || (result > 0 && (entry.revents & POLLNVAL) != 0)) {
        return -1;
    }
    return result > 0 ? 1 : 0;
}

int platform_wait_for_launch_end(const char* handles, unsigned long* exit_status,
                                 int* status_known) {
    *exit_status = 0;
    *status_known = 0;
    int watch = -1;
    int ready = -1;
    int status = -1;
    if (!posix_read_handles(handles, &watch, &ready, &status)) {
        return 0;
    }
    // A descriptor that names nothing tells nothing about the launch.
    int ended = posix_wait_for_watch(watch, -1) > 0;
    ::close(watch);
    if (ended) {
        *status_known = posix_read_exit_status(status, exit_status);
    }
    ::close(status);
    return ended;
}

int platform_launch_still_running(const char* handles, unsigned long milliseconds) {
    int watch = -1;
    int ready = -1;
    int status = -1;
    if (!posix_read_handles(handles, &watch, &ready, &status)) {
        return 0;
    }
    return posix_wait_for_watch(watch, milliseconds > INT_MAX ? INT_MAX : (int)milliseconds) == 0;
}

size_t platform_hand_off_handles(char* text, size_t size) {
    if (size == 0) {
        return 0;
    }
    text[0] = '\0';
    if (posix_status_fd < 0 || ::getpid() != posix_status_owner ||
        ::fcntl(posix_status_fd, F_SETFD, 0) != 0) {
        return 0;
    }
    // The report is still to be answered, by the exit path of whichever run
    // of the program ends the process; until the helper holds the training,
    // the marker's locks must not go with a new execution.
    if (posix_ready_fd >= 0 && ::fcntl(posix_ready_fd, F_SETFD, 0) != 0) {
        return 0;
    }
    if (posix_kept_lock_fd >= 0) {
        ::fcntl(posix_kept_lock_fd, F_SETFD, 0);
    }
    int length = posix_ready_fd >= 0
                     ? snprintf(text, size, "%d,%d", posix_status_fd, posix_ready_fd)
                     : snprintf(text, size, "%d", posix_status_fd);
    if (length <= 0 || (size_t)length >= size) {
        text[0] = '\0';
        return 0;
    }
    return (size_t)length;
}

// A descriptor number of the hand-off text that names a pipe.
static int posix_pipe_named(const char* text, char end_char, const char** after) {
    char* end = NULL;
    long fd = strtol(text, &end, 10);
    struct stat info;
    if (end == text || *end != end_char || fd < 3 || fd > INT_MAX ||
        ::fstat((int)fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return -1;
    }
    *after = end;
    return (int)fd;
}

void platform_resume_hand_off_handles(const char* text) {
    const char* after = NULL;
    int ready = -1;
    int status = posix_pipe_named(text, strchr(text, ',') != NULL ? ',' : '\0', &after);
    if (status >= 0 && *after == ',') {
        ready = posix_pipe_named(after + 1, '\0', &after);
        if (ready < 0) {
            return;
        }
        ::fcntl(ready, F_SETFD, FD_CLOEXEC);
    }
    if (status < 0) {
        return;
    }
    ::fcntl(status, F_SETFD, FD_CLOEXEC);
    posix_keep_status_pipe(status, ready);
}
