#include "win32_layer.h"

// ---------------------------------------------------------------------------
// Trust of a cache tree
// ---------------------------------------------------------------------------

// The profile's access rules keep other users out of the user's cache
// directory; what remains to refuse is an entry that leads elsewhere.
static int win_is_reparse_point(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int win_is_separator(char c) {
    return c == '\\' || c == '/';
}

enum {
    // As on POSIX: the directories of the launcher's trees, with room to
    // spare; the oldest goes when the table is full.
    WIN_HELD_DIRECTORIES = 16,
};

// A directory that passed its check, held open for the process's life with
// a handle that does not share deletion: nobody can rename or remove it (nor,
// on NTFS, a directory above it) while the launcher runs, so its path keeps
// naming the directory that was checked.
struct WinHeldDirectory {
    HANDLE handle;  // null: a free slot
    char path[WIN_PATH_SIZE];
};

static WinHeldDirectory win_held[WIN_HELD_DIRECTORIES];
static unsigned win_next_eviction = 0;

static int win_is_held(const char* path) {
    for (const WinHeldDirectory& held : win_held) {
        if (held.handle != NULL && ::_stricmp(held.path, path) == 0) {
            return 1;
        }
    }
    return 0;
}

static void win_hold(const char* path, HANDLE handle) {
    int slot = -1;
    for (int i = 0; slot < 0 && i < WIN_HELD_DIRECTORIES; i++) {
        if (win_held[i].handle == NULL) {
            slot = i;
        }
    }
    if (slot < 0) {
        slot = (int)(win_next_eviction++ % WIN_HELD_DIRECTORIES);
        ::CloseHandle(win_held[slot].handle);
        win_held[slot].handle = NULL;
    }
    if (strlen(path) >= sizeof win_held[slot].path) {
        ::CloseHandle(handle);
        return;
    }
    win_held[slot].handle = handle;
    snprintf(win_held[slot].path, sizeof win_held[slot].path, "%s", path);
}

// Opens a directory itself, never what a reparse point leads to. Listing
// access makes the share mode count: without FILE_SHARE_DELETE nobody else
// may open it for deleting or renaming.
static HANDLE win_open_directory(const char* path) {
    return ::CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// Judges one directory of the tree through a handle, making it first when
// it is missing and `create` is set, and holds it when it passes.
static int win_check_directory(const char* path, int create) {
    if (win_is_held(path)) {
        return PLATFORM_TREE_TRUSTED;
    }
    HANDLE handle = win_open_directory(path);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        int missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (!missing) {
            return PLATFORM_TREE_REFUSED;
        }
        if (!create) {
            return PLATFORM_TREE_MISSING;
        }
        if (::_mkdir(path) != 0 && errno != EEXIST) {
            return PLATFORM_TREE_REFUSED;
        }
        handle = win_open_directory(path);
        if (handle == INVALID_HANDLE_VALUE) {
            return PLATFORM_TREE_REFUSED;
        }
    }
    // Judged through the handle and, now that the open handle keeps the
    // name from being moved, by the name too (Wine reports a host link only
    // there).
    BY_HANDLE_FILE_INFORMATION info;
    DWORD attributes = ::GetFileAttributesA(path);
    if (::GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        win_is_reparse_point(info.dwFileAttributes) || attributes == INVALID_FILE_ATTRIBUTES ||
        win_is_reparse_point(attributes)) {
        ::CloseHandle(handle);
        return PLATFORM_TREE_REFUSED;
    }
    win_hold(path, handle);
    return PLATFORM_TREE_TRUSTED;
}

int platform_check_tree(const char* top, const char* directory, int trust, int create) {
    size_t top_length = strlen(top);
    if (top_length == 0 || strncmp(directory, top, top_length) != 0 ||
        (directory[top_length] != '\0' && !win_is_separator(directory[top_length]))) {
        return PLATFORM_TREE_REFUSED;
    }
    char prefix[WIN_PATH_SIZE];
    size_t length = strlen(directory);
    if (length > WIN_PATH_SIZE - 1) {
        return PLATFORM_TREE_REFUSED;
    }
    memcpy(prefix, directory, length + 1);
    // The top itself: the user cache directory must exist and be no link;
    // an installed image may be reached through one. With create, a missing
    // user cache directory is made with its missing ancestors first (a bare
    // drive is never made).
    prefix[top_length] = '\0';
    if (create && trust == PLATFORM_TRUST_USER &&
        ::GetFileAttributesA(prefix) == INVALID_FILE_ATTRIBUTES) {
        for (size_t i = 1; i <= top_length; i++) {
            if (i < top_length && !win_is_separator(prefix[i])) {
                continue;
            }
            if (win_is_separator(prefix[i - 1]) || (i == 2 && prefix[1] == ':')) {
                continue;
            }
            char kept = prefix[i];
            prefix[i] = '\0';
            if (::_mkdir(prefix) != 0 && errno != EEXIST) {
                prefix[i] = kept;
                return PLATFORM_TREE_REFUSED;
            }
            prefix[i] = kept;
        }
    }
    int result = trust == PLATFORM_TRUST_USER ? win_check_directory(prefix, 0)
                                              : PLATFORM_TREE_TRUSTED;
    prefix[top_length] = directory[top_length];
    for (size_t i = top_length + 1; result == PLATFORM_TREE_TRUSTED && i <= length; i++) {
        if (i < length && !win_is_separator(prefix[i])) {
            continue;
        }
        if (win_is_separator(prefix[i - 1])) {
            continue;  // a doubled separator names no directory of its own
        }
        char kept = prefix[i];
        prefix[i] = '\0';
        result = win_check_directory(prefix, create);
        prefix[i] = kept;
    }
    return result;
}

int platform_check_tree_file(const char* top, const char* file, int trust) {
    const char* last = NULL;
    for (const char* p = file; *p != '\0'; p++) {
        if (win_is_separator(*p)) {
            last = p;
        }
    }
    if (last == NULL || last[1] == '\0') {
        return 0;
    }
    char parent[WIN_PATH_SIZE];
    int length = snprintf(parent, sizeof parent, "%.*s", (int)(last - file), file);
    if (length < 1 || length > WIN_PATH_SIZE - 1 ||
        platform_check_tree(top, parent, trust, 0) != PLATFORM_TREE_TRUSTED) {
        return 0;
    }
    DWORD attributes = ::GetFileAttributesA(file);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !win_is_reparse_point(attributes);
}

int platform_make_writable(const char* path) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 0;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return 1;
    }
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return ::SetFileAttributesA(path, writable) != 0;
}

int platform_vm_path(char* buffer, size_t size, const char* path) {
    // A held directory can be neither renamed nor removed: its path stays
    // the directory that was checked.
    return snprintf(buffer, size, "%s", path);
}

int platform_file_refusal(const char* top, const char* file, int trust, char* text,
                          size_t size) {
    (void)top;
    (void)trust;
    DWORD attributes = ::GetFileAttributesA(file);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    const char* why = NULL;
    if (win_is_reparse_point(attributes)) {
        why = "a reparse point (a link or junction)";
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "not a regular file";
    }
    if (why == NULL) {
        return 0;
    }
    snprintf(text, size, "%s", why);
    return 1;
}

int platform_directory_writable(const char* directory, char* text, size_t size) {
    // The directory's access rules decide, and only creating an entry tells
    // them for this process's token: nothing here creates one.
    (void)directory;
    if (size > 0) {
        text[0] = '\0';
    }
    return 1;
}
