// Class-list archive: the start-up cache of a main-class tool on a server VM
// from 13 on. Such a tool was made for java -cp and cannot know that it runs
// for a training, so it runs exactly once: the elected launcher launches it
// as any launch, with the VM writing the names of the classes it loads into a
// class list. The list is assembled into a static class-data archive after
// that run, published as "jsa" with a record of its size, and passed to the
// VM of later launches while it still has that size.
//
// Mode auto: just before the hand-off the launcher starts a helper (its own
// executable again, in the assembly phase) that has left the user's terminal
// and pipes. The helper takes the marker's hand-over lock and says so before
// the launch goes on, so the training never reads as abandoned while it
// lives; once the launch's process has ended, it assembles and publishes.
// Mode create: the tool runs as a child of the launcher, which assembles and
// publishes before it exits with the tool's status.
//
// Everything before the training is the other server-VM caches': the trust
// of the tree, the election by the attempt marker, the names.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>

enum {
    // AOT class linking in a static dump came with 24.
    FIRST_CLASS_LINKING_VERSION = 24,
    // A class list's lines are class names and short attributes; a longer
    // one is read in pieces and kept or dropped whole.
    CLASS_LIST_LINE_SIZE = 4096,
};

// What an assembly came to.
enum {
    Assembly_Published,  // archive and record stand at their names
    Assembly_Empty,      // the run recorded nothing: no archive, no failure
    Assembly_Failed,     // reported; the marker says so
};

static const char LAMBDA_PROXY_PREFIX[] = "@lambda-proxy";
static const char JAVA_HOME_VARIABLE[] = "JAVA_HOME";

void form_class_list_archive_names(ArchiveNames* archive, const CacheNames* names) {
    format_text(archive->archive, PATH_TEXT_SIZE, "%s/jsa", names->image_cache_dir);
    format_text(archive->record, PATH_TEXT_SIZE, "%s/jsa.size", names->image_cache_dir);
}

// "<dir>/jsa.log" and "<dir>/jsa.out": the assembly's published log and output.
static void form_class_list_log_names(char* log_file, char* output_file,
                                      const char* image_cache_dir) {
    format_text(log_file, PATH_TEXT_SIZE, "%s/jsa.log", image_cache_dir);
    format_text(output_file, PATH_TEXT_SIZE, "%s/jsa.out", image_cache_dir);
}

static int class_list_archive_usable(const CacheNames* names) {
    ArchiveNames archive;
    form_class_list_archive_names(&archive, names);
    return archive_usable(names, &archive);
}

// Starts the helper with the identifier and the assembly phase set only
// around its creation, and the runtime this launch found as its JAVA_HOME:
// the helper finds the same runtime at once, without a search or a probe of
// its own, while this launch waits for it. 1 when it holds the hand-over lock.
static int start_assembly_helper(const char* identifier_text, const LauncherPaths* paths) {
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
        ready = platform_start_assembly_helper(own_path, ASSEMBLY_HANDLES_VARIABLE);
    }
    platform_set_environment(TRAINING_ID_VARIABLE, NULL);
    platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);
    if (paths->separate_runtime) {
        platform_set_environment(JAVA_HOME_VARIABLE, had_java_home ? saved_java_home : NULL);
    }
    return ready;
}

// Copies the class list without its lambda-proxy lines over itself. 1 when
// a line was dropped and the shorter list stands.
static int drop_lambda_proxy_lines(const TrainingNames* temporary) {
    int not_regular = 0;
    FILE* list = platform_open_regular_file(temporary->class_list, &not_regular);
    if (list == NULL) {
        return 0;
    }
    FILE* kept = NULL;
    if (create_training_file(temporary->class_list_retry)) {
        kept = platform_open_file(temporary->class_list_retry, "wb");
    }
    if (kept == NULL) {
        fclose(list);
        return 0;
    }
    char line[CLASS_LIST_LINE_SIZE];
    int line_start = 1;
    int dropping = 0;
    int dropped = 0;
    int written = 1;
    while (fgets(line, sizeof line, list) != NULL) {
        if (line_start) {
            dropping = strncmp(line, LAMBDA_PROXY_PREFIX, sizeof LAMBDA_PROXY_PREFIX - 1) == 0;
            dropped |= dropping;
        }
        if (!dropping && fputs(line, kept) < 0) {
            written = 0;
        }
        line_start = strchr(line, '\n') != NULL;
    }
    fclose(list);
    if (fclose(kept) != 0) {
        written = 0;
    }
    if (!dropped || !written ||
        !platform_replace_file(temporary->class_list_retry, temporary->class_list)) {
        platform_delete_file(temporary->class_list_retry);
        return 0;
    }
    return 1;
}

