// The platform API: the only place where the launcher meets the operating
// system. Two implementations exist, chosen by the build, each a folder with
// one file per division below:
//   posix/   (Linux; macOS kept in mind)
//   win32/   (Windows: the narrow ...A kernel32 calls)
// The launch and cache logic above this layer never tests the platform; names
// that differ per platform (runtime-image entries, the directory separator)
// are the constants at the top of this file.
//
// Divisions: platform names; own executable and command line; file system;
// trust of a cache tree; directory enumeration; environment; processes; the
// JDK launcher library.
//
// Conventions: buffers are owned by the caller and passed with their size;
// results follow the Windows forms the launcher logic was written for
// (lengths, "all bits set" attributes, non-zero success) so both sides read
// the same in the core.
#ifndef LAUNCHER_PLATFORM_H
#define LAUNCHER_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// ---------------------------------------------------------------------------
// Platform names
// ---------------------------------------------------------------------------

// The separator that splits the executable's own path and the found java
// path (Windows: only the backslash; POSIX: the slash).
extern const char platform_separator;
// The same separator as a string literal, for the formats that join the
// paths the launcher forms: "%s" PLATFORM_DIR_SEP "release". The layer's
// own platform_separator.h defines it.
#include "platform_separator.h"
// The separator of a list of paths as java -cp takes it (':' / ';').
extern const char platform_path_list_separator;
// Appended to a directory to test for a Java runtime image ("\bin\java.dll").
extern const char* const platform_runtime_marker;
// Appended to the runtime home to find the JDK launcher library.
extern const char* const platform_jli_library;
// Appended to the runtime home to find the server VM.
extern const char* const platform_server_vm;
// The three OpenJ9 VM directories, relative, in the order they are tried
// (joined to the runtime home with platform_separator).
extern const char* const platform_openj9_dirs[3];
// The file name of the java program searched on PATH.
extern const char* const platform_java_program;
// Where the user cache directory comes from, for a user who asks.
extern const char* const platform_user_cache_source;
// 1 where a text file is read as the C runtime's text mode reads it
// (Windows: CR LF is one line end, and Ctrl-Z ends the text); 0 where its
// bytes are the text (POSIX).
extern const int platform_text_mode_reading;

// ---------------------------------------------------------------------------
// Own executable and command line
// ---------------------------------------------------------------------------

// Full path of the running executable into buffer. Returns the number of
// characters stored, 0 on failure, or `size` (or more) when the path does not
// fit (as GetModuleFileNameA). Success is a result of 1 to size - 1.
unsigned long platform_own_executable_path(char* buffer, unsigned long size);

// Keeps what a training child needs to be started with the launcher's own
// unchanged command line. Called once by main before the launcher options are
// removed from argv. POSIX keeps a heap copy of the argv pointer array;
// Windows reads GetCommandLineA later and keeps nothing here. Returns 0 when
// the copy could not be made (a training then reports status 1).
int platform_save_command_line(int argc, char** argv);

// ASCII comparison without regard to letter case (_stricmp / strcasecmp);
// 0 when equal.
int platform_compare_ignore_case(const char* a, const char* b);

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

enum {
    PLATFORM_ATTRIBUTE_DIRECTORY = 0x10,
    PLATFORM_INVALID_ATTRIBUTES = 0xFFFFFFFFu,
};

// Attribute word of a path (GetFileAttributesA). Only the directory bit is
// meaningful; failure returns PLATFORM_INVALID_ATTRIBUTES (all bits set, so a
// missing entry also reads as a directory).
uint32_t platform_file_attributes(const char* path);

// Attributes and size of a path (GetFileAttributesExA). Returns non-zero on
// success and fills is_directory and size; 0 when the path cannot be queried.
int platform_file_info(const char* path, int* is_directory, uint64_t* size);

