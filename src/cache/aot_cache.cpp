// Server-VM AOT cache: the parent side of its lifecycle in modes auto and
// create. Uses a published cache, or, once the attempt marker has elected
// this process, trains one with a record child and a create child, checks
// and publishes what they left, and launches the tool with it.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

static const char LABEL_CACHE[] = "AOT cache";
static const char LABEL_LOG[] = "AOT log";
static const char LABEL_OUTPUT[] = "AOT output";
static const char LABEL_CACHE_RECORD[] = "AOT cache record";

// What one training left to judge: the two children's statuses and whether
// the image changed under the record child.
struct TrainingOutcome {
    unsigned long record_status;
    unsigned long create_status;
    int image_changed;
};

int is_file(const char* path) {
    // A missing entry reads as all bits set, so it fails like a directory.
    return (platform_file_attributes(path) & PLATFORM_ATTRIBUTE_DIRECTORY) == 0;
}

int image_changed_since(const LauncherPaths* paths, uint32_t identity) {
    uint32_t again = 0;
    return !image_identity(&again, paths->tool_name, paths->args_file_present,
                           paths->app_modules_present, paths) ||
           again != identity;
}

// "<dir>/log" and "<dir>/out", the published log and output of a training.
static void form_training_log_names(char* log_file, char* output_file,
                                    const char* image_cache_dir) {
    format_text(log_file, PATH_TEXT_SIZE, "%s/log", image_cache_dir);
    format_text(output_file, PATH_TEXT_SIZE, "%s/out", image_cache_dir);
}

// Deletes every temporary name of this training identifier: what an earlier
// training parent with the same process id left, or what an interrupted
// training made.
void remove_training_leftovers(const TrainingNames* temporary) {
    platform_delete_file(temporary->cache);
    platform_delete_file(temporary->cache_record);
    platform_delete_file(temporary->configuration);
    platform_delete_file(temporary->vm_log);
    platform_delete_file(temporary->output);
    platform_delete_file(temporary->unified_log);
    // A VM leaves its class-data archive read-only, which Windows does not delete.
    platform_make_writable(temporary->archive);
    platform_delete_file(temporary->archive);
    platform_delete_file(temporary->archive_record);
    platform_delete_file(temporary->error_report);
    platform_delete_file(temporary->replay_data);
    platform_delete_file(temporary->marker);
    platform_delete_file(temporary->class_list);
    platform_delete_file(temporary->class_list_retry);
    platform_make_writable(temporary->static_archive);
    platform_delete_file(temporary->static_archive);
    platform_delete_file(temporary->static_record);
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
                            unsigned long identifier, TrainingNames* temporary, char* log_file,
                            char* output_file) {
    form_training_names(temporary, names->image_cache_dir, identifier);
    form_training_log_names(log_file, output_file, names->image_cache_dir);
    remove_training_leftovers(temporary);
    // A training whose parent was killed: its temporaries go.
    if (claim->abandoned) {
        TrainingNames abandoned;
        form_training_names(&abandoned, names->image_cache_dir, claim->abandoned_identifier);
        remove_training_leftovers(&abandoned);
    }
    // The child's output goes to a file this process made: private, and no
    // link planted at its name is ever followed.
    create_training_file(temporary->output);
}

