/*
 * Passes each entry the search yields to the visitor, "." and ".." included, until the visitor
 * returns nonzero; stopping early still counts as success.
 */
#include "win32_layer.h"

// ---------------------------------------------------------------------------
// Directory enumeration
// ---------------------------------------------------------------------------

int platform_list_directory(const char* directory, PlatformEntryVisitor visit,
                            void* context) {
    char pattern[WIN_PATH_SIZE];
    int length = snprintf(pattern, sizeof pattern, "%s\\*", directory);
    if (length < 1 || length > WIN_PATH_SIZE - 1) {
        return 0;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        int is_directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
        // The name lies in `entry`, which the next find call overwrites, so a visitor must copy
        // what it keeps.
        if (visit(entry.cFileName, is_directory, context)) {
            break;
        }
    } while (::FindNextFileA(search, &entry) != 0);
    ::FindClose(search);
    return 1;
}
