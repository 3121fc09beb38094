// The few operations of the JDK launcher library double that differ per
// platform; jli_double_posix.cpp and jli_double_win32.cpp implement them and
// the build picks one.
#ifndef JLI_DOUBLE_H
#define JLI_DOUBLE_H

#include <stddef.h>

typedef int (*double_main_function)(int argc, char** argv);

// The `main` that the running executable exports, or null when it exports
// none (dlsym(RTLD_DEFAULT) / GetProcAddress on the executable's module).
double_main_function double_find_main(void);

// Path under which this library was loaded, as the loader knows it; an empty
// text when it cannot be told.
void double_library_path(char* buffer, size_t size);

// Process id of the running process.
unsigned long double_process_id(void);

// The running process's scheduling priority: POSIX its niceness, Windows its
// priority class.
long double_priority(void);

// Creates one directory; an existing one is fine.
void double_make_directory(const char* path);

// Takes the write permission of a file away (POSIX mode 0444; Windows the
// read-only attribute), as a VM leaves the class-data archive it wrote.
void double_make_read_only(const char* path);

// Sleeps the given number of milliseconds.
void double_sleep_ms(unsigned long milliseconds);

// Ends this process as the system ends one: POSIX by signal N (its default
// action); Windows by the exception code of an access violation (0xC0000005),
// whatever N. Does not return.
void double_end_by_signal(int signal_number);

// How this process handles SIGCHLD, as the VM would find it: "ignored",
// "default" or "caught" (Windows, which has no such signal: "none").
const char* double_child_signal(void);

// A vector entry as the test wrote it: the launcher hands the VM files of a
// checked directory as "/proc/self/fd/<descriptor>/<name>" (Linux), which
// this process resolves to the directory's path; any other text unchanged.
void double_shown_entry(const char* entry, char* buffer, size_t size);

// Appends the bytes to the file (created when missing) in one write at its
// end, which concurrent appends of other processes never overwrite (POSIX
// O_APPEND; Windows the end found and written under an exclusive lock of the
// file, as Wine's append-only access is no single step). 1 when written whole.
int double_append_file(const char* path, const char* data, size_t size);

// Starts the running executable again in this process with the argument
// vector given, as the JDK launcher library does on Linux for some
// LD_LIBRARY_PATH values (execve keeps the process id), with
// JLI_DOUBLE_STARTED_AGAIN set. Returns only when that is not possible
// (Windows, or a failed exec).
void double_start_again(int argc, char** argv);

#endif