// Modification time and size of a regular file, links followed, as the JDK's
// own stat gives them to its class-data checks: POSIX st_mtime in seconds;
// Windows the last write time of GetFileAttributesExA unconverted, in the
// 100-nanosecond ticks of a FILETIME, which the JDK compares there. 1 when
// the path names a regular file; 0 otherwise (missing, a directory, a FIFO
// or device; Windows also a reparse point, whose time the JDK 17 takes from
// the link and the JDK 25 from its target).
int platform_file_stamp(const char* path, int64_t* modified_time, uint64_t* size);

// Existence of an entry of any kind (_access mode 0). Returns 1 or 0.
int platform_path_exists(const char* path);

enum {
    PLATFORM_MKDIR_CREATED = 0,
    PLATFORM_MKDIR_EXISTS = 1,  // EEXIST: an entry of that name is there
    PLATFORM_MKDIR_FAILED = -1,
};
// Creates one directory (_mkdir; POSIX mode 0700). Returns one of the above.
int platform_make_directory(const char* path);

// Creates an empty file only if no entry of that name exists (a link
// included), atomically with respect to other processes (CREATE_NEW, share
// mode 0; POSIX O_EXCL | O_NOFOLLOW), readable and writable by its owner only
// whatever the umask (POSIX mode 0600). Returns non-zero when this call
// created the file.
int platform_create_new_file(const char* path);

// Moves source over destination, replacing it, and returns only when the move
// has reached the disk (MoveFileExA flags 9; POSIX fsync, rename, fsync of
// the directory). On POSIX only a regular file reached without a link is
// moved, and it is made readable and writable by its owner only (0600)
// first. Non-zero on success; 0 when the move was not made, and also when
// the directory's sync failed after the rename (the file then stands at the
// destination, but its name may not be on the disk).
int platform_replace_file(const char* source, const char* destination);

// Deletes a file (_unlink); callers ignore the result. 0 on success.
int platform_delete_file(const char* path);

// Cuts an existing regular file to `length` bytes in place, whoever else
// holds it open (POSIX ftruncate on the file reached through its checked
// directory, never through a final link; Windows SetEndOfFile on a handle
// that shares reading, writing and deletion). 1 on success.
int platform_cut_file(const char* path, uint64_t length);

// Opens a file for reading in text mode ("r") only when what the path
// names, links followed, is a regular file: a FIFO, a device or a directory
// is refused before anything is read from it, and opening never blocks.
// Returns null with *not_regular set when the file is there but not a
// regular file; otherwise null leaves errno as the open set it.
FILE* platform_open_regular_file(const char* path, int* not_regular);

enum {
    PLATFORM_READ_WHOLE = 1,         // the whole file is in the buffer
    PLATFORM_READ_FAILED = 0,        // not opened (errno set; EISDIR for a directory)
    PLATFORM_READ_NOT_REGULAR = -1,  // there, but a FIFO, a device, a socket
    PLATFORM_READ_TOO_LARGE = -2,    // a regular file of more than `size` bytes
    PLATFORM_READ_ERROR = -3,        // opened, but a read failed (errno set)
};
// Reads a whole regular file of at most `size` bytes into buffer (no
// terminating zero) and stores its length: opened without waiting (POSIX
// O_NONBLOCK and O_NOCTTY, so a FIFO or a terminal never holds the launch),
// judged on the open file itself (fstat; Windows GetFileType and the
// handle's attributes) before its first read, and read in one read of the
// size it has. With follow_links 0 a final link is not followed (a cache
// record: POSIX O_NOFOLLOW; Windows a reparse point is refused). One of
// PLATFORM_READ_*.
int platform_read_file(const char* path, int follow_links, char* buffer, size_t size,
                       size_t* length);

// The room left on the file system that holds `directory`, for a process
// without privileges: free bytes and free file entries (POSIX fstatvfs on
// the directory, reached as every path of this layer is; Windows
// GetDiskFreeSpaceExA, where entries are not counted and read as
// UINT64_MAX). 1 when it could be asked; 0 otherwise.
int platform_free_space(const char* directory, uint64_t* bytes, uint64_t* entries);

