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
        format_text(shared->trust_top, PATH_TEXT_SIZE, "%s", names->user_cache_dir);
        shared->trust = PLATFORM_TRUST_USER;
    } else {
        // Inside its own image: one cache for every tool of the image, which
        // whoever installed the image may have prepared.
        format_text(shared->base, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "lib" PLATFORM_DIR_SEP "ja",
                    paths->runtime_home);
        format_text(shared->trust_top, PATH_TEXT_SIZE, "%s", paths->runtime_home);
        shared->trust = PLATFORM_TRUST_IMAGE;
    }
    format_text(shared->directory, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "sharedclasses",
                shared->base);
    format_text(shared->attempt_marker, PATH_TEXT_SIZE,
                "%s" PLATFORM_DIR_SEP "sharedclasses.attempted", shared->base);
    format_text(shared->warmup_output, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s.out", shared->base,
                paths->tool_name);
}

// A warmup child: the writable cache option, the training property and its
// output appended to the temporary output file in the base.
static int prepare_openj9_child(const char* tool_name, const TrainingState* training,
                                const SharedClassNames* shared, LaunchPlan* plan) {
    unsigned long identifier = 0;
    if (!check_training_child(tool_name, training, TrainingBranch_OpenJ9, &identifier) ||
        !check_training_directory(tool_name, shared->trust_top, shared->base, shared->trust)) {
        return 0;
    }
    format_text(plan->shared_classes_option, OPTION_TEXT_SIZE,
                "-J-Xshareclasses:name=ja,cacheDir=%s,nonfatal", shared->directory);
    plan->training_property = 1;
    form_temporary_output(plan->output_redirect, shared->base, identifier);
    return 1;
}

static void use_cache_read_only(const SharedClassNames* shared, LaunchPlan* plan) {
    format_text(plan->shared_classes_option, OPTION_TEXT_SIZE,
                "-J-Xshareclasses:name=ja,cacheDir=%s,readonly,nonfatal", shared->directory);
}

