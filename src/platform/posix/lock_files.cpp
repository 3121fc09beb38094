#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

intptr_t platform_open_lock_file(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return (intptr_t)PLATFORM_NO_LOCK_FILE;
    }
    int fd = ::openat(place.directory, place.name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    posix_leave_place(&place);
    return fd < 0 ? (intptr_t)PLATFORM_NO_LOCK_FILE : (intptr_t)fd;
}

static int posix_lock_range(intptr_t file, short type, uint64_t offset, uint64_t length) {
    struct flock range;
    memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = (off_t)offset;
    range.l_len = (off_t)length;
#if defined(F_OFD_SETLK)
    // Held by this open file, not by the process: closing another descriptor
    // of the same file elsewhere in the launcher cannot drop it.
    int result = ::fcntl((int)file, F_OFD_SETLK, &range);
    if (result == 0 || errno != EINVAL) {
        return result == 0;
    }
#endif
    return ::fcntl((int)file, F_SETLK, &range) == 0;
}

int platform_try_lock(intptr_t file, uint64_t offset, uint64_t length) {
    return posix_lock_range(file, F_WRLCK, offset, length);
}

void platform_unlock(intptr_t file, uint64_t offset, uint64_t length) {
    posix_lock_range(file, F_UNLCK, offset, length);
}

size_t platform_read_lock_file(intptr_t file, char* buffer, size_t size) {
    if (size == 0) {
        return 0;
    }
    ssize_t got = ::pread((int)file, buffer, size - 1, 0);
    size_t kept = got > 0 ? (size_t)got : 0;
    buffer[kept] = '\0';
    return kept;
}

int platform_rewrite_lock_file(intptr_t file, const char* text) {
    size_t length = strlen(text);
    if (::ftruncate((int)file, 0) != 0) {
        return 0;
    }
    return length == 0 || ::pwrite((int)file, text, length, 0) == (ssize_t)length;
}

int platform_is_same_file(intptr_t file, const char* path) {
    struct stat open_info;
    struct stat path_info;
    PosixPlace place;
    if (::fstat((int)file, &open_info) != 0 || !posix_enter_place(path, &place)) {
        return 0;
    }
    int found = ::fstatat(place.directory, place.name, &path_info, AT_SYMLINK_NOFOLLOW) == 0;
    posix_leave_place(&place);
    return found && open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

void platform_close_lock_file(intptr_t file) {
    if (file != PLATFORM_NO_LOCK_FILE) {
        ::close((int)file);
    }
}
