#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Ages and removal of directories
// ---------------------------------------------------------------------------

int64_t platform_entry_age(const char* path, int* known) {
    struct stat info;
    if (::lstat(path, &info) != 0) {
        *known = 0;
        return 0;
    }
    *known = 1;
    return (int64_t)::time(NULL) - (int64_t)info.st_mtime;
}

int platform_touch_directory(const char* path) {
    return ::utimensat(AT_FDCWD, path, NULL, AT_SYMLINK_NOFOLLOW) == 0;
}

// Empties the open directory `dir_fd` (which it closes), one level of
// subdirectories after another, never through a link.
static int posix_empty_directory(int dir_fd, int depth) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == NULL) {
        ::close(dir_fd);
        return 0;
    }
    int emptied = 1;
    struct dirent* entry;
    while ((entry = ::readdir(dir)) != NULL) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        struct stat info;
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = 0;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Deeper than an image cache directory ever is: left as it is.
            int child = depth > 8 ? -1
                                  : ::openat(::dirfd(dir), name,
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !posix_empty_directory(child, depth + 1) ||
                ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) {
                emptied = 0;
            }
        } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
            emptied = 0;
        }
    }
    ::closedir(dir);
    return emptied;
}

int platform_remove_tree(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    posix_empty_directory(fd, 0);
    return ::rmdir(path) == 0;
}