// The dump child once, its archive made writable (the VM leaves it
// read-only, which Windows neither deletes nor replaces).
static unsigned long run_dump(const char* identifier_text, const TrainingNames* temporary) {
    platform_make_writable(temporary->static_archive);
    platform_delete_file(temporary->static_archive);
    unsigned long status = spawn_training_run(identifier_text, TRAINING_PHASE_DUMP, 1);
    platform_make_writable(temporary->static_archive);
    return status;
}

// The assembly of a recorded class list, its judgement and the publishing:
// an Assembly value. *dump_status is the dump child's (0 when none ran).
static int assemble_class_list(const LauncherPaths* paths, const CacheNames* names,
                               uint32_t identity, const char* identifier_text,
                               const TrainingNames* temporary, TrainingClaim* claim,
                               unsigned long* dump_status) {
    const char* tool_name = paths->tool_name;
    *dump_status = 0;
    char log_file[PATH_TEXT_SIZE];
    char output_file[PATH_TEXT_SIZE];
    form_class_list_log_names(log_file, output_file, names->image_cache_dir);
    if (image_changed_since(paths, identity)) {
        print_message(MSG_ARCHIVE_IMAGE_CHANGED, tool_name);
        remove_training_leftovers(temporary);
        return Assembly_Failed;
    }
    // A list is a list of names, usable also after a run that failed or was
    // interrupted; a run that recorded none leaves nothing behind.
    uint64_t list_size = 0;
    if (!archive_size(temporary->class_list, &list_size)) {
        print_message(MSG_CLASS_LIST_EMPTY, tool_name, temporary->class_list);
        remove_training_leftovers(temporary);
        return Assembly_Empty;
    }
    *dump_status = run_dump(identifier_text, temporary);
    end_server_training_if_interrupted(claim, names, temporary);
    // A dump ended by a signal: some VMs (Debian's JDK 17 among them) crash
    // on a list's lambda proxies, and assemble the rest without them. The
    // crash report stays in the image cache directory.
    if (*dump_status >= 128 && drop_lambda_proxy_lines(temporary)) {
        *dump_status = run_dump(identifier_text, temporary);
        end_server_training_if_interrupted(claim, names, temporary);
    }
    int changed = image_changed_since(paths, identity);
    uint64_t size = 0;
    int made = archive_size(temporary->static_archive, &size);
    ArchiveNames archive;
    form_class_list_archive_names(&archive, names);
    int succeeded = 0;
    if (*dump_status != 0) {
        print_message(MSG_ARCHIVE_TRAINING_FAILED, tool_name, (int)(uint32_t)*dump_status);
    } else if (changed) {
        print_message(MSG_ARCHIVE_IMAGE_CHANGED, tool_name);
    } else if (!made) {
        print_message(MSG_ARCHIVE_NOT_CREATED, tool_name, temporary->static_archive);
    } else if (!write_size_record(temporary->static_record, size)) {
        print_message(MSG_CANNOT_PUBLISH, tool_name, LABEL_ARCHIVE_RECORD, archive.record);
    } else {
        succeeded = 1;
    }
    if (succeeded) {
        publish_archive(temporary->static_archive, temporary->static_record, &archive, size,
                        tool_name);
    }
    platform_delete_file(temporary->static_archive);
    platform_delete_file(temporary->static_record);
    platform_delete_file(temporary->class_list);
    platform_delete_file(temporary->class_list_retry);
    publish_training_logs(tool_name, temporary, log_file, output_file, LABEL_CLASS_LIST_LOG,
                          LABEL_CLASS_LIST_OUTPUT);
    return succeeded && archive_usable(names, &archive) ? Assembly_Published : Assembly_Failed;
}

// Ends the claim as the assembly ended.
static void end_assembly(TrainingClaim* claim, const CacheNames* names, int outcome) {
    if (outcome == Assembly_Published) {
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
        remove_unused_caches(names->cache_root, names->image_cache_dir);
    } else if (outcome == Assembly_Empty) {
        // Nothing was learnt and nothing failed: the next launch trains.
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
    } else {
        release_training(claim, names->attempt_marker, TrainingEnd_Failed);
    }
}

