#include "win32_layer.h"

// ----- Training children ---------------------------------------------------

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
    // position of its own, after an earlier child's output. Shared for
    // deletion too: a process that keeps its output there (the assembly
    // helper) still publishes it under its final name.
    HANDLE file = ::CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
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
volatile LONG win_interruption;
// The job of the training children: closed with the launcher, it ends them.
HANDLE win_job;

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

// Why the last start failed, for platform_start_failure; empty after none.
static char win_start_error[256];

static void win_note_start_error(DWORD error) {
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    NULL, error, 0, win_start_error,
                                    (DWORD)sizeof win_start_error, NULL);
    // The system's texts end with a full stop and a line end.
    while (length > 0 && (win_start_error[length - 1] == '\n' ||
                          win_start_error[length - 1] == '\r' ||
                          win_start_error[length - 1] == '.')) {
        length--;
    }
    if (length == 0) {
        snprintf(win_start_error, sizeof win_start_error, "error %lu", (unsigned long)error);
    } else {
        win_start_error[length] = '\0';
    }
}

size_t platform_start_failure(char* text, size_t size) {
    if (size == 0) {
        return 0;
    }
    snprintf(text, size, "%s", win_start_error);
    return strlen(text);
}

int platform_child_end(int signalled, unsigned long exit_code) {
    (void)signalled;  // no signals here
    unsigned long code = exit_code & 0xFFFFFFFFul;
    if (code == (unsigned long)STATUS_CONTROL_C_EXIT ||
        code == (unsigned long)PLATFORM_TIME_LIMIT_EXIT) {
        return PlatformEnd_External;
    }
    // NTSTATUS codes of severity "error": an exception (0xC0000005) or an
    // end by TerminateProcess with such a code.
    return code >= 0xC0000000ul ? PlatformEnd_Crash : PlatformEnd_Own;
}

DWORD win_child_window_flags(void) {
    // A console program started by a process without a console gets a new
    // console, and with it a window on the user's desktop, unless it is
    // told to have none. A process with a console (a window or not) passes
    // it on, and its children must keep it: their output goes there. The
    // new console, with a window or not, replaces the standard handles of a
    // child that is not given its own.
    DWORD one = 0;
    if (::GetConsoleWindow() == NULL && ::GetConsoleProcessList(&one, 1) == 0) {
        return CREATE_NO_WINDOW;
    }
    return 0;
}

int platform_start_self(const char* own_path, int null_input, PlatformChild* child) {
    child->process = 0;
    child->thread = 0;
    child->creation_flags = 0;
    child->signalled = 0;
    win_start_error[0] = '\0';
    // CreateProcessA may write into its command line, so it gets a private
    // copy of the launcher's own, unchanged one.
    char* command_line = ::_strdup(::GetCommandLineA());
    if (command_line == NULL) {
        win_note_start_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    DWORD window_flags = win_child_window_flags();
    HANDLE null_handle = INVALID_HANDLE_VALUE;
    if (window_flags != 0 && !null_input) {
        // The child's new console would otherwise stand in for the standard
        // handles it inherits: its input would wait for typing nobody sees.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    if (null_input) {
        null_handle = win_open_null_input();
        if (null_handle == INVALID_HANDLE_VALUE) {
            win_note_start_error(::GetLastError());
            ::free(command_line);
            return 0;
        }
        // Only the input changes; output and error stay the launcher's own.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_handle;
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    // The child is created inside the launcher's job, so that nothing it
    // starts escapes the job either. It is never created suspended to be put
    // there afterwards: a launcher ended between the two (TerminateProcess)
    // would leave it suspended for good, holding what it inherited.
    HANDLE job = win_training_job();
    STARTUPINFOEXA extended;
    LPPROC_THREAD_ATTRIBUTE_LIST job_list =
        job != NULL ? win_child_attributes(&startup, NULL, 0, &job, &extended) : NULL;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    DWORD flags = window_flags;
    // A training below normal priority (the helper's after a launch) keeps
    // its children there, as Windows does for a child given no class; said
    // here, since not every implementation of the system inherits it.
    DWORD own_class = ::GetPriorityClass(::GetCurrentProcess());
    DWORD priority = own_class == BELOW_NORMAL_PRIORITY_CLASS || own_class == IDLE_PRIORITY_CLASS
                         ? own_class
                         : 0;
    BOOL created = 0;
    if (win_interruption == 0 && job_list != NULL) {
        created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE,
                                   flags | priority | EXTENDED_STARTUPINFO_PRESENT, NULL, NULL,
                                   &extended.StartupInfo, &started);
    }
    int in_job = created != 0;
    if (win_interruption == 0 && created == 0) {
        // A system without job lists at creation: the child joins the job
        // right after its creation, before it could start anything.
        created = ::CreateProcessA(own_path, command_line, NULL, NULL, TRUE, flags | priority,
                                   NULL, NULL, &startup, &started);
    }
    DWORD create_error = ::GetLastError();
    win_free_handle_list(job_list);
    ::free(command_line);
    if (null_handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(null_handle);
    }
    if (created == 0) {
        if (win_interruption == 0) {
            win_note_start_error(create_error);
        }
        return 0;
    }
    if (job != NULL && !in_job) {
        // A launcher inside a job that allows no nested one runs its child
        // without; the child still ends with an interruption of the console.
        ::AssignProcessToJobObject(job, started.hProcess);
    }
    child->process = (uintptr_t)started.hProcess;
    child->thread = (uintptr_t)started.hThread;
    child->creation_flags = flags | priority | (in_job ? EXTENDED_STARTUPINFO_PRESENT : 0);
    return 1;
}

int platform_wait_child(PlatformChild* child, unsigned long* exit_code) {
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    started.hProcess = (HANDLE)child->process;
    started.hThread = (HANDLE)child->thread;
    return win_wait_child(&started, exit_code);
}

int platform_wait_child_for(PlatformChild* child, unsigned long limit_milliseconds,
                            unsigned long* exit_code, int* timed_out) {
    *exit_code = 1;
    *timed_out = 0;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    started.hProcess = (HANDLE)child->process;
    started.hThread = (HANDLE)child->thread;
    // INFINITE would mean no limit at all: a limit that long is cut below it.
    DWORD limit = limit_milliseconds >= INFINITE ? INFINITE - 1 : (DWORD)limit_milliseconds;
    if (::WaitForSingleObject(started.hProcess, limit) == WAIT_TIMEOUT) {
        // Only the child: its job is the one of every training child.
        ::TerminateProcess(started.hProcess, (UINT)PLATFORM_TIME_LIMIT_EXIT);
        int waited = win_wait_child(&started, exit_code);
        // A child that ended by itself just before keeps its own status.
        *timed_out = waited && *exit_code == (unsigned long)PLATFORM_TIME_LIMIT_EXIT;
        return waited;
    }
    return win_wait_child(&started, exit_code);
}

void platform_sleep_milliseconds(unsigned long milliseconds) {
    ::Sleep(milliseconds >= INFINITE ? INFINITE - 1 : (DWORD)milliseconds);
}

int platform_output_to_null(void) {
    HANDLE device = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int fd = ::_open_osfhandle((intptr_t)device, _O_TEXT);
    if (fd < 0) {
        ::CloseHandle(device);
        return 0;
    }
    fflush(stdout);
    fflush(stderr);
    int redirected = ::_dup2(fd, 1) == 0 && ::_dup2(fd, 2) == 0;
    ::_close(fd);
    return redirected;
}
