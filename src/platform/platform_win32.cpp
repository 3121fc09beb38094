// Windows implementation of the platform API: the narrow (...A) kernel32
// calls and the C runtime, with the flags and structure sizes the launcher
// was written for. Helpers private to this file carry the prefix `win_`.
//
// Divisions: platform names; own executable and command line; file system;
// directory enumeration; environment; processes (java search, settings
// probe, training child); the JDK launcher library.
//
// Nothing here assumes a processor: the same source builds for x86-64 (the
// cross-build that runs under Wine) and for 64-bit Arm (the real target).
#include "platform.h"

#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The length rules of the launcher ("did it fit" is `n < size`) need C99
// snprintf results; the old msvcrt _vsnprintf returns -1 on truncation.
#if defined(__MINGW32__) && !defined(_UCRT) && !__USE_MINGW_ANSI_STDIO
#error "build with __USE_MINGW_ANSI_STDIO=1 (or against the UCRT)"
#endif

// The launcher is a 64-bit program; these are the layouts its callers and
// the system agree on (the same on x86-64 and on 64-bit Arm).
static_assert(sizeof(void*) != 8 || sizeof(SECURITY_ATTRIBUTES) == 24,
              "SECURITY_ATTRIBUTES of the 64-bit layout");
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOA) == 104,
              "STARTUPINFOA of the 64-bit layout");
static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD is 32 bits");
static_assert(sizeof(unsigned long) == sizeof(DWORD), "unsigned long is a DWORD");

const char platform_separator = '\\';
const char* const platform_runtime_marker = "\\bin\\java.dll";
const char* const platform_jli_library = "\\bin\\jli.dll";
const char* const platform_server_vm = "\\bin\\server\\jvm.dll";
const char* const platform_openj9_dirs[3] = {"bin\\default", "bin\\compressedrefs",
                                             "bin\\j9vm"};
const char* const platform_java_program = "java.exe";

enum {
    WIN_PATH_SIZE = 4096,
    WIN_COMMAND_LINE_SIZE = 8192,  // the probe's command line
    WIN_READ_CHUNK = 4096,
    WIN_ENVIRONMENT_VALUE_SIZE = 32768,  // the longest value and its zero
};

// ---------------------------------------------------------------------------
// Own executable and command line
// ---------------------------------------------------------------------------

unsigned long platform_own_executable_path(char* buffer, unsigned long size) {
    if (size == 0) {
        return 0;
    }
    DWORD length = ::GetModuleFileNameA(NULL, buffer, size);
    // A path that does not fit comes back cut to size - 1 with the result
    // `size`; older systems leave it unterminated.
    if (length >= size) {
        buffer[size - 1] = '\0';
    } else if (length == 0) {
        buffer[0] = '\0';
    }
    return length;
}

int platform_save_command_line(int argc, char** argv) {
    // The training child gets GetCommandLineA, read when it is started.
    (void)argc;
    (void)argv;
    return 1;
}

int platform_compare_ignore_case(const char* a, const char* b) {
    return ::_stricmp(a, b);
}

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

uint32_t platform_file_attributes(const char* path) {
    // INVALID_FILE_ATTRIBUTES is all bits set, the same as
    // PLATFORM_INVALID_ATTRIBUTES; the word is passed through unchanged.
    return ::GetFileAttributesA(path);
}

int platform_file_info(const char* path, int* is_directory, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExA(path, GetFileExInfoStandard, &data) == 0) {
        return 0;
    }
    *is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    *size = ((uint64_t)data.nFileSizeHigh << 32) | (uint64_t)data.nFileSizeLow;
    return 1;
}

int platform_path_exists(const char* path) {
    return ::_access(path, 0) == 0 ? 1 : 0;
}

int platform_make_directory(const char* path) {
    if (::_mkdir(path) == 0) {
        return PLATFORM_MKDIR_CREATED;
    }
    return errno == EEXIST ? PLATFORM_MKDIR_EXISTS : PLATFORM_MKDIR_FAILED;
}

int platform_create_new_file(const char* path) {
    // CREATE_NEW fails when the name exists, atomically across processes;
    // share mode 0 keeps anyone else out while the handle is open.
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    return ::CloseHandle(file) != 0 ? 1 : 0;
}

