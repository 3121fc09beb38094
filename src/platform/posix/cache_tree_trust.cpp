#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Trust of a cache tree
// ---------------------------------------------------------------------------

enum {
    // The launcher's trees: the user cache directory, the cache root and one
    // image cache directory, or a runtime home and an OpenJ9 base with its
    // cache directory. Room to spare; the oldest goes when it is full.
    POSIX_HELD_DIRECTORIES = 16,
    POSIX_PATH_TEXT_SIZE = 4096,
};

// A directory that passed its check, kept open for the process's life.
struct PosixHeldDirectory {
    int fd;  // -1: a free slot
    int trust;
    uid_t image_owner;
    char path[POSIX_PATH_TEXT_SIZE];  // as the walk formed it, no trailing '/'
};

static PosixHeldDirectory posix_held[POSIX_HELD_DIRECTORIES];
static int posix_held_ready = 0;
static unsigned posix_next_eviction = 0;

static void posix_ready_held(void) {
    if (!posix_held_ready) {
        for (PosixHeldDirectory& held : posix_held) {
            held.fd = -1;
        }
        posix_held_ready = 1;
    }
}

// How much of `path` names the directory `prefix`: separators match
// separators however many there are, and the match ends at a separator or
// the end of `path`. 0 when `prefix` is not a directory of `path`.
static size_t posix_prefix_length(const char* prefix, const char* path) {
    size_t i = 0;
    size_t j = 0;
    while (prefix[i] != '\0') {
        if (prefix[i] == '/') {
            if (path[j] != '/') {
                return 0;
            }
            while (prefix[i] == '/') {
                i++;
            }
            while (path[j] == '/') {
                j++;
            }
            continue;
        }
        if (path[j] != prefix[i]) {
            return 0;
        }
        i++;
        j++;
    }
    return path[j] == '\0' || path[j] == '/' || (j > 0 && path[j - 1] == '/') ? j : 0;
}

void posix_release_held_ancestors(void) {
    posix_ready_held();
    for (int i = 0; i < POSIX_HELD_DIRECTORIES; i++) {
        if (posix_held[i].fd < 0) {
            continue;
        }
        for (int j = 0; j < POSIX_HELD_DIRECTORIES; j++) {
            if (j != i && posix_held[j].fd >= 0 &&
                strcmp(posix_held[i].path, posix_held[j].path) != 0 &&
                posix_prefix_length(posix_held[i].path, posix_held[j].path) > 0) {
                ::close(posix_held[i].fd);
                posix_held[i].fd = -1;
                break;
            }
        }
    }
}

// The held directory that lies deepest on `path` (trust -1: any), or -1;
// *consumed is how much of `path` it names.
static int posix_deepest_held(const char* path, int trust, size_t* consumed) {
    posix_ready_held();
    int best = -1;
    *consumed = 0;
    for (int i = 0; i < POSIX_HELD_DIRECTORIES; i++) {
        const PosixHeldDirectory& held = posix_held[i];
        if (held.fd < 0 || (trust >= 0 && held.trust != trust)) {
            continue;
        }
        size_t length = posix_prefix_length(held.path, path);
        if (length > *consumed) {
            best = i;
            *consumed = length;
        }
    }
    return best;
}

static void posix_drop_held(int index) {
    ::close(posix_held[index].fd);
    posix_held[index].fd = -1;
}

// Keeps fd as the descriptor of the directory `path` (a later check of the
// same name replaces it).
static void posix_hold(const char* path, int fd, int trust, uid_t image_owner) {
    posix_ready_held();
    int slot = -1;
    for (int i = 0; i < POSIX_HELD_DIRECTORIES; i++) {
        if (posix_held[i].fd >= 0 && strcmp(posix_held[i].path, path) == 0) {
            posix_drop_held(i);
            slot = i;
            break;
        }
    }
    for (int i = 0; slot < 0 && i < POSIX_HELD_DIRECTORIES; i++) {
        if (posix_held[i].fd < 0) {
            slot = i;
        }
    }
    if (slot < 0) {
        slot = (int)(posix_next_eviction++ % POSIX_HELD_DIRECTORIES);
        posix_drop_held(slot);
    }
    if (strlen(path) >= POSIX_PATH_TEXT_SIZE) {
        ::close(fd);
        return;
    }
    PosixHeldDirectory& held = posix_held[slot];
    held.fd = fd;
    held.trust = trust;
    held.image_owner = image_owner;
    snprintf(held.path, sizeof held.path, "%s", path);
}