enum {
    PLATFORM_ENTRY_NONE = 0,   // nothing stands at the path
    PLATFORM_ENTRY_FILE = 1,   // a regular file
    PLATFORM_ENTRY_OTHER = 2,  // a directory, a link, a FIFO, a device, a socket
};
// What stands at a path, a final link not followed (POSIX fstatat with
// AT_SYMLINK_NOFOLLOW; Windows the attributes, where a directory, a reparse
// point or a device is OTHER). One of PLATFORM_ENTRY_*.
int platform_entry_kind(const char* path);

// The longest path, in characters, that every call of this layer takes
// whole. POSIX: the launcher's path texts (4095). Windows: MAX_PATH - 1
// (259), since the layer's ...A calls have no long-path manifest and a
// process's current directory never goes past it; a cache name beyond it is
// refused rather than used where some calls would fail or cut it.
size_t platform_path_limit(void);

// Opens a file of a cache tree as fopen would with mode "rb", "wb" or "ab"
// (created, 0600, when written and missing), never through a link and only
// when it is a regular file (POSIX O_NOFOLLOW, a FIFO refused before it is
// read or written). Null when it cannot be opened.
FILE* platform_open_file(const char* path, const char* mode);

// ---------------------------------------------------------------------------
// Trust of a cache tree
// ---------------------------------------------------------------------------
// A cache is loaded into the VM as code and data, so it is used only from a
// tree that nobody but its owner can change. On POSIX every directory from
// the top down is a real directory (never a link), owned by an accepted
// owner and not writable by group or others, and the walk goes through
// descriptors (openat with O_NOFOLLOW, fstat), so an entry swapped after its
// check is never the one used below it. On Windows, where the profile's
// access rules guard the user's directories, no entry of the tree may be a
// reparse point (a symbolic link or a junction).
//
// Above the user cache directory (PLATFORM_TRUST_USER), POSIX judges every
// directory from "/" down as OpenSSH's StrictModes judges a home: each is
// the effective user's or root's and writable by nobody else, unless the
// sticky bit keeps others from renaming or removing what is not theirs (as
// /tmp); the way is walked one entry at a time, and a link on it is read
// only from a directory that passed and only when it is the user's or
// root's, its target then judged the same way, so that the paths handed to
// a VM, which follow those links, pass only directories that were judged.
// A missing directory is made only inside one that passed, so the launcher
// never creates anything in another user's directory.
//
// What was checked is what is used. Every directory that passes is held
// open for the life of the process (POSIX: its descriptor, in a small fixed
// table of the layer, 16 entries, the oldest dropped when full; Windows: a
// handle opened without FILE_SHARE_DELETE, so that the directory can be
// neither renamed nor removed while the launcher runs). On POSIX every path
// operation of this layer (file system, enumeration, lock files, ages and
// removal, the output redirect, the next check) whose path lies inside a
// held directory is made from that descriptor (openat, mkdirat, renameat,
// unlinkat, fstatat, utimensat with the rest of the name, walked without
// links), so a tree renamed and replaced after its check is never written:
// what the launcher writes lands in the checked directory or nowhere. A
// held directory that was removed is walked to again from the nearest one
// that still stands. Paths handed to a VM are still paths; the ancestor
// rule keeps them inside a tree nobody else can change.

enum {
    // The user cache directory and below: the effective user owns every
    // directory, the top included.
    PLATFORM_TRUST_USER = 0,
    // Below an installed runtime image (the top itself is not checked): the
    // effective user, root or the top's owner may own an entry.
    PLATFORM_TRUST_IMAGE = 1,
};

enum {
    PLATFORM_TREE_REFUSED = -1,  // an entry that is not the owner's, or unusable
    PLATFORM_TREE_MISSING = 0,   // a directory of the tree does not exist (yet)
    PLATFORM_TREE_TRUSTED = 1,
};