int platform_replace_file(const char* source, const char* destination) {
    // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (9): one replacing
    // rename that has reached the disk when the call returns.
    return ::MoveFileExA(source, destination,
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? 1
               : 0;
}

int platform_delete_file(const char* path) {
    return ::_unlink(path);
}

FILE* platform_open_regular_file(const char* path, int* not_regular) {
    *not_regular = 0;
    FILE* file = ::fopen(path, "r");
    if (file == NULL) {
        return NULL;
    }
    // A disk file, not a pipe or a character device such as NUL or CON.
    HANDLE handle = (HANDLE)::_get_osfhandle(::_fileno(file));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::fclose(file);
        *not_regular = 1;
        return NULL;
    }
    return file;
}

// ---------------------------------------------------------------------------
// Trust of a cache tree
// ---------------------------------------------------------------------------

// The profile's access rules keep other users out of the user's cache
// directory; what remains to refuse is an entry that leads elsewhere.
static int win_is_reparse_point(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

static int win_is_separator(char c) {
    return c == '\\' || c == '/';
}

// Judges one directory of the tree, making it first when it is missing and
// `create` is set.
static int win_check_directory(const char* path, int create) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!create) {
            DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? PLATFORM_TREE_MISSING
                       : PLATFORM_TREE_REFUSED;
        }
        if (::_mkdir(path) != 0 && errno != EEXIST) {
            return PLATFORM_TREE_REFUSED;
        }
        attributes = ::GetFileAttributesA(path);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || win_is_reparse_point(attributes)) {
        return PLATFORM_TREE_REFUSED;
    }
    return PLATFORM_TREE_TRUSTED;
}

int platform_check_tree(const char* top, const char* directory, int trust, int create) {
    size_t top_length = strlen(top);
    if (top_length == 0 || strncmp(directory, top, top_length) != 0 ||
        (directory[top_length] != '\0' && !win_is_separator(directory[top_length]))) {
        return PLATFORM_TREE_REFUSED;
    }
    char prefix[WIN_PATH_SIZE];
    size_t length = strlen(directory);
    if (length > WIN_PATH_SIZE - 1) {
        return PLATFORM_TREE_REFUSED;
    }
    memcpy(prefix, directory, length + 1);
    // The top itself: the user cache directory must exist and be no link;
    // an installed image may be reached through one.
    prefix[top_length] = '\0';
    int result = trust == PLATFORM_TRUST_USER ? win_check_directory(prefix, 0)
                                              : PLATFORM_TREE_TRUSTED;
    prefix[top_length] = directory[top_length];
    for (size_t i = top_length + 1; result == PLATFORM_TREE_TRUSTED && i <= length; i++) {
        if (i < length && !win_is_separator(prefix[i])) {
            continue;
        }
        if (win_is_separator(prefix[i - 1])) {
            continue;  // a doubled separator names no directory of its own
        }
        char kept = prefix[i];
        prefix[i] = '\0';
        result = win_check_directory(prefix, create);
        prefix[i] = kept;
    }
    return result;
}

int platform_check_tree_file(const char* top, const char* file, int trust) {
    const char* last = NULL;
    for (const char* p = file; *p != '\0'; p++) {
        if (win_is_separator(*p)) {
            last = p;
        }
    }
    if (last == NULL || last[1] == '\0') {
        return 0;
    }
    char parent[WIN_PATH_SIZE];
    int length = snprintf(parent, sizeof parent, "%.*s", (int)(last - file), file);
    if (length < 1 || length > WIN_PATH_SIZE - 1 ||
        platform_check_tree(top, parent, trust, 0) != PLATFORM_TREE_TRUSTED) {
        return 0;
    }
    DWORD attributes = ::GetFileAttributesA(file);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !win_is_reparse_point(attributes);
}

int platform_make_writable(const char* path) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 0;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return 1;
    }
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return ::SetFileAttributesA(path, writable) != 0;
}

// ---------------------------------------------------------------------------
// Directory enumeration
// ---------------------------------------------------------------------------

