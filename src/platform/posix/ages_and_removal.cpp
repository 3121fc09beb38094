#include "posix_layer.h"

#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

// ---------------------------------------------------------------------------
// Ages and removal of directories
// ---------------------------------------------------------------------------

int64_t platform_entry_age(const char* path, int* known) {
    struct stat info;
    PosixPlace place;
    *known = 0;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    int found = ::fstatat(place.directory, place.name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    posix_leave_place(&place);
    if (!found) {
        return 0;
    }
    *known = 1;
    return (int64_t)::time(NULL) - (int64_t)info.st_mtime;
}

int platform_touch_directory(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    int touched = ::utimensat(place.directory, place.name, NULL, AT_SYMLINK_NOFOLLOW) == 0;
    posix_leave_place(&place);
    return touched;
}

// Which mounted file system an entry lies on: its device and, where the
// system tells it, the mount (a bind mount of a directory of the same file
// system has the same device, but a mount of its own).
struct PosixMount {
    dev_t device;
    uint64_t mount;
    int mount_known;
};

// The mount of `name` in the open directory (name "" for the directory
// itself). 0 when it cannot be learned.
static int posix_mount_of(int directory, const char* name, PosixMount* mount) {
    mount->mount_known = 0;
#if defined(__linux__) && defined(STATX_MNT_ID)
    struct statx extended;
    int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(directory, name, flags, STATX_MNT_ID, &extended) == 0) {
        mount->device = ::makedev(extended.stx_dev_major, extended.stx_dev_minor);
        if ((extended.stx_mask & STATX_MNT_ID) != 0) {
            mount->mount = extended.stx_mnt_id;
            mount->mount_known = 1;
        }
        return 1;
    }
#endif
    struct stat info;
    int found = name[0] == '\0' ? ::fstat(directory, &info) == 0
                                : ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (found) {
        mount->device = info.st_dev;
    }
    return found;
}

static int posix_same_mount(const PosixMount* a, const PosixMount* b) {
    return a->device == b->device &&
           (!a->mount_known || !b->mount_known || a->mount == b->mount);
}

// Empties the open directory `dir_fd` (which it closes), one level of
// subdirectories after another, never through a link and never into
// another file system mounted inside: what lies on `home`, the mount of
// the directory that is removed, is all that goes.
static int posix_empty_directory(int dir_fd, int depth, const PosixMount* home) {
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
        PosixMount mount;
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !posix_mount_of(::dirfd(dir), name, &mount) || !posix_same_mount(&mount, home)) {
            emptied = 0;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Deeper than an image cache directory ever is: left as it is.
            int child = depth > 8 ? -1
                                  : ::openat(::dirfd(dir), name,
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !posix_empty_directory(child, depth + 1, home) ||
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
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    // The directory that holds it decides the file system: a directory
    // that is a mount point itself is not the cache's to remove.
    int parent = place.directory;
    int parent_opened = 0;
    if (parent == AT_FDCWD) {
        char parent_path[4096];
        const char* slash = strrchr(path, '/');
        if (slash == NULL) {
            snprintf(parent_path, sizeof parent_path, ".");
        } else if (slash == path) {
            snprintf(parent_path, sizeof parent_path, "/");
        } else {
            snprintf(parent_path, sizeof parent_path, "%.*s", (int)(slash - path), path);
        }
        parent = ::open(parent_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        parent_opened = parent >= 0;
    }
    const char* name = place.directory == AT_FDCWD ? strrchr(path, '/') : NULL;
    name = name != NULL ? name + 1 : place.name;
    PosixMount home;
    PosixMount own;
    int removed = 0;
    if (parent >= 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
        posix_mount_of(parent, "", &home) && posix_mount_of(parent, name, &own) &&
        posix_same_mount(&own, &home)) {
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            posix_empty_directory(fd, 0, &home);
            removed = ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
        }
    }
    if (parent_opened) {
        ::close(parent);
    }
    posix_leave_place(&place);
    return removed;
}
