#include "posix_layer.h"

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

uint32_t platform_file_attributes(const char* path) {
    struct stat info;
    if (::stat(path, &info) != 0) {
        return PLATFORM_INVALID_ATTRIBUTES;
    }
    return S_ISDIR(info.st_mode) ? (uint32_t)PLATFORM_ATTRIBUTE_DIRECTORY : 0u;
}

int platform_file_info(const char* path, int* is_directory, uint64_t* size) {
    struct stat info;
    if (::stat(path, &info) != 0) {
        return 0;
    }
    *is_directory = S_ISDIR(info.st_mode) ? 1 : 0;
    *size = (uint64_t)info.st_size;
    return 1;
}

int platform_path_exists(const char* path) {
    return ::access(path, F_OK) == 0 ? 1 : 0;
}

int platform_make_directory(const char* path) {
    if (::mkdir(path, 0700) == 0) {
        return PLATFORM_MKDIR_CREATED;
    }
    return errno == EEXIST ? PLATFORM_MKDIR_EXISTS : PLATFORM_MKDIR_FAILED;
}

int platform_create_new_file(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    // The umask may only take bits away; 0600 it is, whatever it holds.
    int made = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && made ? 1 : 0;
}

// Directory part of a path for the fsync after a rename ("." when none).
static void posix_parent_directory(const char* path, char* parent, size_t size) {
    const char* slash = strrchr(path, '/');
    if (slash == NULL) {
        snprintf(parent, size, ".");
    } else if (slash == path) {
        snprintf(parent, size, "/");
    } else {
        snprintf(parent, size, "%.*s", (int)(slash - path), path);
    }
}

// Flushes one file or directory to the disk; 0 when that cannot be made sure.
static int posix_sync_path(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Makes a finished file private and flushes it to the disk. Only a regular
// file reached without a link is moved: its mode is the VM's or the umask's
// until here, and a finished file is loaded or read as the user's own.
static int posix_seal_source(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info;
    int sealed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                 ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return sealed;
}

int platform_replace_file(const char* source, const char* destination) {
    // Written through: the data reaches the disk before the name does, and
    // the new name reaches the disk before the call returns. A file whose
    // data may not be on the disk never gets the final name; a name that may
    // not be on the disk is a failed move, though the file now stands there.
    if (!posix_seal_source(source)) {
        return 0;
    }
    if (::rename(source, destination) != 0) {
        return 0;
    }
    char parent[4096];
    posix_parent_directory(destination, parent, sizeof parent);
    return posix_sync_path(parent, O_RDONLY | O_DIRECTORY);
}

int platform_delete_file(const char* path) {
    return ::unlink(path);
}

FILE* platform_open_regular_file(const char* path, int* not_regular) {
    *not_regular = 0;
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