// Mode auto: the helper takes the claim over, and this launch records.
static int record_in_launch(const LauncherPaths* paths, const CacheNames* names,
                            TrainingClaim* claim, const char* identifier_text,
                            const TrainingNames* temporary, LaunchPlan* plan) {
    if (!start_assembly_helper(identifier_text, paths)) {
        // No training ran: the marker goes (mode auto trains only on a marker
        // it made or took over, locked or not), and the launch runs as
        // without one.
        remove_training_leftovers(temporary);
        release_training(claim, names->attempt_marker, TrainingEnd_Succeeded);
    } else {
        format_text(plan->class_list_option, OPTION_TEXT_SIZE, "-J-XX:DumpLoadedClassList=%s",
                    temporary->class_list);
        // The claim stays open for the life of this process: its locks go
        // with it, and the helper's hand-over lock holds the training from
        // then on.
    }
    // The tool's own run has the signal dispositions the caller gave it, as
    // under java. An interruption during the election ends the launch now;
    // the helper then finds an empty list and leaves nothing behind.
    int interruption = platform_interruption();
    platform_catch_interrupts(0);
    if (interruption != 0) {
        platform_end_as_interrupted(interruption);
    }
    return 1;
}

// Mode create: the tool runs once as a child, then the list is assembled.
static int record_in_child(const LauncherContext* context, TrainingClaim* claim,
                           const char* identifier_text, const TrainingNames* temporary,
                           int* exit_status) {
    const LauncherPaths* paths = &context->paths;
    const CacheNames* names = &context->cache;
    const char* tool_name = paths->tool_name;
    ArchiveNames archive;
    form_class_list_archive_names(&archive, names);
    char log_file[PATH_TEXT_SIZE];
    char output_file[PATH_TEXT_SIZE];
    form_class_list_log_names(log_file, output_file, names->image_cache_dir);
    print_message(MSG_ARCHIVE_TRAINING_RUN, tool_name, archive.archive, log_file, output_file);
    platform_catch_interrupts(1);
    unsigned long status = spawn_training_run(identifier_text, TRAINING_PHASE_CLASS_LIST, 0);
    end_server_training_if_interrupted(claim, names, temporary);
    unsigned long dump_status = 0;
    int outcome = assemble_class_list(paths, names, context->image_identity, identifier_text,
                                      temporary, claim, &dump_status);
    end_training_if_interrupted(claim, names->attempt_marker, NULL, 0);
    platform_catch_interrupts(0);
    end_assembly(claim, names, outcome);
    // The tool has run: the launch ends with its status either way.
    *exit_status = (int)(uint32_t)status;
    if (outcome != Assembly_Published) {
        print_message(MSG_ARCHIVE_CREATION_FAILED, tool_name, names->attempt_marker);
        if (status == 0) {
            *exit_status = dump_status != 0 ? (int)(uint32_t)dump_status : 1;
        }
    }
    return 0;
}

int run_class_list_archive(const LauncherContext* context, LaunchPlan* plan, int* exit_status) {
    const char* tool_name = context->paths.tool_name;
    const CacheNames* names = &context->cache;
    int aot_mode = context->aot_mode;
    ArchiveNames archive;
    form_class_list_archive_names(&archive, names);
    TrainingClaim claim;
    switch (begin_server_training(tool_name, names, aot_mode, class_list_archive_usable, &claim,
                                  exit_status)) {
    case ServerTraining_NoDirectory:
        print_message(MSG_ARCHIVE_CANNOT_CREATE_DIRECTORY, tool_name, names->image_cache_dir);
        return 0;
    case ServerTraining_Use:
        use_archive(&archive, plan);
        return 1;
    case ServerTraining_NoCache:
        return 1;
    case ServerTraining_Exit:
        return 0;
    default:
        break;
    }
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier = own_training_identifier(identifier_text, sizeof identifier_text);
    TrainingNames temporary;
    char unused_log[PATH_TEXT_SIZE];
    char unused_output[PATH_TEXT_SIZE];
    prepare_training_files(names, &claim, identifier, &temporary, unused_log, unused_output);
    // The VM writes the list into a file this process made: private, and no
    // link planted at its name is followed.
    create_training_file(temporary.class_list);
    if (aot_mode == AotMode_Auto) {
        return record_in_launch(&context->paths, names, &claim, identifier_text, &temporary,
                                plan);
    }
    return record_in_child(context, &claim, identifier_text, &temporary, exit_status);
}

