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
    time_t when = time(NULL) - (time_t)age;
    struct tm* parts = gmtime(&when);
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
        if (file[0] == '\0' || !platform_file_info(file, &is_directory, &size)) {
            continue;
        }
        int known = 0;
        int64_t age = platform_entry_age(file, &known);
        char when[64] = "";
        if (known) {
            format_time_ago(when, sizeof when, age);
        }
        fprintf(out, "  file: %s (%llu bytes%s%s)\n", file, (unsigned long long)size,
                known ? ", modified " : "", when);
    }
}

// Why a published cache that stands may not be passed; 0 when it may be, or
// when nothing stands at its name.
static int refusal_of(const CacheKind* kind, const CacheNames* names,
                      const LauncherPaths* paths, const PublishedNames* published,
                      char* why, size_t size) {
    if (!platform_path_exists(published->file)) {
        return 0;
    }
    if (platform_file_refusal(names->user_cache_dir, published->file, PLATFORM_TRUST_USER, why,
                              size)) {
        return 1;
    }
    uint64_t file_size = 0;
    if (!nonempty_file_size(published->file, &file_size)) {
        format_text(why, size, "%s", "empty, or not a file");
        return 1;
    }
    uint64_t recorded = 0;
    if (!platform_path_exists(published->record)) {
        format_text(why, size, "no size record %s", published->record);
        return 1;
    }
    char record_why[128];
    if (platform_file_refusal(names->user_cache_dir, published->record, PLATFORM_TRUST_USER,
                              record_why, sizeof record_why)) {
        format_text(why, size, "its size record is %s", record_why);
        return 1;
    }
    if (!read_size_record(published->record, &recorded) || recorded != file_size) {
        format_text(why, size, "its size, %llu bytes, differs from its record",
                    (unsigned long long)file_size);
        return 1;
    }
    if (!cache_inputs_still_match(published->inputs, names->user_cache_dir,
                                  PLATFORM_TRUST_USER, paths)) {
        format_text(why, size, "%s",
                    "a class-path or module-path file changed its time or size since it was "
                    "made, and the VM would refuse it");
        return 1;
    }
    if (!user_cache_usable(kind, names, paths)) {
        format_text(why, size, "%s", "not the user's own file");
        return 1;
    }
    return 0;
}

// The marker's state: a training under way (by which process), abandoned,
// failed (since when, until when), or none.
static void describe_marker(FILE* out, const CacheKind* kind, const CacheNames* names,
                            const PublishedNames* published, int* failed) {
    *failed = 0;
    if (!platform_path_exists(names->attempt_marker)) {
        return;
    }
    char text[64] = "";
    intptr_t marker = platform_open_lock_file(names->attempt_marker);
    if (marker != PLATFORM_NO_LOCK_FILE) {
        platform_read_lock_file(marker, text, sizeof text);
        platform_close_lock_file(marker);
    }
    text[strcspn(text, "\n")] = '\0';
    const char* process = strncmp(text, "training ", 9) == 0 ? text + 9 : "unknown";
    const char* making = kind->producer == CacheProducer_ClassList
                             ? "recorded in the tool's run or assembled after it"
                             : "trained";
    if (training_in_progress(names->attempt_marker)) {
        fprintf(out, "  state: being %s now, by process %s (%s)\n", making, process,
                names->attempt_marker);
        return;
    }
    if (text[0] != '\0') {
        fprintf(out, "  state: the training of process %s was abandoned; the next launch "
                     "takes it over\n",
                process);
        return;
    }
    int known = 0;
    int64_t age = platform_entry_age(names->attempt_marker, &known);
    char since[64] = "an unknown time";
    char until[64] = "an unknown time";
    if (known) {
        format_time_ago(since, sizeof since, age);
        format_time_ago(until, sizeof until, age - TRAINING_FAILURE_LASTS);
    }
    *failed = !known || age < TRAINING_FAILURE_LASTS;
    fprintf(out, "  state: the last training failed at %s; mode auto trains again %s%s "
                 "(or once %s is removed); log: %s\n",
            since, *failed ? "after " : "from now on, failed since ", *failed ? until : since,
            names->attempt_marker, published->log);
}

// The user's cache of the kind: its directory, its files, whether it is
// passed or why not, and what the launch would do. The launch's status.
static int describe_user_cache(FILE* out, LauncherContext* context, const CacheKind* kind) {
    const CacheNames* names = &context->cache;
    const LauncherPaths* paths = &context->paths;
    int create = context->aot_mode == AotMode_Create;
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
    if (tree == PLATFORM_TREE_REFUSED) {
        fprintf(out, "  refused: a directory from %s down to it is not the user's own (a link, "
                     "another user's, or writable by others); no cache is used or made there\n",
                names->user_cache_dir);
        return create ? 1 : 0;
    }
    const char* first = kind->producer == CacheProducer_ClassList
                            ? "records the classes of the tool's own run"
                            : "trains in hidden runs of the tool";
    if (tree == PLATFORM_TREE_MISSING) {
        fprintf(out, "  state: none yet; the next launch %s\n", first);
        return 0;
    }
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    list_files(out, &published);
    char why[STATE_TEXT_SIZE];
    int usable = context->aot_mode != AotMode_Create && user_cache_usable(kind, names, paths);
    if (usable) {
        fprintf(out, "  state: published; this launch passes %s to the VM\n", published.file);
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
    } else if (refusal_of(kind, names, paths, &published, why, sizeof why)) {
        fprintf(out, "  refused: %s is %s; a training replaces it\n", published.file, why);
    } else if (create) {
        fprintf(out, "  state: mode create trains anew\n");
    } else {
        fprintf(out, "  state: none yet\n");
    }
    int failed = 0;
    describe_marker(out, kind, names, &published, &failed);
    if (!usable && !failed && context->aot_mode == AotMode_Auto &&
        !training_in_progress(names->attempt_marker)) {
        fprintf(out, "  this launch: %s\n", first);
    }
    return 0;
}

int describe_cache(LauncherContext* context, FILE* out) {
    const LauncherPaths* paths = &context->paths;
    int create = context->aot_mode == AotMode_Create;
    int kind = detect_runtime_kind(paths);
    int version = read_feature_version(paths->release_file);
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
    const CacheKind* cache = cache_kind(server_vm_cache_kind(
        server_cache, names_main_class(&context->options, context->plan.option_count)));
    char reason[PATH_TEXT_SIZE];
    if (!cache_paths_supported(cache, paths, reason, sizeof reason)) {
        fprintf(out, "cache: none: %s\n", reason);
        return create ? 1 : 0;
    }
    if (context->aot_mode == AotMode_Auto && !paths->separate_runtime) {
        char directory[PATH_TEXT_SIZE];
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
        if (platform_path_exists(directory)) {
            fprintf(out, "shipped cache: %s holds no cache this launch may pass (not of the "
                         "image's owner, a link, of another size than recorded, or made with "
                         "other class-path files)\n",
                    directory);
        }
    }
    name_cache_directory(&context->cache, context->image_identity);
    return describe_user_cache(out, context, cache);
}
