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

// Judges one directory of the tree, making it first when it is missing and
// `create` is set.
static int win_check_directory(const char* path, int create) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!create) {
            DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? PLATFORM_TREE_MISSING
                       : PLATFORM_TREE_REFUSED;
        }
        if (::_mkdir(path) != 0 && errno != EEXIST) {
            return PLATFORM_TREE_REFUSED;
        }
        attributes = ::GetFileAttributesA(path);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || win_is_reparse_point(attributes)) {
        return PLATFORM_TREE_REFUSED;
    }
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
