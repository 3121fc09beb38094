// The kinds of HotSpot start-up cache, as one table: what each is called on
// disk, how a published one is judged and passed to the VM, and what its
// messages and labels say. Everything else of the lifecycle is the same for
// every kind (cache_lifecycle.cpp).
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

// The rows name their fields (designated initializers, in the order of the
// fields, which GCC and clang take in C++17 too).
static const CacheKind CACHE_KINDS[CacheKind_Count] = {
    {
        .id = CacheKind_Aot,
        .file_name = "aot",
        .record_name = "aot.size",
        .shipped_record_required = 0,  // a shipped AOT cache of an older packager has none
        .inputs_name = "aot.inputs",
        .log_name = "log",
        .output_name = "out",
        .use_option = "-J-XX:AOTCache=",
        .log_tag = CacheLogTag_Aot,
        .producer = CacheProducer_RecordAndCreate,
        // A foreground training killed again and again must not repeat at
        // every launch.
        .external_end_fails = 1,
        .paths_as_file_uris = 0,
        .classes_name = NULL,
        .label_file = "AOT cache",
        .label_record = "AOT cache record",
        .label_log = "AOT log",
        .label_output = "AOT output",
        .msg_cannot_create_directory = MSG_AOT_CANNOT_CREATE_DIRECTORY,
        .msg_creation_failed = MSG_AOT_CREATION_FAILED,
        .msg_image_changed = MSG_AOT_IMAGE_CHANGED,
        .msg_cannot_mark = MSG_AOT_CANNOT_MARK_ATTEMPT,
    },
    {
        .id = CacheKind_Archive,
        .file_name = "cds",
        .record_name = "cds.size",
        .shipped_record_required = 1,  // JDK 17 crashes on a truncated archive
        .inputs_name = "cds.inputs",
        .log_name = "log",
        .output_name = "out",
        .use_option = "-J-XX:SharedArchiveFile=",
        .log_tag = CacheLogTag_Cds,
        .producer = CacheProducer_OneRun,
        .external_end_fails = 1,
        .paths_as_file_uris = 1,
        .classes_name = NULL,
        .label_file = LABEL_ARCHIVE,
        .label_record = LABEL_ARCHIVE_RECORD,
        .label_log = LABEL_ARCHIVE_LOG,
        .label_output = LABEL_ARCHIVE_OUTPUT,
        .msg_cannot_create_directory = MSG_ARCHIVE_CANNOT_CREATE_DIRECTORY,
        .msg_creation_failed = MSG_ARCHIVE_CREATION_FAILED,
        .msg_image_changed = MSG_ARCHIVE_IMAGE_CHANGED,
        .msg_cannot_mark = MSG_ARCHIVE_CANNOT_MARK_ATTEMPT,
    },
    {
        .id = CacheKind_ClassList,
        .file_name = "jsa",
        .record_name = "jsa.size",
        .shipped_record_required = 1,
        .inputs_name = "jsa.inputs",
        .log_name = "jsa.log",
        .output_name = "jsa.out",
        .use_option = "-J-XX:SharedArchiveFile=",
        .log_tag = CacheLogTag_Cds,
        .producer = CacheProducer_ClassList,
        // The recording is the user's own run and the assembly runs in the
        // background: a kill of either costs nothing to try again.
        .external_end_fails = 0,
        .paths_as_file_uris = 1,
        .classes_name = "jsa.classes",
        .label_file = LABEL_ARCHIVE,
        .label_record = LABEL_ARCHIVE_RECORD,
        .label_log = LABEL_CLASS_LIST_LOG,
        .label_output = LABEL_CLASS_LIST_OUTPUT,
        .msg_cannot_create_directory = MSG_ARCHIVE_CANNOT_CREATE_DIRECTORY,
        .msg_creation_failed = MSG_ARCHIVE_CREATION_FAILED,
        .msg_image_changed = MSG_ARCHIVE_IMAGE_CHANGED,
        .msg_cannot_mark = MSG_ARCHIVE_CANNOT_MARK_ATTEMPT,
    },
};

const CacheKind* cache_kind(int kind) {
    if (kind < 0 || kind >= CacheKind_Count) {
        return &CACHE_KINDS[CacheKind_Aot];
    }
    return &CACHE_KINDS[kind];
}

