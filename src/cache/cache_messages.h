// Every message of the start-up cache management, in one place so that tests
// use the same texts. Each goes to standard error with the tool name first.
#ifndef LAUNCHER_CACHE_MESSAGES_H
#define LAUNCHER_CACHE_MESSAGES_H

// Cache file operations
#define MSG_CANNOT_PUBLISH "%s: cannot publish %s: %s\n"

#endif
