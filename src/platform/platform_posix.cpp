// POSIX implementation of the platform API (Linux; macOS where it differs).
// Helpers private to this file carry the prefix `posix_`.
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

const char platform_separator = '/';
#if defined(__APPLE__)
const char* const platform_runtime_marker = "/lib/libjava.dylib";
const char* const platform_jli_library = "/lib/libjli.dylib";
const char* const platform_server_vm = "/lib/server/libjvm.dylib";
#else
const char* const platform_runtime_marker = "/lib/libjava.so";
const char* const platform_jli_library = "/lib/libjli.so";
const char* const platform_server_vm = "/lib/server/libjvm.so";
#endif
const char* const platform_openj9_dirs[3] = {"lib/default", "lib/compressedrefs",
                                             "lib/j9vm"};
const char* const platform_java_program = "java";

// The launcher's original argv, copied before the launcher options are
// removed, so a training child gets the unchanged command line.
static char** posix_saved_argv;

// ---------------------------------------------------------------------------
// Own executable and command line
// ---------------------------------------------------------------------------

unsigned long platform_own_executable_path(char* buffer, unsigned long size) {
    if (size == 0) {
        return 0;
    }
#if defined(__APPLE__)
    char raw[4096];
    uint32_t raw_size = sizeof raw;
    char resolved[PATH_MAX];
    if (::_NSGetExecutablePath(raw, &raw_size) != 0 || ::realpath(raw, resolved) == NULL) {
        return 0;
    }
    size_t length = strlen(resolved);
    if (length >= size) {
        memcpy(buffer, resolved, size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    memcpy(buffer, resolved, length + 1);
    return (unsigned long)length;
#else
    // readlink does not terminate and silently truncates: a result that
    // fills the whole buffer means the path did not fit.
    ssize_t length = ::readlink("/proc/self/exe", buffer, size);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    if ((unsigned long)length >= size) {
        buffer[size - 1] = '\0';
        return size;
    }
    buffer[length] = '\0';
    return (unsigned long)length;
#endif
}

int platform_save_command_line(int argc, char** argv) {
    char** copy = (char**)malloc(((size_t)argc + 1) * sizeof(char*));
    if (copy == NULL) {
        return 0;
    }
    for (int i = 0; i < argc; i++) {
        copy[i] = argv[i];
    }
    copy[argc] = NULL;
    free(posix_saved_argv);
    posix_saved_argv = copy;
    return 1;
}

int platform_compare_ignore_case(const char* a, const char* b) {
    return ::strcasecmp(a, b);
}

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

uint32_t platform_file_attributes(const char* path) {
    struct stat info;
    if (::stat(path, &info) != 0) {
        return PLATFORM_INVALID_ATTRIBUTES;
    }
    return S_ISDIR(info.st_mode) ? (uint32_t)PLATFORM_ATTRIBUTE_DIRECTORY : 0u;
}

int platform_file_info(const char* path, int* is_directory, uint64_t* size) {
    struct stat info;
    if (::stat(path, &info) != 0) {
        return 0;
    }
    *is_directory = S_ISDIR(info.st_mode) ? 1 : 0;
    *size = (uint64_t)info.st_size;
    return 1;
}

int platform_path_exists(const char* path) {
    return ::access(path, F_OK) == 0 ? 1 : 0;
}

int platform_make_directory(const char* path) {
    if (::mkdir(path, 0700) == 0) {
        return PLATFORM_MKDIR_CREATED;
    }
    return errno == EEXIST ? PLATFORM_MKDIR_EXISTS : PLATFORM_MKDIR_FAILED;
}

int platform_create_new_file(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    // The umask may only take bits away; 0600 it is, whatever it holds.
    int made = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && made ? 1 : 0;
}

// Directory part of a path for the fsync after a rename ("." when none).
static void posix_parent_directory(const char* path, char* parent, size_t size) {
    const char* slash = strrchr(path, '/');
    if (slash == NULL) {
        snprintf(parent, size, ".");
    } else if (slash == path) {
        snprintf(parent, size, "/");
    } else {
        snprintf(parent, size, "%.*s", (int)(slash - path), path);
    }
}

// Flushes one file or directory to the disk; 0 when that cannot be made sure.
static int posix_sync_path(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Makes a finished file private and flushes it to the disk. Only a regular
// file reached without a link is moved: its mode is the VM's or the umask's
// until here, and a finished file is loaded or read as the user's own.
static int posix_seal_source(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info;
    int sealed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                 ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return sealed;
}

int platform_replace_file(const char* source, const char* destination) {
    // Written through: the data reaches the disk before the name does, and
    // the new name reaches the disk before the call returns. A file whose
    // data may not be on the disk never gets the final name; a name that may
    // not be on the disk is a failed move, though the file now stands there.
    if (!posix_seal_source(source)) {
        return 0;
    }
    if (::rename(source, destination) != 0) {
        return 0;
    }
    char parent[4096];
    posix_parent_directory(destination, parent, sizeof parent);
    return posix_sync_path(parent, O_RDONLY | O_DIRECTORY);
}

int platform_delete_file(const char* path) {
    return ::unlink(path);
}

FILE* platform_open_regular_file(const char* path, int* not_regular) {
    *not_regular = 0;
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *not_regular = 1;
        return NULL;
    }
    // O_NONBLOCK does not change how a regular file reads: it stays.
    FILE* file = ::fdopen(fd, "r");
    if (file == NULL) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

// ---------------------------------------------------------------------------
// Trust of a cache tree
// ---------------------------------------------------------------------------

// An entry whose owner is accepted and that nobody else may write to.
static int posix_trusted_status(const struct stat* info, int trust, uid_t image_owner) {
    uid_t owner = info->st_uid;
    int accepted = owner == ::geteuid() ||
                   (trust == PLATFORM_TRUST_IMAGE && (owner == 0 || owner == image_owner));
    return accepted && (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

static int posix_open_directory_at(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks from top down to directory, one descriptor at a time. On
// PLATFORM_TREE_TRUSTED *last holds the descriptor of `directory` (the
// caller closes it) and *image_owner the owner of the top.
static int posix_walk_tree(const char* top, const char* directory, int trust, int create,
                           int* last, uid_t* image_owner) {
    *last = -1;
    size_t top_length = strlen(top);
    if (top_length == 0 || strncmp(directory, top, top_length) != 0 ||
        (directory[top_length] != '\0' && directory[top_length] != '/')) {
        return PLATFORM_TREE_REFUSED;
    }
    // The user cache directory itself must not be a link; an installed
    // runtime image is often reached through one, and only what lies below
    // it is judged. A trailing slash would make the open follow a link.
    char top_text[4096];
    size_t kept = top_length;
    while (kept > 1 && top[kept - 1] == '/') {
        kept--;
    }
    if (kept >= sizeof top_text) {
        return PLATFORM_TREE_REFUSED;
    }
    memcpy(top_text, top, kept);
    top_text[kept] = '\0';
    int fd = ::open(top_text, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                  (trust == PLATFORM_TRUST_USER ? O_NOFOLLOW : 0));
    if (fd < 0) {
        return errno == ENOENT ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 ||
        (trust == PLATFORM_TRUST_USER && !posix_trusted_status(&info, trust, 0))) {
        ::close(fd);
        return PLATFORM_TREE_REFUSED;
    }
    *image_owner = info.st_uid;
    const char* rest = directory + top_length;
    char name[4096];
    while (1) {
        rest += strspn(rest, "/");
        size_t length = strcspn(rest, "/");
        if (length == 0) {
            break;
        }
        if (length >= sizeof name) {
            ::close(fd);
            return PLATFORM_TREE_REFUSED;
        }
        memcpy(name, rest, length);
        name[length] = '\0';
        rest += length;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            ::close(fd);
            return PLATFORM_TREE_REFUSED;
        }
        int next = posix_open_directory_at(fd, name);
        if (next < 0 && errno == ENOENT && create &&
            (::mkdirat(fd, name, 0700) == 0 || errno == EEXIST)) {
            next = posix_open_directory_at(fd, name);
        }
        int missing = next < 0 && errno == ENOENT;
        ::close(fd);
        if (next < 0) {
            // A link or anything but a directory fails the open (ELOOP,
            // ENOTDIR) and is refused like a foreign directory.
            return missing && !create ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
        }
        fd = next;
        if (::fstat(fd, &info) != 0 || !posix_trusted_status(&info, trust, *image_owner)) {
            ::close(fd);
            return PLATFORM_TREE_REFUSED;
        }
    }
    *last = fd;
    return PLATFORM_TREE_TRUSTED;
}

int platform_check_tree(const char* top, const char* directory, int trust, int create) {
    int fd = -1;
    uid_t image_owner = 0;
    int result = posix_walk_tree(top, directory, trust, create, &fd, &image_owner);
    if (fd >= 0) {
        ::close(fd);
    }
    return result;
}

int platform_check_tree_file(const char* top, const char* file, int trust) {
    const char* slash = strrchr(file, '/');
    if (slash == NULL || slash[1] == '\0') {
        return 0;
    }
    char parent[4096];
    int length = snprintf(parent, sizeof parent, "%.*s", (int)(slash - file), file);
    if (length < 1 || (size_t)length >= sizeof parent) {
        return 0;
    }
    int fd = -1;
    uid_t image_owner = 0;
    if (posix_walk_tree(top, parent, trust, 0, &fd, &image_owner) != PLATFORM_TREE_TRUSTED) {
        return 0;
    }
    // Looked at through the checked directory, so the entry judged is the
    // one in the tree; a link is judged as the link, never its target.
    struct stat info;
    int trusted = ::fstatat(fd, slash + 1, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISREG(info.st_mode) && posix_trusted_status(&info, trust, image_owner);
    ::close(fd);
    return trusted;
}

int platform_make_writable(const char* path) {
    return ::chmod(path, S_IRUSR | S_IWUSR) == 0;
}

// ---------------------------------------------------------------------------
// Directory enumeration
// ---------------------------------------------------------------------------

// Whether an entry counts as a directory. The type readdir gives needs no
// access to the entry; only a link or an unknown type is looked up, relative
// to the open directory. A link counts as what it points to; a dangling link
// is an entry, not a directory; an entry whose kind cannot be learned at all
// is not reported as a file.
static int posix_entry_is_directory(DIR* dir, const struct dirent* entry) {
#if defined(DT_DIR)
    if (entry->d_type == DT_DIR) {
        return 1;
    }
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
        return 0;
    }
#endif
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) {
        return S_ISDIR(info.st_mode) ? 1 : 0;
    }
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    return 1;
}

int platform_list_directory(const char* directory, PlatformEntryVisitor visit,
                            void* context) {
    // The same bound as the "%s\*" search text of the Windows side: the
    // directory and two characters must fit 4095.
    if (strlen(directory) > 4093) {
        return 0;
    }
    DIR* dir = ::opendir(directory);
    if (dir == NULL) {
        return 0;
    }
    struct dirent* entry;
    while ((entry = ::readdir(dir)) != NULL) {
        if (visit(entry->d_name, posix_entry_is_directory(dir, entry), context)) {
            break;
        }
    }
    ::closedir(dir);
    return 1;
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

const char* platform_get_environment(const char* name) {
    return ::getenv(name);
}

int platform_set_environment(const char* name, const char* value) {
    if (value == NULL) {
        return ::unsetenv(name) == 0 ? 1 : 0;
    }
    return ::setenv(name, value, 1) == 0 ? 1 : 0;
}

int platform_user_cache_directory(char* buffer, size_t size) {
    // A relative value would put the cache wherever the current directory
    // happens to be: XDG's rules make a relative XDG_CACHE_HOME invalid (it
    // is ignored), and a relative HOME names no home at all.
    const char* xdg = ::getenv("XDG_CACHE_HOME");
    if (xdg != NULL && xdg[0] == '/') {
        snprintf(buffer, size, "%s", xdg);
        return 1;
    }
    const char* home = ::getenv("HOME");
    if (home != NULL && home[0] == '/') {
        snprintf(buffer, size, "%s/.cache", home);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

unsigned long platform_process_id(void) {
    return (unsigned long)(uint32_t)::getpid();
}

static int posix_is_executable_file(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path, X_OK) == 0;
}

// The first non-empty entry of a colon-separated list whose "<entry>/<name>"
// passes `accept`; that path goes into candidate. Empty entries, which would
// mean the current directory, are skipped; with absolute_only so are relative
// ones (".", "bin"), which name the current directory or one below it.
// Returns 0 when none does.
static int posix_find_in_list(const char* list, const char* name,
                              int (*accept)(const char* path), int absolute_only,
                              char* candidate, size_t size) {
    const char* entry = list;
    while (1) {
        const char* end = strchr(entry, ':');
        size_t entry_length = end != NULL ? (size_t)(end - entry) : strlen(entry);
        if (entry_length > 0 && (!absolute_only || entry[0] == '/')) {
            int length = snprintf(candidate, size, "%.*s/%s", (int)entry_length, entry, name);
            if (length >= 1 && (size_t)length < size && accept(candidate)) {
                return 1;
            }
        }
        if (end == NULL) {
            return 0;
        }
        entry = end + 1;
    }
}

unsigned long platform_find_java_on_path(char* buffer, unsigned long size) {
    const char* path = ::getenv("PATH");
    if (path == NULL || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    char candidate[4096];
    if (!posix_find_in_list(path, platform_java_program, posix_is_executable_file, 1,
                            candidate, sizeof candidate)) {
        return 0;
    }
    // java on PATH is usually a chain of links to a JDK's bin/java; the
    // runtime home is cut from where the chain ends.
    char* resolved = ::realpath(candidate, NULL);
    const char* found = resolved != NULL ? resolved : candidate;
    size_t found_length = strlen(found);
    if (found_length < size) {
        memcpy(buffer, found, found_length + 1);
    }
    free(resolved);
    return (unsigned long)found_length;
}

// SIGCHLD as the caller gave it. A caller that ignores it (some daemons and
// scripts do, and children inherit that) would have the system reap the
// launcher's children itself, and every wait would fail with ECHILD; so the
// launcher's own children are started and waited for with the default
// disposition, and the caller's comes back afterwards, for the tool's VM.
static struct sigaction posix_caller_child_signal;
static int posix_child_signal_changed;

static void posix_default_child_signal(void) {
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

static void posix_restore_child_signal(void) {
    if (posix_child_signal_changed) {
        ::sigaction(SIGCHLD, &posix_caller_child_signal, NULL);
        posix_child_signal_changed = 0;
    }
}

// Waits for a child; the exit code of a normal end, 128 + N for a child ended
// by signal N. Returns 0 when the wait failed.
static int posix_wait_child(pid_t child, unsigned long* exit_code) {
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
static int posix_move_above_standard(int fd) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The probe's pipe, both ends above the standard descriptors and closed on
// exec. Returns 0 when it cannot be made.
static int posix_probe_pipe(int pipe_ends[2]) {
    int raw[2];
    if (::pipe(raw) != 0) {
        return 0;
    }
    pipe_ends[0] = posix_move_above_standard(raw[0]);
    pipe_ends[1] = posix_move_above_standard(raw[1]);
    if (pipe_ends[0] < 0 || pipe_ends[1] < 0) {
        if (pipe_ends[0] >= 0) {
            ::close(pipe_ends[0]);
        }
        if (pipe_ends[1] >= 0) {
            ::close(pipe_ends[1]);
        }
        return 0;
    }
    return 1;
}

int platform_run_settings_probe(const char* java, char* output,
                                size_t output_size, size_t* kept,
                                unsigned long* exit_code) {
    *exit_code = 1;
    *kept = 0;
    if (output_size == 0) {
        return 0;
    }
    output[0] = '\0';
    int pipe_ends[2];
    if (!posix_probe_pipe(pipe_ends)) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return 0;
    }
    // Both ends lie above the standard descriptors and close on exec, so the
    // two copies onto 1 and 2 are always real and nothing else of the pipe
    // reaches the child.
    int set_up = ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1) == 0 &&
                 ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2) == 0;

    char* child_argv[4];
    child_argv[0] = const_cast<char*>(java);
    child_argv[1] = const_cast<char*>("-XshowSettings:properties");
    child_argv[2] = const_cast<char*>("-version");
    child_argv[3] = NULL;
    pid_t child = 0;
    posix_default_child_signal();
    int spawn_result =
        set_up ? ::posix_spawn(&child, java, &actions, NULL, child_argv, environ) : -1;
    ::posix_spawn_file_actions_destroy(&actions);
    // The launcher's copy of the write end goes at once, so the read below
    // ends when the child (and whatever inherited it) has closed its copies.
    ::close(pipe_ends[1]);
    if (spawn_result != 0) {
        ::close(pipe_ends[0]);
        posix_restore_child_signal();
        return 0;
    }

    char chunk[4096];
    size_t held = 0;
    while (1) {
        ssize_t got = ::read(pipe_ends[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size_t room = output_size - 1 - held;
        size_t take = (size_t)got < room ? (size_t)got : room;
        memcpy(output + held, chunk, take);
        held += take;
    }
    ::close(pipe_ends[0]);
    output[held] = '\0';
    *kept = held;
    int waited = posix_wait_child(child, exit_code);
    posix_restore_child_signal();
    return waited;
}

// ----- Interruptions of a training -------------------------------------------

static const int posix_interrupt_signals[3] = {SIGINT, SIGTERM, SIGHUP};
static struct sigaction posix_caller_interrupt[3];
static int posix_interrupt_caught[3];
static volatile sig_atomic_t posix_interrupt;
// The training child that is running, for the handler to pass a signal on.
static volatile sig_atomic_t posix_running_child;

static void posix_on_interrupt(int signal_number) {
    // A second interruption ends a child that outlives the first one.
    int again = posix_interrupt != 0;
    if (!again) {
        posix_interrupt = signal_number;
    }
    pid_t running = (pid_t)posix_running_child;
    if (running > 0) {
        ::kill(running, again ? SIGKILL : signal_number);
    }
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
    if (posix_child_signal_changed) {
        ::sigaction(SIGCHLD, &posix_caller_child_signal, NULL);
    }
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
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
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

int platform_start_self(const char* own_path, int null_input, PlatformChild* child) {
    child->process = 0;
    child->thread = 0;
    if (posix_saved_argv == NULL || posix_interrupt != 0) {
        return 0;
    }
    // The child's program reports a failed start through a pipe that its
    // start closes: no bytes means it runs.
    int report[2];
    if (::pipe(report) != 0) {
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
    ::close(report[1]);
    if (pid < 0) {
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
    int waited = posix_wait_child((pid_t)child->process, exit_code);
    posix_running_child = 0;
    posix_restore_child_signal();
    return waited;
}

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

intptr_t platform_open_lock_file(const char* path) {
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? (intptr_t)PLATFORM_NO_LOCK_FILE : (intptr_t)fd;
}

static int posix_lock_range(intptr_t file, short type, uint64_t offset, uint64_t length) {
    struct flock range;
    memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = (off_t)offset;
    range.l_len = (off_t)length;
#if defined(F_OFD_SETLK)
    // Held by this open file, not by the process: closing another descriptor
    // of the same file elsewhere in the launcher cannot drop it.
    int result = ::fcntl((int)file, F_OFD_SETLK, &range);
    if (result == 0 || errno != EINVAL) {
        return result == 0;
    }
#endif
    return ::fcntl((int)file, F_SETLK, &range) == 0;
}

int platform_try_lock(intptr_t file, uint64_t offset, uint64_t length) {
    return posix_lock_range(file, F_WRLCK, offset, length);
}

void platform_unlock(intptr_t file, uint64_t offset, uint64_t length) {
    posix_lock_range(file, F_UNLCK, offset, length);
}

size_t platform_read_lock_file(intptr_t file, char* buffer, size_t size) {
    if (size == 0) {
        return 0;
    }
    ssize_t got = ::pread((int)file, buffer, size - 1, 0);
    size_t kept = got > 0 ? (size_t)got : 0;
    buffer[kept] = '\0';
    return kept;
}

int platform_rewrite_lock_file(intptr_t file, const char* text) {
    size_t length = strlen(text);
    if (::ftruncate((int)file, 0) != 0) {
        return 0;
    }
    return length == 0 || ::pwrite((int)file, text, length, 0) == (ssize_t)length;
}

int platform_is_same_file(intptr_t file, const char* path) {
    struct stat open_info;
    struct stat path_info;
    return ::fstat((int)file, &open_info) == 0 && ::lstat(path, &path_info) == 0 &&
           open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

void platform_close_lock_file(intptr_t file) {
    if (file != PLATFORM_NO_LOCK_FILE) {
        ::close((int)file);
    }
}

// ---------------------------------------------------------------------------
// Ages and removal of directories
// ---------------------------------------------------------------------------

int64_t platform_entry_age(const char* path, int* known) {
    struct stat info;
    if (::lstat(path, &info) != 0) {
        *known = 0;
        return 0;
    }
    *known = 1;
    return (int64_t)::time(NULL) - (int64_t)info.st_mtime;
}

int platform_touch_directory(const char* path) {
    return ::utimensat(AT_FDCWD, path, NULL, AT_SYMLINK_NOFOLLOW) == 0;
}

// Empties the open directory `dir_fd` (which it closes), one level of
// subdirectories after another, never through a link.
static int posix_empty_directory(int dir_fd, int depth) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == NULL) {
        ::close(dir_fd);
        return 0;
    }
    int emptied = 1;
    struct dirent* entry;
    while ((entry = ::readdir(dir)) != NULL) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        struct stat info;
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = 0;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Deeper than an image cache directory ever is: left as it is.
            int child = depth > 8 ? -1
                                  : ::openat(::dirfd(dir), name,
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !posix_empty_directory(child, depth + 1) ||
                ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) {
                emptied = 0;
            }
        } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
            emptied = 0;
        }
    }
    ::closedir(dir);
    return emptied;
}

int platform_remove_tree(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    posix_empty_directory(fd, 0);
    return ::rmdir(path) == 0;
}

// ---------------------------------------------------------------------------
// The JDK launcher library
// ---------------------------------------------------------------------------

void* platform_load_library(const char* path, char* error_text, size_t error_size) {
    void* library = ::dlopen(path, RTLD_NOW);
    if (library == NULL && error_size > 0) {
        const char* reason = ::dlerror();
        snprintf(error_text, error_size, "%s", reason != NULL ? reason : "unknown error");
    }
    return library;
}

void* platform_find_function(void* library, const char* name) {
    return ::dlsym(library, name);
}

#if defined(__linux__)
// Name of the VM the JDK launcher library selects: the first "-NAME KNOWN"
// line of lib/jvm.cfg, "server" when the file says nothing usable.
static void posix_default_vm_name(const char* runtime_home, char* name, size_t size) {
    snprintf(name, size, "server");
    char config[4096];
    int length = snprintf(config, sizeof config, "%s/lib/jvm.cfg", runtime_home);
    if (length < 1 || length > 4095) {
        return;
    }
    FILE* file = fopen(config, "r");
    if (file == NULL) {
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, file) != NULL) {
        char vm[256];
        char flag[64];
        if (line[0] == '-' && sscanf(line, "-%255s %63s", vm, flag) == 2 &&
            strcmp(flag, "KNOWN") == 0) {
            snprintf(name, size, "%s", vm);
            break;
        }
    }
    fclose(file);
}

static int posix_exists(const char* path) {
    return ::access(path, F_OK) == 0;
}
#endif

void platform_prepare_hand_off(const char* runtime_home) {
#if defined(__linux__)
    const char* library_path = ::getenv("LD_LIBRARY_PATH");
    if (library_path == NULL || library_path[0] == '\0') {
        return;
    }
    // The library compares the variable with the canonical path of its own
    // VM directory, so a home given through a link or with a trailing slash
    // must be resolved first, or the restart still happens.
    char canonical[PATH_MAX];
    const char* home = ::realpath(runtime_home, canonical) != NULL ? canonical : runtime_home;
    char vm_name[256];
    posix_default_vm_name(home, vm_name, sizeof vm_name);
    char vm_dir[4096];
    int dir_length = snprintf(vm_dir, sizeof vm_dir, "%s/lib/%s", home, vm_name);
    if (dir_length < 1 || dir_length > 4095 ||
        strncmp(library_path, vm_dir, (size_t)dir_length) == 0) {
        return;
    }
    // Only a path that holds a VM library makes the library start again.
    char candidate[4096];
    // Relative entries count here: the dynamic loader and the JDK's library
    // read them against the current directory.
    if (!posix_find_in_list(library_path, "libjvm.so", posix_exists, 0, candidate,
                            sizeof candidate)) {
        return;
    }
    static char value[65536];
    int value_length = snprintf(value, sizeof value, "%s:%s", vm_dir, library_path);
    if (value_length > 0 && (size_t)value_length < sizeof value) {
        ::setenv("LD_LIBRARY_PATH", value, 1);
    }
#else
    (void)runtime_home;
#endif
}