void end_server_training_if_interrupted(TrainingClaim* claim, const CacheNames* names,
                                        const TrainingNames* temporary) {
    if (platform_interruption() != 0) {
        remove_training_leftovers(temporary);
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
}

void publish_training_logs(const char* tool_name, const TrainingNames* temporary,
                           const char* log_file, const char* output_file, const char* log_label,
                           const char* output_label) {
    // The log of a training is the VM log with the unified log, a crash
    // report and compiler replay data behind it, published whole or not at
    // all: after an append that failed part way (a full disk) nothing of
    // them is kept.
    int whole = append_and_remove(temporary->unified_log, temporary->vm_log) &&
                append_and_remove(temporary->error_report, temporary->vm_log) &&
                append_and_remove(temporary->replay_data, temporary->vm_log);
    platform_delete_file(temporary->error_report);
    platform_delete_file(temporary->replay_data);
    if (whole) {
        publish(temporary->vm_log, log_file, log_label, tool_name);
    } else {
        platform_delete_file(temporary->unified_log);
        platform_delete_file(temporary->vm_log);
    }
    publish(temporary->output, output_file, output_label, tool_name);
}

// "<dir>/aot.size", the size the AOT cache was published with.
static void form_cache_record_name(char* record, const CacheNames* names) {
    format_text(record, PATH_TEXT_SIZE, "%s/aot.size", names->image_cache_dir);
}

// The published AOT cache, when it may be passed to the VM: the user's own
// regular file, beside a record of the same size. A cache without a record
// (published by an older launcher) is trained again once, as one whose
// size cannot be vouched for.
static int aot_cache_usable(const CacheNames* names) {
    char record[PATH_TEXT_SIZE];
    form_cache_record_name(record, names);
    uint64_t size = 0;
    uint64_t recorded = 0;
    int is_directory = 0;
    return is_trusted_cache_file(names->user_cache_dir, names->aot_cache_file,
                                 PLATFORM_TRUST_USER) &&
           is_trusted_cache_file(names->user_cache_dir, record, PLATFORM_TRUST_USER) &&
           platform_file_info(names->aot_cache_file, &is_directory, &size) && !is_directory &&
           size > 0 && read_size_record(record, &recorded) && recorded == size;
}

// Before a training in the user's own image cache directory: an AOT cache
// that cannot be passed (a link, a FIFO, a directory, another user's file,
// one that others may write to, or one of another size than it was
// published with) goes with its record, so that the training's cache can
// take its name.
static void remove_unusable_cache(const CacheNames* names) {
    if (aot_cache_usable(names)) {
        return;
    }
    char record[PATH_TEXT_SIZE];
    form_cache_record_name(record, names);
    remove_cache_entry(names->aot_cache_file);
    remove_cache_entry(record);
}

static void use_cache(const CacheNames* names, LaunchPlan* plan) {
    // A file that is not the user's own is no cache of the user's.
    if (!is_trusted_cache_file(names->user_cache_dir, names->aot_cache_file, PLATFORM_TRUST_USER)) {
        return;
    }
    format_text(plan->cache_option, OPTION_TEXT_SIZE, "-J-XX:AOTCache=%s",
                names->aot_cache_file);
    // A cache the VM cannot use with this launch's options must not put the
    // VM's AOT warnings into the tool's standard output.
    plan->aot_log_off = 1;
}

// The create child and its judgement, after a record child that left a
// configuration in an unchanged image.
static void assemble_cache(const char* tool_name, const char* identifier_text, int null_input,
                           const TrainingNames* temporary, TrainingOutcome* outcome) {
    int started = 0;
    outcome->create_status =
        run_training_child(tool_name, identifier_text, TRAINING_PHASE_CREATE, null_input, &started);
    if (platform_interruption() != 0) {
        return;  // an interrupted assembly is no failed one
    }
    if (outcome->create_status == 0 && !is_file(temporary->cache)) {
        print_message(MSG_AOT_NO_CACHE_ASSEMBLED, tool_name, temporary->cache);
        outcome->create_status = 1;
    }
    if (outcome->create_status != 0) {
        // Kept so that a failed assembly can be looked into or repeated.
        print_message(MSG_AOT_ASSEMBLY_FAILED, tool_name, temporary->configuration);
        return;
    }
    if (platform_delete_file(temporary->configuration) != 0) {
        print_message(MSG_AOT_CANNOT_REMOVE_CONFIGURATION, tool_name, temporary->configuration);
    }
}

// Both children, their judgement and the publishing. 1 when a cache stands
// at its final name afterwards; 0 with the statuses of a failed training.
static int train(const LauncherPaths* paths, const CacheNames* names, int aot_mode,
                 uint32_t identity, TrainingClaim* claim, TrainingOutcome* outcome) {
    const char* tool_name = paths->tool_name;
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier = own_training_identifier(identifier_text, sizeof identifier_text);
    TrainingNames temporary;
    char log_file[PATH_TEXT_SIZE];
    char output_file[PATH_TEXT_SIZE];
    prepare_training_files(names, claim, identifier, &temporary, log_file, output_file);

    print_message(MSG_AOT_TRAINING_RUN, tool_name, names->aot_cache_file, log_file,
                  output_file);
    // In mode auto nobody asked for a training: it must not eat the input
    // meant for the tool's visible run.
    int null_input = aot_mode == AotMode_Auto;
    int started = 0;
    outcome->record_status = run_training_child(tool_name, identifier_text, TRAINING_PHASE_RECORD,
                                                null_input, &started);
    end_server_training_if_interrupted(claim, names, &temporary);
    outcome->create_status = 0;
    outcome->image_changed = image_changed_since(paths, identity);

    // ----- Judging the record child. Its status is the tool's own (a linter
    // exits 4 on findings, a grep-like tool 1 for no match): a configuration
    // that the VM recorded all the same goes on to assembly. A VM that the
    // system ended (a signal, the out-of-memory killer, a crash) wrote it
    // only in part, if at all: it is never assembled. A VM that refused to
    // start may leave an empty file: no configuration either.
    int ended_abnormally = started && platform_status_is_abnormal_end(outcome->record_status);
    int configuration_is_directory = 0;
    uint64_t configuration_size = 0;
    int configuration_recorded =
        started && !ended_abnormally &&
        platform_file_info(temporary.configuration, &configuration_is_directory,
                           &configuration_size) &&
        !configuration_is_directory && configuration_size > 0;
    if (!configuration_recorded) {
        platform_delete_file(temporary.configuration);
    }
    if (outcome->record_status != 0 && started) {
        print_message(MSG_AOT_WARMUP_FAILED, tool_name, (int)(uint32_t)outcome->record_status);
    }
    if (!started || ended_abnormally) {
        // reported above
        platform_delete_file(temporary.configuration);
    } else if (outcome->image_changed) {
        if (outcome->record_status == 0) {
            print_message(MSG_AOT_IMAGE_CHANGED, tool_name);
        }
        platform_delete_file(temporary.configuration);
    } else if (!configuration_recorded) {
        if (outcome->record_status == 0) {
            print_message(MSG_AOT_NO_CONFIGURATION, tool_name, temporary.configuration);
            outcome->record_status = 1;
        }
    } else {
        assemble_cache(tool_name, identifier_text, null_input, &temporary, outcome);
        end_server_training_if_interrupted(claim, names, &temporary);
    }

    int succeeded = !outcome->image_changed && configuration_recorded &&
                    outcome->create_status == 0 && is_file(temporary.cache);
    uint64_t size = 0;
    int is_directory = 0;
    if (succeeded && (!platform_file_info(temporary.cache, &is_directory, &size) || size == 0 ||
                      !write_size_record(temporary.cache_record, size))) {
        char record[PATH_TEXT_SIZE];
        form_cache_record_name(record, names);
        print_message(MSG_CANNOT_PUBLISH, tool_name, LABEL_CACHE_RECORD, record);
        succeeded = 0;
    }
    if (succeeded) {
        publish(temporary.cache, names->aot_cache_file, LABEL_CACHE, tool_name);
        // The record follows only a cache that now stands: after a failed
        // move an older cache keeps its own record.
        uint64_t published = 0;
        if (platform_file_info(names->aot_cache_file, &is_directory, &published) &&
            published == size) {
            char record[PATH_TEXT_SIZE];
            form_cache_record_name(record, names);
            publish(temporary.cache_record, record, LABEL_CACHE_RECORD, tool_name);
        }
    }
    platform_delete_file(temporary.cache);
    platform_delete_file(temporary.cache_record);
    publish_training_logs(tool_name, &temporary, log_file, output_file, LABEL_LOG, LABEL_OUTPUT);
    // A cache move that failed and left nothing at the final name fails the
    // training; publish has said why.
    return succeeded && aot_cache_usable(names);
}

// ----- Election. The attempt marker elects the one launcher that trains in
// mode auto; mode create trains whether or not it made the marker, as long as
// one stands. A marker whose training was killed is taken over.
// The attempt marker's election (claim_training): 1 when this launcher
// trains, holding the claim. Mode auto trains only when it made the marker or
// took over an abandoned one; mode create also when one stands. Otherwise the
// claim is released, and mode create has printed why and set the exit status.
static int may_train(const char* tool_name, const CacheNames* names, int aot_mode,
                     TrainingClaim* claim, int* exit_status) {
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
        print_message(MSG_AOT_CANNOT_MARK_ATTEMPT, tool_name, names->attempt_marker);
    }
    release_training(claim, names->attempt_marker, TrainingEnd_Refused);
    *exit_status = 1;
    return 0;
}