// The helper: takes the claim over, waits for the launch's end, assembles.
// Its exit status is for nobody (its standard handles are the null device).
static int run_assembly_helper(const LauncherContext* context) {
    const CacheNames* names = &context->cache;
    unsigned long identifier = 0;
    if (!parse_training_identifier(context->training.identifier_text, &identifier)) {
        return 1;
    }
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    format_text(identifier_text, sizeof identifier_text, "%lu", identifier);
    char handles[64];
    const char* inherited = platform_get_environment(ASSEMBLY_HANDLES_VARIABLE);
    format_text(handles, sizeof handles, "%s", inherited != NULL ? inherited : "");
    // The dump child gets only the variables of its own phase.
    platform_set_environment(ASSEMBLY_HANDLES_VARIABLE, NULL);
    platform_set_environment(TRAINING_ID_VARIABLE, NULL);
    platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);

    TrainingClaim claim;
    if (!take_hand_over(names->attempt_marker, identifier, &claim)) {
        return 1;
    }
    unsigned long launch_status = 0;
    int launch_status_known = 0;
    if (!platform_assembly_ready(handles) ||
        !platform_wait_for_launch_end(handles, &launch_status, &launch_status_known) ||
        !complete_hand_over(&claim)) {
        // The launcher goes on without recording, or a live launcher has the
        // identifier now: the training is not this process's.
        release_training(&claim, names->attempt_marker, TrainingEnd_Refused);
        return 1;
    }
    TrainingNames temporary;
    form_training_names(&temporary, names->image_cache_dir, identifier);
    unsigned long dump_status = 0;
    int outcome = assemble_class_list(&context->paths, names, context->image_identity,
                                      identifier_text, &temporary, &claim, &dump_status);
    end_assembly(&claim, names, outcome);
    return outcome == Assembly_Failed ? 1 : 0;
}

int run_class_list_child(const LauncherContext* context, LaunchPlan* plan, int* exit_status) {
    const TrainingState* training = &context->training;
    if (training->phase == TrainingPhase_Assembly) {
        *exit_status = run_assembly_helper(context);
        return 0;
    }
    const char* tool_name = context->paths.tool_name;
    *exit_status = 1;
    unsigned long identifier = 0;
    if (!check_training_child(tool_name, training, TrainingBranch_ClassList, &identifier)) {
        return 0;
    }
    TrainingNames temporary;
    form_training_names(&temporary, context->cache.image_cache_dir, identifier);
    if (training->phase == TrainingPhase_ClassList) {
        // The tool's one run in mode create: its own streams, nothing else.
        format_text(plan->class_list_option, OPTION_TEXT_SIZE, "-J-XX:DumpLoadedClassList=%s",
                    temporary.class_list);
        return 1;
    }
    plan->class_list_dump = 1;
    int count = 0;
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-Xshare:dump");
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-XX:SharedClassListFile=%s",
                temporary.class_list);
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-XX:SharedArchiveFile=%s",
                temporary.static_archive);
    // A crash report beside the list it crashed on, whatever the directory.
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE,
                "-J-XX:ErrorFile=%s/hs_err_pid%%p.log", context->cache.image_cache_dir);
    int feature_version = read_feature_version(context->paths.release_file);
    if (feature_version == 0 || feature_version >= FIRST_CLASS_LINKING_VERSION) {
        format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-XX:+AOTClassLinking");
    }
    plan->dump_option_count = count;
    plan_training_child_logs(&temporary, CacheLogTag_Cds, plan);
    return 1;
}

// An option of the launch's vector whose value is the entry behind it.
static int takes_separate_value(const char* entry) {
    return strcmp(entry, "-cp") == 0 || strcmp(entry, "-classpath") == 0 ||
           strcmp(entry, "--class-path") == 0 || strcmp(entry, "--module-path") == 0 ||
           strcmp(entry, "-p") == 0;
}

int form_dump_vector(const LaunchPlan* plan, const char** vector, int count) {
    int kept = 0;
    while (kept < count) {
        const char* entry = vector[kept];
        if (strcmp(entry, "-m") == 0 || strcmp(entry, "--module") == 0) {
            // The main module stays: the VM records it in the archive and
            // refuses the archive's module graph to a launch with another.
            kept += kept + 1 < count ? 2 : 1;
            break;
        }
        if (entry[0] != '-') {
            break;  // the main class: it and everything behind go
        }
        if (takes_separate_value(entry) && kept + 1 < count) {
            kept++;
        }
        kept++;
    }
    for (int i = 0; i < plan->dump_option_count && kept < JAVA_VECTOR_SIZE; i++) {
        vector[kept++] = plan->dump_option[i];
    }
    return kept;
}
