#include "posix_layer.h"

// ----- Interruptions of a training -------------------------------------------

static const int posix_interrupt_signals[3] = {SIGINT, SIGTERM, SIGHUP};
static struct sigaction posix_caller_interrupt[3];
static int posix_interrupt_caught[3];
volatile sig_atomic_t posix_interrupt;
// The training child that is running, for the handler to pass a signal on.
volatile sig_atomic_t posix_running_child;

static void posix_on_interrupt(int signal_number) {
    // The interrupted code may be about to read errno (a failed read, a
    // wait): what kill sets here must not reach it.
    int saved_errno = errno;
    // A second interruption ends a child that outlives the first one.
    int again = posix_interrupt != 0;
    if (!again) {
        posix_interrupt = signal_number;
    }
    pid_t running = (pid_t)posix_running_child;
    if (running > 0) {
        ::kill(running, again ? SIGKILL : signal_number);
    }
    errno = saved_errno;
}

void platform_catch_interrupts(int on) {
    for (int i = 0; i < 3; i++) {
        if (on && !posix_interrupt_caught[i]) {
            struct sigaction current;
            // A signal the caller ignores stays ignored (nohup, background jobs).
            if (::sigaction(posix_interrupt_signals[i], NULL, &current) != 0 ||
                current.sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction catcher;
            memset(&catcher, 0, sizeof catcher);
            catcher.sa_handler = posix_on_interrupt;
            sigemptyset(&catcher.sa_mask);
            if (::sigaction(posix_interrupt_signals[i], &catcher,
                            &posix_caller_interrupt[i]) == 0) {
                posix_interrupt_caught[i] = 1;
            }
        } else if (!on && posix_interrupt_caught[i]) {
            ::sigaction(posix_interrupt_signals[i], &posix_caller_interrupt[i], NULL);
            posix_interrupt_caught[i] = 0;
        }
    }
}

int platform_interruption(void) {
    return (int)posix_interrupt;
}

void platform_end_as_interrupted(int interruption) {
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(interruption, &default_action, NULL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, interruption);
    ::sigprocmask(SIG_UNBLOCK, &only, NULL);
    ::raise(interruption);
    // A signal whose default action does not end the process.
    ::_exit(128 + interruption);
}