// Names cut at the path limit collide: the cache and configuration
// temporaries become one file, the cache file its own directory or marker.
// Such a cache is treated as one whose directory cannot be made. The longest
// name of the image cache directory is a temporary one with the largest
// identifier; when it fits, so do the marker and the cache file, and the
// answer does not depend on this process's id.
// 1 when the longest training name of the image cache directory fits a path
// text; names cut at the limit would collide.
static int names_fit(const CacheNames* names) {
    TrainingNames longest;
    return form_training_names(&longest, names->image_cache_dir, 4294967295UL);
}

// A claim that ended without a training: interruptions are no longer
// caught, and one that came meanwhile ends the launcher as it would have.
static int interruption_ends_claim(TrainingClaim* claim, const CacheNames* names, int decision,
                                   int* exit_status) {
    if (decision == ServerTraining_NoCache) {
        *exit_status = 0;
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    platform_catch_interrupts(0);
    return decision;
}

int begin_server_training(const char* tool_name, const CacheNames* names, int aot_mode,
                          int (*cache_usable)(const CacheNames*), TrainingClaim* claim,
                          int* exit_status) {
    *exit_status = 0;
    clear_claim(claim, 0);
    // A tree that is not the user's own is neither used nor touched.
    if (!names_fit(names) || !make_cache_directories(names->user_cache_dir,
                                                     names->image_cache_dir, PLATFORM_TRUST_USER)) {
        if (aot_mode == AotMode_Auto) {
            return ServerTraining_NoCache;
        }
        *exit_status = 1;
        return ServerTraining_NoDirectory;
    }
    if (aot_mode == AotMode_Auto && cache_usable(names)) {
        note_cache_used(names->image_cache_dir);
        return ServerTraining_Use;
    }
    // Caught before the marker can exist: an interruption while it is made
    // or taken over is acted on once the claim holds, never in between.
    platform_catch_interrupts(1);
    if (!may_train(tool_name, names, aot_mode, claim, exit_status)) {
        return interruption_ends_claim(claim, names,
                                       aot_mode == AotMode_Auto ? ServerTraining_NoCache
                                                                : ServerTraining_Exit,
                                       exit_status);
    }
    // Another launcher may have published its cache and removed its marker
    // between the first look and this marker.
    if (aot_mode == AotMode_Auto && cache_usable(names)) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
        return interruption_ends_claim(claim, names, ServerTraining_Use, exit_status);
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    return ServerTraining_Train;
}

void end_server_training(TrainingClaim* claim, const CacheNames* names, int trained) {
    // An interruption after the last child: a published cache stays, and
    // the launcher still ends as the interruption asked.
    if (trained && platform_interruption() != 0) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
    }
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    platform_catch_interrupts(0);
    if (trained) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
        remove_unused_caches(names->cache_root, names->image_cache_dir);
    } else {
        // The marker stays, with the time of the failure: no launcher in
        // mode auto trains this image again for a day, or until the user
        // removes it.
        release_training(claim, names->attempt_marker, TrainingEnd_Failed);
    }
}

