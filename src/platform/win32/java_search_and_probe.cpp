#include "win32_layer.h"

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
SECURITY_ATTRIBUTES win_inheritable_attributes(void) {
    SECURITY_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = NULL;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

LPPROC_THREAD_ATTRIBUTE_LIST win_child_attributes(const STARTUPINFOA* startup, HANDLE* handles,
                                                  DWORD count, HANDLE* job,
                                                  STARTUPINFOEXA* extended) {
    memset(extended, 0, sizeof *extended);
    extended->StartupInfo = *startup;
    extended->StartupInfo.cb = sizeof *extended;
    DWORD attributes = (count > 0 ? 1 : 0) + (job != NULL ? 1 : 0);
    if (attributes == 0) {
        return NULL;
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(NULL, attributes, 0, &size);
    LPPROC_THREAD_ATTRIBUTE_LIST list =
        size != 0 ? (LPPROC_THREAD_ATTRIBUTE_LIST)::HeapAlloc(::GetProcessHeap(), 0, size) : NULL;
    if (list == NULL) {
        return NULL;
    }
    if (::InitializeProcThreadAttributeList(list, attributes, 0, &size) == 0) {
        ::HeapFree(::GetProcessHeap(), 0, list);
        return NULL;
    }
    if ((count > 0 && ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  handles, count * sizeof(HANDLE), NULL,
                                                  NULL) == 0) ||
        (job != NULL && ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job,
                                                    sizeof *job, NULL, NULL) == 0)) {
        win_free_handle_list(list);
        return NULL;
    }
    extended->lpAttributeList = list;
    return list;
}

LPPROC_THREAD_ATTRIBUTE_LIST win_limit_inherited_handles(const STARTUPINFOA* startup,
                                                         HANDLE* handles, DWORD count,
                                                         STARTUPINFOEXA* extended) {
    return win_child_attributes(startup, handles, count, NULL, extended);
}

void win_free_handle_list(LPPROC_THREAD_ATTRIBUTE_LIST list) {
    if (list != NULL) {
        ::DeleteProcThreadAttributeList(list);
        ::HeapFree(::GetProcessHeap(), 0, list);
    }
}

HANDLE win_open_null_device(void) {
    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    return ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// Waits for a started child without a time limit, takes its exit code (the
// preset 1 stands when GetExitCodeProcess fails, and the result says so)
// and closes the thread handle, then the process handle.
int win_wait_child(PROCESS_INFORMATION* child, unsigned long* exit_code) {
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
    // The child inherits only the write end (and its input, through the
    // handle list below); an inherited read end would keep the pipe open and
    // the read below would never end.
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

    // The child's input is the launcher's own, through an inheritable copy
    // (the null device when there is none): that copy and the write end are
    // all it inherits.
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE own_input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own_input == NULL || own_input == INVALID_HANDLE_VALUE ||
        ::DuplicateHandle(::GetCurrentProcess(), own_input, ::GetCurrentProcess(), &input,
                          0, TRUE, DUPLICATE_SAME_ACCESS) == 0) {
        input = win_open_null_device();
    }
    if (input == INVALID_HANDLE_VALUE || input == NULL) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return 0;
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    HANDLE inherited[2] = {write_end, input};
    STARTUPINFOEXA extended;
    LPPROC_THREAD_ATTRIBUTE_LIST list = win_limit_inherited_handles(&startup, inherited, 2,
                                                                    &extended);
    PROCESS_INFORMATION child;
    memset(&child, 0, sizeof child);
    BOOL created = ::CreateProcessA(
        java, command_line, NULL, NULL, TRUE,
        CREATE_NO_WINDOW | (list != NULL ? EXTENDED_STARTUPINFO_PRESENT : 0), NULL, NULL,
        list != NULL ? &extended.StartupInfo : &startup, &child);
    win_free_handle_list(list);
    // The launcher's copies go at once, so the read below ends when the
    // child (and whatever inherited it) has closed its copies.
    ::CloseHandle(write_end);
    ::CloseHandle(input);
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
    // As on POSIX: 0 when the child's exit code could not be read.
    return win_wait_child(&child, exit_code);
}
