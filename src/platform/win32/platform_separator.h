// The directory separator as a string literal (see platform.h): the
// backslash, so that every path the launcher forms reads as Windows writes
// paths, in its messages as well as in what it hands to the VM.
#ifndef LAUNCHER_PLATFORM_SEPARATOR_H
#define LAUNCHER_PLATFORM_SEPARATOR_H

#define PLATFORM_DIR_SEP "\\"

#endif
