#include "win32_layer.h"

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

size_t platform_path_limit(void) {
    // No long-path manifest: many ...A calls stop at MAX_PATH, with the
    // terminating zero, and a current directory always does.
    return MAX_PATH - 1;
}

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

int platform_file_stamp(const char* path, int64_t* modified_time, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExA(path, GetFileExInfoStandard, &data) == 0) {
        return 0;
    }
    const DWORD not_regular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((data.dwFileAttributes & not_regular) != 0) {
        return 0;
    }
    // The JDK's stat on Windows stores the FILETIME itself as st_mtime and
    // compares that: a change within one second is a change there.
    *modified_time = (int64_t)(((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) |
                               (uint64_t)data.ftLastWriteTime.dwLowDateTime);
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

int platform_cut_file(const char* path, uint64_t length) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened as itself
    // and refused below; the sharing lets a process that appends to the file
    // (a helper's own output) keep it.
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)length;
    int cut = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) != 0 &&
              (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
              ::SetFilePointerEx(file, at, NULL, FILE_BEGIN) != 0 && ::SetEndOfFile(file) != 0;
    ::CloseHandle(file);
    return cut;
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

FILE* platform_open_file(const char* path, const char* mode) {
    // The checked directories are held without FILE_SHARE_DELETE, so the
    // path names the file of the checked tree; a reparse point there is
    // refused like any link.
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        return NULL;
    }
    FILE* file = ::fopen(path, mode);
    if (file == NULL) {
        return NULL;
    }
    HANDLE handle = (HANDLE)::_get_osfhandle(::_fileno(file));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::fclose(file);
        return NULL;
    }
    return file;
}

int platform_read_file(const char* path, int follow_links, char* buffer, size_t size,
                       size_t* length) {
    *length = 0;
    // Without FILE_FLAG_OPEN_REPARSE_POINT a link is followed to what it
    // names; with it the link itself is opened and then refused.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file = ::CreateFileA(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, flags, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        DWORD attributes = ::GetFileAttributesA(path);
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                : attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? EISDIR
                : error == ERROR_ACCESS_DENIED ? EACCES
                                               : EIO;
        return PLATFORM_READ_FAILED;
    }
    // A disk file, not a pipe or a character device such as NUL or CON, and
    // neither a directory nor a reparse point.
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file, &information) == 0 ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        ::CloseHandle(file);
        return PLATFORM_READ_NOT_REGULAR;
    }
    uint64_t known = ((uint64_t)information.nFileSizeHigh << 32) | information.nFileSizeLow;
    if (known > (uint64_t)size) {
        ::CloseHandle(file);
        errno = EFBIG;
        return PLATFORM_READ_TOO_LARGE;
    }
    size_t held = 0;
    int result = PLATFORM_READ_WHOLE;
    while (held < size) {
        size_t wanted = size - held;
        DWORD chunk = wanted > 0x40000000u ? 0x40000000u : (DWORD)wanted;
        DWORD got = 0;
        if (::ReadFile(file, buffer + held, chunk, &got, NULL) == 0) {
            errno = EIO;
            result = PLATFORM_READ_ERROR;
            break;
        }
        held += got;
        if (got == 0 || held >= known) {
            break;
        }
    }
    char more = 0;
    DWORD extra = 0;
    if (result == PLATFORM_READ_WHOLE && held == size &&
        ::ReadFile(file, &more, 1, &extra, NULL) != 0 && extra > 0) {
        errno = EFBIG;
        result = PLATFORM_READ_TOO_LARGE;
    }
    ::CloseHandle(file);
    *length = result == PLATFORM_READ_WHOLE ? held : 0;
    return result;
}

int platform_free_space(const char* directory, uint64_t* bytes, uint64_t* entries) {
    ULARGE_INTEGER available;
    if (::GetDiskFreeSpaceExA(directory, &available, NULL, NULL) == 0) {
        return 0;
    }
    *bytes = (uint64_t)available.QuadPart;
    *entries = UINT64_MAX;
    return 1;
}

int platform_entry_kind(const char* path) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return PLATFORM_ENTRY_NONE;
    }
    const DWORD other =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (attributes & other) != 0 ? PLATFORM_ENTRY_OTHER : PLATFORM_ENTRY_FILE;
}