int server_vm_cache_kind(int server_cache, int main_class) {
    if (main_class) {
        return CacheKind_ClassList;
    }
    return server_cache == ServerCache_Archive ? CacheKind_Archive : CacheKind_Aot;
}

int cache_paths_supported(const CacheKind* kind, const LauncherPaths* paths, char* reason,
                          size_t reason_size) {
    return !kind->paths_as_file_uris ||
           archive_paths_supported(read_feature_version(paths->release_file),
                                   paths->launcher_home, paths->runtime_home, reason,
                                   reason_size);
}

int form_published_names(PublishedNames* published, const CacheKind* kind,
                         const char* directory) {
    int lengths[] = {
        format_text(published->file, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", directory,
                    kind->file_name),
        format_text(published->record, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", directory,
                    kind->record_name),
        format_text(published->inputs, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", directory,
                    kind->inputs_name),
        format_text(published->log, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", directory,
                    kind->log_name),
        format_text(published->output, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", directory,
                    kind->output_name),
        kind->classes_name == NULL
            ? format_text(published->classes, PATH_TEXT_SIZE, "%s", "")
            : format_text(published->classes, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", directory,
                          kind->classes_name),
    };
    int fit = 1;
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
        // Only the classes record may be empty: a kind without one.
        int may_be_empty = i == sizeof lengths / sizeof lengths[0] - 1;
        if (lengths[i] > PATH_TEXT_SIZE - 1 || (lengths[i] < 1 && !may_be_empty)) {
            fit = 0;
        }
    }
    return fit;
}

int nonempty_file_size(const char* path, uint64_t* size) {
    int is_directory = 0;
    *size = 0;
    return platform_file_info(path, &is_directory, size) && !is_directory && *size > 0;
}

int file_matches_record(const char* file, const char* record) {
    uint64_t size = 0;
    uint64_t recorded = 0;
    return nonempty_file_size(file, &size) && read_size_record(record, &recorded) &&
           recorded == size;
}

int published_cache_usable(const PublishedNames* published, const char* top, int trust,
                           int record_required, const LauncherPaths* paths) {
    // A file that is not the owner's is no cache of the owner's: it is
    // neither read as a record nor given to the VM.
    if (!is_trusted_cache_file(top, published->file, trust)) {
        return 0;
    }
    uint64_t size = 0;
    if (!nonempty_file_size(published->file, &size)) {
        return 0;
    }
    if (is_trusted_cache_file(top, published->record, trust)) {
        if (!file_matches_record(published->file, published->record)) {
            return 0;
        }
    } else if (record_required || platform_path_exists(published->record)) {
        // A record that stands but may not be trusted is never read; the
        // cache it describes is refused with it.
        return 0;
    }
    // The VM refuses a cache whose class path or module path files changed
    // their times or sizes since it was made, and then takes no class from
    // any archive: such a cache is worse than none.
    return cache_inputs_still_match(published->inputs, top, trust, paths);
}

int user_cache_usable(const CacheKind* kind, const CacheNames* names,
                      const LauncherPaths* paths) {
    PublishedNames published;
    if (!form_published_names(&published, kind, names->image_cache_dir)) {
        return 0;
    }
    // The user's own caches always have their record: a cache without one
    // (an older launcher's) is trained again once.
    return published_cache_usable(&published, names->user_cache_dir, PLATFORM_TRUST_USER, 1,
                                  paths);
}

void use_cache_file(const CacheKind* kind, const char* file, LaunchPlan* plan) {
    char path[PATH_TEXT_SIZE];
    format_text(plan->cache_option, OPTION_TEXT_SIZE, "%s%s", kind->use_option,
                vm_path(path, file));
    // A cache the VM cannot use with this launch's options must not put the
    // VM's cache messages into the tool's standard output.
    plan->aot_log_off = 1;
    plan->cache_log_tag = kind->log_tag;
}

// The table's messages all take the tool name and one path.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
void print_kind_message(const char* format, const char* tool_name, const char* path) {
    print_message(format, tool_name, path);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

int cache_inputs_still_match(const char* inputs, const char* top, int trust,
                             const LauncherPaths* paths) {
    // A cache published before its inputs were recorded (an older launcher's
    // or packager's) cannot be judged by them; one that has a record is
    // judged by it alone.
    if (!platform_path_exists(inputs)) {
        return 1;
    }
    return is_trusted_cache_file(top, inputs, trust) && cache_inputs_unchanged(inputs, paths);
}
