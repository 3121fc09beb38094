#include "posix_layer.h"

// ----- Children of the launcher ---------------------------------------------

// SIGCHLD as the caller gave it. A caller that ignores it (some daemons and
// scripts do, and children inherit that) would have the system reap the
// launcher's children itself, and every wait would fail with ECHILD; so the
// launcher's own children are started and waited for with the default
// disposition, and the caller's comes back afterwards, for the tool's VM.
static struct sigaction posix_caller_child_signal;
static int posix_child_signal_changed;

void posix_default_child_signal(void) {
    if (posix_child_signal_changed) {
        return;
    }
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    if (::sigaction(SIGCHLD, &default_action, &posix_caller_child_signal) == 0) {
        posix_child_signal_changed = 1;
    }
}

// In a child between fork and exec (async-signal-safe): the caller's
// SIGCHLD for the child's own program, as it would have had it without the
// launcher's waits.
void posix_give_back_child_signal(void) {
    if (posix_child_signal_changed) {
        ::sigaction(SIGCHLD, &posix_caller_child_signal, NULL);
    }
}

void posix_restore_child_signal(void) {
    if (posix_child_signal_changed) {
        ::sigaction(SIGCHLD, &posix_caller_child_signal, NULL);
        posix_child_signal_changed = 0;
    }
}

// The status of a reaped child: the exit code of a normal end, 128 + N for
// a child ended by signal N.
static unsigned long posix_exit_code(int status) {
    if (WIFSIGNALED(status)) {
        return 128ul + (unsigned long)WTERMSIG(status);
    }
    return (unsigned long)WEXITSTATUS(status);
}

// Waits for a child; the exit code of a normal end, 128 + N for a child ended
// by signal N, with *signalled telling which (may be null). Returns 0 when
// the wait failed.
int posix_wait_child_end(pid_t child, unsigned long* exit_code, int* signalled) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        return 0;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        *exit_code = posix_exit_code(status);
        if (signalled != NULL) {
            *signalled = WIFSIGNALED(status) ? 1 : 0;
        }
    }
    return 1;
}

int posix_wait_child(pid_t child, unsigned long* exit_code) {
    return posix_wait_child_end(child, exit_code, NULL);
}

// Moves a descriptor to 3 or above with close-on-exec set. A launcher started
// with closed standard descriptors gets them back from pipe(); left there,
// copying the write end onto 1 or 2 in the child would be a no-op and its
// closing would take that stream away.
int posix_move_above_standard(int fd) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

enum {
    // How often a time-limited wait looks at its child.
    POSIX_WAIT_SLICE_MILLISECONDS = 10,
};

void platform_sleep_milliseconds(unsigned long milliseconds) {
    struct timespec left;
    left.tv_sec = (time_t)(milliseconds / 1000ul);
    left.tv_nsec = (long)(milliseconds % 1000ul) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Milliseconds on the monotonic clock, for limits that a changed system
// time must not move.
static unsigned long long posix_monotonic_milliseconds(void) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long long)now.tv_sec * 1000ull + (unsigned long long)now.tv_nsec / 1000000ull;
}

int platform_wait_child_for(PlatformChild* child, unsigned long limit_milliseconds,
                            unsigned long* exit_code, int* timed_out) {
    *exit_code = 1;
    *timed_out = 0;
    child->signalled = 0;
    pid_t pid = (pid_t)child->process;
    unsigned long long deadline = posix_monotonic_milliseconds() + limit_milliseconds;
    int waited = 0;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            *exit_code = posix_exit_code(status);
            child->signalled = WIFSIGNALED(status) ? 1 : 0;
            waited = 1;
            break;
        }
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (posix_monotonic_milliseconds() >= deadline) {
            ::kill(pid, SIGKILL);
            unsigned long code = 1;
            int signalled = 0;
            waited = posix_wait_child_end(pid, &code, &signalled);
            if (waited) {
                *exit_code = code;
                child->signalled = signalled;
                // A child that ended by itself just before the kill keeps its
                // own status.
                *timed_out = signalled && code == 128ul + SIGKILL;
            }
            break;
        }
        platform_sleep_milliseconds(POSIX_WAIT_SLICE_MILLISECONDS);
    }
    posix_running_child = 0;
    posix_restore_child_signal();
    return waited;
}
