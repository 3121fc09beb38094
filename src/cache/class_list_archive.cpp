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
#include <stdlib.h>
#include <string.h>

enum {
    // AOT class linking in a static dump came with 24.
    FIRST_CLASS_LINKING_VERSION = 24,
    // A class list's lines are class names and short attributes; a longer
    // one is read in pieces and kept or dropped whole.
    CLASS_LIST_LINE_SIZE = 4096,
    // A dump takes seconds (PMD's 7, with a class path of hundreds of jars);
    // one still running after this long hangs.
    DUMP_TIME_LIMIT = 10 * 60 * 1000,
    // A recording run that lasts: looked at every second; assembled once it
    // has run 5 s and its list has not grown for 3 s.
    SNAPSHOT_STEP = 1000,
    SNAPSHOT_AFTER = 5000,
    SNAPSHOT_QUIET = 3000,
};

static const char LAMBDA_PROXY_PREFIX[] = "@lambda-proxy";

// Copies the complete lines of the recorded list (a VM still recording may
// be in the middle of one) into what the dump reads, with
// `without_lambda_proxies` leaving the lambda-proxy lines out. 1 when the
// copy stands whole; *dropped tells whether a line was left out.
static int prepare_dump_input(const TrainingNames* temporary, int without_lambda_proxies,
                              int* dropped) {
    *dropped = 0;
    int not_regular = 0;
    FILE* list = platform_open_regular_file(temporary->class_list, &not_regular);
    if (list == NULL) {
        return 0;
    }
    FILE* kept = NULL;
    if (create_training_file(temporary->dump_list)) {
        kept = platform_open_file(temporary->dump_list, "wb");
    }
    if (kept == NULL) {
        fclose(list);
        return 0;
    }
    // Only whole lines, each read in one piece: the unfinished last line of
    // a VM still recording, and a line longer than any class list line, are
    // left out.
    char line[CLASS_LIST_LINE_SIZE];
    int line_start = 1;
    int written = 1;
    while (fgets(line, sizeof line, list) != NULL) {
        int ends = strchr(line, '\n') != NULL;
        if (line_start && ends) {
            int lambda_proxy =
                strncmp(line, LAMBDA_PROXY_PREFIX, sizeof LAMBDA_PROXY_PREFIX - 1) == 0;
            if (without_lambda_proxies && lambda_proxy) {
                *dropped = 1;
            } else if (fputs(line, kept) < 0) {
                written = 0;
            }
        }
        line_start = ends;
    }
    fclose(list);
    if (fclose(kept) != 0) {
        written = 0;
    }
    if (!written) {
        platform_delete_file(temporary->dump_list);
    }
    return written;
}

// The dump's time limit in milliseconds. A build with the test hooks takes a
// shorter one (1 to 600 s) from the environment.
static unsigned long dump_time_limit(void) {
#ifdef LAUNCHER_TEST_HOOKS
    const char* text = platform_get_environment(TEST_DUMP_TIME_LIMIT_VARIABLE);
    if (text != NULL && text[0] >= '1' && text[0] <= '9') {
        char* end = NULL;
        unsigned long seconds = strtoul(text, &end, 10);
        if (*end == '\0' && seconds <= DUMP_TIME_LIMIT / 1000) {
            return seconds * 1000;
        }
    }
#endif
    return DUMP_TIME_LIMIT;
}

// The dump child once, its archive made writable (the VM leaves it
// read-only, which Windows neither deletes nor replaces). *started is set
// when it ran; one that could not start is reported with the system's reason.
static unsigned long run_dump(const char* tool_name, const char* identifier_text,
                              const TrainingNames* temporary, int* started) {
    platform_make_writable(temporary->static_archive);
    platform_delete_file(temporary->static_archive);
    int timed_out = 0;
    unsigned long limit = dump_time_limit();
    unsigned long status = run_training_child_for(tool_name, identifier_text, TRAINING_PHASE_DUMP,
                                                  1, limit, started, &timed_out);
    if (timed_out) {
        // A hung dump holds the hand-over lock, and so every later launch
        // without a cache: it is ended, and the next launch records again.
        print_message(MSG_CLASS_LIST_DUMP_TIMED_OUT, tool_name, (int)(limit / 1000));
    }
    platform_make_writable(temporary->static_archive);
    return status;
}

