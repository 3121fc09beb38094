#include "posix_layer.h"

// ----- Training children ---------------------------------------------------------

// The child between fork and exec: only async-signal-safe calls. Reports an
// errno on `report` when its program cannot be started.
static void posix_become_training_child(const char* own_path, int null_input, pid_t parent,
                                        int report) {
#if defined(__linux__)
    // Killed with the launcher. The launcher may have died before the death
    // signal was set; then the child was handed to another parent already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(1);
    }
#else
    (void)parent;
#endif
    // The caller's SIGCHLD for the child's own program, as it would have had
    // it without the launcher's waits.
    posix_give_back_child_signal();
    if (null_input) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd < 0 || (null_fd != 0 && ::dup2(null_fd, 0) != 0)) {
            int error = errno;
            ssize_t ignored = ::write(report, &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        }
        if (null_fd != 0) {
            ::close(null_fd);
        }
    }
    ::execve(own_path, posix_saved_argv, environ);
    int error = errno;
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

int platform_redirect_output(const char* path) {
    // O_NOFOLLOW: a link planted at the name is never written through;
    // O_NONBLOCK: a FIFO there cannot hold the open (it is refused below).
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    int fd = ::openat(place.directory, place.name,
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    posix_leave_place(&place);
    if (fd < 0) {
        return 0;
    }
    // Opened with a standard stream closed, the file could be 1 or 2 itself,
    // and copying it there would keep its close-on-exec flag.
    fd = posix_move_above_standard(fd);
    if (fd < 0) {
        return 0;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return 0;
    }
    fflush(stdout);
    fflush(stderr);
    int redirected = ::dup2(fd, 1) == 1 && ::dup2(fd, 2) == 2;
    ::close(fd);
    clearerr(stdout);
    clearerr(stderr);
    return redirected;
}

// Why the last start failed, for platform_start_failure; empty after none.
static char posix_start_error[256];

static void posix_note_start_error(int error) {
    snprintf(posix_start_error, sizeof posix_start_error, "%s", strerror(error));
}

size_t platform_start_failure(char* text, size_t size) {
    if (size == 0) {
        return 0;
    }
    snprintf(text, size, "%s", posix_start_error);
    return strlen(text);
}

int platform_child_end(int signalled, unsigned long exit_code) {
    // The wait status says whether a signal ended the child: an exit status
    // of 128 or more is still the process's own choice.
    if (!signalled) {
        return PlatformEnd_Own;
    }
    unsigned long signal_number = exit_code - 128ul;
    if (signal_number == SIGKILL || signal_number == SIGTERM || signal_number == SIGINT ||
        signal_number == SIGHUP) {
        return PlatformEnd_External;
    }
    return PlatformEnd_Crash;
}

int platform_start_self(const char* own_path, int null_input, PlatformChild* child) {
    child->process = 0;
    child->thread = 0;
    child->creation_flags = 0;
    child->signalled = 0;
    posix_start_error[0] = '\0';
    if (posix_interrupt != 0) {
        return 0;
    }
    if (posix_saved_argv == NULL) {
        posix_note_start_error(ENOMEM);  // the command line could not be kept
        return 0;
    }
    // The child's program reports a failed start through a pipe that its
    // start closes: no bytes means it runs.
    int report[2];
    if (::pipe(report) != 0) {
        posix_note_start_error(errno);
        return 0;
    }
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    posix_default_child_signal();
    pid_t parent = ::getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        posix_become_training_child(own_path, null_input, parent, report[1]);
    }
    int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        posix_note_start_error(fork_error);
        ::close(report[0]);
        posix_restore_child_signal();
        return 0;
    }
    posix_running_child = (sig_atomic_t)pid;
    // An interruption that came before the child's id was known.
    if (posix_interrupt != 0) {
        ::kill(pid, (int)posix_interrupt);
    }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) {
        posix_note_start_error(error);
        unsigned long ignored = 0;
        posix_wait_child(pid, &ignored);
        posix_running_child = 0;
        posix_restore_child_signal();
        return 0;
    }
    child->process = (uintptr_t)pid;
    return 1;
}

int platform_wait_child(PlatformChild* child, unsigned long* exit_code) {
    *exit_code = 1;
    child->signalled = 0;
    int waited = posix_wait_child_end((pid_t)child->process, exit_code, &child->signalled);
    posix_running_child = 0;
    posix_restore_child_signal();
    return waited;
}

int platform_output_to_null(void) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    fflush(stdout);
    fflush(stderr);
    int redirected = (fd == 1 || ::dup2(fd, 1) == 1) && (fd == 2 || ::dup2(fd, 2) == 2);
    if (fd > 2) {
        ::close(fd);
    }
    return redirected;
}
