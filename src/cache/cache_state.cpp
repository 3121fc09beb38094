// The state of a launch's start-up cache, told to a user who asks
// (-L-info): which cache the launch would pass, or which one is being made,
// failed or refused, and why. It follows the cache step's own rules and
// functions, and only looks: nothing is created, removed or kept locked.
#include "cache.h"
#include "cache_messages.h"
#include "launcher.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

enum {
    // Holds one reason or refusal phrase. The state line in describe_user_cache adds
    // PATH_TEXT_SIZE to it, because that line also names the marker and the log.
    STATE_TEXT_SIZE = 512,
};

static const char* kind_text(int kind) {
    switch (kind) {
    case CacheKind_Aot:
        return "AOT cache";
    case CacheKind_Archive:
        return "dynamic class-data archive";
    default:
        return "class-data archive of the tool's class list";
    }
}

// "2027-01-02 07:40:11 UTC" for a time `age` seconds ago (negative: ahead).
static void format_time_ago(char* text, size_t size, int64_t age) {
    // A positive age lies in the past and a negative one in the future: 60 gives a minute ago,
    // -3600 an hour from now.
    time_t when = time(NULL) - (time_t)age;
    struct tm* parts = gmtime(&when);
    // gmtime gives NULL for a time it cannot represent, and strftime returns 0 when the text does
    // not fit, leaving the buffer's contents unspecified. Either way the fallback text overwrites
    // it, so callers can print the result without a check.
    if (parts == NULL || strftime(text, size, "%Y-%m-%d %H:%M:%S UTC", parts) == 0) {
        format_text(text, size, "%s", "an unknown time");
    }
}

// One line per published file that stands: its size and modification time.
static void list_files(FILE* out, const PublishedNames* published) {
    const char* const files[] = {published->file,  published->record, published->inputs,
                                 published->classes, published->log, published->output};
    for (const char* file : files) {
        int is_directory = 0;
        uint64_t size = 0;
        // An empty name stands for a file that this kind of cache does not have, so it is skipped
        // before the platform is asked about it.
        if (file[0] == '\0' || !platform_file_info(file, &is_directory, &size)) {
            continue;
        }
        int known = 0;
        int64_t age = platform_entry_age(file, &known);
        // Stays empty when the age is unknown. Both the label and the time then print as nothing,
        // and the line ends in "(4096 bytes)", for example.
        char when[64] = "";
        if (known) {
            format_time_ago(when, sizeof when, age);
        }
        fprintf(out, "  file: %s (%llu bytes%s%s)\n", file, (unsigned long long)size,
                known ? ", modified " : "", when);
    }
}

// Why a published cache that stands below `top` may not be passed (the
// checks of published_cache_usable, in its order, in words that follow the
// file's name); 0 when it may be, or when nothing stands at its name.
static int refusal_of(const PublishedNames* published, const char* top, int trust,
                      int record_required, const LauncherPaths* paths, char* why,
                      size_t size) {
    // A missing file is no refusal: the caller goes on to the marker or to "none yet" instead of
    // printing a reason.
    if (!platform_path_exists(published->file)) {
        return 0;
    }
    char text[STATE_TEXT_SIZE];
    // On refusal, text holds a phrase that completes "it is ...". The same buffer serves the
    // record and the inputs below, so each use is copied into why before returning.
    if (platform_file_refusal(top, published->file, trust, text, sizeof text)) {
        format_text(why, size, "it is %s", text);
        return 1;
    }
    uint64_t file_size = 0;
    // The size read here is also the one compared with the size record further down.
    if (!nonempty_file_size(published->file, &file_size)) {
        format_text(why, size, "%s", "it is empty, or not a file");
        return 1;
    }
    // A missing record counts against the cache only if the caller requires one:
    // describe_user_cache passes 1, while describe_shipped_refusals takes the answer from the
    // kind. A record that does stand is checked in both cases.
    if (!platform_path_exists(published->record)) {
        if (record_required) {
            format_text(why, size, "its size record %s is missing", published->record);
            return 1;
        }
    } else if (platform_file_refusal(top, published->record, trust, text, sizeof text)) {
        format_text(why, size, "its size record is %s", text);
        return 1;
    } else {
        uint64_t recorded = 0;
        // A record that cannot be read is told in the same words as one with another number, since
        // neither confirms the size.
        if (!read_size_record(published->record, &recorded) || recorded != file_size) {
            format_text(why, size, "its size, %llu bytes, differs from its record",
                        (unsigned long long)file_size);
            return 1;
        }
    }
    // The inputs record is optional: without one, the class-path and module-path comparison is
    // skipped and the cache is not refused for it.
    if (platform_path_exists(published->inputs)) {
        if (platform_file_refusal(top, published->inputs, trust, text, sizeof text)) {
            format_text(why, size, "its inputs record is %s", text);
            return 1;
        }
        if (describe_cache_inputs_change(published->inputs, paths, text, sizeof text)) {
            format_text(why, size,
                        "the VM would refuse it: a class-path or module-path file changed "
                        "since it was made (%s)",
                        text);
            return 1;
        }
    }
    // The real check has the last word. The steps above exist to find a precise reason; whatever
    // they let through but published_cache_usable still refuses gets this general one, so a return
    // of 0 for a standing file means that it may be passed.
    if (!published_cache_usable(published, top, trust, record_required, paths)) {
        format_text(why, size, "%s", "it or a record beside it is not the owner's own file");
        return 1;
    }
    return 0;
}

