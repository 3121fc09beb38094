// Cache policy: which VM the runtime has, and which start-up cache a launch
// works with: the server-VM AOT cache (parent or training child), the OpenJ9
// shared class cache, or none. Refuses mode create where no cache can be
// made.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

static const char OPENJ9_VM_PATTERN[] = "j9vm";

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
    // A missing entry reads as all bits set, so it fails like a directory.
    if ((platform_file_attributes(path) & PLATFORM_ATTRIBUTE_DIRECTORY) == 0) {
        return RuntimeKind_ServerVm;
    }
    return RuntimeKind_None;
}

// The rows are tried from the top; the first that matches decides.
int select_cache_branch(const char* tool_name, int aot_mode, int runtime_kind,
                        int user_cache_present, int training_child, int separate_runtime,
                        int* branch) {
    *branch = CacheBranch_None;
    switch (runtime_kind) {
    case RuntimeKind_ServerVm:
        if (!user_cache_present) {
            if (aot_mode == AotMode_Create) {
                print_message(MSG_AOT_NO_USER_CACHE, tool_name);
                return 0;
            }
            return 1;
        }
        if (training_child) {
            *branch = CacheBranch_ServerVmChild;
        } else if (aot_mode != AotMode_Off) {
            *branch = CacheBranch_ServerVmParent;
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

int run_cache_step(LauncherContext* context, int* exit_status) {
    const LauncherPaths* paths = &context->paths;
    *exit_status = 1;
    context->runtime_kind = detect_runtime_kind(paths);
    name_cache_directory(&context->cache, context->image_identity);
    read_training_state(&context->training);
    int branch = CacheBranch_None;
    if (!select_cache_branch(paths->tool_name, context->aot_mode, context->runtime_kind,
                             context->cache.user_cache_present,
                             context->training.identifier_text != NULL,
                             paths->separate_runtime, &branch)) {
        return 0;
    }
    switch (branch) {
    case CacheBranch_ServerVmChild:
        return prepare_server_vm_child(paths->tool_name, &context->training, &context->cache,
                                       &context->plan);
    case CacheBranch_ServerVmParent:
        return run_server_vm_cache(paths, &context->cache, context->aot_mode,
                                   context->image_identity, &context->plan, exit_status);
    case CacheBranch_OpenJ9:
        return run_openj9_cache(paths, &context->cache, context->aot_mode, &context->training,
                                &context->plan, exit_status);
    default:
        return 1;
    }
}
