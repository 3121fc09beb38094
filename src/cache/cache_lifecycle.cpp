// The lifecycle of every HotSpot start-up cache kind (cache_kinds.cpp), in
// one driver:
//
//   begin_training      the tree, a published cache to use, the election
//   remove_unusable     what stands at the cache's names and may not be passed
//   prepare_training_files
//   producer            the kind's own: two training children (AOT cache),
//                       one (dynamic archive), or the tool's recorded run and
//                       an assembly (class list): Produced_*
//   judge_and_publish   the image unchanged, the records, the publish, the logs
//   end_training        the marker as the training ended
//   mode create's status, by one rule
//
// Mode auto trains in the background: the elected launch hands its claim to
// a detached helper (training_helper.cpp) and runs the tool at once, without
// a cache; the helper runs the producer, judges and publishes once the
// launch has ended, and the next launch passes the cache.
//
// A producer leaves a temporary cache file (Produced_Ready), nothing that
// counts as a failure (Produced_Empty: a run that recorded nothing or that
// something outside ended), or a failure it has reported (Produced_Failed).
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

// ----- Shared steps ------------------------------------------------------------

int is_not_directory(const char* path) {
    // A missing entry reads as all bits set, so it fails like a directory.
    return (platform_file_attributes(path) & PLATFORM_ATTRIBUTE_DIRECTORY) == 0;
}

int image_changed_since(const LauncherPaths* paths, uint32_t identity) {
    uint32_t again = 0;
    return !image_identity(&again, paths->tool_name, paths->args_file_present,
                           paths->app_modules_present, paths) ||
           again != identity;
}

void remove_training_leftovers(const TrainingNames* temporary) {
    const char* const names[] = {
        temporary->cache,        temporary->cache_record,     temporary->configuration,
        temporary->vm_log,       temporary->output,           temporary->unified_log,
        temporary->archive,      temporary->archive_record,   temporary->error_report,
        temporary->replay_data,  temporary->marker,           temporary->class_list,
        temporary->dump_list, temporary->static_archive, temporary->static_record,
        temporary->inputs,       temporary->classes,
    };
    for (const char* name : names) {
        // A VM leaves its class-data archive read-only, which Windows does
        // not delete.
        platform_make_writable(name);
        platform_delete_file(name);
    }
}

void remove_training_temporaries(const char* image_cache_dir, unsigned long identifier) {
    TrainingNames temporary;
    if (form_training_names(&temporary, image_cache_dir, identifier)) {
        remove_training_leftovers(&temporary);
    }
}

void remove_cache_entry(const char* path) {
    // A directory goes with what is in it; anything else (a link to a
    // directory too) is removed itself.
    if (!platform_remove_tree(path)) {
        platform_make_writable(path);
        platform_delete_file(path);
    }
}

void prepare_training_files(const CacheNames* names, const TrainingClaim* claim,
                            unsigned long identifier, TrainingNames* temporary) {
    form_training_names(temporary, names->image_cache_dir, identifier);
    remove_training_leftovers(temporary);
    // A training whose parent was killed: its temporaries go.
    if (claim->abandoned) {
        remove_training_temporaries(names->image_cache_dir, claim->abandoned_identifier);
    }
    // The child's output goes to a file this process made: private, and no
    // link planted at its name is ever followed.
    create_training_file(temporary->output);
}

