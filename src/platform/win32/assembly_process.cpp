#include "win32_layer.h"

// ----- Assembly process ------------------------------------------------------

enum {
    WIN_HELPER_HANDLE_COUNT = 3,  // this process, the readiness pipe, the null device
};

// The null device for all three standard handles, inheritable.
static HANDLE win_open_null_device(void) {
    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    return ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// Creates the helper with only the given handles inherited (an attribute
// list), so that it keeps none of the user's pipes open; without the list
// where the system has none. Out of any job of the launcher's where the job
// allows it: a runner's job that ends its step still ends the helper, and
// the marker then reads as abandoned.
static BOOL win_create_helper(const char* own_path, char* command_line, const char* directory,
                              STARTUPINFOA* startup, HANDLE* handles,
                              PROCESS_INFORMATION* started) {
    DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | BELOW_NORMAL_PRIORITY_CLASS;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(NULL, 1, 0, &size);
    LPPROC_THREAD_ATTRIBUTE_LIST list =
        size != 0 ? (LPPROC_THREAD_ATTRIBUTE_LIST)::HeapAlloc(::GetProcessHeap(), 0, size) : NULL;
    STARTUPINFOEXA extended;
    memset(&extended, 0, sizeof extended);
    extended.StartupInfo = *startup;
    extended.StartupInfo.cb = sizeof extended;
    int listed = 0;
    if (list != NULL && ::InitializeProcThreadAttributeList(list, 1, 0, &size) != 0) {
        if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        WIN_HELPER_HANDLE_COUNT * sizeof(HANDLE), NULL,
                                        NULL) != 0) {
            extended.lpAttributeList = list;
            listed = 1;
        }
    }
    STARTUPINFOA* info = listed ? &extended.StartupInfo : startup;
    DWORD info_flag = listed ? EXTENDED_STARTUPINFO_PRESENT : 0;
    BOOL created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE,
                                    flags | info_flag | CREATE_BREAKAWAY_FROM_JOB, NULL,
                                    directory, info, started);
    if (created == 0) {
        // A job that allows no breakaway: the helper stays in it.
        created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE, flags | info_flag,
                                   NULL, directory, info, started);
    }
    if (listed) {
        ::DeleteProcThreadAttributeList(list);
    }
    if (list != NULL) {
        ::HeapFree(::GetProcessHeap(), 0, list);
    }
    return created;
}

int platform_start_assembly_helper(const char* own_path, const char* directory,
                                   const char* handles_variable) {
    // This process as a handle the helper waits on: signalled when the
    // process has ended, whichever thread ends it.
    HANDLE self = NULL;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                          &self, SYNCHRONIZE, TRUE, 0) == 0) {
        return 0;
    }
    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    HANDLE ready_read = NULL;
    HANDLE ready_write = NULL;
    if (::CreatePipe(&ready_read, &ready_write, &inheritable, 0) == 0) {
        ::CloseHandle(self);
        return 0;
    }
    ::SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = win_open_null_device();
    char* command_line = ::_strdup(::GetCommandLineA());
    char text[64];
    snprintf(text, sizeof text, "%llu,%llu", (unsigned long long)(uintptr_t)self,
             (unsigned long long)(uintptr_t)ready_write);
    BOOL created = 0;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    if (null_device != INVALID_HANDLE_VALUE && command_line != NULL &&
        ::SetEnvironmentVariableA(handles_variable, text) != 0) {
        STARTUPINFOA startup;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_device;
        startup.hStdOutput = null_device;
        startup.hStdError = null_device;
        HANDLE handles[WIN_HELPER_HANDLE_COUNT] = {self, ready_write, null_device};
        created = win_create_helper(own_path, command_line, directory, &startup, handles,
                                    &started);
        ::SetEnvironmentVariableA(handles_variable, NULL);
    }
    ::free(command_line);
    ::CloseHandle(self);
    ::CloseHandle(ready_write);
    if (null_device != INVALID_HANDLE_VALUE) {
        ::CloseHandle(null_device);
    }
    char report = 0;
    DWORD got = 0;
    if (created != 0) {
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        // The helper's end without a report breaks the pipe: no byte.
        if (::ReadFile(ready_read, &report, 1, &got, NULL) == 0) {
            got = 0;
        }
    }
    ::CloseHandle(ready_read);
    return got == 1;
}

// The two handle values of the variable's text.
static int win_read_handles(const char* handles, HANDLE* self, HANDLE* ready) {
    if (handles == NULL) {
        return 0;
    }
    char* end = NULL;
    unsigned long long first = strtoull(handles, &end, 10);
    if (end == handles || *end != ',') {
        return 0;
    }
    const char* second_text = end + 1;
    unsigned long long second = strtoull(second_text, &end, 10);
    if (end == second_text || *end != '\0' || first == 0 || second == 0) {
        return 0;
    }
    *self = (HANDLE)(uintptr_t)first;
    *ready = (HANDLE)(uintptr_t)second;
    return 1;
}

int platform_assembly_ready(const char* handles) {
    HANDLE self = NULL;
    HANDLE ready = NULL;
    if (!win_read_handles(handles, &self, &ready)) {
        return 0;
    }
    char report = 1;
    DWORD written = 0;
    BOOL wrote = ::WriteFile(ready, &report, 1, &written, NULL);
    ::CloseHandle(ready);
    return wrote != 0 && written == 1;
}

int platform_wait_for_launch_end(const char* handles) {
    HANDLE self = NULL;
    HANDLE ready = NULL;
    if (!win_read_handles(handles, &self, &ready)) {
        return 0;
    }
    DWORD waited = ::WaitForSingleObject(self, INFINITE);
    ::CloseHandle(self);
    return waited == WAIT_OBJECT_0;
}
