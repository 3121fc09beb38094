// Every message of the start-up cache management, in one place so that tests
// use the same texts. Each goes to standard error with the tool name first.
#ifndef LAUNCHER_CACHE_MESSAGES_H
#define LAUNCHER_CACHE_MESSAGES_H

// Cache file operations
#define MSG_CANNOT_PUBLISH "%s: cannot publish %s: %s\n"

// Image identity; the second argument is the runtime home
#define MSG_CANNOT_INSPECT_RUNTIME "%s: cannot inspect launcher runtime: %s\n"
// An installed file that is there but cannot be taken: its path and why
// ("not a regular file" for a FIFO, a device or a link to one; the system's
// text for one larger than the launcher reads).
#define MSG_CANNOT_INSPECT_FILE "%s: cannot inspect launcher runtime: %s: %s\n"
#define INSTALLED_NOT_REGULAR_FILE "not a regular file"

// Cache policy
#define MSG_NO_AOT_SUPPORT "%s: runtime image does not support AOT\n"
#define MSG_AOT_NO_USER_CACHE \
    "%s: cannot create AOT cache without a user cache directory\n"
#define MSG_SHARED_CLASSES_NO_USER_CACHE \
    "%s: cannot create shared class cache without a user cache directory\n"

// Training runs (a child's checks, before its output is redirected)
#define MSG_INVALID_TRAINING_ID "%s: invalid internal AOT training identifier\n"
#define MSG_INVALID_TRAINING_PHASE "%s: invalid internal AOT phase\n"
// The directory a training child's files go to (the image cache directory
// or an OpenJ9 base): none yet, or one that is not the user's own
#define MSG_TRAINING_DIRECTORY_MISSING "%s: training directory does not exist: %s\n"
#define MSG_TRAINING_DIRECTORY_REFUSED \
    "%s: training directory is not the user's own: %s\n"
// A training child that could not be started, with the system's reason
#define MSG_TRAINING_CANNOT_START "%s: cannot start training run: %s\n"
// The reasons the launcher itself gives there
#define TEXT_NO_OWN_EXECUTABLE "the launcher's own executable cannot be named"
#define TEXT_TRAINING_NOT_STARTED "unknown error"

// A launch's own VM option (the option's text) with which the VM would
// refuse every cache of the installation
#define MSG_OPTION_CHANGES_CACHE_CHECKS \
    "%s: the VM option %s changes what the VM checks of a start-up cache; this launch neither makes nor uses one\n"

// Server-VM AOT cache
#define MSG_AOT_CANNOT_CREATE_DIRECTORY "%s: cannot create AOT cache directory: %s\n"
#define MSG_AOT_CANNOT_MARK_ATTEMPT "%s: cannot mark AOT cache creation attempt: %s\n"
// The AOT cache file, the AOT log file and the AOT output file (final names)
#define MSG_AOT_TRAINING_RUN \
    "%s: AOT training run, cache will be created at %s (log: %s, out: %s)\n"
// The record status as a signed number
#define MSG_AOT_WARMUP_FAILED "%s: AOT warmup failed with exit code %d\n"
// The same status, when the cache was made all the same (the tool's own
// status: a linter's findings, a System.exit(-1))
#define MSG_AOT_TRAINING_STATUS "%s: AOT training run ended with status %d; the cache was made\n"
#define MSG_AOT_IMAGE_CHANGED "%s: image changed during AOT training; cache not created\n"
#define MSG_AOT_NO_CONFIGURATION "%s: AOT training did not create configuration: %s\n"
#define MSG_AOT_ASSEMBLY_FAILED "%s: AOT assembly failed; configuration retained at %s\n"
#define MSG_AOT_NO_CACHE_ASSEMBLED "%s: AOT assembly did not create cache: %s\n"
#define MSG_AOT_CANNOT_REMOVE_CONFIGURATION "%s: cannot remove AOT configuration: %s\n"
#define MSG_AOT_CREATION_FAILED "%s: AOT cache creation failed; remove %s to retry\n"
// A training whose VM refused to start with the command line's own -J
// options: not a failure of the cache
#define MSG_TRAINING_REFUSED_USER_OPTIONS \
    "%s: the VM refused this launch's -J options; no cache was made, the next launch trains again\n"
// The training identifier and the attempt marker: a parent in another PID
// namespace with the same identifier trains in the same directory
#define MSG_TRAINING_IDENTIFIER_IN_USE \
    "%s: training identifier %lu is in use by another training beside %s; cache not created\n"

