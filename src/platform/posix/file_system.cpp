#include "posix_layer.h"

#include <sys/statvfs.h>

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------
// Every operation on a path inside a checked directory goes through that
// directory's held descriptor (posix_enter_place), so it acts on the
// directory that was judged, whatever has since been renamed around it.

enum {
    // The launcher's path texts: 4096 bytes with the terminating zero.
    POSIX_PATH_LIMIT = 4095,
};

size_t platform_path_limit(void) {
    return POSIX_PATH_LIMIT;
}

// stat of a path (links followed), through its place.
static int posix_stat_at(const char* path, struct stat* info) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return -1;
    }
    int result = ::fstatat(place.directory, place.name, info, 0);
    posix_leave_place(&place);
    return result;
}

uint32_t platform_file_attributes(const char* path) {
    struct stat info;
    if (posix_stat_at(path, &info) != 0) {
        return PLATFORM_INVALID_ATTRIBUTES;
    }
    return S_ISDIR(info.st_mode) ? (uint32_t)PLATFORM_ATTRIBUTE_DIRECTORY : 0u;
}

int platform_file_info(const char* path, int* is_directory, uint64_t* size) {
    struct stat info;
    if (posix_stat_at(path, &info) != 0) {
        return 0;
    }
    *is_directory = S_ISDIR(info.st_mode) ? 1 : 0;
    *size = (uint64_t)info.st_size;
    return 1;
}

int platform_file_stamp(const char* path, int64_t* modified_time, uint64_t* size) {
    struct stat info;
    if (posix_stat_at(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    *modified_time = (int64_t)info.st_mtime;
    *size = (uint64_t)info.st_size;
    return 1;
}

int platform_path_exists(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    int exists = ::faccessat(place.directory, place.name, F_OK, 0) == 0;
    posix_leave_place(&place);
    return exists ? 1 : 0;
}

int platform_make_directory(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return PLATFORM_MKDIR_FAILED;
    }
    int made = ::mkdirat(place.directory, place.name, 0700);
    int error = errno;
    posix_leave_place(&place);
    if (made == 0) {
        return PLATFORM_MKDIR_CREATED;
    }
    return error == EEXIST ? PLATFORM_MKDIR_EXISTS : PLATFORM_MKDIR_FAILED;
}

// Opens a file the launcher writes: never through a link, never a FIFO's
// wait; created with mode 0600 where `flags` ask for it.
static int posix_open_written(const char* path, int flags) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return -1;
    }
    int fd = ::openat(place.directory, place.name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    posix_leave_place(&place);
    return fd;
}

int platform_create_new_file(const char* path) {
    int fd = posix_open_written(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
        return 0;
    }
    // The umask may only take bits away; 0600 it is, whatever it holds.
    int made = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && made ? 1 : 0;
}

