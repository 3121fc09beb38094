// Operations of the start-up cache management. Like the launcher core, each
// takes what it works on as parameters and can be called from a test.
#ifndef LAUNCHER_CACHE_H
#define LAUNCHER_CACHE_H

// ----- Cache file operations ------------------------------------------------
// The file-system protocol by which concurrent launchers agree on one cache
// without locks: creation that tolerates what another process made, an
// exclusive create-new that elects one process, and a replacing, written-
// through move as the only way a finished file reaches its final name. None
// of them ends the process; callers decide what a failure means. Both '/'
// and '\' may separate, mixed.

// Creates a directory and every missing ancestor. Returns 1 when the last
// step created the directory or found an entry of that name (of any kind),
// 0 otherwise; directories made by earlier steps stay.
int make_directories(const char* path);

// Creates an empty file only if nothing of that name exists. Non-zero when
// this call created it; 0 when the name exists or the file cannot be made.
int create_marker(const char* path);

// Moves a finished temporary file over its final name, replacing an older
// one. A missing source is no error. When the move fails, reports it only if
// no file stands at the destination, and deletes the source either way.
void publish(const char* source, const char* destination, const char* label,
             const char* tool_name);

// Appends the source's bytes to the destination (created when missing) and
// deletes the source. A source that cannot be opened changes nothing; a
// destination that cannot be opened keeps the source.
void append_and_remove(const char* source, const char* destination);

// 1 when the directory holds, at its top level, an entry that is not a
// directory and (with a pattern) whose name contains the pattern, compared
// case-sensitively; else 0, also for a missing or unreadable directory.
int directory_has_file(const char* directory, const char* pattern);

#endif