void end_training_step_if_interrupted(TrainingClaim* claim, const CacheNames* names,
                                      const TrainingNames* temporary) {
    if (platform_interruption() != 0) {
        remove_training_leftovers(temporary);
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
}

void publish_training_logs(const char* tool_name, const TrainingNames* temporary,
                           const CacheKind* kind, const PublishedNames* published) {
    // The log of a training is the VM log with the unified log, a crash
    // report and compiler replay data behind it, published whole or not at
    // all: after an append that failed part way (a full disk) nothing of
    // them is kept.
    int whole = append_and_remove(temporary->unified_log, temporary->vm_log) &&
                append_and_remove(temporary->error_report, temporary->vm_log) &&
                append_and_remove(temporary->replay_data, temporary->vm_log);
    platform_delete_file(temporary->error_report);
    platform_delete_file(temporary->replay_data);
    // Both are bounded: a tool trained on a large input prints as much.
    if (whole) {
        bound_training_file(temporary->vm_log);
        publish(temporary->vm_log, published->log, kind->label_log, tool_name);
    } else {
        platform_delete_file(temporary->unified_log);
        platform_delete_file(temporary->vm_log);
    }
    bound_training_file(temporary->output);
    publish(temporary->output, published->output, kind->label_output, tool_name);
}

int judge_child_end(const CacheKind* kind, int started, unsigned long status) {
    if (!started) {
        return ChildEnd_NotStarted;  // reported with the system's reason
    }
    // What the system says of the end, never a range of statuses: a tool's
    // own exit is its own whatever the status (System.exit(-1) gives 255),
    // and only after a signal or a crash may what the VM wrote be partial.
    switch (platform_child_end(started == ChildRun_Signalled, status)) {
    case PlatformEnd_External:
        return kind->external_end_fails ? ChildEnd_Crashed : ChildEnd_External;
    case PlatformEnd_Crash:
        return ChildEnd_Crashed;
    default:
        return ChildEnd_ByItself;
    }
}

int judge_training_end(const LauncherContext* context, const CacheKind* kind, int started,
                       unsigned long status) {
    int end = judge_child_end(kind, started, status);
    // Mode auto trains in the background, after the launch: a training
    // ended from outside there (a kill, a logout, the out-of-memory killer)
    // costs the user nothing, and the next launch trains again. Mode
    // create's training, asked for and waited for, keeps its kind's rule.
    if (end == ChildEnd_Crashed && context->aot_mode == AotMode_Auto &&
        platform_child_end(started == ChildRun_Signalled, status) == PlatformEnd_External) {
        return ChildEnd_External;
    }
    return end;
}

int vm_refused_user_options(const LauncherContext* context, const TrainingNames* temporary,
                             unsigned long status) {
    // A VM that started writes its unified log (the cache tag logs from the
    // start); one that refused its command line leaves it empty.
    uint64_t size = 0;
    if (status == 0 || context->user_vm_option_count == 0 ||
        nonempty_file_size(temporary->unified_log, &size)) {
        return 0;
    }
    print_message(MSG_TRAINING_REFUSED_USER_OPTIONS, context->paths.tool_name);
    return 1;
}

void clear_producer_result(ProducerResult* result) {
    result->tool_status = 0;
    result->assembly_status = 0;
    result->run_was_users = 0;
    result->goes_on_recording = 0;
}

// ----- Election ------------------------------------------------------------------
// The attempt marker elects the one launcher that trains in mode auto; mode
// create trains whether or not it made the marker, as long as one stands. A
// marker whose training was killed is taken over.

// 1 when this launcher trains, holding the claim. Otherwise the claim is
// released, and mode create has printed why and set the exit status.
static int may_train(const CacheKind* kind, const char* tool_name, const CacheNames* names,
                     int aot_mode, TrainingClaim* claim, int* exit_status) {
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier = own_training_identifier(identifier_text, sizeof identifier_text);
    int claimed = claim_training(names->attempt_marker, aot_mode, identifier, claim);
    if (claimed == TrainingClaim_Train) {
        return 1;
    }
    if (claimed == TrainingClaim_Collision) {
        print_message(MSG_TRAINING_IDENTIFIER_IN_USE, tool_name, identifier,
                      names->attempt_marker);
    } else if (aot_mode == AotMode_Create && claimed != TrainingClaim_NoMarker) {
        return 1;
    } else if (aot_mode == AotMode_Create) {
        print_kind_message(kind->msg_cannot_mark, tool_name, names->attempt_marker);
    }
    release_training(claim, names->attempt_marker, TrainingEnd_Refused);
    *exit_status = 1;
    return 0;
}

// Names cut at the path limit collide: the cache and configuration
// temporaries become one file, the cache file its own directory or marker.
// Such a cache is treated as one whose directory cannot be made. The longest
// name of the image cache directory is a temporary one with the largest
// identifier; when it fits, so do the marker and the cache files, and the
// answer does not depend on this process's id.
static int names_fit(const CacheNames* names) {
    TrainingNames longest;
    return form_training_names(&longest, names->image_cache_dir, 4294967295UL);
}

// A claim that ended without a training: interruptions are no longer
// caught, and one that came meanwhile ends the launcher as it would have.
static int interruption_ends_claim(TrainingClaim* claim, const CacheNames* names, int decision,
                                   int* exit_status) {
    if (decision == Training_NoCache) {
        *exit_status = 0;
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    platform_catch_interrupts(0);
    return decision;
}

int begin_training(const CacheKind* kind, const LauncherPaths* paths, const CacheNames* names,
                   int aot_mode, CacheUsable usable, TrainingClaim* claim, int* exit_status) {
    const char* tool_name = paths->tool_name;
    *exit_status = 0;
    clear_claim(claim, 0);
    // A tree that is not the user's own is neither used nor touched.
    if (!names_fit(names) || !make_cache_directories(names->user_cache_dir,
                                                     names->image_cache_dir, PLATFORM_TRUST_USER)) {
        if (aot_mode == AotMode_Auto) {
            return Training_NoCache;
        }
        *exit_status = 1;
        return Training_NoDirectory;
    }
    if (aot_mode == AotMode_Auto && usable(kind, names, paths)) {
        note_cache_used(names->image_cache_dir);
        return Training_Use;
    }
    // A full file system keeps no marker, record or cache: every launch
    // would record and start a helper for nothing. Mode auto runs as
    // beside another launcher's training; mode create tries, as asked.
    if (aot_mode == AotMode_Auto && !cache_has_room(names->image_cache_dir)) {
        return Training_NoCache;
    }
    // Caught before the marker can exist: an interruption while it is made
    // or taken over is acted on once the claim holds, never in between.
    platform_catch_interrupts(1);
    if (!may_train(kind, tool_name, names, aot_mode, claim, exit_status)) {
        return interruption_ends_claim(claim, names,
                                       aot_mode == AotMode_Auto ? Training_NoCache
                                                                : Training_Exit,
                                       exit_status);
    }
    // Another launcher may have published its cache and removed its marker
    // between the first look and this marker.
    if (aot_mode == AotMode_Auto && usable(kind, names, paths)) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
        return interruption_ends_claim(claim, names, Training_Use, exit_status);
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    return Training_Train;
}

// Before a training in the user's own image cache directory: what stands at
// the cache's names and may not be passed (a link, a FIFO, a directory,
// another user's file, one that others may write to, one of another size
// than its record says, one whose inputs changed) goes with its records, so
// that the training's cache can take its name.
static void remove_unusable_cache(const CacheKind* kind, const CacheNames* names,
                                  const LauncherPaths* paths, const PublishedNames* published) {
    if (user_cache_usable(kind, names, paths)) {
        return;
    }
    remove_cache_entry(published->file);
    remove_cache_entry(published->record);
    remove_cache_entry(published->inputs);
    if (published->classes[0] != '\0') {
        remove_cache_entry(published->classes);
    }
}

// ----- Judging and publishing ------------------------------------------------------

int judge_and_publish(const CacheKind* kind, const LauncherPaths* paths,
                      const CacheNames* names, uint32_t identity,
                      const TrainingNames* temporary, const char* temporary_file,
                      int produced) {
    const char* tool_name = paths->tool_name;
    if (produced == Produced_Empty) {
        // Nothing was learnt: nothing of the training stays.
        remove_training_leftovers(temporary);
        return Produced_Empty;
    }
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    char temporary_record[PATH_TEXT_SIZE];
    format_text(temporary_record, sizeof temporary_record, "%s.size", temporary_file);
    int outcome = produced;
    uint64_t size = 0;
    // The inputs as the training found them were recorded before its first
    // child: a jar touched meanwhile made a cache the VM would refuse.
    int inputs_recorded = platform_path_exists(temporary->inputs);
    if (outcome == Produced_Ready &&
        (image_changed_since(paths, identity) ||
         (inputs_recorded && !cache_inputs_unchanged(temporary->inputs, paths)))) {
        print_kind_message(kind->msg_image_changed, tool_name, NULL);
        outcome = Produced_Failed;
    }
    if (outcome == Produced_Ready &&
        (!nonempty_file_size(temporary_file, &size) ||
         !write_size_record(temporary_record, size))) {
        print_message(MSG_CANNOT_PUBLISH, tool_name, kind->label_record, published.record);
        outcome = Produced_Failed;
    }
    if (outcome == Produced_Ready && !inputs_recorded &&
        !write_cache_inputs(temporary->inputs, paths)) {
        print_message(MSG_CANNOT_PUBLISH, tool_name, LABEL_CACHE_INPUTS, published.inputs);
        outcome = Produced_Failed;
    }
    if (outcome == Produced_Ready) {
        publish(temporary_file, published.file, kind->label_file, tool_name);
        // The records follow only a cache that now stands: after a failed
        // move an older cache keeps its own.
        uint64_t standing = 0;
        if (nonempty_file_size(published.file, &standing) && standing == size) {
            publish(temporary->inputs, published.inputs, LABEL_CACHE_INPUTS, tool_name);
            if (published.classes[0] != '\0') {
                publish(temporary->classes, published.classes, LABEL_CLASS_COUNT, tool_name);
            }
            publish(temporary_record, published.record, kind->label_record, tool_name);
        }
    }
    platform_make_writable(temporary_file);
    platform_delete_file(temporary_file);
    platform_delete_file(temporary_record);
    platform_delete_file(temporary->inputs);
    platform_delete_file(temporary->classes);
    publish_training_logs(tool_name, temporary, kind, &published);
    if (outcome == Produced_Ready) {
        // A move that failed and left nothing at the final name fails the
        // training; publish has said why.
        return user_cache_usable(kind, names, paths) ? Produced_Ready : Produced_Failed;
    }
    return outcome;
}

void end_training(TrainingClaim* claim, const CacheNames* names, int outcome) {
    // An interruption after the last child: a published cache stays, and
    // the launcher still ends as the interruption asked.
    if (outcome == Produced_Ready && platform_interruption() != 0) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    platform_catch_interrupts(0);
    if (outcome == Produced_Ready) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
        remove_unused_caches(names->cache_root, names->image_cache_dir);
    } else if (outcome == Produced_Empty) {
        // Nothing was learnt and nothing failed: the next launch trains.
        release_training(claim, names->attempt_marker, TrainingEnd_Interrupted);
    } else {
        // The marker stays, with the time of the failure: no launcher in
        // mode auto trains this image again for a day, or until the user
        // removes it.
        release_training(claim, names->attempt_marker, TrainingEnd_Failed);
    }
}

// Mode create ends with the tool's status when the tool already ran (its
// training run was the user's run, or the tool's status was not 0);
// after a failure with the assembly's status, else the tool's, else 1.
static int create_exit_status(const ProducerResult* result, int published) {
    int tool_status = (int)(uint32_t)result->tool_status;
    int assembly_status = (int)(uint32_t)result->assembly_status;
    if (published) {
        return tool_status;
    }
    if (result->run_was_users && tool_status != 0) {
        return tool_status;
    }
    if (assembly_status != 0) {
        return assembly_status;
    }
    return tool_status != 0 ? tool_status : 1;
}

int64_t seconds_until_refresh(const CacheNames* names, const PublishedNames* published) {
    if (!is_trusted_cache_file(names->user_cache_dir, published->classes, PLATFORM_TRUST_USER)) {
        return platform_path_exists(published->classes) ? -1 : 0;
    }
    int known = 0;
    int64_t age = platform_entry_age(published->classes, &known);
    if (!known || age < 0 || age >= CACHE_REFRESH_INTERVAL) {
        return 0;
    }
    return CACHE_REFRESH_INTERVAL - age;
}

// This launch, which uses the cache, also records what it loads, when the
// marker elects it (nobody else trains or refreshes, and no failure is in
// force); the helper then compares and, for a richer list, replaces.
static void refresh_in_launch(LauncherContext* context, LaunchPlan* plan) {
    const CacheNames* names = &context->cache;
    if (!cache_has_room(names->image_cache_dir)) {
        return;
    }
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier = own_training_identifier(identifier_text, sizeof identifier_text);
    TrainingClaim claim;
    clear_claim(&claim, identifier);
    platform_catch_interrupts(1);
    if (claim_training(names->attempt_marker, AotMode_Auto, identifier, &claim) !=
        TrainingClaim_Train) {
        release_training(&claim, names->attempt_marker, TrainingEnd_Refused);
        int exit_status = 0;
        interruption_ends_claim(&claim, names, Training_Use, &exit_status);
        return;
    }
    TrainingNames temporary;
    prepare_training_files(names, &claim, identifier, &temporary);
    if (!write_cache_inputs(temporary.inputs, &context->paths)) {
        remove_training_leftovers(&temporary);
        end_training(&claim, names, Produced_Empty);
        return;
    }
    ProducerResult result;
    clear_producer_result(&result);
    produce_class_list_archive(context, &claim, identifier_text, &temporary, plan, &result);
}

// The kind's producer; *temporary_file names what it leaves.
static int produce_cache(const CacheKind* kind, const LauncherContext* context,
                         TrainingClaim* claim, const char* identifier_text,
                         const TrainingNames* temporary, LaunchPlan* plan,
                         ProducerResult* result, const char** temporary_file) {
    switch (kind->producer) {
    case CacheProducer_RecordAndCreate:
        *temporary_file = temporary->cache;
        return produce_aot_cache(context, claim, identifier_text, temporary, result);
    case CacheProducer_OneRun:
        *temporary_file = temporary->archive;
        return produce_dynamic_archive(context, claim, identifier_text, temporary, result);
    default:
        *temporary_file = temporary->static_archive;
        return produce_class_list_archive(context, claim, identifier_text, temporary, plan,
                                          result);
    }
}

// ----- The training helper of a Tool tool ---------------------------------------------

int run_training_helper(const LauncherContext* context, int kind_id) {
    const CacheKind* kind = cache_kind(kind_id);
    const LauncherPaths* paths = &context->paths;
    const CacheNames* names = &context->cache;
    TrainingHelper helper;
    if (!begin_training_helper(context, &helper) || !wait_for_launch_end(&helper, names)) {
        return 1;
    }
    // The training is the helper's now, and an interruption of it (a
    // SIGTERM at logout) ends its children, removes its temporaries and
    // its marker: the next launch trains again.
    platform_catch_interrupts(1);
    end_training_step_if_interrupted(&helper.claim, names, &helper.temporary);
    // A launch ended by a signal or a crash (a Ctrl-C, a kill) was stopped by
    // its user: nothing is trained on its behalf, and nothing failed. Only a
    // launch that ended through its own exit told the helper its status.
    int launch_ended_by_itself = helper.status_known;
    // An image that changed while the tool ran (an update) names another
    // cache: the next launch trains for it.
    int outcome = Produced_Empty;
    if (launch_ended_by_itself && !image_changed_since(paths, context->image_identity)) {
        PublishedNames published;
        form_published_names(&published, kind, names->image_cache_dir);
        remove_unusable_cache(kind, names, paths, &published);
        write_cache_inputs(helper.temporary.inputs, paths);
        ProducerResult result;
        clear_producer_result(&result);
        const char* temporary_file = NULL;
        int produced = produce_cache(kind, context, &helper.claim, helper.identifier_text,
                                     &helper.temporary, NULL, &result, &temporary_file);
        outcome = judge_and_publish(kind, paths, names, context->image_identity,
                                    &helper.temporary, temporary_file, produced);
        if (outcome == Produced_Failed) {
            // Into the published output, where the user looks for why.
            print_kind_message(kind->msg_creation_failed, paths->tool_name,
                               names->attempt_marker);
        }
    } else {
        remove_training_leftovers(&helper.temporary);
    }
    end_training_helper(&helper, names, outcome);
    return outcome == Produced_Failed ? 1 : 0;
}

// ----- The driver ------------------------------------------------------------------

int run_cache_lifecycle(LauncherContext* context, int kind_id, LaunchPlan* plan,
                        int* exit_status) {
    const CacheKind* kind = cache_kind(kind_id);
    const LauncherPaths* paths = &context->paths;
    const CacheNames* names = &context->cache;
    const char* tool_name = paths->tool_name;
    int aot_mode = context->aot_mode;
    // A runtime that cannot archive an installation at this place is known
    // beforehand: nothing is trained, and nothing counts as failed.
    char reason[PATH_TEXT_SIZE];
    if (!cache_paths_supported(kind, paths, reason, sizeof reason)) {
        if (aot_mode == AotMode_Auto) {
            return 1;
        }
        print_message(MSG_ARCHIVE_PATH_UNSUPPORTED, tool_name, reason);
        *exit_status = 1;
        return 0;
    }
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    TrainingClaim claim;
    switch (begin_training(kind, paths, names, aot_mode, user_cache_usable, &claim,
                           exit_status)) {
    case Training_NoDirectory:
        print_kind_message(kind->msg_cannot_create_directory, tool_name,
                           names->image_cache_dir);
        return 0;
    case Training_Use:
        use_cache_file(kind, published.file, plan);
        if (kind->classes_name != NULL && aot_mode == AotMode_Auto &&
            seconds_until_refresh(names, &published) == 0) {
            refresh_in_launch(context, plan);
        }
        return 1;
    case Training_NoCache:
        return 1;
    case Training_Exit:
        return 0;
    default:
        break;
    }
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier = own_training_identifier(identifier_text, sizeof identifier_text);
    TrainingNames temporary;
    if (aot_mode == AotMode_Auto && kind->producer != CacheProducer_ClassList) {
        // Nobody waits for a training the user did not ask for: the helper
        // trains once this launch has ended, and the tool runs now.
        prepare_training_files(names, &claim, identifier, &temporary);
        hand_training_to_helper(context, &claim, identifier_text, &temporary);
        return 1;
    }
    remove_unusable_cache(kind, names, paths, &published);
    prepare_training_files(names, &claim, identifier, &temporary);
    if (!write_cache_inputs(temporary.inputs, paths) && aot_mode == AotMode_Auto) {
        // Its records cannot be made (a full disk, a name in the way): no
        // training, and no failure that would stop the next launch's.
        remove_training_leftovers(&temporary);
        end_training(&claim, names, Produced_Empty);
        return 1;
    }

    ProducerResult result;
    clear_producer_result(&result);
    const char* temporary_file = NULL;
    int produced = produce_cache(kind, context, &claim, identifier_text, &temporary, plan,
                                 &result, &temporary_file);
    if (result.goes_on_recording) {
        // The tool's own run records; the helper judges and publishes.
        return 1;
    }
    int outcome = judge_and_publish(kind, paths, names, context->image_identity, &temporary,
                                    temporary_file, produced);
    end_training(&claim, names, outcome);
    if (outcome == Produced_Ready) {
        use_cache_file(kind, published.file, plan);
    } else if (outcome == Produced_Failed) {
        print_kind_message(kind->msg_creation_failed, tool_name, names->attempt_marker);
    }
    if (aot_mode == AotMode_Auto) {
        return 1;
    }
    int published_now = outcome == Produced_Ready;
    if (published_now && !result.run_was_users && result.tool_status == 0) {
        return 1;  // the tool runs for the user now, with its new cache
    }
    *exit_status = create_exit_status(&result, published_now);
    return 0;
}

int resume_restarted_launch(LauncherContext* context, int kind_id, LaunchPlan* plan) {
    const CacheKind* kind = cache_kind(kind_id);
    const CacheNames* names = &context->cache;
    if (context->aot_mode == AotMode_Off || !names->user_cache_present ||
        check_cache_tree(names->user_cache_dir, names->image_cache_dir, PLATFORM_TRUST_USER) !=
            PLATFORM_TREE_TRUSTED) {
        return 1;
    }
    if (context->restarted_recording && kind->producer == CacheProducer_ClassList) {
        // The first run's helper waits for this list: its name is this
        // process's, whose id the new start kept.
        char identifier_text[TRAINING_ID_TEXT_SIZE];
        unsigned long identifier =
            own_training_identifier(identifier_text, sizeof identifier_text);
        TrainingNames temporary;
        char path[PATH_TEXT_SIZE];
        if (form_training_names(&temporary, names->image_cache_dir, identifier)) {
            format_text(plan->class_list_option, OPTION_TEXT_SIZE,
                        "-J-XX:DumpLoadedClassList=%s", vm_path(path, temporary.class_list));
        }
        return 1;
    }
    if (user_cache_usable(kind, names, &context->paths)) {
        PublishedNames published;
        form_published_names(&published, kind, names->image_cache_dir);
        use_cache_file(kind, published.file, plan);
    }
    return 1;
}
