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
#include <unistd.h>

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
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    return ::close(fd) == 0 ? 1 : 0;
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

int platform_replace_file(const char* source, const char* destination) {
    // Written through: the data reaches the disk before the name does, and
    // the new name reaches the disk before the call returns. A file whose
    // data may not be on the disk never gets the final name; a name that may
    // not be on the disk is a failed move, though the file now stands there.
    if (!posix_sync_path(source, O_RDONLY)) {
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
    const char* xdg = ::getenv("XDG_CACHE_HOME");
    if (xdg != NULL && xdg[0] != '\0') {
        snprintf(buffer, size, "%s", xdg);
        return 1;
    }
    const char* home = ::getenv("HOME");
    if (home != NULL && home[0] != '\0') {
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
// mean the current directory, are skipped. Returns 0 when none does.
static int posix_find_in_list(const char* list, const char* name,
                              int (*accept)(const char* path), char* candidate,
                              size_t size) {
    const char* entry = list;
    while (1) {
        const char* end = strchr(entry, ':');
        size_t entry_length = end != NULL ? (size_t)(end - entry) : strlen(entry);
        if (entry_length > 0) {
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
    if (!posix_find_in_list(path, platform_java_program, posix_is_executable_file, candidate,
                            sizeof candidate)) {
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
    int spawn_result =
        set_up ? ::posix_spawn(&child, java, &actions, NULL, child_argv, environ) : -1;
    ::posix_spawn_file_actions_destroy(&actions);
    // The launcher's copy of the write end goes at once, so the read below
    // ends when the child (and whatever inherited it) has closed its copies.
    ::close(pipe_ends[1]);
    if (spawn_result != 0) {
        ::close(pipe_ends[0]);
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
    return posix_wait_child(child, exit_code);
}

int platform_start_self(const char* own_path, int null_input, PlatformChild* child) {
    child->process = 0;
    child->thread = 0;
    if (posix_saved_argv == NULL) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return 0;
    }
    if (null_input &&
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    pid_t pid = 0;
    int spawn_result =
        ::posix_spawn(&pid, own_path, &actions, NULL, posix_saved_argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawn_result != 0) {
        return 0;
    }
    child->process = (uintptr_t)pid;
    return 1;
}

int platform_wait_child(PlatformChild* child, unsigned long* exit_code) {
    *exit_code = 1;
    return posix_wait_child((pid_t)child->process, exit_code);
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
    if (!posix_find_in_list(library_path, "libjvm.so", posix_exists, candidate,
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
