// Every message of the launcher core, in one place so that tests use the same
// texts. Each is written to standard error; the first argument is the tool
// name, except for the one message written before the tool name is known.
#ifndef LAUNCHER_MESSAGES_H
#define LAUNCHER_MESSAGES_H

// Launch driver
#define MSG_NO_TOOL_NAME "launcher: cannot determine tool name\n"
#define MSG_NO_LAUNCHER_HOME "%s: cannot determine launcher home\n"

// Runtime location
#define MSG_JAVA_HOME_TOO_LONG "%s: JAVA_HOME is too long\n"
#define MSG_JAVA_HOME_NOT_IMAGE "%s: JAVA_HOME is not a Java runtime image: %s\n"
#define MSG_NO_RUNTIME "%s: JAVA_HOME is not set and no java was found on PATH\n"
// The java found on PATH
#define MSG_JAVA_NOT_RUNTIME \
    "%s: JAVA_HOME is not set and the java found on PATH, %s, does not identify a JDK\n"

// JDK launcher library binding. The last argument of the load message is the
// platform's error description ("error <number>" on Windows).
#define MSG_CANNOT_LOAD_JLI "%s: cannot load JDK launcher library: %s: %s\n"
#define MSG_NO_JLI_LAUNCH "%s: JDK launcher library does not export JLI_Launch: %s\n"

// Launcher options
#define MSG_INVALID_AOT_MODE \
    "%s: invalid -L-aot mode; expected auto, create, or off\n"
#define MSG_AOT_ONLY_ONCE "%s: -L-aot may only be specified once\n"
#define MSG_UNKNOWN_OPTION "%s: unknown launcher option: %s\n"

// Installed application and launcher arguments file
#define MSG_INCOMPLETE "%s: installed application is incomplete: %s\n"
#define MSG_ARGS_PATH_TOO_LONG "%s: launcher runtime options path is too long\n"
#define MSG_NO_ARGS_FILE \
    "%s: installed application has no launcher arguments: %s\n"
// Its second line: the tool name is the name the launcher was started by (a
// link or copy under another name reads that name's file), and the tools the
// installation has (its .args files), or that it has none.
#define MSG_TOOL_NAME_IS_START_NAME \
    "%s: the tool name is the name the launcher was started by; the installation's tools: %s\n"
#define MSG_NO_INSTALLED_TOOLS \
    "%s: the tool name is the name the launcher was started by; the installation has no tool " \
    "(no .args file in %s)\n"
#define MSG_ARGS_OPEN "%s: cannot read launcher runtime options: %s: %s\n"
// The error text of the open message for an arguments file that is there but
// is not a regular file (a FIFO, a device, a link to one).
#define ARGS_NOT_REGULAR_FILE "not a regular file"
// A refused line is named by its number (from 1) and, where it can be shown,
// in double quotes, so that a trailing blank is visible.
#define MSG_ARGS_LINE_TOO_LONG "%s: launcher runtime option is too long: %s: line %d\n"
#define MSG_ARGS_INVALID_MODE "%s: invalid launcher AOT mode in %s: line %d: \"%s\"\n"
#define MSG_ARGS_DUPLICATE_MODE "%s: duplicate launcher AOT mode in %s: line %d: \"%s\"\n"
#define MSG_ARGS_INVALID_OPTION "%s: invalid launcher runtime option in %s: line %d: \"%s\"\n"
#define MSG_ARGS_TOO_MANY "%s: too many launcher runtime options: %s: line %d\n"
#define MSG_ARGS_READ "%s: cannot read launcher runtime options: %s\n"

// The installed class path list (app/classpath.list): the open message's
// last argument is the error text; a refused line is named by its number.
#define MSG_CLASS_PATH_OPEN "%s: cannot read the installed class path: %s: %s\n"
#define MSG_CLASS_PATH_READ "%s: cannot read the installed class path: %s\n"
#define MSG_CLASS_PATH_INVALID \
    "%s: invalid entry of the installed class path in %s: line %d: \"%s\"\n"
#define MSG_CLASS_PATH_LINE_TOO_LONG \
    "%s: entry of the installed class path is too long: %s: line %d\n"
// The joined class path does not fit the launcher's class path text.
#define MSG_CLASS_PATH_TOO_LONG \
    "%s: the installed class path is longer than the launcher takes (%d bytes at most): %s\n"

// JDK_JAVA_OPTIONS. The note is the JDK's java launcher's own line, word for
// word (variable name, value); the refusals are its rules.
#define JAVA_OPTIONS_VARIABLE "JDK_JAVA_OPTIONS"
#define MSG_JAVA_OPTIONS_NOTE "NOTE: Picked up %s: %s\n"
#define MSG_JAVA_OPTIONS_UNMATCHED_QUOTE "%s: unmatched quote in environment variable %s\n"
#define MSG_JAVA_OPTIONS_NOT_ALLOWED "%s: option %s is not allowed in environment variable %s\n"
#define MSG_JAVA_OPTIONS_NOT_ALLOWED_IN_FILE \
    "%s: option %s in %s is not allowed in environment variable %s\n"
#define MSG_JAVA_OPTIONS_MAIN_CLASS "%s: cannot specify main class in environment variable %s\n"
#define MSG_JAVA_OPTIONS_FILE_OPEN \
    "%s: cannot read the argument file %s of environment variable %s: %s\n"
#define MSG_JAVA_OPTIONS_FILE_TOO_LONG \
    "%s: the argument file %s of environment variable %s is longer than %d bytes\n"
#define MSG_JAVA_OPTIONS_TOO_MANY "%s: environment variable %s gives more than %d arguments\n"
#define MSG_JAVA_OPTIONS_TOO_LONG \
    "%s: the arguments of environment variable %s take more than %d bytes\n"

// The java argument vector would hold more entries than it has.
#define MSG_JAVA_VECTOR_FULL \
    "%s: this launch needs more java arguments than the launcher holds (%d at most)\n"

// A training child whose output file cannot be opened (a link, a FIFO or a
// directory at its name, or a directory it cannot write)
#define MSG_CANNOT_OPEN_TRAINING_OUTPUT "%s: cannot open training output: %s\n"

#endif
