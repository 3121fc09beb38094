// Every message of the start-up cache management, in one place so that tests
// use the same texts. Each goes to standard error with the tool name first.
#ifndef LAUNCHER_CACHE_MESSAGES_H
#define LAUNCHER_CACHE_MESSAGES_H

// Cache file operations
#define MSG_CANNOT_PUBLISH "%s: cannot publish %s: %s\n"

// Image identity; the second argument is the runtime home
#define MSG_CANNOT_INSPECT_RUNTIME "%s: cannot inspect launcher runtime: %s\n"

// Cache policy
#define MSG_NO_AOT_SUPPORT "%s: runtime image does not support AOT\n"
#define MSG_AOT_NO_USER_CACHE \
    "%s: cannot create AOT cache without a user cache directory\n"
#define MSG_SHARED_CLASSES_NO_USER_CACHE \
    "%s: cannot create shared class cache without a user cache directory\n"

// Training runs (a child's checks, before its output is redirected)
#define MSG_INVALID_TRAINING_ID "%s: invalid internal AOT training identifier\n"
#define MSG_INVALID_TRAINING_PHASE "%s: invalid internal AOT phase\n"

#endif