// The marker's state, as the one state line of a cache that is not passed:
// a training under way (by which process), abandoned, failed (since when,
// until when); 0 when no marker stands. *failed when it stops mode auto.
static int marker_state(const CacheKind* kind, const CacheNames* names,
                        const PublishedNames* published, char* state, size_t size,
                        int* failed) {
    *failed = 0;
    // The kind of entry is settled first, so that something other than a regular file at the
    // marker's name is reported without being opened.
    int entry = platform_entry_kind(names->attempt_marker);
    if (entry == PLATFORM_ENTRY_NONE) {
        return 0;
    }
    if (entry == PLATFORM_ENTRY_OTHER) {
        format_text(state, size, "%s is not a regular file; the next training removes it",
                    names->attempt_marker);
        return 1;
    }
    char text[64] = "";
    intptr_t marker = platform_open_lock_file(names->attempt_marker);
    if (marker != PLATFORM_NO_LOCK_FILE) {
        platform_read_lock_file(marker, text, sizeof text);
        platform_close_lock_file(marker);
    }
    // strcspn gives the index of the first newline, or of the terminator when there is none, so
    // this write stays inside the text in both cases.
    text[strcspn(text, "\n")] = '\0';
    // The 9 is the length of "training ": a marker reading "training 4711" yields process "4711".
    // Text of another form, or none, yields "unknown".
    const char* process = strncmp(text, "training ", 9) == 0 ? text + 9 : "unknown";
    const char* making = kind->producer == CacheProducer_ClassList
                             ? "recorded in the tool's run or assembled after it"
                             : "trained";
    // Asked before the text is judged, because the same text means two things: a training under
    // way while its process is at work, and an abandoned one otherwise.
    if (training_in_progress(names->attempt_marker)) {
        format_text(state, size, "being %s now, by process %s (%s)", making, process,
                    names->attempt_marker);
        return 1;
    }
    // Text that outlives its training marks it as abandoned. *failed stays 0 here, so in mode auto
    // the caller still announces that this launch trains. An empty marker is what falls through to
    // the failure case below.
    if (text[0] != '\0') {
        format_text(state, size,
                    "the training of process %s was abandoned; the next launch takes it over",
                    process);
        return 1;
    }
    int known = 0;
    int64_t age = platform_entry_age(names->attempt_marker, &known);
    char since[64] = "an unknown time";
    char until[64] = "an unknown time";
    if (known) {
        format_time_ago(since, sizeof since, age);
        // The end of the failure period, expressed as an age. If the period were 3600 seconds and
        // the marker 600 seconds old, the argument would be -3000, a time 50 minutes ahead.
        format_time_ago(until, sizeof until, age - TRAINING_FAILURE_LASTS);
    }
    *failed = !known || age < TRAINING_FAILURE_LASTS;
    // While the failure counts, this reads "trains again after <until>"; once it has expired,
    // "from now on, failed since <since>". An unknown age is treated as a failure that still
    // counts, with both times left as "an unknown time".
    format_text(state, size,
                "the last training failed at %s; mode auto trains again %s%s (or once %s is "
                "removed); log: %s",
                since, *failed ? "after " : "from now on, failed since ", *failed ? until : since,
                names->attempt_marker, published->log);
    return 1;
}

