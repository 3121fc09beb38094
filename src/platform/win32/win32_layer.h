// The Windows layer's own declarations, shared by its files: the narrow
// (...A) kernel32 calls and the C runtime, with the flags and structure
// sizes the launcher was written for. One file per division of platform.h;
// helpers carry the prefix `win_`, and those used by more than one file are
// declared here.
//
// Nothing here assumes a processor: the same source builds for x86-64 (the
// cross-build that runs under Wine) and for 64-bit Arm (the real target).
#ifndef LAUNCHER_WIN32_LAYER_H
#define LAUNCHER_WIN32_LAYER_H

#include "platform.h"

#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The length rules of the launcher ("did it fit" is `n < size`) need C99
// snprintf results; the old msvcrt _vsnprintf returns -1 on truncation.
#if defined(__MINGW32__) && !defined(_UCRT) && !__USE_MINGW_ANSI_STDIO
#error "build with __USE_MINGW_ANSI_STDIO=1 (or against the UCRT)"
#endif

enum {
    WIN_PATH_SIZE = 4096,
    WIN_COMMAND_LINE_SIZE = 8192,  // the probe's command line
    WIN_READ_CHUNK = 4096,
    WIN_ENVIRONMENT_VALUE_SIZE = 32768,  // the longest value and its zero
};

// ----- cache_tree_trust.cpp -----
// Either separator of a Windows path.
int win_is_separator(char c);

// ----- environment.cpp -----
// A path that names the same place whatever the current directory and
// drive: "C:\..." (either separator) or a UNC path "\\server\share".
int win_is_absolute(const char* path);

// ----- java_search_and_probe.cpp -----
// Attributes that make a new handle inheritable by a child.
SECURITY_ATTRIBUTES win_inheritable_attributes(void);
// Waits for a started child without a time limit, takes its exit code and
// closes its handles. 0 when the exit code could not be read.
int win_wait_child(PROCESS_INFORMATION* child, unsigned long* exit_code);
// Makes *extended the startup information of `startup` with an attribute
// list that lets the child inherit only the `count` handles given (each
// inheritable), so that it keeps none of the others open. Returns the list
// (free it with win_free_handle_list after CreateProcessA, which then needs
// EXTENDED_STARTUPINFO_PRESENT and &extended->StartupInfo), or NULL where
// the system has none: the child is then created with `startup` as it is.
LPPROC_THREAD_ATTRIBUTE_LIST win_limit_inherited_handles(const STARTUPINFOA* startup,
                                                         HANDLE* handles, DWORD count,
                                                         STARTUPINFOEXA* extended);
// The same with the child also created inside `*job` (job not NULL) and,
// with a `count` of 0, every inheritable handle inherited; NULL where the
// system has no such list.
LPPROC_THREAD_ATTRIBUTE_LIST win_child_attributes(const STARTUPINFOA* startup, HANDLE* handles,
                                                  DWORD count, HANDLE* job,
                                                  STARTUPINFOEXA* extended);
void win_free_handle_list(LPPROC_THREAD_ATTRIBUTE_LIST list);
// The null device, inheritable, for reading and writing.
HANDLE win_open_null_device(void);

// ----- training_children.cpp -----
// CREATE_NO_WINDOW when this process has no console (a detached helper, or
// a launcher started detached), else 0: the flags for every child it starts.
DWORD win_child_window_flags(void);
// The interruption recorded by the console handler (event + 1), or 0.
extern volatile LONG win_interruption;
// The job of the training children: closed with the launcher, it ends them.
extern HANDLE win_job;

#endif
