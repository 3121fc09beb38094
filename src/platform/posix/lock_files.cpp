#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

intptr_t platform_open_lock_file(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return (intptr_t)PLATFORM_NO_LOCK_FILE;
    }
    // Never waiting on a FIFO: only a regular file is a lock file.
    int fd = ::openat(place.directory, place.name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    posix_leave_place(&place);
    struct stat info;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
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
    // Written first and cut behind it: a process killed in between leaves
    // the new text or the old one, never an empty file in place of either.
    size_t length = strlen(text);
    if (length > 0 && ::pwrite((int)file, text, length, 0) != (ssize_t)length) {
        return 0;
    }
    return ::ftruncate((int)file, (off_t)length) == 0;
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

intptr_t platform_create_lock_file(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return PLATFORM_NO_LOCK_FILE;
    }
    int fd = ::openat(place.directory, place.name,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The umask may only take bits away; 0600 it is, whatever it holds.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        ::unlinkat(place.directory, place.name, 0);
        fd = -1;
    }
    posix_leave_place(&place);
    return fd < 0 ? (intptr_t)PLATFORM_NO_LOCK_FILE : (intptr_t)fd;
}

int platform_link_lock_file(const char* temporary, const char* path) {
    // link never replaces an entry, a dangling link included, and Linux
    // links a link at `temporary` itself rather than what it leads to.
    PosixPlace from;
    PosixPlace to;
    if (!posix_enter_place(temporary, &from)) {
        return PLATFORM_LINK_NOT_MADE;
    }
    if (!posix_enter_place(path, &to)) {
        ::unlinkat(from.directory, from.name, 0);
        posix_leave_place(&from);
        return PLATFORM_LINK_NOT_MADE;
    }
    int result = PLATFORM_LINK_MADE;
    if (::linkat(from.directory, from.name, to.directory, to.name, 0) != 0) {
        int error = errno;
        result = (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
                  error == EMLINK)
                     ? PLATFORM_LINK_UNSUPPORTED
                     : PLATFORM_LINK_NOT_MADE;
        // Some file systems without hard links report EPERM for every
        // link; an entry already standing at the name is told first.
        struct stat info;
        if (result == PLATFORM_LINK_UNSUPPORTED &&
            ::fstatat(to.directory, to.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            result = PLATFORM_LINK_NOT_MADE;
        }
    }
    ::unlinkat(from.directory, from.name, 0);
    posix_leave_place(&to);
    posix_leave_place(&from);
    return result;
}

int platform_set_lock_file_age(intptr_t file, int64_t age) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)((int64_t)::time(NULL) - age);
    times[1].tv_nsec = 0;
    return ::futimens((int)file, times) == 0;
}