// Checks the directories of a tree from `top` down to `directory`, which is
// `top` itself or `top`, a separator and further components, and holds each
// that passes. With `create`, a missing directory is made (POSIX mode 0700)
// before it is checked, the user cache directory and those above it
// included (PLATFORM_TRUST_USER); nothing is ever made below an entry that
// failed its check. Returns one of PLATFORM_TREE_*; MISSING only without
// `create`.
int platform_check_tree(const char* top, const char* directory, int trust, int create);

// 1 when `file` (in a directory of the tree below `top`) is a regular file,
// not a link, of an accepted owner and not writable by group or others
// (Windows: not a directory and not a reparse point), in a trusted tree.
int platform_check_tree_file(const char* top, const char* file, int trust);

// Why platform_check_tree_file refuses a file that exists, in a few words
// ("a symbolic link", "not a regular file", "owned by another user",
// "writable by group or others", "a reparse point"), for a user who asks.
// 1 with the text; 0 when the file is accepted or missing, or its directory
// is what fails.
int platform_file_refusal(const char* top, const char* file, int trust, char* text,
                          size_t size);

// Whether this process may make entries in the existing `directory`, as far
// as can be told without making one (POSIX access(2) for writing and
// searching, which also tells a read-only mount; Windows, whose access rules
// only a try tells, says it may). 1 when it may; 0 with the system's reason
// ("Permission denied") in text.
int platform_directory_writable(const char* directory, char* text, size_t size);

// The form of a path inside a held directory under which a VM of this
// process reaches it through that very directory, however the names above
// it change meanwhile: Linux "/proc/self/fd/<held descriptor>/<rest>" (the
// kernel resolves it to the open directory itself); elsewhere the path
// itself (Windows holds its directories without delete sharing, so they
// can be neither renamed nor removed). A path outside every held directory,
// or one whose form does not fit `size`, stays as it is. The length.
int platform_vm_path(char* buffer, size_t size, const char* path);

// Points standard output and standard error at one file opened for
// appending (created, 0600, when missing), never through a link and only
// when it is a regular file. Returns 0 when that cannot be done.
int platform_redirect_output(const char* path);

// Points standard output and standard error at the null device again, so
// that no handle of this process keeps a redirected file open (Windows shows
// a deleted file until its last handle is closed). 0 when that fails.
int platform_output_to_null(void);

// Gives the owner write permission on a file that a VM left read-only (a
// class-data archive): Windows neither deletes nor replaces a file with the
// read-only attribute (GetFileAttributesA, SetFileAttributesA without
// FILE_ATTRIBUTE_READONLY); POSIX mode 0600. Non-zero on success; callers
// ignore the result.
int platform_make_writable(const char* path);

// ---------------------------------------------------------------------------
// Directory enumeration
// ---------------------------------------------------------------------------

// Called for each entry of a directory (".", ".." and subdirectories
// included, in the order the system delivers them). Return non-zero to stop.
typedef int (*PlatformEntryVisitor)(const char* name, int is_directory,
                                    void* context);

// Enumerates the top level of a directory (FindFirstFileA on "%s\*";
// POSIX opendir and readdir with the entry type it reports, fstatat where that
// is unknown or a link; a link counts as its target). Returns 0 when the enumeration
// cannot start (missing or unreadable directory, or a path whose search text
// would not fit 4096 bytes), 1 when it ran, whether or not it was stopped.
int platform_list_directory(const char* directory, PlatformEntryVisitor visit,
                            void* context);

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

// Value of a variable, or null when it is not set.
const char* platform_get_environment(const char* name);

// Sets a variable of the launcher's own environment; a null value removes it
// (SetEnvironmentVariableA; POSIX setenv / unsetenv). Non-zero on success.
int platform_set_environment(const char* name, const char* value);