// The parent of a path (cut at its last separator, of either kind); 0 when
// it has none.
static int cut_last_component(char* path) {
    // Length ends just past the last separator, which is then overwritten: "/home/u" becomes
    // "/home". For "/home" the scan stops at 1 and for a bare name at 0; both return 0 and leave
    // the path as it was, so the root itself is never produced.
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') {
        length--;
    }
    if (length <= 1) {
        return 0;
    }
    path[length - 1] = '\0';
    return 1;
}

// Why no launch can make its files in the image cache directory although
// its tree is the user's: the directory, or the nearest one above it that
// stands, is not a directory or not writable for this process. 0 when the
// launch can make it and write there.
static int unusable_directory(const CacheNames* names, char* why, size_t size) {
    // A copy, because the climb below shortens it in place while the messages still need the full
    // name of the image cache directory.
    char directory[PATH_TEXT_SIZE];
    format_text(directory, sizeof directory, "%s", names->image_cache_dir);
    int missing = 0;
    // Climbs to the nearest entry that stands. The loop ends because each cut shortens the path,
    // and when nothing is left to cut, no refusal is reported. For a missing "/a/b/c" below an
    // existing "/a", it stops at "/a" with missing set.
    while (!platform_path_exists(directory)) {
        missing = 1;
        if (!cut_last_component(directory)) {
            return 0;
        }
    }
    int is_directory = 0;
    uint64_t ignored = 0;
    char reason[STATE_TEXT_SIZE];
    // A plain file in the way blocks the directory as surely as missing rights do, so this is
    // tested before writability.
    if (!platform_file_info(directory, &is_directory, &ignored) || !is_directory) {
        format_text(why, size, "%s cannot be made: %s is not a directory",
                    names->image_cache_dir, directory);
        return 1;
    }
    if (platform_directory_writable(directory, reason, sizeof reason)) {
        return 0;
    }
    // With missing set, directory is an ancestor, so both paths are named; otherwise it is the
    // cache directory itself and one name is enough.
    if (missing) {
        format_text(why, size, "%s cannot be made: %s is not writable (%s)",
                    names->image_cache_dir, directory, reason);
    } else {
        format_text(why, size, "%s is not writable (%s)", directory, reason);
    }
    return 1;
}