int platform_list_directory(const char* directory, PlatformEntryVisitor visit,
                            void* context) {
    char pattern[WIN_PATH_SIZE];
    int length = snprintf(pattern, sizeof pattern, "%s\\*", directory);
    if (length < 1 || length > WIN_PATH_SIZE - 1) {
        return 0;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        int is_directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
        if (visit(entry.cFileName, is_directory, context)) {
            break;
        }
    } while (::FindNextFileA(search, &entry) != 0);
    ::FindClose(search);
    return 1;
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

const char* platform_get_environment(const char* name) {
    return ::getenv(name);
}

int platform_set_environment(const char* name, const char* value) {
    // getenv reads the C runtime's own copy of the environment, which
    // SetEnvironmentVariableA leaves alone; that copy is brought in line first
    // so a later getenv in this process agrees (it cannot hold an empty value:
    // "" removes the variable there). Its result does not count.
    ::_putenv_s(name, value != NULL ? value : "");
    // Last, so the process environment block, which a child created with a
    // null environment receives, ends exactly as this call leaves it.
    return ::SetEnvironmentVariableA(name, value) != 0 ? 1 : 0;
}

// A path that names the same place whatever the current directory and
// drive: "C:\..." (either separator) or a UNC path "\\server\share".
static int win_is_absolute(const char* path) {
    if (win_is_separator(path[0]) && win_is_separator(path[1])) {
        return 1;
    }
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && win_is_separator(path[2]);
}

int platform_user_cache_directory(char* buffer, size_t size) {
    // A relative value would put the cache below whatever the current
    // directory happens to be.
    const char* local = ::getenv("LOCALAPPDATA");
    if (local == NULL || !win_is_absolute(local)) {
        return 0;
    }
    snprintf(buffer, size, "%s", local);
    return 1;
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

unsigned long platform_process_id(void) {
    return ::GetCurrentProcessId();
}

// The PATH value without its empty and relative entries. SearchPathA treats
// an empty entry (a leading, doubled or trailing ";", common in PATH values)
// like an empty list: it searches the current directory; a relative entry
// (".", "bin") names the current directory or one below it. Returns the
// list's length.
static size_t win_named_path_entries(const char* path, char* list, size_t size) {
    size_t held = 0;
    const char* entry = path;
    while (1) {
        const char* end = strchr(entry, ';');
        size_t length = end != NULL ? (size_t)(end - entry) : strlen(entry);
        if (length > 2 && win_is_absolute(entry)) {
            size_t needed = (held > 0 ? 1 : 0) + length;
            if (held + needed > size - 1) {
                break;  // longer than an environment value can be
            }
            if (held > 0) {
                list[held++] = ';';
            }
            memcpy(list + held, entry, length);
            held += length;
        }
        if (end == NULL) {
            break;
        }
        entry = end + 1;
    }
    list[held] = '\0';
    return held;
}

unsigned long platform_find_java_on_path(char* buffer, unsigned long size) {
    if (size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    // The PATH directories only: with a null path list the system would look
    // in the current directory first, and a java.exe planted wherever the
    // user stands would be run by the settings probe.
    const char* path = ::getenv("PATH");
    if (path == NULL) {
        return 0;
    }
    static char path_list[WIN_ENVIRONMENT_VALUE_SIZE];
    if (win_named_path_entries(path, path_list, sizeof path_list) == 0) {
        return 0;
    }
    DWORD length = ::SearchPathA(path_list, platform_java_program, NULL, size, buffer, NULL);
    if (length >= size) {
        // Too small: the result is the size needed; nothing usable is stored.
        buffer[0] = '\0';
    }
    return length;
}

// Attributes that make a new handle inheritable by a child: nLength is the
// structure's size (24 bytes in the 64-bit layout), no security descriptor.
static SECURITY_ATTRIBUTES win_inheritable_attributes(void) {
    SECURITY_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = NULL;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// Waits for a started child without a time limit, takes its exit code (the
// preset 1 stands when GetExitCodeProcess fails, and the result says so)
// and closes the thread handle, then the process handle.
static int win_wait_child(PROCESS_INFORMATION* child, unsigned long* exit_code) {
    ::WaitForSingleObject(child->hProcess, INFINITE);
    DWORD code = 1;
    BOOL read = ::GetExitCodeProcess(child->hProcess, &code);
    if (read == 0) {
        code = 1;
    }
    *exit_code = code;
    ::CloseHandle(child->hThread);
    ::CloseHandle(child->hProcess);
    return read != 0 ? 1 : 0;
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

    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    HANDLE read_end = NULL;
    HANDLE write_end = NULL;
    if (::CreatePipe(&read_end, &write_end, &inheritable, 0) == 0) {
        return 0;
    }
    // The child inherits only the write end; an inherited read end would
    // keep the pipe open and the read below would never end.
    if (::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0) == 0) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return 0;
    }
    char command_line[WIN_COMMAND_LINE_SIZE];
    int length = snprintf(command_line, sizeof command_line,
                          "\"%s\" -XshowSettings:properties -version", java);
    if (length < 1 || length > WIN_COMMAND_LINE_SIZE - 1) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return 0;
    }

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION child;
    memset(&child, 0, sizeof child);
    BOOL created = ::CreateProcessA(java, command_line, NULL, NULL, TRUE,
                                    CREATE_NO_WINDOW, NULL, NULL, &startup, &child);
    // The launcher's copy of the write end goes at once, so the read below
    // ends when the child (and whatever inherited it) has closed its copies.
    ::CloseHandle(write_end);
    if (created == 0) {
        ::CloseHandle(read_end);
        return 0;
    }

    char chunk[WIN_READ_CHUNK];
    size_t held = 0;
    DWORD got = 0;
    // Drained to the end, past the kept part too, so the child never blocks
    // on a full pipe.
    while (::ReadFile(read_end, chunk, sizeof chunk, &got, NULL) != 0 && got > 0) {
        size_t room = output_size - 1 - held;
        size_t take = got < room ? got : room;
        memcpy(output + held, chunk, take);
        held += take;
    }
    output[held] = '\0';
    *kept = held;
    ::CloseHandle(read_end);
    win_wait_child(&child, exit_code);
    return 1;
}

// The null device as an inheritable handle, for a child that must not read
// the user's standard input. INVALID_HANDLE_VALUE when it cannot be opened.
static HANDLE win_open_null_input(void) {
    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    return ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

int platform_redirect_output(const char* path) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened as itself,
    // never followed, and refused below. Append access without write access
    // makes the system put every write at the end, as O_APPEND does: also the
    // writes that a VM makes to the standard handles directly, at a file
    // position of its own, after an earlier child's output.
    HANDLE file = ::CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) != FILE_TYPE_DISK || ::GetFileInformationByHandle(file, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(file);
        return 0;
    }
    // Text mode and appending, as freopen with "a" would give; _dup2 onto 1
    // and 2 also sets the process's standard handles, which a VM that has a
    // C runtime of its own writes to.
    int fd = ::_open_osfhandle((intptr_t)file, _O_APPEND | _O_TEXT);
    if (fd < 0) {
        ::CloseHandle(file);
        return 0;
    }
    fflush(stdout);
    fflush(stderr);
    int redirected = ::_dup2(fd, 1) == 0 && ::_dup2(fd, 2) == 0;
    ::_close(fd);
    clearerr(stdout);
    clearerr(stderr);
    return redirected;
}