// The user cache directory: Windows LOCALAPPDATA; POSIX XDG_CACHE_HOME, else
// "$HOME/.cache". Copies it into buffer and returns 1; returns 0 when there is
// none (unset or empty). Cut silently when it does not fit.
int platform_user_cache_directory(char* buffer, size_t size);

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// Process id of the launcher (GetCurrentProcessId / getpid), as 32 bits.
unsigned long platform_process_id(void);

// Searches the directories of PATH only (never the current directory) for
// the java program. Returns the length of the found path stored in buffer
// (POSIX: with symbolic links resolved), 0 when not found, or a value of
// `size` or more when the path does not fit (as SearchPathA).
unsigned long platform_find_java_on_path(char* buffer, unsigned long size);

// Runs `java` with "-XshowSettings:properties -version", its standard output
// and standard error joined into one pipe and its standard input inherited,
// and waits without a time limit. Keeps at most output_size - 1 bytes of the
// output (the rest is read to the end and dropped), terminates them with a
// zero byte and stores their count in *kept. *exit_code is preset to 1 and
// then set to the child's exit code. Returns 1 when a child ran and its exit
// code was read, 0 when no child could be started or the exit code could not
// be read.
int platform_run_settings_probe(const char* java, char* output,
                                size_t output_size, size_t* kept,
                                unsigned long* exit_code);

// A started child of the launcher: opaque values of the platform (POSIX: the
// process id; Windows: the process and thread handles), and the creation
// flags the system was given for it (Windows: those of the CreateProcessA
// call that started it, which Wine does not all show in the child; POSIX 0).
struct PlatformChild {
    uintptr_t process;
    uintptr_t thread;
    unsigned long creation_flags;
    // Set by the waits: 1 when a signal ended the child (POSIX WIFSIGNALED;
    // its status is then 128 + WTERMSIG, as a shell shows it), 0 when it
    // ended through its own exit, whatever its status. Windows has no
    // signals: always 0.
    int signalled;
};

// Starts the launcher's own executable (own_path) with its saved, unchanged
// command line and the current environment (CreateProcessA with a private
// copy of GetCommandLineA, handles inherited; POSIX posix_spawn with the saved
// argv). With null_input the child reads the null device instead of the
// launcher's standard input; its output and error stay the launcher's.
// Returns 1 when the child was started, 0 when it could not be.
int platform_start_self(const char* own_path, int null_input, PlatformChild* child);

// Why the last platform_start_self that returned 0 could not start the
// child: the system's text for its error (strerror of the errno that fork or
// execve gave, such as "Argument list too long"; Windows: the FormatMessage
// text of GetLastError). Copies it into text and returns its length; 0 with
// an empty text when there was no such error (an interruption stopped the
// start, or every start so far succeeded).
size_t platform_start_failure(char* text, size_t size);


// Waits for a started child without a time limit, stores its exit status
// (POSIX: 128 + N for a child ended by signal N, with child->signalled set)
// and releases what the start
// kept (thread handle, then process handle). *exit_code is preset to 1 and
// stays so when the status cannot be read; returns 0 then, else 1.
int platform_wait_child(PlatformChild* child, unsigned long* exit_code);

// As platform_wait_child (interruptions passed on to the child, SIGCHLD at
// its default during the wait), but for at most limit_milliseconds: a child
// still running then is killed (POSIX SIGKILL to the child; Windows
// TerminateProcess with PLATFORM_TIME_LIMIT_EXIT) and reaped, *timed_out is
// set and *exit_code is the kill's status (POSIX 128 + 9). A child that
// ended by itself leaves *timed_out at 0.
int platform_wait_child_for(PlatformChild* child, unsigned long limit_milliseconds,
                            unsigned long* exit_code, int* timed_out);

enum {
    // The exit code that platform_wait_child_for gives a child it ended on
    // Windows (STATUS_IO_TIMEOUT: an NTSTATUS error, so also an abnormal
    // end).
    PLATFORM_TIME_LIMIT_EXIT = 0xC00000B5u,
};