// Runs the warmup child and judges it by whether the directory holds a file
// afterwards. Returns 1 to go on with the launch, or 0 with the exit status.
static int warm_up(const char* tool_name, const SharedClassNames* shared, int aot_mode,
                   TrainingClaim* claim, LaunchPlan* plan, int* exit_status) {
    char identifier[TRAINING_ID_TEXT_SIZE];
    unsigned long own_id = own_training_identifier(identifier, sizeof identifier);
    char temporary_output[PATH_TEXT_SIZE];
    form_temporary_output(temporary_output, shared->base, own_id);
    // A leftover of an earlier process with this id must not be published.
    if (claim->abandoned) {
        char abandoned_output[PATH_TEXT_SIZE];
        form_temporary_output(abandoned_output, shared->base, claim->abandoned_identifier);
        platform_delete_file(abandoned_output);
        // and the marker's private name, when it was killed while making it
        form_marker_temporary(abandoned_output, shared->attempt_marker,
                              claim->abandoned_identifier);
        platform_delete_file(abandoned_output);
    }
    // Made by this process, private, and never reached through a link.
    create_training_file(temporary_output);

    print_message(MSG_SHARED_CLASSES_WARMUP, tool_name, shared->directory);
    // In mode auto nobody asked for a training: the child must not consume
    // the user's standard input.
    platform_catch_interrupts(1);
    int started = 0;
    unsigned long status = run_training_child(tool_name, identifier, TRAINING_PHASE_OPENJ9,
                                              aot_mode == AotMode_Auto, &started);
    const char* const temporaries[] = {temporary_output};
    end_training_if_interrupted(claim, shared->attempt_marker, temporaries, 1);
    platform_catch_interrupts(0);
    int cache_present = directory_has_file(shared->directory, NULL);

    if (!started) {
        platform_delete_file(temporary_output);  // the cause is reported
    } else if (status != 0) {
        // Signed: the status Windows gives a crashed child (0xC0000005)
        // reads as a negative number.
        print_message(MSG_SHARED_CLASSES_WARMUP_FAILED, tool_name, (int)(uint32_t)status);
        bound_training_file(temporary_output);
        publish(temporary_output, shared->warmup_output, LABEL_SHARED_CLASSES_WARMUP_OUTPUT,
                tool_name);
    } else {
        platform_delete_file(temporary_output);
    }

    if (cache_present) {
        if (status != 0 && aot_mode == AotMode_Create) {
            release_training(claim, shared->attempt_marker, TrainingEnd_Refused);
            *exit_status = (int)(uint32_t)status;
            return 0;
        }
        // In mode auto even a failed warmup's cache is used.
        release_training(claim, shared->attempt_marker, TrainingEnd_Succeeded);
        use_cache_read_only(shared, plan);
        return 1;
    }
    release_training(claim, shared->attempt_marker, TrainingEnd_Failed);
    print_message(MSG_SHARED_CLASSES_NO_CACHE, tool_name, shared->directory);
    if (aot_mode == AotMode_Create) {
        *exit_status = status != 0 ? (int)(uint32_t)status : 1;
        return 0;
    }
    // The marker stays, so later launches do not repeat a warmup that fails.
    print_message(MSG_SHARED_CLASSES_RETRY, tool_name, shared->attempt_marker);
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
    if (aot_mode == AotMode_Create) {
        // Always warms up, over an existing cache or marker alike.
        if (!make_cache_directories(shared.trust_top, shared.directory, shared.trust)) {
            print_message(MSG_SHARED_CLASSES_NO_DIRECTORY, paths->tool_name, shared.directory);
            return 0;
        }
        // Mode create makes no marker of its own; an interrupted warmup
        // removes only its temporary output.
        TrainingClaim none;
        clear_claim(&none, 0);
        return warm_up(paths->tool_name, &shared, aot_mode, &none, plan, exit_status);
    }
    // Mode auto: use a finished cache; else elect one launcher to warm up
    // while the others run without a cache. A tree that is not the user's
    // is neither used nor touched.
    if (check_cache_tree(shared.trust_top, shared.directory, shared.trust) ==
        PLATFORM_TREE_REFUSED) {
        return 1;
    }
    if (directory_has_file(shared.directory, NULL)) {
        platform_delete_file(shared.attempt_marker);
        if (paths->separate_runtime) {
            note_cache_used(names->image_cache_dir);
        }
        use_cache_read_only(&shared, plan);
        return 1;
    }
    // A marker stops the warmup unless its launcher was killed during it.
    int marker_present = platform_path_exists(shared.attempt_marker);
    if (!marker_present &&
        !make_cache_directories(shared.trust_top, shared.directory, shared.trust)) {
        return 1;
    }
    char identifier[TRAINING_ID_TEXT_SIZE];
    TrainingClaim claim;
    // Caught before the marker can exist; acted on once the claim holds.
    platform_catch_interrupts(1);
    if (claim_training(shared.attempt_marker, aot_mode,
                       own_training_identifier(identifier, sizeof identifier),
                       &claim) != TrainingClaim_Train) {
        release_training(&claim, shared.attempt_marker, TrainingEnd_Refused);
        end_training_if_interrupted(&claim, shared.attempt_marker, NULL, 0);
        platform_catch_interrupts(0);
        return 1;
    }
    // Another launcher may have finished its warmup since the first look.
    if (directory_has_file(shared.directory, NULL)) {
        release_training(&claim, shared.attempt_marker, TrainingEnd_Succeeded);
        end_training_if_interrupted(&claim, shared.attempt_marker, NULL, 0);
        platform_catch_interrupts(0);
        use_cache_read_only(&shared, plan);
        return 1;
    }
    int go_on = warm_up(paths->tool_name, &shared, aot_mode, &claim, plan, exit_status);
    if (go_on && paths->separate_runtime && plan->shared_classes_option[0] != '\0') {
        remove_unused_caches(names->cache_root, names->image_cache_dir);
    }
    return go_on;
}