// The user's cache of the kind: its directory, its files, whether it is
// passed or why not, and in one state line what becomes of it. The
// launch's status.
static int describe_user_cache(FILE* out, LauncherContext* context, const CacheKind* kind) {
    const CacheNames* names = &context->cache;
    const LauncherPaths* paths = &context->paths;
    int create = context->aot_mode == AotMode_Create;
    // Having no cache is an error only in mode create, whose purpose is to make one; in the other
    // modes the status stays 0. The refusals below follow the same rule.
    if (!names->user_cache_present) {
        fprintf(out, "cache: none: no user cache directory (%s), or one whose path the VM "
                     "would misread\n",
                platform_user_cache_source);
        return create ? 1 : 0;
    }
    fprintf(out, "cache: %s (%s), in the user cache directory: %s\n", kind_text(kind->id),
            kind->file_name, names->image_cache_dir);
    int tree = check_cache_tree(names->user_cache_dir, names->image_cache_dir,
                                PLATFORM_TRUST_USER);
    char why[STATE_TEXT_SIZE];
    // Reported ahead of a refused tree: if both apply, the user reads about the directory that
    // cannot be made or written.
    if (unusable_directory(names, why, sizeof why)) {
        fprintf(out, "  refused: %s\n", why);
        fprintf(out, "  state: unusable; no launch trains a cache until the directory is "
                     "mended\n");
        return create ? 1 : 0;
    }
    if (tree == PLATFORM_TREE_REFUSED) {
        fprintf(out, "  refused: a directory from %s down to it is not the user's own (a link, "
                     "another user's, or writable by others); no cache is used or made there\n",
                names->user_cache_dir);
        fprintf(out, "  state: unusable; no launch passes or trains a cache until that tree "
                     "is mended\n");
        return create ? 1 : 0;
    }
    const char* first = kind->producer == CacheProducer_ClassList
                            ? "records the classes of the tool's own run"
                            : "trains in hidden runs of the tool";
    // Nothing can be published or marked in a tree that does not exist, so the file list and the
    // marker are not looked at.
    if (tree == PLATFORM_TREE_MISSING) {
        fprintf(out, "  state: none yet; the next launch %s\n", first);
        return 0;
    }
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    list_files(out, &published);
    // Mode create never counts a published cache as usable here, because it trains anew. A good
    // cache is then still listed, but the state comes from the marker or from the "trains anew"
    // line.
    int usable = context->aot_mode != AotMode_Create && user_cache_usable(kind, names, paths);
    if (usable) {
        fprintf(out, "  state: published; this launch passes %s to the VM\n", published.file);
        // A kind without a file of class names has no refresh, and -1 suppresses the line. 0 means
        // that the refresh is due and prints "now"; a positive count is negated to give a time
        // ahead.
        int64_t until = kind->classes_name != NULL ? seconds_until_refresh(names, &published) : -1;
        if (until >= 0) {
            char when[64] = "now";
            if (until > 0) {
                format_time_ago(when, sizeof when, -until);
            }
            fprintf(out, "  refresh: the first launch from %s on also records what it loads; a "
                         "list with classes the archive lacks replaces it\n",
                    when);
        }
        return 0;
    }
    // Independent of the state line below: a cache can be refused while its replacement is being
    // trained, and then both lines appear.
    if (refusal_of(&published, names->user_cache_dir, PLATFORM_TRUST_USER, 1, paths, why,
                   sizeof why)) {
        fprintf(out, "  refused: %s: %s; a training replaces it\n", published.file, why);
    }
    char state[STATE_TEXT_SIZE + PATH_TEXT_SIZE];
    int failed = 0;
    if (marker_state(kind, names, &published, state, sizeof state, &failed)) {
        fprintf(out, "  state: %s\n", state);
    } else if (create) {
        fprintf(out, "  state: mode create trains anew\n");
    } else {
        fprintf(out, "  state: none yet\n");
    }
    // A zero failed covers several states, among them a training under way, so that one is
    // excluded separately. What remains is no marker, an abandoned training, an expired failure or
    // an entry that is not a regular file, and in those this launch trains.
    if (!failed && context->aot_mode == AotMode_Auto &&
        !training_in_progress(names->attempt_marker)) {
        fprintf(out, "  this launch: %s\n", first);
    }
    return 0;
}

// Each cache of the image's shipped directory that stands but is not passed,
// and why.
static void describe_shipped_refusals(FILE* out, const LauncherPaths* paths, int server_cache,
                                      const char* directory) {
    // The class-list kind is looked at whatever the server cache is; the second entry is the
    // archive or the AOT cache, depending on what this Java version supports.
    int kinds[2] = {CacheKind_ClassList,
                    server_cache == ServerCache_Archive ? CacheKind_Archive : CacheKind_Aot};
    int told = 0;
    for (int id : kinds) {
        const CacheKind* kind = cache_kind(id);
        PublishedNames published;
        char why[STATE_TEXT_SIZE];
        // The names must be formed before refusal_of reads them. Trust is judged from the
        // runtime's home under the image's rule, not from the user's cache directory.
        if (form_published_names(&published, kind, directory) &&
            refusal_of(&published, paths->runtime_home, PLATFORM_TRUST_IMAGE,
                       kind->shipped_record_required, paths, why, sizeof why)) {
            fprintf(out, "shipped cache: %s is not passed: %s\n", published.file, why);
            told = 1;
        }
    }
    if (!told) {
        fprintf(out, "shipped cache: %s holds no cache of this runtime's kind\n", directory);
    }
}