// How a reaped child ended, as the system tells it (`signalled` and the
// status from the waits): PlatformEnd_Own for an end through its own exit,
// whatever the status it chose (POSIX 0 to 255: a tool's System.exit(-1)
// is 255, no signal); PlatformEnd_External for an end that it did not
// choose and that is no fault of its own (POSIX SIGKILL, SIGTERM, SIGINT,
// SIGHUP, which also covers the out-of-memory killer; Windows
// STATUS_CONTROL_C_EXIT and PLATFORM_TIME_LIMIT_EXIT); PlatformEnd_Crash for
// any other signal (SIGSEGV, SIGABRT) or, on Windows, which has no signals,
// any other exception or termination code (0xC0000000 and above, such as
// 0xC0000005).
enum {
    PlatformEnd_Own,
    PlatformEnd_External,
    PlatformEnd_Crash,
};
int platform_child_end(int signalled, unsigned long exit_code);

// Sleeps for about the given time (nanosleep, resumed after a signal;
// Windows Sleep).
void platform_sleep_milliseconds(unsigned long milliseconds);

// Interruptions of a training. Between platform_catch_interrupts(1) and
// platform_catch_interrupts(0) the launcher does not end at once on an
// interruption (POSIX: SIGINT, SIGTERM, SIGHUP, except those the caller had
// ignored; Windows: Ctrl-C, Ctrl-Break, the console's closing): the first one
// is recorded, a running training child is ended too (POSIX: the same signal
// is passed on; Windows: the child's job is terminated), and no further
// child is started. Turning the catch off gives back what the caller had.
// A started child also ends when the launcher is killed outright (Linux: a
// death signal set before its program runs, after a check that the launcher
// still lives; Windows: a job object that kills its processes on closing).
void platform_catch_interrupts(int on);

// The interruption recorded since the catch was turned on (POSIX: the signal
// number; Windows: the console event plus one), or 0.
int platform_interruption(void);

// Ends the launcher as the recorded interruption would have ended it: POSIX
// re-raises the signal with its default action; Windows exits with the
// status of a process ended by Ctrl-C (0xC000013A). Does not return.
void platform_end_as_interrupted(int interruption);

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------
// An open file whose byte ranges processes lock without waiting. The locks
// are the operating system's: they go with the process, so a killed holder
// releases them (POSIX: open-file-description locks where the system has
// them, else fcntl record locks; Windows: LockFileEx). Ranges may lie far
// behind the end of the file.

enum {
    PLATFORM_NO_LOCK_FILE = -1,
};

// Opens an existing regular file for reading and writing without following
// a final link and without waiting (a FIFO, a directory or a device is
// refused). A handle, or PLATFORM_NO_LOCK_FILE when it cannot be opened.
intptr_t platform_open_lock_file(const char* path);

// Locks `length` bytes from `offset` exclusively without waiting. 1 when the
// lock was taken; 0 when another holds a part of the range, or on error.
int platform_try_lock(intptr_t file, uint64_t offset, uint64_t length);

// Releases a range that platform_try_lock took.
void platform_unlock(intptr_t file, uint64_t offset, uint64_t length);

// Reads up to size - 1 bytes from the start of the file and terminates them.
// The count read; 0 also for an empty file or an error.
size_t platform_read_lock_file(intptr_t file, char* buffer, size_t size);

// Replaces the whole content of the file with `text`. 1 on success.
int platform_rewrite_lock_file(intptr_t file, const char* text);

// 1 when `path` still names the open file (not removed, not replaced).
int platform_is_same_file(intptr_t file, const char* path);

// Creates a new lock file at `path` (a private temporary name) and opens it:
// only if no entry of that name exists, never through a link, readable and
// writable by its owner only (POSIX O_EXCL | O_NOFOLLOW, mode 0600; Windows
// CREATE_NEW, shared for reading, writing and deletion). A handle, or
// PLATFORM_NO_LOCK_FILE when the name exists or the file cannot be made.
intptr_t platform_create_lock_file(const char* path);

