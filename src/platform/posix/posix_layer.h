// The POSIX layer's own declarations, shared by its files (Linux; macOS where
// it differs). One file per division of platform.h; helpers carry the prefix
// `posix_`, and those used by more than one file are declared here.
#ifndef LAUNCHER_POSIX_LAYER_H
#define LAUNCHER_POSIX_LAYER_H

#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

// The launcher's original argv, copied before the launcher options are
// removed, so a training child gets the unchanged command line
// (own_executable.cpp).
extern char** posix_saved_argv;

// ----- child_processes.cpp -----
// SIGCHLD at its default around the launcher's own starts and waits; the
// caller's disposition comes back with restore.
void posix_default_child_signal(void);
void posix_restore_child_signal(void);
// Between fork and exec (async-signal-safe): the caller's SIGCHLD back.
void posix_give_back_child_signal(void);
// Waits for a child; the exit code of a normal end, 128 + N for a child ended
// by signal N. Returns 0 when the wait failed.
int posix_wait_child(pid_t child, unsigned long* exit_code);
int posix_wait_child_end(pid_t child, unsigned long* exit_code, int* signalled);
// Moves a descriptor to 3 or above with close-on-exec set (closing fd).
int posix_move_above_standard(int fd);

// ----- java_search_and_probe.cpp -----
// The first non-empty entry of a colon-separated list whose "<entry>/<name>"
// passes `accept` (absolute entries only with absolute_only); that path goes
// into candidate. Returns 0 when none does.
int posix_find_in_list(const char* list, const char* name, int (*accept)(const char* path),
                       int absolute_only, char* candidate, size_t size);

// ----- cache_tree_trust.cpp -----
// Where an operation on a path takes place. A path inside a directory that
// passed platform_check_tree is reached from that directory's held
// descriptor, the directories between walked one by one without following
// a link or going up ("name" is "." for the held directory itself); any
// other path stays a path (AT_FDCWD).
struct PosixPlace {
    int directory;   // AT_FDCWD, a held descriptor, or one opened for this place
    int opened;      // directory was opened here and goes with posix_leave_place
    const char* name;
    char name_text[256];
};
// 0 when a directory between cannot be opened (errno set; nothing to leave).
int posix_enter_place(const char* path, PosixPlace* place);
void posix_leave_place(PosixPlace* place);
// Before the hand-off: closes each held directory that holds another held
// one. A VM reaches its files through the deepest (the image cache
// directory); the ones above it were needed only for the walk, and each
// would be a descriptor fewer for the tool.
void posix_release_held_ancestors(void);

// ----- interruptions.cpp -----
// The interruption recorded since the catch was turned on, or 0.
extern volatile sig_atomic_t posix_interrupt;
// The training child that is running, for the handler to pass a signal on.
extern volatile sig_atomic_t posix_running_child;

#endif