// The assembly of a recorded class list into the temporary archive, after a
// run that ended by itself: a Produced_* value. The names of the list's
// classes go beside it (temporary->classes), published with the archive.
// With `archived`, the list was recorded beside a published archive made
// from the classes that file names: only a list that holds enough classes
// the archive lacks replaces it, and one that does not just tells that the
// day's look was taken.
static int assemble_class_list(const LauncherContext* context, TrainingClaim* claim,
                               const char* identifier_text, const TrainingNames* temporary,
                               const char* archived, ProducerResult* result) {
    const char* tool_name = context->paths.tool_name;
    const CacheKind* kind = cache_kind(CacheKind_ClassList);
    if (image_changed_since(&context->paths, context->image_identity)) {
        print_message(MSG_ARCHIVE_IMAGE_CHANGED, tool_name);
        return Produced_Failed;
    }
    // A list is a list of names, usable also after a run that failed; a run
    // that recorded none leaves nothing behind.
    uint64_t list_size = 0;
    if (!nonempty_file_size(temporary->class_list, &list_size)) {
        print_message(MSG_CLASS_LIST_EMPTY, tool_name, temporary->class_list);
        return Produced_Empty;
    }
    if (archived != NULL) {
        uint64_t lacking = 0;
        uint64_t archived_count = 0;
        int compared = count_classes_lacking(temporary->class_list, archived, &lacking,
                                             &archived_count);
        if (!compared || !class_list_lacks_enough(lacking, archived_count)) {
            PublishedNames published;
            form_published_names(&published, kind, context->cache.image_cache_dir);
            if (copy_class_names(archived, temporary->classes)) {
                publish(temporary->classes, published.classes, LABEL_CLASS_COUNT, tool_name);
            }
            return Produced_Empty;
        }
    }
    copy_class_names(temporary->class_list, temporary->classes);
    int started = 0;
    int dropped = 0;
    if (!prepare_dump_input(temporary, 0, &dropped)) {
        print_message(MSG_CLASS_LIST_EMPTY, tool_name, temporary->class_list);
        return Produced_Empty;
    }
    result->assembly_status = run_dump(tool_name, identifier_text, temporary, &started);
    end_training_step_if_interrupted(claim, &context->cache, temporary);
    // A dump that crashed: some VMs (Debian's JDK 17 among them) crash on a
    // list's lambda proxies, and assemble the rest without them.
    if (judge_child_end(kind, started, result->assembly_status) == ChildEnd_Crashed &&
        prepare_dump_input(temporary, 1, &dropped) && dropped) {
        result->assembly_status = run_dump(tool_name, identifier_text, temporary, &started);
        end_training_step_if_interrupted(claim, &context->cache, temporary);
    }
    platform_delete_file(temporary->dump_list);
    int end = judge_child_end(kind, started, result->assembly_status);
    if (end == ChildEnd_NotStarted) {
        return Produced_Failed;  // reported with the system's reason
    }
    if (end == ChildEnd_External) {
        // Killed from outside (the out-of-memory killer picks this large VM):
        // no failure of the cache, the next launch records again.
        return Produced_Empty;
    }
    if (result->assembly_status != 0) {
        print_message(MSG_ARCHIVE_TRAINING_FAILED, tool_name,
                      (int)(uint32_t)result->assembly_status);
        return Produced_Failed;
    }
    uint64_t size = 0;
    if (!nonempty_file_size(temporary->static_archive, &size)) {
        print_message(MSG_ARCHIVE_NOT_CREATED, tool_name, temporary->static_archive);
        return Produced_Failed;
    }
    return Produced_Ready;
}

// Mode auto: the helper takes the claim over, and this launch records.
static int record_in_launch(const LauncherContext* context, TrainingClaim* claim,
                            const char* identifier_text, const TrainingNames* temporary,
                            LaunchPlan* plan) {
    if (hand_training_to_helper(context, claim, identifier_text, temporary)) {
        char path[PATH_TEXT_SIZE];
        format_text(plan->class_list_option, OPTION_TEXT_SIZE, "-J-XX:DumpLoadedClassList=%s",
                    vm_path(path, temporary->class_list));
    }
    return Produced_Empty;
}

