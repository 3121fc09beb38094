#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Trust of a cache tree
// ---------------------------------------------------------------------------

// An entry whose owner is accepted and that nobody else may write to.
static int posix_trusted_status(const struct stat* info, int trust, uid_t image_owner) {
    uid_t owner = info->st_uid;
    int accepted = owner == ::geteuid() ||
                   (trust == PLATFORM_TRUST_IMAGE && (owner == 0 || owner == image_owner));
    return accepted && (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

static int posix_open_directory_at(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks from top down to directory, one descriptor at a time. On
// PLATFORM_TREE_TRUSTED *last holds the descriptor of `directory` (the
// caller closes it) and *image_owner the owner of the top.
static int posix_walk_tree(const char* top, const char* directory, int trust, int create,
                           int* last, uid_t* image_owner) {
    *last = -1;
    size_t top_length = strlen(top);
    if (top_length == 0 || strncmp(directory, top, top_length) != 0 ||
        (directory[top_length] != '\0' && directory[top_length] != '/')) {
        return PLATFORM_TREE_REFUSED;
    }
    // The user cache directory itself must not be a link; an installed
    // runtime image is often reached through one, and only what lies below
    // it is judged. A trailing slash would make the open follow a link.
    char top_text[4096];
    size_t kept = top_length;
    while (kept > 1 && top[kept - 1] == '/') {
        kept--;
    }
    if (kept >= sizeof top_text) {
        return PLATFORM_TREE_REFUSED;
    }
    memcpy(top_text, top, kept);
    top_text[kept] = '\0';
    int fd = ::open(top_text, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                  (trust == PLATFORM_TRUST_USER ? O_NOFOLLOW : 0));
    if (fd < 0) {
        return errno == ENOENT ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 ||
        (trust == PLATFORM_TRUST_USER && !posix_trusted_status(&info, trust, 0))) {
        ::close(fd);
        return PLATFORM_TREE_REFUSED;
    }
    *image_owner = info.st_uid;
    const char* rest = directory + top_length;
    char name[4096];
    while (1) {
        rest += strspn(rest, "/");
        size_t length = strcspn(rest, "/");
        if (length == 0) {
            break;
        }
        if (length >= sizeof name) {
            ::close(fd);
            return PLATFORM_TREE_REFUSED;
        }
        memcpy(name, rest, length);
        name[length] = '\0';
        rest += length;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            ::close(fd);
            return PLATFORM_TREE_REFUSED;
        }
        int next = posix_open_directory_at(fd, name);
        if (next < 0 && errno == ENOENT && create &&
            (::mkdirat(fd, name, 0700) == 0 || errno == EEXIST)) {
            next = posix_open_directory_at(fd, name);
        }
        int missing = next < 0 && errno == ENOENT;
        ::close(fd);
        if (next < 0) {
            // A link or anything but a directory fails the open (ELOOP,
            // ENOTDIR) and is refused like a foreign directory.
            return missing && !create ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
        }
        fd = next;
        if (::fstat(fd, &info) != 0 || !posix_trusted_status(&info, trust, *image_owner)) {
            ::close(fd);
            return PLATFORM_TREE_REFUSED;
        }
    }
    *last = fd;
    return PLATFORM_TREE_TRUSTED;
}

int platform_check_tree(const char* top, const char* directory, int trust, int create) {
    int fd = -1;
    uid_t image_owner = 0;
    int result = posix_walk_tree(top, directory, trust, create, &fd, &image_owner);
    if (fd >= 0) {
        ::close(fd);
    }
    return result;
}

int platform_check_tree_file(const char* top, const char* file, int trust) {
    const char* slash = strrchr(file, '/');
    if (slash == NULL || slash[1] == '\0') {
        return 0;
    }
    char parent[4096];
    int length = snprintf(parent, sizeof parent, "%.*s", (int)(slash - file), file);
    if (length < 1 || (size_t)length >= sizeof parent) {
        return 0;
    }
    int fd = -1;
    uid_t image_owner = 0;
    if (posix_walk_tree(top, parent, trust, 0, &fd, &image_owner) != PLATFORM_TREE_TRUSTED) {
        return 0;
    }
    // Looked at through the checked directory, so the entry judged is the
    // one in the tree; a link is judged as the link, never its target.
    struct stat info;
    int trusted = ::fstatat(fd, slash + 1, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISREG(info.st_mode) && posix_trusted_status(&info, trust, image_owner);
    ::close(fd);
    return trusted;
}

int platform_make_writable(const char* path) {
    return ::chmod(path, S_IRUSR | S_IWUSR) == 0;
}
