#include "win32_layer.h"

// ----- Assembly process ------------------------------------------------------

enum {
    // This process, the readiness pipe, the answer pipe, the null device.
    WIN_HELPER_HANDLE_COUNT = 4,
    // How often the readiness wait looks at the pipe and the interruption:
    // an anonymous pipe has no read with a time limit.
    WIN_READY_SLICE_MILLISECONDS = 10,
};

// The answer to a report that came in time and the byte behind it on the
// same pipe: both from the launch's exit path, in one write.
static const char WIN_ANSWER_TAKEN = 'A';
static const char WIN_ENDED_BY_ITSELF = 'E';

// The answer pipe's write end and the readiness pipe's read end, kept by a
// launch that started a helper until the process ends (the readiness pipe
// until the report was answered). The helper must learn whether the launch
// ended by itself: the exit code cannot say (TerminateProcess, as `taskkill
// /F` uses, sets any code it is given), but an exit through the process's
// own exit path can. TerminateProcess runs none of it.
static HANDLE win_end_pipe;
static HANDLE win_ready_pipe;
static int win_answered;
static volatile LONG win_end_told;

static int win_wait_for_report(HANDLE ready);

int platform_answer_assembly_helper(void) {
    if (win_end_pipe == NULL) {
        return 0;
    }
    if (win_ready_pipe == NULL) {
        return win_answered;
    }
    // The answer goes only to a report that came in time; a helper whose
    // report came later finds both pipes closed behind it.
    win_answered = win_wait_for_report(win_ready_pipe);
    ::CloseHandle(win_ready_pipe);
    win_ready_pipe = NULL;
    if (!win_answered) {
        ::CloseHandle(win_end_pipe);
        win_end_pipe = NULL;
    }
    return win_answered;
}

void platform_keep_lock_file_at_restart(intptr_t file) {
    // The Windows launcher library never starts its program again.
    (void)file;
}

static void win_tell_end(void) {
    if (win_end_pipe == NULL || ::InterlockedExchange(&win_end_told, 1) != 0) {
        return;
    }
    // The helper, started when the launch handed off, has long reported by
    // now; only a helper that reported is told the end.
    if (!platform_answer_assembly_helper()) {
        return;
    }
    const char told[2] = {WIN_ANSWER_TAKEN, WIN_ENDED_BY_ITSELF};
    DWORD written = 0;
    ::WriteFile(win_end_pipe, told, sizeof told, &written, NULL);
}

// Two ways out, both taken only by an end of the process's own: the C
// runtime's exit (a return from main, a VM's exit through this runtime; the
// one seen under Wine), and the executable's thread-local storage callback
// at process detach, which ExitProcess runs whichever runtime the VM's exit
// went through (a real JDK's has its own).
static void win_tell_end_at_exit(void) {
    win_tell_end();
}

static void NTAPI win_tell_end_at_detach(PVOID module, DWORD reason, PVOID reserved) {
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_DETACH) {
        win_tell_end();
    }
}

#if defined(__GNUC__)
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK win_end_tls_callback = win_tell_end_at_detach;
#endif

static void win_keep_end_pipe(HANDLE write_end, HANDLE ready_read) {
    static int registered;
    win_end_pipe = write_end;
    win_ready_pipe = ready_read;
    win_answered = 0;
    if (!registered) {
        registered = ::atexit(win_tell_end_at_exit) == 0;
    }
}

// Below normal, as the assembly should run; an idle caller's helper stays
// idle rather than be raised above it.
static DWORD win_helper_priority(void) {
    return ::GetPriorityClass(::GetCurrentProcess()) == IDLE_PRIORITY_CLASS
               ? IDLE_PRIORITY_CLASS
               : BELOW_NORMAL_PRIORITY_CLASS;
}

// A job that ends whatever is in it once its last handle closes, and lets
// the children of its processes stand outside it.
static HANDLE win_create_guard_job(void) {
    HANDLE job = ::CreateJobObjectA(NULL, NULL);
    if (job == NULL) {
        return NULL;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits) == 0) {
        ::CloseHandle(job);
        return NULL;
    }
    return job;
}