int produce_class_list_archive(const LauncherContext* context, TrainingClaim* claim,
                               const char* identifier_text, const TrainingNames* temporary,
                               LaunchPlan* plan, ProducerResult* result) {
    const CacheNames* names = &context->cache;
    const char* tool_name = context->paths.tool_name;
    // The VM writes the list into a file this process made: private, and no
    // link planted at its name is followed.
    create_training_file(temporary->class_list);
    if (context->aot_mode == AotMode_Auto) {
        result->goes_on_recording = 1;
        return record_in_launch(context, claim, identifier_text, temporary, plan);
    }
    // Mode create: the tool runs once as a child, with the user's streams,
    // then the list is assembled.
    const CacheKind* kind = cache_kind(CacheKind_ClassList);
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    print_message(MSG_ARCHIVE_TRAINING_RUN, tool_name, published.file, published.log,
                  published.output);
    result->run_was_users = 1;
    int started = 0;
    result->tool_status =
        run_training_child(tool_name, identifier_text, TRAINING_PHASE_CLASS_LIST, 0, &started);
    end_training_step_if_interrupted(claim, names, temporary);
    int end = judge_child_end(kind, started, result->tool_status);
    if (end == ChildEnd_NotStarted) {
        return Produced_Failed;  // the tool never ran; reported with the reason
    }
    if (end != ChildEnd_ByItself) {
        // A list of a run that did not end by itself is no list of the tool.
        return Produced_Empty;
    }
    int produced = assemble_class_list(context, claim, identifier_text, temporary, NULL, result);
    platform_delete_file(temporary->class_list);
    platform_delete_file(temporary->dump_list);
    return produced;
}

// After a refresh, whatever came of it (a richer list that could not replace
// the archive too: Windows replaces no file that a running VM maps): the
// day's look was taken, and the next one is a day later.
static void note_refresh_looked_at(const LauncherContext* context, const TrainingNames* temporary,
                                   const char* archived) {
    const CacheKind* kind = cache_kind(CacheKind_ClassList);
    PublishedNames published;
    form_published_names(&published, kind, context->cache.image_cache_dir);
    if (seconds_until_refresh(&context->cache, &published) != 0) {
        return;  // this look wrote it (or the record is none of the user's)
    }
    if (archived != NULL && copy_class_names(archived, temporary->classes)) {
        publish(temporary->classes, published.classes, LABEL_CLASS_COUNT,
                context->paths.tool_name);
    }
    platform_delete_file(temporary->classes);
}

// While a long run goes on (a watch mode, a server), the tool's other
// launches need not wait for its end to get a cache: once the run has lasted
// SNAPSHOT_AFTER and its list has not grown for SNAPSHOT_QUIET, what it has
// loaded so far is assembled and published. 1 when an archive of that
// snapshot stands (its classes named beside it).
static int assemble_while_running(const LauncherContext* context, TrainingClaim* claim,
                                  const char* handles, const char* identifier_text,
                                  const TrainingNames* temporary) {
    uint64_t last_size = 0;
    unsigned long ran = 0;
    unsigned long quiet = 0;
    while (platform_launch_still_running(handles, SNAPSHOT_STEP)) {
        ran += SNAPSHOT_STEP;
        uint64_t size = 0;
        nonempty_file_size(temporary->class_list, &size);
        quiet = size == last_size ? quiet + SNAPSHOT_STEP : 0;
        last_size = size;
        if (ran < SNAPSHOT_AFTER || quiet < SNAPSHOT_QUIET || size == 0) {
            continue;
        }
        ProducerResult result;
        clear_producer_result(&result);
        int produced = assemble_class_list(context, claim, identifier_text, temporary, NULL,
                                           &result);
        if (produced != Produced_Ready) {
            // Nothing of the snapshot is judged: the list is still the
            // run's, and the run's end decides.
            platform_make_writable(temporary->static_archive);
            platform_delete_file(temporary->static_archive);
            platform_delete_file(temporary->classes);
            return 0;
        }
        const CacheKind* kind = cache_kind(CacheKind_ClassList);
        int outcome = judge_and_publish(kind, &context->paths, &context->cache,
                                        context->image_identity, temporary,
                                        temporary->static_archive, produced);
        // The snapshot's output went out with its archive: what the helper
        // says from here on goes into the next output, beside the run's end.
        platform_redirect_output(temporary->output);
        // Whatever came of it, the run's end decides the rest.
        return outcome == Produced_Ready;
    }
    return 0;
}