// The interruption recorded by the console handler (event + 1), or 0.
static volatile LONG win_interruption;
// The job of the training children: closed with the launcher, it ends them.
static HANDLE win_job;

static HANDLE win_training_job(void) {
    if (win_job != NULL) {
        return win_job;
    }
    HANDLE job = ::CreateJobObjectA(NULL, NULL);
    if (job == NULL) {
        return NULL;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits) == 0) {
        ::CloseHandle(job);
        return NULL;
    }
    win_job = job;
    return job;
}

int platform_start_self(const char* own_path, int null_input, PlatformChild* child) {
    child->process = 0;
    child->thread = 0;
    // CreateProcessA may write into its command line, so it gets a private
    // copy of the launcher's own, unchanged one.
    char* command_line = ::_strdup(::GetCommandLineA());
    if (command_line == NULL) {
        return 0;
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    HANDLE null_handle = INVALID_HANDLE_VALUE;
    if (null_input) {
        null_handle = win_open_null_input();
        if (null_handle == INVALID_HANDLE_VALUE) {
            ::free(command_line);
            return 0;
        }
        // Only the input changes; output and error stay the launcher's own.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_handle;
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    // The child starts suspended and runs only once it is in the launcher's
    // job, so that nothing it starts escapes the job either.
    HANDLE job = win_training_job();
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    BOOL created = win_interruption == 0 &&
                   ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE,
                                    job != NULL ? CREATE_SUSPENDED : 0, NULL, NULL, &startup,
                                    &started);
    ::free(command_line);
    if (null_handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(null_handle);
    }
    if (created == 0) {
        return 0;
    }
    if (job != NULL) {
        // A launcher inside a job that allows no nested one runs its child
        // without; the child still ends with an interruption of the console.
        ::AssignProcessToJobObject(job, started.hProcess);
        ::ResumeThread(started.hThread);
    }
    child->process = (uintptr_t)started.hProcess;
    child->thread = (uintptr_t)started.hThread;
    return 1;
}

int platform_wait_child(PlatformChild* child, unsigned long* exit_code) {
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    started.hProcess = (HANDLE)child->process;
    started.hThread = (HANDLE)child->thread;
    return win_wait_child(&started, exit_code);
}

// ----- Interruptions of a training -------------------------------------------

static BOOL WINAPI win_on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    ::InterlockedCompareExchange(&win_interruption, (LONG)event + 1, 0);
    if (win_job != NULL) {
        ::TerminateJobObject(win_job, STATUS_CONTROL_C_EXIT);
    }
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the launcher when this returns: the main thread
        // cleans up and exits first (within the system's five seconds).
        ::Sleep(4000);
    }
    return TRUE;
}