int run_server_vm_cache(const LauncherPaths* paths, const CacheNames* names, int aot_mode,
                        uint32_t identity, LaunchPlan* plan, int* exit_status) {
    const char* tool_name = paths->tool_name;
    TrainingClaim claim;
    switch (begin_server_training(tool_name, names, aot_mode, aot_cache_usable, &claim,
                                  exit_status)) {
    case ServerTraining_NoDirectory:
        print_message(MSG_AOT_CANNOT_CREATE_DIRECTORY, tool_name, names->image_cache_dir);
        return 0;
    case ServerTraining_Use:
        use_cache(names, plan);
        return 1;
    case ServerTraining_NoCache:
        return 1;
    case ServerTraining_Exit:
        return 0;
    default:
        break;
    }

    TrainingOutcome outcome;
    remove_unusable_cache(names);
    int trained = train(paths, names, aot_mode, identity, &claim, &outcome);
    end_server_training(&claim, names, trained);
    if (trained) {
        use_cache(names, plan);
        // The tool already ran once, in the record child, and its status
        // was not 0: mode create ends with that status, cache published.
        if (aot_mode == AotMode_Create && outcome.record_status != 0) {
            *exit_status = (int)(uint32_t)outcome.record_status;
            return 0;
        }
        return 1;
    }
    print_message(MSG_AOT_CREATION_FAILED, tool_name, names->attempt_marker);
    if (aot_mode == AotMode_Auto) {
        return 1;
    }
    if (outcome.create_status != 0) {
        *exit_status = (int)(uint32_t)outcome.create_status;
    } else if (outcome.record_status > 1) {
        *exit_status = (int)(uint32_t)outcome.record_status;
    } else {
        *exit_status = 1;
    }
    return 0;
}
