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

// Waits for a child; the exit code of a normal end, 128 + N for a child ended
// by signal N. Returns 0 when the wait failed.
int posix_wait_child(pid_t child, unsigned long* exit_code) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        return 0;
    }
    if (WIFEXITED(status)) {
        *exit_code = (unsigned long)WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        *exit_code = 128ul + (unsigned long)WTERMSIG(status);
    }
    return 1;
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