FILE* platform_open_file(const char* path, const char* mode) {
    int flags = O_RDONLY;
    if (mode[0] == 'w') {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else if (mode[0] == 'a') {
        flags = O_WRONLY | O_CREAT | O_APPEND;
    }
    int fd = posix_open_written(path, flags | O_NONBLOCK);
    if (fd < 0) {
        return NULL;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        ::close(fd);
        errno = EINVAL;
        return NULL;
    }
    FILE* file = ::fdopen(fd, mode);
    if (file == NULL) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

// Makes a finished file private and flushes it to the disk. Only a regular
// file reached without a link is moved: its mode is the VM's or the umask's
// until here, and a finished file is loaded or read as the user's own.
static int posix_seal_source(const PosixPlace* source) {
    int fd = ::openat(source->directory, source->name,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info;
    int sealed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                 ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return sealed;
}

// Flushes the directory that holds a place's entry to the disk.
static int posix_sync_directory_of(const PosixPlace* place, const char* path) {
    int fd = -1;
    if (place->directory != AT_FDCWD) {
        fd = ::openat(place->directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        char parent[4096];
        const char* slash = strrchr(path, '/');
        if (slash == NULL) {
            snprintf(parent, sizeof parent, ".");
        } else if (slash == path) {
            snprintf(parent, sizeof parent, "/");
        } else {
            snprintf(parent, sizeof parent, "%.*s", (int)(slash - path), path);
        }
        fd = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        return 0;
    }
    int synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

int platform_replace_file(const char* source, const char* destination) {
    // Written through: the data reaches the disk before the name does, and
    // the new name reaches the disk before the call returns. A file whose
    // data may not be on the disk never gets the final name; a name that may
    // not be on the disk is a failed move, though the file now stands there.
    PosixPlace from;
    PosixPlace to;
    if (!posix_enter_place(source, &from)) {
        return 0;
    }
    if (!posix_enter_place(destination, &to)) {
        posix_leave_place(&from);
        return 0;
    }
    int moved = posix_seal_source(&from) &&
                ::renameat(from.directory, from.name, to.directory, to.name) == 0 &&
                posix_sync_directory_of(&to, destination);
    posix_leave_place(&to);
    posix_leave_place(&from);
    return moved;
}

int platform_delete_file(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return -1;
    }
    int result = ::unlinkat(place.directory, place.name, 0);
    posix_leave_place(&place);
    return result;
}

int platform_cut_file(const char* path, uint64_t length) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    int fd = ::openat(place.directory, place.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    posix_leave_place(&place);
    if (fd < 0) {
        return 0;
    }
    struct stat info;
    int cut = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              ::ftruncate(fd, (off_t)length) == 0;
    ::close(fd);
    return cut;
}

FILE* platform_open_regular_file(const char* path, int* not_regular) {
    *not_regular = 0;
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return NULL;
    }
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    int fd = ::openat(place.directory, place.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    posix_leave_place(&place);
    if (fd < 0) {
        return NULL;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *not_regular = 1;
        return NULL;
    }
    // O_NONBLOCK does not change how a regular file reads: it stays.
    FILE* file = ::fdopen(fd, "r");
    if (file == NULL) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

int platform_read_file(const char* path, int follow_links, char* buffer, size_t size,
                       size_t* length) {
    *length = 0;
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return PLATFORM_READ_FAILED;
    }
    // Without O_NONBLOCK the open of a FIFO would wait for a writer; the
    // flag does not change how a regular file reads.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    int fd = ::openat(place.directory, place.name, flags);
    int error = errno;
    posix_leave_place(&place);
    if (fd < 0) {
        // A final link that was not followed is there but is no file.
        errno = error;
        return !follow_links && error == ELOOP ? PLATFORM_READ_NOT_REGULAR
                                               : PLATFORM_READ_FAILED;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        errno = error;
        return PLATFORM_READ_FAILED;
    }
    // A directory is no file of that name (as a failed open on Windows);
    // a FIFO, a device or a socket is one that must not be read.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return PLATFORM_READ_FAILED;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return PLATFORM_READ_NOT_REGULAR;
    }
    if ((uint64_t)info.st_size > (uint64_t)size) {
        ::close(fd);
        errno = EFBIG;
        return PLATFORM_READ_TOO_LARGE;
    }
    // One read: asked for all the room there is, a regular file gives what
    // it holds, and once the size that fstat gave is read that is its end.
    // Only a file that fills the buffer is probed for one byte more.
    size_t held = 0;
    int result = PLATFORM_READ_WHOLE;
    while (held < size) {
        ssize_t got = ::read(fd, buffer + held, size - held);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result = PLATFORM_READ_ERROR;
            break;
        }
        held += (size_t)got;
        if (got == 0 || held >= (uint64_t)info.st_size) {
            break;
        }
    }
    char more = 0;
    if (result == PLATFORM_READ_WHOLE && held == size && ::read(fd, &more, 1) > 0) {
        errno = EFBIG;
        result = PLATFORM_READ_TOO_LARGE;
    }
    error = errno;
    ::close(fd);
    errno = error;
    *length = result == PLATFORM_READ_WHOLE ? held : 0;
    return result;
}

int platform_free_space(const char* directory, uint64_t* bytes, uint64_t* entries) {
    PosixPlace place;
    if (!posix_enter_place(directory, &place)) {
        return 0;
    }
    int fd = ::openat(place.directory, place.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    posix_leave_place(&place);
    if (fd < 0) {
        return 0;
    }
    struct statvfs info;
    int asked = ::fstatvfs(fd, &info) == 0;
    ::close(fd);
    if (!asked) {
        return 0;
    }
    *bytes = (uint64_t)info.f_bavail * (uint64_t)info.f_frsize;
    // A file system that counts no entries (some report 0 of 0) has no
    // such limit.
    *entries = info.f_files == 0 ? UINT64_MAX : (uint64_t)info.f_favail;
    return 1;
}

int platform_entry_kind(const char* path) {
    struct stat info;
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return PLATFORM_ENTRY_NONE;
    }
    int found = ::fstatat(place.directory, place.name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    posix_leave_place(&place);
    if (!found) {
        return PLATFORM_ENTRY_NONE;
    }
    return S_ISREG(info.st_mode) ? PLATFORM_ENTRY_FILE : PLATFORM_ENTRY_OTHER;
}