// Prints the runtime first, then takes the reasons for having no cache in turn, from the mode and
// the VM to the version and the paths, and returns at the first that applies. What is left is the
// shipped cache or the user's. The status is 1 only in mode create, when no cache can be made.
int describe_cache(LauncherContext* context, FILE* out) {
    const LauncherPaths* paths = &context->paths;
    int create = context->aot_mode == AotMode_Create;
    int kind = detect_runtime_kind(paths);
    int version = runtime_feature_version(paths);
    if (kind == RuntimeKind_OpenJ9) {
        fprintf(out, "runtime: OpenJ9\n");
    } else if (kind == RuntimeKind_ServerVm) {
        if (version > 0) {
            fprintf(out, "runtime: HotSpot server VM, Java %d\n", version);
        } else {
            fprintf(out, "runtime: HotSpot server VM, Java version unknown (taken as 25 or "
                         "later)\n");
        }
    } else {
        fprintf(out, "runtime: no server VM and no OpenJ9 VM\n");
    }
    if (context->aot_mode == AotMode_Off) {
        fprintf(out, "cache: none (AOT mode off)\n");
        return 0;
    }
    if (kind == RuntimeKind_None) {
        fprintf(out, "cache: none: this runtime has no VM that makes one\n");
        return create ? 1 : 0;
    }
    if (kind == RuntimeKind_OpenJ9) {
        SharedClassNames shared;
        // Must come before form_shared_class_names, which works from the cache names in the
        // context.
        name_cache_directory(&context->cache, context->image_identity);
        form_shared_class_names(&shared, paths, &context->cache);
        fprintf(out, "cache: OpenJ9 shared class cache: %s (%s)\n", shared.directory,
                platform_path_exists(shared.directory) ? "present" : "none yet");
        return 0;
    }
    int server_cache = server_cache_for_version(version);
    if (server_cache == ServerCache_None) {
        fprintf(out, "cache: none: Java %d has neither an AOT cache nor a class-data archive\n",
                version);
        return create ? 1 : 0;
    }
    // The kind depends on the launch as well as on the Java version: whether its options name a
    // main class is part of the choice.
    const CacheKind* cache = cache_kind(server_vm_cache_kind(
        server_cache, names_main_class(&context->options, context->plan.option_count)));
    char reason[PATH_TEXT_SIZE];
    if (!cache_paths_supported(cache, paths, reason, sizeof reason)) {
        fprintf(out, "cache: none: %s\n", reason);
        return create ? 1 : 0;
    }
    // A shipped cache is considered only in mode auto and with the image's own runtime; otherwise
    // the user's directory is described directly.
    if (context->aot_mode == AotMode_Auto && !paths->separate_runtime) {
        char directory[PATH_TEXT_SIZE];
        // use_shipped_cache writes its option into a plan. A zeroed scratch one takes it, so the
        // context's own plan stays unchanged and the option serves just for the printed line.
        LaunchPlan scratch;
        memset(&scratch, 0, sizeof scratch);
        if (form_shipped_cache_directory(directory, paths->runtime_home,
                                         context->image_identity) &&
            use_shipped_cache(paths, context->image_identity, server_cache, &scratch)) {
            fprintf(out, "cache: shipped in the image: %s\n  state: passed (%s); the user cache "
                         "directory is not used\n",
                    directory, scratch.cache_option);
            return 0;
        }
        // Refused shipped caches do not end the description: their reasons are printed, and the
        // user's cache follows as the one the launch turns to.
        if (platform_path_exists(directory)) {
            describe_shipped_refusals(out, paths, server_cache, directory);
        }
    }
    // Names the directories that describe_user_cache reads from the context, so it has to run
    // before that call.
    name_cache_directory(&context->cache, context->image_identity);
    return describe_user_cache(out, context, cache);
}
