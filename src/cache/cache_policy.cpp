// Cache policy: which VM the runtime has, and which start-up cache a launch
// works with: the server-VM AOT cache (parent or training child), the OpenJ9
// shared class cache, or none. Refuses mode create where no cache can be
// made.
#include "cache.h"
#include "cache_messages.h"
#include "launcher.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>

static const char OPENJ9_VM_PATTERN[] = "j9vm";
static const char JAVA_VERSION_KEY[] = "JAVA_VERSION=";

enum {
    // A version value is short; only its first numbers are read.
    VERSION_VALUE_SIZE = 64,
    // The AOT cache options came with 25, the dynamic archive with 13.
    FIRST_AOT_CACHE_VERSION = 25,
    FIRST_DYNAMIC_ARCHIVE_VERSION = 13,
    // Larger numbers are no version anybody has: kept there, they still
    // mean "new", without overflow.
    LARGEST_FEATURE_VERSION = 100000,
};

// The leading number of a text, or -1 when it does not begin with a digit.
static long leading_number(const char* text, const char** end) {
    if (*text < '0' || *text > '9') {
        return -1;
    }
    long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        if (value < LARGEST_FEATURE_VERSION) {
            value = value * 10 + (*text - '0');
        }
    }
    *end = text;
    if (value > LARGEST_FEATURE_VERSION) {
        value = LARGEST_FEATURE_VERSION;
    }
    return value;
}

// The feature version of one JAVA_VERSION value, quotes optional.
static int feature_version_of_value(const char* value) {
    if (*value == '"') {
        value++;
    }
    const char* end = value;
    long first = leading_number(value, &end);
    if (first == 1 && *end == '.') {
        // The old scheme: "1.8.0_412" is Java 8.
        const char* after = end + 1;
        long second = leading_number(after, &end);
        return second > 0 ? (int)second : 0;
    }
    return first > 0 ? (int)first : 0;
}

int feature_version_of_release(const char* text, size_t length) {
    // Byte by byte, so that neither a long line nor a zero byte in one can
    // make the rest of a line look like the start of the next.
    const size_t key_length = sizeof JAVA_VERSION_KEY - 1;
    size_t matched = 0;  // bytes of the key at the start of this line
    int other_line = 0;  // this line is not the key's
    int in_value = 0;
    char value[VERSION_VALUE_SIZE];
    size_t value_length = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (in_value) {
            if (c == '\n' || value_length == sizeof value - 1) {
                break;
            }
            value[value_length++] = c;
        } else if (c == '\n') {
            matched = 0;
            other_line = 0;
        } else if (!other_line && c == JAVA_VERSION_KEY[matched]) {
            in_value = ++matched == key_length;
        } else {
            other_line = 1;
        }
    }
    if (!in_value) {
        return 0;
    }
    value[value_length] = '\0';
    return feature_version_of_value(value);
}

int read_feature_version(const char* release_file) {
    static char text[INSTALLED_FILE_LIMIT];
    size_t length = 0;
    if (platform_read_file(release_file, 1, text, sizeof text, &length) !=
        PLATFORM_READ_WHOLE) {
        return 0;
    }
    return feature_version_of_release(text, length);
}

int runtime_feature_version(const LauncherPaths* paths) {
    return paths->feature_version_known ? paths->feature_version
                                        : read_feature_version(paths->release_file);
}

int server_cache_for_version(int feature_version) {
    if (feature_version == 0 || feature_version >= FIRST_AOT_CACHE_VERSION) {
        return ServerCache_Aot;
    }
    if (feature_version >= FIRST_DYNAMIC_ARCHIVE_VERSION) {
        return ServerCache_Archive;
    }
    return ServerCache_None;
}

int detect_runtime_kind(const LauncherPaths* paths) {
    char path[PATH_TEXT_SIZE];
    for (int i = 0; i < 3; i++) {
        int length = format_text(path, sizeof path, "%s%c%s", paths->runtime_home,
                                 platform_separator, platform_openj9_dirs[i]);
        if (length >= 1 && length <= PATH_TEXT_SIZE - 1 &&
            directory_has_file(path, OPENJ9_VM_PATTERN)) {
            return RuntimeKind_OpenJ9;
        }
    }
    int length = format_text(path, sizeof path, "%s%s", paths->runtime_home, platform_server_vm);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        return RuntimeKind_None;
    }
    return is_not_directory(path) ? RuntimeKind_ServerVm : RuntimeKind_None;
}

// The rows are tried from the top; the first that matches decides.
int select_cache_branch(const char* tool_name, int aot_mode, int runtime_kind, int server_cache,
                        int main_class, int user_cache_present, int training_child,
                        int separate_runtime, int* branch) {
    *branch = CacheBranch_None;
    int archive = server_cache == ServerCache_Archive;
    int child_branch = archive ? CacheBranch_ArchiveChild : CacheBranch_ServerVmChild;
    int parent_branch = archive ? CacheBranch_ArchiveParent : CacheBranch_ServerVmParent;
    // A main-class tool cannot know that it runs for a training: on a server
    // VM its own run records the class list of its archive.
    if (main_class) {
        child_branch = CacheBranch_ClassListChild;
        parent_branch = CacheBranch_ClassListParent;
    }
    switch (runtime_kind) {
    case RuntimeKind_ServerVm:
        if (!user_cache_present) {
            if (aot_mode == AotMode_Create) {
                print_message(archive ? MSG_ARCHIVE_NO_USER_CACHE : MSG_AOT_NO_USER_CACHE,
                              tool_name);
                return 0;
            }
            return 1;
        }
        if (training_child) {
            *branch = child_branch;
        } else if (aot_mode != AotMode_Off) {
            *branch = parent_branch;
        }
        return 1;
    case RuntimeKind_OpenJ9:
        if (separate_runtime && !user_cache_present) {
            if (aot_mode == AotMode_Create) {
                print_message(MSG_SHARED_CLASSES_NO_USER_CACHE, tool_name);
                return 0;
            }
            return 1;
        }
        if (aot_mode != AotMode_Off || training_child) {
            *branch = CacheBranch_OpenJ9;
        }
        return 1;
    default:
        if (aot_mode == AotMode_Create) {
            print_message(MSG_NO_AOT_SUPPORT, tool_name);
            return 0;
        }
        return 1;
    }
}