enum {
    PLATFORM_LINK_MADE = 1,         // `path` now names the file
    PLATFORM_LINK_NOT_MADE = 0,     // an entry stands at `path`, or another error
    PLATFORM_LINK_UNSUPPORTED = -1, // the file system has no hard links
};
// Gives the file that `temporary` names a second name, `path`, only if no
// entry of that name exists (link; CreateHardLinkA), atomically with respect
// to other processes, then removes the name `temporary` in every case. The
// file's open handles and their locks stay with the file under its new name.
// Returns one of PLATFORM_LINK_*.
int platform_link_lock_file(const char* temporary, const char* path);

// Sets the modification time of the open file to `age` seconds before now
// (POSIX futimens; Windows SetFileTime). 1 on success.
int platform_set_lock_file_age(intptr_t file, int64_t age);

// Closes the file; its locks go with it.
void platform_close_lock_file(intptr_t file);

// ---------------------------------------------------------------------------
// Ages and removal of directories
// ---------------------------------------------------------------------------

// Seconds since the entry's last modification (negative for a time in the
// future); 0 with *known cleared when it cannot be read.
int64_t platform_entry_age(const char* path, int* known);

// Sets a directory's modification time to now. 1 on success.
int platform_touch_directory(const char* path);

// Removes a directory with everything in it. A link inside is removed
// itself, never followed, and nothing on another mounted file system is
// touched (POSIX: the device and mount of each entry are those of the
// directory that holds `path`; a mount point inside keeps its files and
// the directory stays). 1 when the directory is gone.
int platform_remove_tree(const char* path);

// ---------------------------------------------------------------------------
// The JDK launcher library
// ---------------------------------------------------------------------------

// Loads a library (LoadLibraryExA with the library's own directory first in
// the search for its dependencies / dlopen RTLD_NOW); it is never unloaded.
// On failure returns null and writes the platform's error description into
// error_text (Windows: "error <GetLastError number>"; POSIX: dlerror()).
void* platform_load_library(const char* path, char* error_text,
                            size_t error_size);

// Address of an exported function (GetProcAddress / dlsym), or null.
void* platform_find_function(void* library, const char* name);

// Last preparation of the process before the hand-off to JLI_Launch. On
// Linux the JDK launcher library starts the executable once more when
// LD_LIBRARY_PATH names a directory with another VM library, after putting
// its own VM directory in front of that variable; the new process would parse
// the argument vector, from which the launcher options are already removed, a
// second time. Setting the variable as that second process would get it keeps
// the launch in this process. Windows: nothing to do.
// POSIX also closes the held directories that only led to the one a VM
// path names, so that the tool has their descriptors.
void platform_prepare_hand_off(const char* runtime_home);

// The JDK launcher library on Linux may start the executable again in the
// same process (see platform_prepare_hand_off), which closes every
// descriptor marked close-on-exec. Just before the hand-off: keeps across
// such a start what a launch hands on to its helper (POSIX: the status
// pipe's write end, the readiness pipe's read end while the report is
// unanswered, and the marker named by platform_keep_lock_file_at_restart)
// and names the pipes as text (empty when there are none). Returns the
// length.
size_t platform_hand_off_handles(char* text, size_t size);

// In the launch started again: takes those handles back (the pipes, when
// the text names ones that still are pipes), as before the start.
void platform_resume_hand_off_handles(const char* text);

// How many descriptors the process may have open (POSIX the soft
// RLIMIT_NOFILE; INT_MAX where there is no such small limit, Windows).
int platform_descriptor_limit(void);

// ---------------------------------------------------------------------------
// Assembly process
// ---------------------------------------------------------------------------
// A class-data archive recorded during the user's own run is assembled after
// that run by a helper: the launcher's own executable again, started just
// before the hand-off, that has left the user's terminal and pipes and
// learns from a handle it inherited when the launching process has ended.

