// OpenJ9 shared class cache: where it lives, a warmup child's own settings,
// and the parent side of its lifecycle.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

void form_shared_class_names(SharedClassNames* shared, const LauncherPaths* paths,
                             const CacheNames* names) {
    if (paths->separate_runtime) {
        format_text(shared->base, PATH_TEXT_SIZE, "%s", names->image_cache_dir);
    } else {
        // Inside its own image: one cache for every tool of the image.
        format_text(shared->base, PATH_TEXT_SIZE, "%s/lib/ja", paths->runtime_home);
    }
    format_text(shared->directory, PATH_TEXT_SIZE, "%s/sharedclasses", shared->base);
    format_text(shared->attempt_marker, PATH_TEXT_SIZE, "%s/sharedclasses.attempted",
                shared->base);
    format_text(shared->warmup_output, PATH_TEXT_SIZE, "%s/%s.out", shared->base,
                paths->tool_name);
}

// A warmup child: the writable cache option, the training property and its
// output appended to the temporary output file in the base.
static int prepare_openj9_child(const char* tool_name, const TrainingState* training,
                                const SharedClassNames* shared, LaunchPlan* plan) {
    unsigned long identifier = 0;
    if (!check_training_child(tool_name, training, 1, &identifier)) {
        return 0;
    }
    format_text(plan->shared_classes_option, OPTION_TEXT_SIZE,
                "-J-Xshareclasses:name=ja,cacheDir=%s,nonfatal", shared->directory);
    plan->training_property = 1;
    format_text(plan->output_redirect, PATH_TEXT_SIZE, "%s/.%lu.out.tmp", shared->base,
                identifier);
    return 1;
}

int run_openj9_cache(const LauncherPaths* paths, const CacheNames* names, int aot_mode,
                     const TrainingState* training, LaunchPlan* plan, int* exit_status) {
    *exit_status = 1;
    SharedClassNames shared;
    form_shared_class_names(&shared, paths, names);
    if (training->identifier_text != NULL) {
        return prepare_openj9_child(paths->tool_name, training, &shared, plan);
    }
    // Until the parent side is built, a launch goes on without a cache.
    (void)aot_mode;
    *exit_status = 0;
    return 1;
}
