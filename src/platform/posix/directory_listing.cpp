#include "posix_layer.h"

// ---------------------------------------------------------------------------
// Directory enumeration
// ---------------------------------------------------------------------------

// Whether an entry counts as a directory. The type readdir gives needs no
// access to the entry; only a link or an unknown type is looked up, relative
// to the open directory. A link counts as what it points to; a dangling link
// is an entry, not a directory; an entry whose kind cannot be learned at all
// is not reported as a file.
static int posix_entry_is_directory(DIR* dir, const struct dirent* entry) {
#if defined(DT_DIR)
    if (entry->d_type == DT_DIR) {
        return 1;
    }
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
        return 0;
    }
#endif
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) {
        return S_ISDIR(info.st_mode) ? 1 : 0;
    }
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    return 1;
}

int platform_list_directory(const char* directory, PlatformEntryVisitor visit,
                            void* context) {
    // The same bound as the "%s\*" search text of the Windows side: the
    // directory and two characters must fit 4095.
    if (strlen(directory) > 4093) {
        return 0;
    }
    PosixPlace place;
    if (!posix_enter_place(directory, &place)) {
        return 0;
    }
    // Inside a checked tree a link is never listed through; elsewhere the
    // path is opened as it stands.
    int fd = ::openat(place.directory, place.name,
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                          (place.directory != AT_FDCWD ? O_NOFOLLOW : 0));
    posix_leave_place(&place);
    if (fd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == NULL) {
        ::close(fd);
        return 0;
    }
    struct dirent* entry;
    while ((entry = ::readdir(dir)) != NULL) {
        if (visit(entry->d_name, posix_entry_is_directory(dir, entry), context)) {
            break;
        }
    }
    ::closedir(dir);
    return 1;
}
