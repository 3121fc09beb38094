// Windows side of the JDK launcher library double.
#include "jli_double.h"

#include <windows.h>

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>

// Answers the double's platform questions with direct Win32 and C runtime calls and keeps no state
// between them, so no function depends on an earlier call to another.
double_main_function double_find_main(void) {
    // Only an executable that exports main (dllexport or --export-all-symbols)
    // can be entered a second time this way.
    FARPROC symbol = ::GetProcAddress(::GetModuleHandleA(nullptr), "main");
    return reinterpret_cast<double_main_function>(
        reinterpret_cast<void*>(symbol));
}

void double_library_path(char* buffer, size_t size) {
    HMODULE self = nullptr;
    if (size == 0) {
        return;
    }
    buffer[0] = '\0';
    // An address inside this library finds its module whatever name it was loaded under; with the
    // reference count unchanged, no FreeLibrary is owed.
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&double_library_path),
                              &self)) {
        return;
    }
    DWORD length = ::GetModuleFileNameA(self, buffer, static_cast<DWORD>(size));
    // A path that does not fit returns size itself: for size 260 and a 300-character path, length
    // is 260 and the caller gets an empty text instead of a cut path.
    if (length == 0 || length >= size) {
        buffer[0] = '\0';
    }
}

unsigned long double_process_id(void) {
    return static_cast<unsigned long>(::GetCurrentProcessId());
}

long double_priority(void) {
    return static_cast<long>(::GetPriorityClass(::GetCurrentProcess()));
}

void double_make_directory(const char* path) {
    ::_mkdir(path);
}

void double_make_read_only(const char* path) {
    ::_chmod(path, _S_IREAD);
}

void double_sleep_ms(unsigned long milliseconds) {
    ::Sleep(static_cast<DWORD>(milliseconds));
}

const char* double_child_signal(void) {
    return "none";
}

void double_end_by_signal(int signal_number) {
    (void)signal_number;
    // TerminateProcess skips the C runtime's exit work, so output still buffered here would be
    // lost.
    fflush(stdout);
    fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
    ::ExitProcess(0xC0000005u);
}

void double_shown_entry(const char* entry, char* buffer, size_t size) {
    snprintf(buffer, size, "%s", entry);
}

int double_append_file(const char* path, const char* data, size_t size) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // Wine finds the end of an append-only handle and writes there in two
    // steps, so two processes can write at the same end: the end is found
    // and written under an exclusive lock of a byte far behind any text
    // (a lock there keeps no reader out).
    OVERLAPPED far_byte;
    memset(&far_byte, 0, sizeof far_byte);
    far_byte.OffsetHigh = 0x7FFFFFFF;
    BOOL locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
    LARGE_INTEGER none;
    none.QuadPart = 0;
    DWORD written = 0;
    BOOL wrote = SetFilePointerEx(file, none, NULL, FILE_END) &&
                 WriteFile(file, data, (DWORD)size, &written, NULL);
    if (locked) {
        UnlockFileEx(file, 0, 1, 0, &far_byte);
    }
    CloseHandle(file);
    return wrote && written == size;
}

void double_start_again(int argc, char** argv) {
    // The Windows launcher library never starts its program again.
    (void)argc;
    (void)argv;
}
