// Dynamic class-data archive: the start-up cache of a server VM from 13 to
// 24, which has no AOT cache options. One training child runs the tool while
// its VM writes the classes it loaded into an archive at exit; the archive is
// published beside the AOT cache's files, with a record of its size, and
// passed to the VM of every later launch while it still has that size.
//
// The lifecycle is the AOT cache's: the same attempt marker and election, the
// same modes, training names, log and output, and the same publishing.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>

enum {
    // A 64-bit size in decimal and its line end; anything longer is no record.
    RECORD_TEXT_SIZE = 32,
};

static const char BASE_ARCHIVE_NAME[] = "classes.jsa";

// A record is the archive's size in decimal and a line end, nothing else.
int read_size_record(const char* path, uint64_t* size) {
    char text[RECORD_TEXT_SIZE];
    size_t got = 0;
    // One read of a regular file that is no link, never waiting on a FIFO;
    // anything longer than a record is none.
    if (platform_read_file(path, 0, text, sizeof text - 1, &got) != PLATFORM_READ_WHOLE ||
        got < 2 || text[got - 1] != '\n') {
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i + 1 < got; i++) {
        if (text[i] < '0' || text[i] > '9' || value > (UINT64_MAX - 9) / 10) {
            return 0;
        }
        value = value * 10 + (uint64_t)(text[i] - '0');
    }
    *size = value;
    return 1;
}

// Writes the record of an archive of the given size into a new file.
int write_size_record(const char* path, uint64_t size) {
    if (!platform_create_new_file(path)) {
        return 0;
    }
    FILE* file = platform_open_file(path, "wb");
    if (file == NULL) {
        return 0;
    }
    int written = fprintf(file, "%llu\n", (unsigned long long)size) > 0;
    if (fclose(file) != 0) {
        written = 0;
    }
    return written;
}

int prepare_archive_child(const char* tool_name, const TrainingState* training,
                          const CacheNames* names, LaunchPlan* plan) {
    TrainingNames temporary;
    if (!begin_training_child(tool_name, training, TrainingBranch_Archive, names, &temporary)) {
        return 0;
    }
    char path[PATH_TEXT_SIZE];
    format_text(plan->cache_option, OPTION_TEXT_SIZE, "-J-XX:ArchiveClassesAtExit=%s",
                vm_path(path, temporary.archive));
    plan->training_property = 1;
    plan_training_child_logs(&temporary, CacheLogTag_Cds, plan);
    return 1;
}

// The VM's own archive, which a dynamic archive is made on top of, lies
// beside the server VM's library. 1 when it is there; path names it.
static int base_archive_present(const char* runtime_home, char* path) {
    int length = format_text(path, PATH_TEXT_SIZE, "%s%s", runtime_home, platform_server_vm);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    int cut = length;
    while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\') {
        cut--;
    }
    length = format_text(path + cut, (size_t)(PATH_TEXT_SIZE - cut), "%s", BASE_ARCHIVE_NAME);
    if (length < 1 || cut + length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    return is_not_directory(path);
}

int produce_dynamic_archive(const LauncherContext* context, TrainingClaim* claim,
                            const char* identifier_text, const TrainingNames* temporary,
                            ProducerResult* result) {
    const LauncherPaths* paths = &context->paths;
    const CacheNames* names = &context->cache;
    const CacheKind* kind = cache_kind(CacheKind_Archive);
    const char* tool_name = paths->tool_name;
    char base[PATH_TEXT_SIZE];
    if (!base_archive_present(paths->runtime_home, base)) {
        // The VM would refuse to start with the option: no child is run.
        print_message(MSG_ARCHIVE_NO_BASE_ARCHIVE, tool_name, base);
        if (context->aot_mode != AotMode_Auto) {
            // Said on the user's terminal; in mode auto it is said in the
            // output the helper publishes.
            platform_delete_file(temporary->output);
        }
        return Produced_Failed;
    }
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    print_message(MSG_ARCHIVE_TRAINING_RUN, tool_name, published.file, published.log,
                  published.output);
    // In mode auto nobody asked for a training: it must not eat the input
    // meant for the tool's visible run.
    int started = 0;
    result->tool_status = run_training_child(tool_name, identifier_text, TRAINING_PHASE_ARCHIVE,
                                             context->aot_mode == AotMode_Auto, &started);
    // The VM leaves its archive read-only, which Windows neither deletes nor
    // replaces: a later training could not publish over it.
    platform_make_writable(temporary->archive);
    end_training_step_if_interrupted(claim, names, temporary);
    int changed = image_changed_since(paths, context->image_identity);
    uint64_t size = 0;
    int made = nonempty_file_size(temporary->archive, &size);

    // The status is the tool's own (a linter exits 4 on findings, a
    // System.exit(-1) 255): a VM that ended through the tool's exit has
    // written its whole archive at exit. After a signal or a crash (Windows
    // an exception code) an archive may be partial.
    int end = judge_training_end(context, kind, started, result->tool_status);
    int status = (int)(uint32_t)result->tool_status;
    // A tool's own status with its archive made is no failed training.
    int made_all_the_same = end == ChildEnd_ByItself && !changed && made;
    if (status != 0 && started && !made_all_the_same) {
        print_message(MSG_ARCHIVE_TRAINING_FAILED, tool_name, status);
    }
    if (end == ChildEnd_External) {
        return Produced_Empty;
    }
    if (end != ChildEnd_ByItself) {
        return Produced_Failed;  // reported above
    }
    if (changed) {
        print_message(MSG_ARCHIVE_IMAGE_CHANGED, tool_name);
        return Produced_Failed;
    }
    if (!made) {
        if (vm_refused_user_options(context, temporary, result->tool_status)) {
            return Produced_Empty;
        }
        if (status == 0) {
            print_message(MSG_ARCHIVE_NOT_CREATED, tool_name, temporary->archive);
        }
        return Produced_Failed;
    }
    if (status != 0) {
        print_message(MSG_ARCHIVE_TRAINING_STATUS, tool_name, status);
    }
    return Produced_Ready;
}