int posix_enter_place(const char* path, PosixPlace* place) {
    place->directory = AT_FDCWD;
    place->opened = 0;
    place->name = path;
    size_t consumed = 0;
    int index = posix_deepest_held(path, -1, &consumed);
    if (index < 0) {
        return 1;
    }
    place->directory = posix_held[index].fd;
    place->name = ".";
    // The rest, one directory at a time from the held one, never through a
    // link and never back up.
    const char* rest = path + consumed;
    while (1) {
        rest += strspn(rest, "/");
        size_t length = strcspn(rest, "/");
        if (length == 0) {
            return 1;
        }
        if (length >= sizeof place->name_text) {
            posix_leave_place(place);
            errno = ENAMETOOLONG;
            return 0;
        }
        memcpy(place->name_text, rest, length);
        place->name_text[length] = '\0';
        rest += length;
        if (strcmp(place->name_text, "..") == 0) {
            posix_leave_place(place);
            errno = EACCES;
            return 0;
        }
        if (rest[strspn(rest, "/")] == '\0') {
            place->name = place->name_text;
            return 1;
        }
        int next = ::openat(place->directory, place->name_text,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int saved = errno;
            posix_leave_place(place);
            errno = saved;
            return 0;
        }
        if (place->opened) {
            ::close(place->directory);
        }
        place->directory = next;
        place->opened = 1;
    }
}

void posix_leave_place(PosixPlace* place) {
    if (place->opened) {
        int saved = errno;
        ::close(place->directory);
        errno = saved;
    }
    place->directory = AT_FDCWD;
    place->opened = 0;
}