// Creates the helper with only the given handles inherited (an attribute
// list), so that it keeps none of the user's pipes open; without the list
// where the system has none. Out of any job of the launcher's where the job
// allows it: a runner's job that ends its step still ends the helper, and
// the marker then reads as abandoned. Inside `*guard` (when not NULL) where
// the system can create it there: *in_guard tells. Its current directory is
// the system directory: Windows removes no directory that is a process's
// current one, and the helper's sweep of unused caches (or another
// launcher's) removes cache directories.
static BOOL win_create_helper(const char* own_path, char* command_line, STARTUPINFOA* startup,
                              HANDLE* handles, HANDLE* guard, PROCESS_INFORMATION* started,
                              DWORD* created_flags, int* in_guard) {
    DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | win_helper_priority();
    char system_directory[MAX_PATH];
    UINT length = ::GetSystemDirectoryA(system_directory, MAX_PATH);
    const char* directory = length > 0 && length < MAX_PATH ? system_directory : NULL;
    BOOL created = 0;
    DWORD call_flags = 0;
    *in_guard = 0;
    for (int with_guard = guard != NULL ? 1 : 0; created == 0 && with_guard >= 0; with_guard--) {
        STARTUPINFOEXA extended;
        LPPROC_THREAD_ATTRIBUTE_LIST list =
            win_child_attributes(startup, handles, WIN_HELPER_HANDLE_COUNT,
                                 with_guard ? guard : NULL, &extended);
        if (with_guard && list == NULL) {
            continue;
        }
        int listed = list != NULL;
        STARTUPINFOA* info = listed ? &extended.StartupInfo : startup;
        DWORD info_flag = listed ? EXTENDED_STARTUPINFO_PRESENT : 0;
        call_flags = flags | info_flag | CREATE_BREAKAWAY_FROM_JOB;
        created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE, call_flags, NULL,
                                   directory, info, started);
        if (created == 0) {
            // A job that allows no breakaway: the helper stays in it.
            call_flags = flags | info_flag;
            created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE, call_flags,
                                       NULL, directory, info, started);
        }
        win_free_handle_list(list);
        *in_guard = created != 0 && with_guard;
    }
    *created_flags = created != 0 ? call_flags : 0;
    return created;
}

// Waits at most the readiness limit for the helper's byte, and less after
// an interruption: 1 when it came, 0 on the helper's end (a broken pipe),
// the limit or the interruption.
static int win_wait_for_report(HANDLE ready) {
    ULONGLONG start = ::GetTickCount64();
    for (;;) {
        if (win_interruption != 0) {
            return 0;
        }
        DWORD available = 0;
        if (::PeekNamedPipe(ready, NULL, 0, NULL, &available, NULL) == 0) {
            return 0;
        }
        if (available > 0) {
            char report = 0;
            DWORD got = 0;
            return ::ReadFile(ready, &report, 1, &got, NULL) != 0 && got == 1;
        }
        if (::GetTickCount64() - start >= PLATFORM_ASSEMBLY_READY_LIMIT_MILLISECONDS) {
            return 0;
        }
        ::Sleep(WIN_READY_SLICE_MILLISECONDS);
    }
}

// A pipe whose read end the helper inherits and whose write end stays with
// this process alone.
static int win_make_pipe_to_helper(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    if (::CreatePipe(read_end, write_end, &inheritable, 0) == 0) {
        return 0;
    }
    ::SetHandleInformation(*write_end, HANDLE_FLAG_INHERIT, 0);
    return 1;
}

int platform_start_assembly_helper(const char* own_path, const char* handles_variable,
                                   unsigned long* creation_flags) {
    if (creation_flags != NULL) {
        *creation_flags = 0;
    }
    // This process as a handle the helper waits on and reads the exit code
    // from: signalled when the process has ended, whichever thread ends it.
    HANDLE self = NULL;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                          &self, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE,
                          0) == 0) {
        return 0;
    }
    SECURITY_ATTRIBUTES inheritable = win_inheritable_attributes();
    HANDLE ready_read = NULL;
    HANDLE ready_write = NULL;
    HANDLE answer_read = NULL;
    HANDLE answer_write = NULL;
    if (::CreatePipe(&ready_read, &ready_write, &inheritable, 0) == 0) {
        ::CloseHandle(self);
        return 0;
    }
    ::SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
    if (!win_make_pipe_to_helper(&answer_read, &answer_write)) {
        ::CloseHandle(ready_read);
        ::CloseHandle(ready_write);
        ::CloseHandle(self);
        return 0;
    }
    HANDLE null_device = win_open_null_device();
    char* command_line = ::_strdup(::GetCommandLineA());
    char text[96];
    snprintf(text, sizeof text, "%llu,%llu,%llu", (unsigned long long)(uintptr_t)self,
             (unsigned long long)(uintptr_t)ready_write,
             (unsigned long long)(uintptr_t)answer_read);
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
        HANDLE handles[WIN_HELPER_HANDLE_COUNT] = {self, ready_write, answer_read, null_device};
        DWORD created_flags = 0;
        // Windows creates a process with its first thread held and lets it
        // run only at the end of the creating call: a launcher ended within
        // that call (TerminateProcess) would leave its helper held for good.
        // The helper is created inside a job whose only handle is this
        // process's until the helper has its own copy: ended before, the
        // job's close ends the helper too, and the marker reads as abandoned.
        HANDLE guard = win_create_guard_job();
        int in_guard = 0;
        created = win_create_helper(own_path, command_line, &startup, handles,
                                    guard != NULL ? &guard : NULL, &started, &created_flags,
                                    &in_guard);
        if (created != 0 && in_guard) {
            HANDLE helpers_copy = NULL;
            if (::DuplicateHandle(::GetCurrentProcess(), guard, started.hProcess, &helpers_copy,
                                  0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
                // Without its copy the helper would end with this process:
                // the job then ends nothing.
                JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
                memset(&limits, 0, sizeof limits);
                limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
                ::SetInformationJobObject(guard, JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits);
            }
        }
        if (guard != NULL) {
            ::CloseHandle(guard);
        }
        if (creation_flags != NULL) {
            *creation_flags = created_flags;
        }
        ::SetEnvironmentVariableA(handles_variable, NULL);
    }
    ::free(command_line);
    ::CloseHandle(self);
    ::CloseHandle(ready_write);
    ::CloseHandle(answer_read);
    if (null_device != INVALID_HANDLE_VALUE) {
        ::CloseHandle(null_device);
    }
    // Nothing waits here: the report is answered from this process's exit
    // path (platform_answer_assembly_helper), long after the helper's start.
    if (created != 0) {
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        win_keep_end_pipe(answer_write, ready_read);
    } else {
        ::CloseHandle(ready_read);
        ::CloseHandle(answer_write);
    }
    return created != 0;
}

