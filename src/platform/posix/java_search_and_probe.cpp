#include "posix_layer.h"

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
int posix_find_in_list(const char* list, const char* name,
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
