// The training helper: a detached copy of the launcher's own executable (the
// assembly phase) that finishes a training after the launch that elected it
// has ended, so that no launch in mode auto waits for one. A main-class
// tool's helper assembles the class list its launch recorded
// (class_list_archive.cpp); a Tool tool's helper runs the tool's whole
// training (cache_lifecycle.cpp).
//
// The launch starts the helper just before its hand-off and goes on at once,
// still holding the marker as the elected trainer. The helper has left the
// user's terminal and pipes, takes the marker's hand-over lock while the
// launch lives and reports so; the launch's exit path waits for that report
// and answers it with the launch's end, so the training never reads as
// abandoned while either lives. The helper then takes the identifier's lock
// and trains as the launch would have. A helper that never reported leaves
// the marker abandoned at the launch's end, and the next launch takes it
// over and removes what the recording left.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"

static const char JAVA_HOME_VARIABLE[] = "JAVA_HOME";

// Starts the helper with the identifier and the assembly phase set only
// around its creation, and the runtime this launch found as its JAVA_HOME:
// the helper finds the same runtime at once, without a search or a probe of
// its own. 1 when it was started.
static int start_training_helper(const char* identifier_text, const LauncherPaths* paths) {
    char own_path[PATH_TEXT_SIZE];
    unsigned long length = platform_own_executable_path(own_path, PATH_TEXT_SIZE);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    // The tool's own environment comes back unchanged afterwards.
    const char* user_java_home = platform_get_environment(JAVA_HOME_VARIABLE);
    char saved_java_home[PATH_TEXT_SIZE];
    int had_java_home = user_java_home != NULL &&
                        format_text(saved_java_home, sizeof saved_java_home, "%s",
                                    user_java_home) < PATH_TEXT_SIZE;
    int ready = 0;
    if ((user_java_home == NULL || had_java_home) &&
        (!paths->separate_runtime ||
         platform_set_environment(JAVA_HOME_VARIABLE, paths->runtime_home)) &&
        platform_set_environment(TRAINING_ID_VARIABLE, identifier_text) &&
        platform_set_environment(TRAINING_PHASE_VARIABLE, TRAINING_PHASE_ASSEMBLY)) {
        ready = platform_start_assembly_helper(own_path, ASSEMBLY_HANDLES_VARIABLE, NULL);
    }
    platform_set_environment(TRAINING_ID_VARIABLE, NULL);
    platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);
    if (paths->separate_runtime) {
        platform_set_environment(JAVA_HOME_VARIABLE, had_java_home ? saved_java_home : NULL);
    }
    return ready;
}

int hand_training_to_helper(const LauncherContext* context, TrainingClaim* claim,
                            const char* identifier_text, const TrainingNames* temporary) {
    const CacheNames* names = &context->cache;
    int handed = start_training_helper(identifier_text, &context->paths);
    if (handed) {
        // The helper takes the training over while this process holds the
        // marker, across a new start of the program too.
        platform_keep_lock_file_at_restart(claim->marker);
    } else {
        // No training ran: the marker goes (mode auto trains only on a marker
        // it made or took over, locked or not), and the launch runs as
        // without one.
        remove_training_leftovers(temporary);
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
    }
    // Otherwise the claim stays open for the life of this process: its locks
    // go with it, and the helper's hand-over lock holds the training from
    // then on (taken before the exit path lets the process end).
    //
    // The tool's own run has the signal dispositions the caller gave it, as
    // under java. An interruption during the election ends the launch now;
    // the helper then finds a run that did not end by itself and leaves
    // nothing behind.
    int interruption = platform_interruption();
    platform_catch_interrupts(0);
    if (interruption != 0) {
        platform_end_as_interrupted(interruption);
    }
    return handed;
}

int begin_training_helper(const LauncherContext* context, TrainingHelper* helper) {
    const CacheNames* names = &context->cache;
    helper->launch_status = 0;
    helper->status_known = 0;
    if (!parse_training_identifier(context->training.identifier_text, &helper->identifier)) {
        return 0;
    }
    format_text(helper->identifier_text, sizeof helper->identifier_text, "%lu",
                helper->identifier);
    const char* inherited = platform_get_environment(ASSEMBLY_HANDLES_VARIABLE);
    format_text(helper->handles, sizeof helper->handles, "%s", inherited != NULL ? inherited : "");
    // The helper's children get only the variables of their own phase.
    platform_set_environment(ASSEMBLY_HANDLES_VARIABLE, NULL);
    platform_set_environment(TRAINING_ID_VARIABLE, NULL);
    platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);
    // What was checked is what is used: the helper works only in a tree of
    // the user's own, held for its life, as every training child does.
    if (!check_training_directory(context->paths.tool_name, names->user_cache_dir,
                                  names->image_cache_dir, PLATFORM_TRUST_USER)) {
        return 0;
    }
    if (!take_hand_over(names->attempt_marker, helper->identifier, &helper->claim)) {
        // A launch ended (killed, as a rule) before this process could take
        // the training over left its marker abandoned: it and what the run
        // recorded go now, as the next launch would remove them, so that
        // nothing stands for a training that nobody does.
        remove_abandoned_training(names->image_cache_dir, names->attempt_marker);
        return 0;
    }
    if (!platform_assembly_ready(helper->handles)) {
        // The launcher goes on without the helper: the training is not this
        // process's.
        release_training(&helper->claim, names->attempt_marker, TrainingEnd_Refused);
        return 0;
    }
    form_training_names(&helper->temporary, names->image_cache_dir, helper->identifier);
    // Its messages (a child that cannot start, a failure) go into the
    // training's output, which is published beside the cache.
    platform_redirect_output(helper->temporary.output);
    return 1;
}

int wait_for_launch_end(TrainingHelper* helper, const CacheNames* names) {
    if (!platform_wait_for_launch_end(helper->handles, &helper->launch_status,
                                      &helper->status_known) ||
        !complete_hand_over(&helper->claim)) {
        // A live launcher has the identifier now: the training is not this
        // process's (a cache published meanwhile stands).
        release_training(&helper->claim, names->attempt_marker, TrainingEnd_Refused);
        return 0;
    }
    return 1;
}

void end_training_helper(TrainingHelper* helper, const CacheNames* names, int outcome) {
    // Its output is published or gone: no handle of the helper's may keep
    // the temporary standing (Windows) once the marker says it is over.
    platform_output_to_null();
    end_training(&helper->claim, names, outcome);
}