// OpenJ9 shared class cache (the second argument is the shared class cache
// directory, except for the exit code and the attempt marker; the refusal
// without a user cache directory is under Cache policy)
#define MSG_SHARED_CLASSES_NO_DIRECTORY "%s: cannot create shared class cache directory: %s\n"
#define MSG_SHARED_CLASSES_WARMUP "%s: shared class cache warmup: %s\n"
#define MSG_SHARED_CLASSES_WARMUP_FAILED \
    "%s: shared class cache warmup failed with exit code %d\n"
#define MSG_SHARED_CLASSES_NO_CACHE "%s: shared class cache warmup created no cache in %s\n"
#define MSG_SHARED_CLASSES_RETRY \
    "%s: shared class cache creation failed; remove %s to retry\n"
// The publish label of a failed warmup's output (in MSG_CANNOT_PUBLISH)
#define LABEL_SHARED_CLASSES_WARMUP_OUTPUT "shared class cache warmup output"

// Dynamic class-data archive (server VMs from 13 to 24). The attempt marker
// is the AOT cache's, shared.
// Mode create on a server VM before 13; the number is its feature version
#define MSG_NO_CACHE_FOR_VERSION \
    "%s: runtime image of Java %d supports neither an AOT cache nor a class-data archive\n"
#define MSG_ARCHIVE_NO_USER_CACHE \
    "%s: cannot create class-data archive without a user cache directory\n"
#define MSG_ARCHIVE_CANNOT_CREATE_DIRECTORY "%s: cannot create class-data archive directory: %s\n"
#define MSG_ARCHIVE_CANNOT_MARK_ATTEMPT \
    "%s: cannot mark class-data archive creation attempt: %s\n"
// The runtime's base archive that a dynamic archive is made on (missing in a
// jlink image made without --generate-cds-archive)
#define MSG_ARCHIVE_NO_BASE_ARCHIVE \
    "%s: cannot create class-data archive: the runtime has no base archive %s\n"
// The archive, the log file and the output file (final names)
#define MSG_ARCHIVE_TRAINING_RUN \
    "%s: class-data archive training run, archive will be created at %s (log: %s, out: %s)\n"
// The training child's status as a signed number
#define MSG_ARCHIVE_TRAINING_FAILED "%s: class-data archive training failed with exit code %d\n"
// The same status, when the archive was made all the same (the tool's own
// status: a linter's findings, a grep's no match)
#define MSG_ARCHIVE_TRAINING_STATUS \
    "%s: class-data archive training: the tool ended with status %d; the archive was made all the same\n"
#define MSG_ARCHIVE_IMAGE_CHANGED \
    "%s: image changed during class-data archive training; archive not created\n"
// The temporary archive
#define MSG_ARCHIVE_NOT_CREATED "%s: class-data archive training did not create archive: %s\n"
#define MSG_ARCHIVE_CREATION_FAILED \
    "%s: class-data archive creation failed; remove %s to retry\n"
// A runtime that cannot archive an installation at its place; the reason
// names the version, the character and the place
#define MSG_ARCHIVE_PATH_UNSUPPORTED "%s: %s; no class-data archive is made\n"
// Publish labels (in MSG_CANNOT_PUBLISH)
#define LABEL_ARCHIVE "class-data archive"
#define LABEL_ARCHIVE_RECORD "class-data archive record"
#define LABEL_ARCHIVE_LOG "class-data archive log"
#define LABEL_ARCHIVE_OUTPUT "class-data archive output"

// Class-list archive (a main-class tool's run records its classes). The
// dump's failures use the class-data archive's messages above.
// The temporary class list
#define MSG_CLASS_LIST_EMPTY "%s: the tool's run recorded no classes in %s; archive not created\n"
// The dump's time limit in seconds
#define MSG_CLASS_LIST_DUMP_TIMED_OUT \
    "%s: the class-data archive assembly ran longer than %d s and was ended\n"
#define LABEL_CLASS_LIST_LOG "class-data archive assembly log"
#define LABEL_CLASS_LIST_OUTPUT "class-data archive assembly output"
// The record of what the VM checks of a cache's inputs (in MSG_CANNOT_PUBLISH)
#define LABEL_CACHE_INPUTS "cache inputs record"
// The record of how many of the tool's classes an archive holds
#define LABEL_CLASS_COUNT "class-data archive class count"

#endif
