// The directory separator as a string literal (see platform.h).
#ifndef LAUNCHER_PLATFORM_SEPARATOR_H
#define LAUNCHER_PLATFORM_SEPARATOR_H

#define PLATFORM_DIR_SEP "/"

#endif