// The three handle values of the variable's text.
static int win_read_handles(const char* handles, HANDLE* self, HANDLE* ready, HANDLE* answer) {
    if (handles == NULL) {
        return 0;
    }
    HANDLE* values[3] = {self, ready, answer};
    const char* text = handles;
    for (int i = 0; i < 3; i++) {
        char* end = NULL;
        unsigned long long value = strtoull(text, &end, 10);
        if (end == text || *end != (i < 2 ? ',' : '\0') || value == 0) {
            return 0;
        }
        *values[i] = (HANDLE)(uintptr_t)value;
        text = end + 1;
    }
    return 1;
}

int platform_assembly_ready(const char* handles) {
    HANDLE self = NULL;
    HANDLE ready = NULL;
    HANDLE answer = NULL;
    if (!win_read_handles(handles, &self, &ready, &answer)) {
        return 0;
    }
    (void)self;
    (void)answer;
    char report = 1;
    DWORD written = 0;
    BOOL wrote = ::WriteFile(ready, &report, 1, &written, NULL);
    ::CloseHandle(ready);
    // A launch that gave up (or ended) has closed its end. Whether a report
    // that reached the pipe was taken, the launch's exit path tells with the
    // end, on the answer pipe, which stays open (platform_wait_for_launch_end).
    return wrote != 0 && written == 1;
}

int platform_wait_for_launch_end(const char* handles, unsigned long* exit_status,
                                 int* status_known) {
    *exit_status = 0;
    *status_known = 0;
    HANDLE self = NULL;
    HANDLE ready = NULL;
    HANDLE answer = NULL;
    if (!win_read_handles(handles, &self, &ready, &answer)) {
        return 0;
    }
    DWORD waited = ::WaitForSingleObject(self, INFINITE);
    // The launch has ended, and with it its end of the pipe: what it wrote is
    // there, and a read never waits. An end by TerminateProcess wrote nothing.
    char told[2] = {0, 0};
    DWORD available = 0;
    DWORD got = 0;
    int by_itself = waited == WAIT_OBJECT_0 &&
                    ::PeekNamedPipe(answer, NULL, 0, NULL, &available, NULL) != 0 &&
                    available >= sizeof told &&
                    ::ReadFile(answer, told, sizeof told, &got, NULL) != 0 &&
                    got == sizeof told && told[0] == WIN_ANSWER_TAKEN &&
                    told[1] == WIN_ENDED_BY_ITSELF;
    DWORD code = 0;
    if (by_itself && ::GetExitCodeProcess(self, &code) != 0) {
        *exit_status = (unsigned long)code;
        *status_known = 1;
    }
    ::CloseHandle(answer);
    ::CloseHandle(self);
    return waited == WAIT_OBJECT_0;
}

int platform_launch_still_running(const char* handles, unsigned long milliseconds) {
    HANDLE self = NULL;
    HANDLE ready = NULL;
    HANDLE answer = NULL;
    if (!win_read_handles(handles, &self, &ready, &answer)) {
        return 0;
    }
    return ::WaitForSingleObject(self, (DWORD)milliseconds) == WAIT_TIMEOUT;
}

size_t platform_hand_off_handles(char* text, size_t size) {
    // The Windows launcher library never starts its program again.
    if (size > 0) {
        text[0] = '\0';
    }
    return 0;
}

void platform_resume_hand_off_handles(const char* text) {
    (void)text;
}
