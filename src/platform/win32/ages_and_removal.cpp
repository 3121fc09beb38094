/*
 * Measures how long ago a path was last written, refreshes that time on a directory, and deletes
 * directory trees. The age is the system clock minus the last write time, the same stamp the touch
 * sets, so a touched directory reads as new. Removal checks the root first, then a recursive
 * worker empties each directory before removing it.
 */
#include "win32_layer.h"

// ---------------------------------------------------------------------------
// Ages and removal of directories
// ---------------------------------------------------------------------------

static int64_t win_file_time_seconds(FILETIME time) {
    // FILETIME counts 100-nanosecond ticks, so 25000000 ticks give 2 whole seconds.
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
    // Negative when the write time lies ahead of the clock.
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
    // The two nulls leave the creation and access times as they are.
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
    // Failures on children are not reported where they happen: whatever remains makes this call
    // fail, and so the result 0 climbs to the root.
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