// The helper: takes the claim over, waits for the launch's end, assembles.
// Its exit status is for nobody (its standard handles are the null device).
static int run_assembly_helper(const LauncherContext* context) {
    const CacheNames* names = &context->cache;
    TrainingHelper helper;
    if (!begin_training_helper(context, &helper)) {
        return 1;
    }
    TrainingClaim* claim = &helper.claim;
    const TrainingNames* temporary = &helper.temporary;
    const char* identifier_text = helper.identifier_text;
    // A launch that recorded beside a published archive refreshes it.
    const CacheKind* kind = cache_kind(CacheKind_ClassList);
    int refreshed = user_cache_usable(kind, names, &context->paths);
    // The classes the published archive was made from, when they are the
    // user's own file: an archive without them (an older launcher's, or one
    // whose file went) lacks every class of the list.
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    int archived_known = is_trusted_cache_file(names->user_cache_dir, published.classes,
                                               PLATFORM_TRUST_USER);
    const char* archived = archived_known ? published.classes : NULL;
    int snapshot = !refreshed && assemble_while_running(context, claim, helper.handles,
                                                        identifier_text, temporary);
    if (!wait_for_launch_end(&helper, names)) {
        return 1;
    }
    unsigned long launch_status = helper.launch_status;
    int status_known = helper.status_known;
    ProducerResult result;
    clear_producer_result(&result);
    result.tool_status = launch_status;
    result.run_was_users = 1;
    // Mode auto's recording launch counts only when it ended by itself (its
    // own exit, whatever its status), so that what it loaded is what the
    // tool loads. Its exit path told the helper so; a launch that a signal,
    // a crash or TerminateProcess ended never told anything.
    int ended_by_itself = status_known;
    int produced = Produced_Empty;
    if (snapshot) {
        // The run went on after its snapshot: it replaces it only when it
        // ended by itself having loaded classes the snapshot lacks.
        uint64_t lacking = 0;
        uint64_t archived_count = 0;
        if (ended_by_itself &&
            (!count_classes_lacking(temporary->class_list, published.classes, &lacking,
                                    &archived_count) ||
             lacking > 0)) {
            produced = assemble_class_list(context, claim, identifier_text, temporary, NULL,
                                           &result);
        }
    } else if (ended_by_itself) {
        // Beside a published archive whose classes are not known, every
        // class of the list is one it lacks.
        const char* compared_with = refreshed ? (archived != NULL ? archived : "") : NULL;
        produced = assemble_class_list(context, claim, identifier_text, temporary,
                                       compared_with, &result);
    }
    platform_delete_file(temporary->class_list);
    platform_delete_file(temporary->dump_list);
    int outcome = judge_and_publish(kind, &context->paths, names, context->image_identity,
                                    temporary, temporary->static_archive, produced);
    if (snapshot && user_cache_usable(kind, names, &context->paths)) {
        outcome = Produced_Ready;  // the snapshot's archive stands
    }
    if (refreshed) {
        note_refresh_looked_at(context, temporary, archived);
    }
    end_training_helper(&helper, names, outcome);
    return outcome == Produced_Failed ? 1 : 0;
}

int run_class_list_child(const LauncherContext* context, LaunchPlan* plan, int* exit_status) {
    const TrainingState* training = &context->training;
    if (training->phase == TrainingPhase_Assembly) {
        *exit_status = run_assembly_helper(context);
        return 0;
    }
    const char* tool_name = context->paths.tool_name;
    const CacheNames* names = &context->cache;
    *exit_status = 1;
    TrainingNames temporary;
    if (!begin_training_child(tool_name, training, TrainingBranch_ClassList, names, &temporary)) {
        return 0;
    }
    char path[PATH_TEXT_SIZE];
    if (training->phase == TrainingPhase_ClassList) {
        // The tool's one run in mode create: its own streams, nothing else.
        format_text(plan->class_list_option, OPTION_TEXT_SIZE, "-J-XX:DumpLoadedClassList=%s",
                    vm_path(path, temporary.class_list));
        return 1;
    }
    plan->class_list_dump = 1;
    int count = 0;
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-Xshare:dump");
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-XX:SharedClassListFile=%s",
                vm_path(path, temporary.dump_list));
    format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-XX:SharedArchiveFile=%s",
                vm_path(path, temporary.static_archive));
    int feature_version = runtime_feature_version(&context->paths);
    if (feature_version == 0 || feature_version >= FIRST_CLASS_LINKING_VERSION) {
        format_text(plan->dump_option[count++], OPTION_TEXT_SIZE, "-J-XX:+AOTClassLinking");
    }
    plan->dump_option_count = count;
    // The crash report goes with the training's logs, as every child's.
    plan_training_child_logs(&temporary, CacheLogTag_Cds, plan);
    return 1;
}

enum {
    // Distinct class names a comparison holds: far more than any tool loads
    // (a large application lists some tens of thousands).
    CLASS_NAME_TABLE_SIZE = 1 << 18,
};

// The names of one comparison, as 64-bit hashes in an open-addressed table
// of fixed size (0 marks a free slot).
static uint64_t class_name_table[CLASS_NAME_TABLE_SIZE];
static uint64_t class_name_count;