void platform_catch_interrupts(int on) {
    static int caught;
    if (on && !caught) {
        caught = ::SetConsoleCtrlHandler(win_on_console_event, TRUE) != 0;
    } else if (!on && caught) {
        ::SetConsoleCtrlHandler(win_on_console_event, FALSE);
        caught = 0;
    }
}

int platform_interruption(void) {
    return (int)win_interruption;
}

void platform_end_as_interrupted(int interruption) {
    (void)interruption;
    ::ExitProcess((UINT)STATUS_CONTROL_C_EXIT);
}

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

intptr_t platform_open_lock_file(const char* path) {
    // Shared for deletion: the owner removes the marker while it is open.
    HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return PLATFORM_NO_LOCK_FILE;
    }
    return (intptr_t)file;
}

static OVERLAPPED win_range_start(uint64_t offset) {
    OVERLAPPED position;
    memset(&position, 0, sizeof position);
    position.Offset = (DWORD)(offset & 0xFFFFFFFFu);
    position.OffsetHigh = (DWORD)(offset >> 32);
    return position;
}

int platform_try_lock(intptr_t file, uint64_t offset, uint64_t length) {
    OVERLAPPED position = win_range_start(offset);
    return ::LockFileEx((HANDLE)file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                        (DWORD)(length & 0xFFFFFFFFu), (DWORD)(length >> 32),
                        &position) != 0;
}

void platform_unlock(intptr_t file, uint64_t offset, uint64_t length) {
    OVERLAPPED position = win_range_start(offset);
    ::UnlockFileEx((HANDLE)file, 0, (DWORD)(length & 0xFFFFFFFFu), (DWORD)(length >> 32),
                   &position);
}

size_t platform_read_lock_file(intptr_t file, char* buffer, size_t size) {
    if (size == 0) {
        return 0;
    }
    OVERLAPPED position = win_range_start(0);
    DWORD got = 0;
    if (::ReadFile((HANDLE)file, buffer, (DWORD)(size - 1), &got, &position) == 0) {
        got = 0;
    }
    buffer[got] = '\0';
    return got;
}

