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

int platform_user_cache_directory(char* buffer, size_t size) {
    const char* local = ::getenv("LOCALAPPDATA");
    if (local == NULL || local[0] == '\0') {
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

// The PATH value without its empty entries. SearchPathA treats an empty
// entry (a leading, doubled or trailing ";", common in PATH values) like an
// empty list: it searches the current directory. Returns the list's length.
static size_t win_named_path_entries(const char* path, char* list, size_t size) {
    size_t held = 0;
    const char* entry = path;
    while (1) {
        const char* end = strchr(entry, ';');
        size_t length = end != NULL ? (size_t)(end - entry) : strlen(entry);
        if (length > 0) {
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
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    BOOL created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE, 0, NULL,
                                    NULL, &startup, &started);
    ::free(command_line);
    if (null_handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(null_handle);
    }
    if (created == 0) {
        return 0;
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

// ---------------------------------------------------------------------------
// The JDK launcher library
// ---------------------------------------------------------------------------

void* platform_load_library(const char* path, char* error_text, size_t error_size) {
    // The library's own directory first in the search for its dependencies:
    // a runtime may ship a DLL its jli.dll needs beside it, and a DLL of that
    // name in the executable's or the current directory must not win.
    HMODULE library = ::LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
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