// The class name of a list line: up to the first blank or line end. 0 for
// an attribute line ("@...", "#..."), a blank or an empty one.
static size_t class_name_length(const char* line) {
    if (line[0] == '@' || line[0] == '#' || line[0] == ' ' || line[0] == '\n' ||
        line[0] == '\r' || line[0] == '\0') {
        return 0;
    }
    return strcspn(line, " \r\n");
}

static uint64_t class_name_hash(const char* name, size_t length) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ (unsigned char)name[i]) * 1099511628211ull;
    }
    return hash != 0 ? hash : 1;
}

// Adds a name: 1 when it was new, 0 when it was there, -1 when the table is
// full.
static int add_class_name(uint64_t hash) {
    if (class_name_count >= CLASS_NAME_TABLE_SIZE / 4 * 3) {
        return -1;
    }
    size_t slot = (size_t)(hash & (CLASS_NAME_TABLE_SIZE - 1));
    while (class_name_table[slot] != 0) {
        if (class_name_table[slot] == hash) {
            return 0;
        }
        slot = (slot + 1) & (CLASS_NAME_TABLE_SIZE - 1);
    }
    class_name_table[slot] = hash;
    class_name_count++;
    return 1;
}

// Reads the class names of a list, or of a file of names, into the table:
// *added counts those that were not there yet. 0 when it cannot be read or
// the table is full.
static int add_class_names_of(const char* path, uint64_t* added) {
    *added = 0;
    int not_regular = 0;
    FILE* list = platform_open_regular_file(path, &not_regular);
    if (list == NULL) {
        return 0;
    }
    char line[CLASS_LIST_LINE_SIZE];
    int line_start = 1;
    int full = 0;
    while (!full && fgets(line, sizeof line, list) != NULL) {
        size_t length = line_start ? class_name_length(line) : 0;
        line_start = strchr(line, '\n') != NULL;
        if (length == 0) {
            continue;
        }
        int added_now = add_class_name(class_name_hash(line, length));
        if (added_now < 0) {
            full = 1;
        } else {
            *added += (uint64_t)added_now;
        }
    }
    fclose(list);
    return !full;
}

int count_classes_lacking(const char* class_list, const char* archived, uint64_t* lacking,
                          uint64_t* archived_count) {
    *lacking = 0;
    *archived_count = 0;
    memset(class_name_table, 0, sizeof class_name_table);
    class_name_count = 0;
    // An archive whose names cannot be read (none of them were kept) lacks
    // every class of the list.
    if (archived[0] != '\0' && !add_class_names_of(archived, archived_count)) {
        *archived_count = 0;
        memset(class_name_table, 0, sizeof class_name_table);
        class_name_count = 0;
    }
    return add_class_names_of(class_list, lacking);
}

int class_list_lacks_enough(uint64_t lacking, uint64_t archived_count) {
    // A run beside an archive lists much the same classes in other words
    // (more attribute lines, another order): only classes that are not in
    // the archive count, at least a few and at least a tenth more.
    return lacking >= 8 && lacking * 10 >= archived_count;
}

int copy_class_names(const char* from, const char* to) {
    int not_regular = 0;
    FILE* list = platform_open_regular_file(from, &not_regular);
    if (list == NULL) {
        return 0;
    }
    FILE* names = NULL;
    if (create_training_file(to)) {
        names = platform_open_file(to, "wb");
    }
    if (names == NULL) {
        fclose(list);
        return 0;
    }
    char line[CLASS_LIST_LINE_SIZE];
    int line_start = 1;
    int written = 1;
    while (fgets(line, sizeof line, list) != NULL) {
        size_t length = line_start ? class_name_length(line) : 0;
        line_start = strchr(line, '\n') != NULL;
        if (length > 0 && !line_start) {
            continue;  // a line in pieces is no class name (or one being written)
        }
        if (length > 0 && (fwrite(line, 1, length, names) != length || fputc('\n', names) == EOF)) {
            written = 0;
        }
    }
    fclose(list);
    if (fclose(names) != 0) {
        written = 0;
    }
    if (!written) {
        platform_delete_file(to);
    }
    return written;
}

int form_dump_vector(const LaunchPlan* plan, const char** vector, int count) {
    // Where the vector was assembled says where its main class stands; the
    // main module after "-m" stays: the VM records it in the archive and
    // refuses the archive's module graph to a launch with another.
    int kept = plan->main_class_index;
    if (kept < 0 || kept > count) {
        kept = count;
    } else if (kept > 0 && kept < count && strcmp(vector[kept - 1], "-m") == 0) {
        kept++;
    }
    for (int i = 0; i < plan->dump_option_count && kept < JAVA_VECTOR_SIZE; i++) {
        vector[kept++] = plan->dump_option[i];
    }
    return kept;
}