int platform_rewrite_lock_file(intptr_t file, const char* text) {
    HANDLE handle = (HANDLE)file;
    if (::SetFilePointer(handle, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        ::SetEndOfFile(handle) == 0) {
        return 0;
    }
    DWORD length = (DWORD)strlen(text);
    DWORD written = 0;
    return length == 0 || (::WriteFile(handle, text, length, &written, NULL) != 0 &&
                           written == length);
}

int platform_is_same_file(intptr_t file, const char* path) {
    HANDLE named = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 NULL, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (named == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION open_info;
    BY_HANDLE_FILE_INFORMATION named_info;
    int same = ::GetFileInformationByHandle((HANDLE)file, &open_info) != 0 &&
               ::GetFileInformationByHandle(named, &named_info) != 0 &&
               open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
               open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
               open_info.nFileIndexLow == named_info.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}

void platform_close_lock_file(intptr_t file) {
    if (file != PLATFORM_NO_LOCK_FILE) {
        ::CloseHandle((HANDLE)file);
    }
}

// ---------------------------------------------------------------------------
// Ages and removal of directories
// ---------------------------------------------------------------------------

static int64_t win_file_time_seconds(FILETIME time) {
    uint64_t ticks = ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
    return (int64_t)(ticks / 10000000u);
}

int64_t platform_entry_age(const char* path, int* known) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExA(path, GetFileExInfoStandard, &data) == 0) {
        *known = 0;
        return 0;
    }
    *known = 1;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return win_file_time_seconds(now) - win_file_time_seconds(data.ftLastWriteTime);
}

int platform_touch_directory(const char* path) {
    HANDLE directory = ::CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                     OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     NULL);
    if (directory == INVALID_HANDLE_VALUE) {
        return 0;
    }
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    int touched = ::SetFileTime(directory, NULL, NULL, &now) != 0;
    ::CloseHandle(directory);
    return touched;
}

static int win_remove_tree(const char* path, int depth) {
    char pattern[WIN_PATH_SIZE];
    int length = snprintf(pattern, sizeof pattern, "%s\\*", path);
    if (length < 1 || (size_t)length >= sizeof pattern) {
        return 0;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA(pattern, &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) {
                continue;
            }
            char child[WIN_PATH_SIZE];
            length = snprintf(child, sizeof child, "%s\\%s", path, entry.cFileName);
            if (length < 1 || (size_t)length >= sizeof child) {
                continue;
            }
            DWORD attributes = entry.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                // A junction or directory link is removed itself, not followed.
                if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && depth < 8) {
                    win_remove_tree(child, depth + 1);
                } else {
                    ::RemoveDirectoryA(child);
                }
            } else {
                ::DeleteFileA(child);
            }
        } while (::FindNextFileA(search, &entry) != 0);
        ::FindClose(search);
    }
    return ::RemoveDirectoryA(path) != 0;
}

int platform_remove_tree(const char* path) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return 0;
    }
    return win_remove_tree(path, 0);
}

// ---------------------------------------------------------------------------
// The JDK launcher library
// ---------------------------------------------------------------------------

void* platform_load_library(const char* path, char* error_text, size_t error_size) {
    // Its dependencies are looked for in the library's own directory (a
    // runtime may ship a DLL its jli.dll needs beside it), the executable's
    // and the system's, never in the current directory or on PATH, where a
    // DLL of that name could be anyone's.
    // The search flags take only a full path; a relative runtime home (a
    // JAVA_HOME such as ..\jdk) is made one, as the POSIX loader reads it.
    char full[WIN_PATH_SIZE];
    DWORD length = ::GetFullPathNameA(path, sizeof full, full, NULL);
    HMODULE library = NULL;
    if (length > 0 && length < sizeof full) {
        library = ::LoadLibraryExA(
            full, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    if (library == NULL) {
        DWORD error = ::GetLastError();
        if (error_size > 0) {
            snprintf(error_text, error_size, "error %lu", (unsigned long)error);
        }
    }
    return (void*)library;
}

void* platform_find_function(void* library, const char* name) {
    // FARPROC is a function pointer; it reaches the caller as an address.
    return (void*)(uintptr_t)::GetProcAddress((HMODULE)library, name);
}

void platform_prepare_hand_off(const char* runtime_home) {
    // The Windows JDK launcher library does not start the executable again.
    (void)runtime_home;
}