// Which cache a server VM gets by its version. Returns 0 after the refusal
// of mode create on a VM that gets none; the kind to decide with is None then.
static int choose_server_cache(LauncherContext* context, int* kind, int* server_cache) {
    const char* tool_name = context->paths.tool_name;
    *server_cache = ServerCache_Aot;
    // Mode off outside a training child uses no cache of any version: the
    // release file is left unread.
    if (*kind != RuntimeKind_ServerVm ||
        (context->aot_mode == AotMode_Off && context->training.identifier_text == NULL)) {
        return 1;
    }
    int feature_version = runtime_feature_version(&context->paths);
    *server_cache = server_cache_for_version(feature_version);
    if (*server_cache == ServerCache_None) {
        if (context->aot_mode == AotMode_Create) {
            print_message(MSG_NO_CACHE_FOR_VERSION, tool_name, feature_version);
            return 0;
        }
        *kind = RuntimeKind_None;
    }
    return 1;
}

int run_cache_step(LauncherContext* context, int* exit_status) {
    const LauncherPaths* paths = &context->paths;
    *exit_status = 1;
    context->runtime_kind = detect_runtime_kind(paths);
    int kind = context->runtime_kind;
    int server_cache = ServerCache_Aot;
    read_training_state(&context->training);
    if (!choose_server_cache(context, &kind, &server_cache)) {
        return 0;
    }
    // With few descriptors the held cache tree, the marker and the helper's
    // pipes would take what the tool's VM needs: mode auto runs the tool as
    // java would, without a cache, and holds nothing.
    if (context->aot_mode == AotMode_Auto && context->training.identifier_text == NULL &&
        platform_descriptor_limit() < CACHE_DESCRIPTOR_FLOOR) {
        return 1;
    }
    // A launch whose own VM options give the VM another object layout than
    // every cache of the installation is made for would have its cache
    // refused (and a training would make one that every other launch
    // refuses): it runs without a cache and trains none, as fast as java with
    // those options. Mode create says so.
    if (kind == RuntimeKind_ServerVm && context->training.identifier_text == NULL &&
        context->aot_mode != AotMode_Off && context->layout_changing_option != NULL) {
        if (context->aot_mode == AotMode_Create) {
            print_message(MSG_OPTION_CHANGES_CACHE_CHECKS, paths->tool_name,
                          context->layout_changing_option);
            return 0;
        }
        return 1;
    }
    // The cache an installation ships in its image comes before anything of
    // the user cache directory, which the launch then does not touch.
    if (kind == RuntimeKind_ServerVm && context->aot_mode == AotMode_Auto &&
        context->training.identifier_text == NULL &&
        use_shipped_cache(paths, context->image_identity, server_cache, &context->plan)) {
        return 1;
    }
    name_cache_directory(&context->cache, context->image_identity);
    int branch = CacheBranch_None;
    int main_class = names_main_class(&context->options, context->plan.option_count);
    if (!select_cache_branch(paths->tool_name, context->aot_mode, kind, server_cache, main_class,
                             context->cache.user_cache_present,
                             context->training.identifier_text != NULL,
                             paths->separate_runtime, &branch)) {
        return 0;
    }
    if ((branch == CacheBranch_ArchiveChild || branch == CacheBranch_ServerVmChild) &&
        context->training.phase == TrainingPhase_Assembly) {
        // The helper that trains a Tool tool once its launch has ended; it
        // never hands off itself.
        *exit_status = run_training_helper(context, server_vm_cache_kind(server_cache, 0));
        return 0;
    }
    switch (branch) {
    case CacheBranch_ArchiveChild:
        return prepare_archive_child(paths->tool_name, &context->training, &context->cache,
                                     &context->plan);
    case CacheBranch_ServerVmChild:
        return prepare_server_vm_child(paths->tool_name, &context->training, &context->cache,
                                       &context->plan);
    case CacheBranch_ClassListChild:
        return run_class_list_child(context, &context->plan, exit_status);
    case CacheBranch_ArchiveParent:
    case CacheBranch_ServerVmParent:
    case CacheBranch_ClassListParent:
        if (context->restarted_launch) {
            return resume_restarted_launch(context,
                                           server_vm_cache_kind(server_cache, main_class),
                                           &context->plan);
        }
        return run_cache_lifecycle(context, server_vm_cache_kind(server_cache, main_class),
                                   &context->plan, exit_status);
    case CacheBranch_OpenJ9:
        return run_openj9_cache(paths, &context->cache, context->aot_mode, &context->training,
                                &context->plan, exit_status);
    default:
        return 1;
    }
}