// An entry whose owner is accepted and that nobody else may write to.
static int posix_trusted_status(const struct stat* info, int trust, uid_t image_owner) {
    uid_t owner = info->st_uid;
    int accepted = owner == ::geteuid() ||
                   (trust == PLATFORM_TRUST_IMAGE && (owner == 0 || owner == image_owner));
    return accepted && (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A directory above the user cache directory: the user's or root's, and
// writable by nobody else unless the sticky bit keeps others from renaming
// or removing what is not theirs (as /tmp).
static int posix_trusted_ancestor(const struct stat* info) {
    return S_ISDIR(info->st_mode) && (info->st_uid == ::geteuid() || info->st_uid == 0) &&
           ((info->st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info->st_mode & S_ISVTX) != 0);
}

static int posix_open_directory_at(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens (with create: makes, mode 0700) the directory `name` in the open
// directory `parent`. -1 with errno as the open left it.
static int posix_open_or_make(int parent, const char* name, int create) {
    int fd = posix_open_directory_at(parent, name);
    if (fd < 0 && errno == ENOENT && create &&
        (::mkdirat(parent, name, 0700) == 0 || errno == EEXIST)) {
        fd = posix_open_directory_at(parent, name);
    }
    return fd;
}

// A link on the way to the user cache directory: the user's or root's, as
// a directory is, since in a sticky directory its owner may replace it.
static int posix_trusted_link(const struct stat* info) {
    return S_ISLNK(info->st_mode) && (info->st_uid == ::geteuid() || info->st_uid == 0);
}

// Opens the directory `way` (an absolute text) from "/" down, one entry at
// a time through descriptors, and judges every directory it passes through
// as above the user cache directory: those that hold a link and those that
// a link's target leads through included, so that the paths later handed
// to a VM, which follow the same links, meet only directories nobody else
// may change. A link is read only from a directory that passed, and only
// when it is trusted itself. A missing directory is made, with create, only
// inside one that passed. Returns a PLATFORM_TREE_* value and on TRUSTED
// the descriptor in *way_fd.
static int posix_open_trusted_way(const char* way, int create, int* way_fd) {
    enum { POSIX_MOST_LINKS = 40 };
    *way_fd = -1;
    // What is left of the way; a link's target takes the place of its name.
    char pending[POSIX_PATH_TEXT_SIZE];
    if (way[0] != '/' || snprintf(pending, sizeof pending, "%s", way) >= (int)sizeof pending) {
        return PLATFORM_TREE_REFUSED;
    }
    int fd = -1;
    int restart = 1;
    int links = 0;
    const char* rest = pending;
    char name[POSIX_PATH_TEXT_SIZE];
    char target[POSIX_PATH_TEXT_SIZE];
    struct stat info;
    while (1) {
        if (restart) {
            if (fd >= 0) {
                ::close(fd);
            }
            fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::fstat(fd, &info) != 0 || !posix_trusted_ancestor(&info)) {
                break;
            }
            restart = 0;
        }
        rest += strspn(rest, "/");
        size_t length = strcspn(rest, "/");
        if (length == 0) {
            *way_fd = fd;
            return PLATFORM_TREE_TRUSTED;
        }
        snprintf(name, sizeof name, "%.*s", (int)length, rest);
        rest += length;
        if (strcmp(name, ".") == 0) {
            continue;
        }
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            // A dangling link is refused, as mkdir -p would: nothing is made
            // where a link leads.
            struct stat target_info;
            ssize_t got = -1;
            if (!posix_trusted_link(&info) || ++links > POSIX_MOST_LINKS ||
                ::fstatat(fd, name, &target_info, 0) != 0 ||
                (got = ::readlinkat(fd, name, target, sizeof target)) <= 0 ||
                (size_t)got >= sizeof target) {
                break;
            }
            target[got] = '\0';
            // The target, then what was left after the link's name.
            char joined[POSIX_PATH_TEXT_SIZE];
            if (snprintf(joined, sizeof joined, "%s/%s", target, rest) >= (int)sizeof joined) {
                break;
            }
            memcpy(pending, joined, strlen(joined) + 1);
            rest = pending;
            restart = target[0] == '/';
            continue;
        }
        // ".." is the parent of the directory reached, as the kernel takes
        // it after a link, and is judged like any other.
        int next = strcmp(name, "..") == 0 ? posix_open_directory_at(fd, name)
                                           : posix_open_or_make(fd, name, create);
        if (next < 0) {
            int missing = errno == ENOENT;
            ::close(fd);
            return missing && !create ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
        }
        ::close(fd);
        fd = next;
        if (::fstat(fd, &info) != 0 || !posix_trusted_ancestor(&info)) {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return PLATFORM_TREE_REFUSED;
}

// Opens the user cache directory `top` (a text without a trailing '/') after
// judging every directory above it from "/" down (a missing one is made,
// with create, only inside one that passed). The top itself must be a real
// directory of the user's that nobody else may write to. Returns a
// PLATFORM_TREE_* value and on TRUSTED the top's descriptor in *top_fd.
static int posix_open_user_top(const char* top, int create, int* top_fd) {
    *top_fd = -1;
    const char* slash = strrchr(top, '/');
    if (slash == NULL || slash[1] == '\0') {
        return PLATFORM_TREE_REFUSED;
    }
    const char* top_name = slash + 1;
    if (strcmp(top_name, ".") == 0 || strcmp(top_name, "..") == 0) {
        return PLATFORM_TREE_REFUSED;
    }
    char parent[POSIX_PATH_TEXT_SIZE];
    snprintf(parent, sizeof parent, "%.*s", (int)(slash - top), top);
    int fd = -1;
    int opened = posix_open_trusted_way(parent[0] == '\0' ? "/" : parent, create, &fd);
    if (opened != PLATFORM_TREE_TRUSTED) {
        return opened;
    }
    struct stat info;
    int top_directory = posix_open_or_make(fd, top_name, create);
    int missing = top_directory < 0 && errno == ENOENT;
    ::close(fd);
    if (top_directory < 0) {
        return missing && !create ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
    }
    if (::fstat(top_directory, &info) != 0 ||
        !posix_trusted_status(&info, PLATFORM_TRUST_USER, 0)) {
        ::close(top_directory);
        return PLATFORM_TREE_REFUSED;
    }
    *top_fd = top_directory;
    return PLATFORM_TREE_TRUSTED;
}

// Walks from top down to directory, one descriptor at a time, from the
// deepest directory of the way that is held already. Every directory that
// passes is held. On PLATFORM_TREE_TRUSTED *last is the held descriptor of
// `directory` (never to be closed) and *image_owner the owner of the top.
static int posix_walk_tree(const char* top, const char* directory, int trust, int create,
                           int* last, uid_t* image_owner) {
    *last = -1;
    size_t top_length = strlen(top);
    if (top_length == 0 || strncmp(directory, top, top_length) != 0 ||
        (directory[top_length] != '\0' && directory[top_length] != '/' &&
         top[top_length - 1] != '/')) {
        return PLATFORM_TREE_REFUSED;
    }
    // The user cache directory itself must not be a link; an installed
    // runtime image is often reached through one, and only what lies below
    // it is judged. A trailing slash would make the open follow a link.
    char path[POSIX_PATH_TEXT_SIZE];
    size_t kept = top_length;
    while (kept > 1 && top[kept - 1] == '/') {
        kept--;
    }
    if (kept >= sizeof path) {
        return PLATFORM_TREE_REFUSED;
    }
    memcpy(path, top, kept);
    path[kept] = '\0';

    int fd = -1;
    const char* rest = directory + top_length;
    size_t consumed = 0;
    int index;
    while ((index = posix_deepest_held(directory, trust, &consumed)) >= 0 && consumed >= kept) {
        // A held directory that was removed is no place to go on from.
        struct stat info;
        if (::fstat(posix_held[index].fd, &info) == 0 && info.st_nlink > 0) {
            break;
        }
        posix_drop_held(index);
    }
    if (consumed < kept) {
        index = -1;
    }
    if (index >= 0) {
        fd = posix_held[index].fd;
        *image_owner = posix_held[index].image_owner;
        snprintf(path, sizeof path, "%s", posix_held[index].path);
        rest = directory + consumed;
    } else {
        struct stat info;
        if (trust == PLATFORM_TRUST_USER) {
            int opened = posix_open_user_top(path, create, &fd);
            if (opened != PLATFORM_TREE_TRUSTED) {
                return opened;
            }
            ::fstat(fd, &info);
        } else {
            fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                return errno == ENOENT ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
            }
            if (::fstat(fd, &info) != 0) {
                ::close(fd);
                return PLATFORM_TREE_REFUSED;
            }
        }
        *image_owner = info.st_uid;
        posix_hold(path, fd, trust, *image_owner);
    }
    char name[POSIX_PATH_TEXT_SIZE];
    while (1) {
        rest += strspn(rest, "/");
        size_t length = strcspn(rest, "/");
        if (length == 0) {
            break;
        }
        size_t path_length = strlen(path);
        if (length >= sizeof name || path_length + 1 + length >= sizeof path) {
            return PLATFORM_TREE_REFUSED;
        }
        memcpy(name, rest, length);
        name[length] = '\0';
        rest += length;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            return PLATFORM_TREE_REFUSED;
        }
        int next = posix_open_or_make(fd, name, create);
        if (next < 0) {
            // A link or anything but a directory fails the open (ELOOP,
            // ENOTDIR) and is refused like a foreign directory.
            return errno == ENOENT && !create ? PLATFORM_TREE_MISSING : PLATFORM_TREE_REFUSED;
        }
        struct stat info;
        if (::fstat(next, &info) != 0 || !posix_trusted_status(&info, trust, *image_owner)) {
            ::close(next);
            return PLATFORM_TREE_REFUSED;
        }
        path[path_length] = '/';
        memcpy(path + path_length + 1, name, length + 1);
        posix_hold(path, next, trust, *image_owner);
        fd = next;
    }
    *last = fd;
    return PLATFORM_TREE_TRUSTED;
}

int platform_check_tree(const char* top, const char* directory, int trust, int create) {
    int fd = -1;
    uid_t image_owner = 0;
    return posix_walk_tree(top, directory, trust, create, &fd, &image_owner);
}

// The checked directory that holds `file` (its descriptor stays held) and
// the file's status looked at through it, a link as the link. 0 when the
// tree is not trusted or the file cannot be looked at.
static int posix_stat_in_tree(const char* top, const char* file, int trust, struct stat* info,
                              uid_t* image_owner) {
    const char* slash = strrchr(file, '/');
    if (slash == NULL || slash[1] == '\0') {
        return 0;
    }
    char parent[POSIX_PATH_TEXT_SIZE];
    int length = snprintf(parent, sizeof parent, "%.*s", (int)(slash - file), file);
    if (length < 1 || (size_t)length >= sizeof parent) {
        return 0;
    }
    int fd = -1;
    *image_owner = 0;
    if (posix_walk_tree(top, parent, trust, 0, &fd, image_owner) != PLATFORM_TREE_TRUSTED) {
        return 0;
    }
    return ::fstatat(fd, slash + 1, info, AT_SYMLINK_NOFOLLOW) == 0;
}

int platform_check_tree_file(const char* top, const char* file, int trust) {
    // Looked at through the checked directory, so the entry judged is the
    // one in the tree; a link is judged as the link, never its target.
    struct stat info;
    uid_t image_owner = 0;
    return posix_stat_in_tree(top, file, trust, &info, &image_owner) &&
           S_ISREG(info.st_mode) && posix_trusted_status(&info, trust, image_owner);
}

int platform_make_writable(const char* path) {
    PosixPlace place;
    if (!posix_enter_place(path, &place)) {
        return 0;
    }
    int fd = ::openat(place.directory, place.name,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    posix_leave_place(&place);
    if (fd < 0) {
        return 0;
    }
    struct stat info;
    int made = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
               ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return made;
}

int platform_vm_path(char* buffer, size_t size, const char* path) {
#if defined(__linux__)
    size_t consumed = 0;
    int index = posix_deepest_held(path, -1, &consumed);
    const char* rest = path + consumed;
    // Only names below the held directory, never one that leads out of it.
    int leads_up = strstr(rest, "/..") != NULL || strncmp(rest, "..", 2) == 0;
    if (index >= 0 && !leads_up && ::access("/proc/self/fd", X_OK) == 0) {
        const char* separator = rest[0] == '/' || rest[0] == '\0' ? "" : "/";
        int length = snprintf(buffer, size, "/proc/self/fd/%d%s%s", posix_held[index].fd,
                              separator, rest);
        if (length > 0 && (size_t)length < size) {
            return length;
        }
    }
#endif
    return snprintf(buffer, size, "%s", path);
}

int platform_file_refusal(const char* top, const char* file, int trust, char* text,
                          size_t size) {
    struct stat info;
    uid_t image_owner = 0;
    if (!posix_stat_in_tree(top, file, trust, &info, &image_owner)) {
        return 0;
    }
    const char* why = NULL;
    if (S_ISLNK(info.st_mode)) {
        why = "a symbolic link";
    } else if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
    } else if (!posix_trusted_status(&info, trust, image_owner)) {
        why = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? "writable by group or others"
                                                         : "owned by another user";
    }
    if (why == NULL) {
        return 0;
    }
    snprintf(text, size, "%s", why);
    return 1;
}

int platform_directory_writable(const char* directory, char* text, size_t size) {
    if (::access(directory, W_OK | X_OK) == 0) {
        return 1;
    }
    snprintf(text, size, "%s", strerror(errno));
    return 0;
}