enum {
    // How long the launch's exit path waits for its helper's readiness
    // report. A helper that has not reported by then is refused: the launch
    // ends at once, whatever keeps the helper (a loaded machine, a stopped
    // process).
    PLATFORM_ASSEMBLY_READY_LIMIT_MILLISECONDS = 5000,
};

// Starts the launcher's own executable (own_path) with its saved command
// line and the current environment, detached: the null device on all three
// standard handles, a session of its own (Windows: a new process group, no
// console, outside any job of the launcher's), lower priority (POSIX the
// caller's niceness plus 10, at most 19, taken once it has reported, so
// that the exit path waiting for the report is not held back; Windows
// below normal, idle for an idle caller), a working directory outside every cache tree (POSIX "/";
// Windows the system directory, since Windows removes no directory that is
// a process's current one), no other handle of the launcher's. It inherits
// a handle that tells it when this process has ended (Linux: a process
// descriptor, elsewhere a pipe whose write end only this process holds;
// Windows: this process's handle), the write end of a pipe on which it
// reports readiness, and the read end of a pipe on which this process
// answers (the same pipe then tells, from this process's exit path, that it
// ended by itself; POSIX with its exit status); all three are named in the variable
// `handles_variable` as text. Waits for nothing: the report is answered by
// platform_answer_assembly_helper, which this process's exit path calls.
// Returns 1 when the helper's program was started (POSIX: its execve
// succeeded, which a short-lived middle process tells); 0 when it could not
// be. *creation_flags (unless null) is set to the flags the helper was
// created with (Windows: those of the call that created it; POSIX 0).
int platform_start_assembly_helper(const char* own_path, const char* handles_variable,
                                   unsigned long* creation_flags);

// In the launch that started a helper, once: waits for its report at most
// PLATFORM_ASSEMBLY_READY_LIMIT_MILLISECONDS, and less when an interruption
// is recorded meanwhile (platform_interruption), and answers it. Called by
// the exit path (POSIX the on_exit handler, Windows the C runtime's exit or
// the process's detach) before it tells the end; a launch may call it
// earlier. 1 when the helper reported and was answered (again 1 on a later
// call); 0 when no helper was started, or it ended without reporting, or did
// not report in time or before the interruption: its report then finds no
// answer and its launch's end tells it nothing, so it never trains.
int platform_answer_assembly_helper(void);

// The lock file whose locks the helper needs while it takes the training
// over: kept open across a new execution of the program by the JDK
// launcher library (POSIX; Windows: nothing to do).
void platform_keep_lock_file_at_restart(intptr_t file);

// In the helper: reports readiness on the pipe named in `handles` (the
// variable's text) and closes it. 1 when the report reached the launch's
// pipe; 0 when the launch had closed it (it gave up or had ended; no signal
// ends the helper for it). Whether the launch took the report, its end tells
// (platform_wait_for_launch_end: a status is known only to a helper whose
// report was answered).
int platform_assembly_ready(const char* handles);

// In the helper: waits without a time limit until the launching process
// named in `handles` has ended. Returns 1 then, with its exit status in
// *exit_status and *status_known set when it is known, which is only for a
// process that ended through its own exit path, which told the helper so:
// POSIX an exit-time handler (glibc; a process killed by a signal, a crash
// included, and every end elsewhere leave it unknown); Windows the C
// runtime's exit or the process's detach (the status from
// GetExitCodeProcess; an end by TerminateProcess leaves it unknown). 0 when
// the text names no handle.
int platform_wait_for_launch_end(const char* handles, unsigned long* exit_status,
                                 int* status_known);

// In the helper: waits at most `milliseconds` for the launching process
// named in `handles` to end, and takes nothing from the handles (a later
// platform_wait_for_launch_end still reads its status). 1 when it is still
// running then; 0 when it ended, or the text names no handle.
int platform_launch_still_running(const char* handles, unsigned long milliseconds);

#endif
