#include "win32_layer.h"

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
    // Only a disk file that is no reparse point is a lock file.
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file, &information) == 0 ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(file);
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
    // Written first and cut behind it: a process killed in between leaves
    // the new text or the old one, never an empty file in place of either.
    HANDLE handle = (HANDLE)file;
    if (::SetFilePointer(handle, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return 0;
    }
    DWORD length = (DWORD)strlen(text);
    DWORD written = 0;
    if (length > 0 &&
        (::WriteFile(handle, text, length, &written, NULL) == 0 || written != length)) {
        return 0;
    }
    return ::SetEndOfFile(handle) != 0;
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

intptr_t platform_create_lock_file(const char* path) {
    // CREATE_NEW fails for any entry of the name, a reparse point included.
    // Shared for deletion, as the marker's own opens are: the temporary
    // name is removed while this handle stays open.
    HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return PLATFORM_NO_LOCK_FILE;
    }
    return (intptr_t)file;
}

int platform_link_lock_file(const char* temporary, const char* path) {
    // CreateHardLinkA fails when the new name exists. A file system
    // without hard links (FAT) answers with a function it does not have.
    int result = PLATFORM_LINK_MADE;
    if (::CreateHardLinkA(path, temporary, NULL) == 0) {
        DWORD error = ::GetLastError();
        result = (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
                     ? PLATFORM_LINK_UNSUPPORTED
                     : PLATFORM_LINK_NOT_MADE;
    }
    ::DeleteFileA(temporary);
    return result;
}

int platform_set_lock_file_age(intptr_t file, int64_t age) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    uint64_t ticks = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    ticks -= (uint64_t)age * 10000000u;
    FILETIME then;
    then.dwLowDateTime = (DWORD)(ticks & 0xFFFFFFFFu);
    then.dwHighDateTime = (DWORD)(ticks >> 32);
    return ::SetFileTime((HANDLE)file, NULL, NULL, &then) != 0;
}
