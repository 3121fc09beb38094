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

void form_archive_names(ArchiveNames* archive, const CacheNames* names) {
    format_text(archive->archive, PATH_TEXT_SIZE, "%s/cds", names->image_cache_dir);
    format_text(archive->record, PATH_TEXT_SIZE, "%s/cds.size", names->image_cache_dir);
}

int archive_size(const char* path, uint64_t* size) {
    int is_directory = 0;
    *size = 0;
    return platform_file_info(path, &is_directory, size) && !is_directory && *size > 0;
}

// A record is the archive's size in decimal and a line end, nothing else.
int read_size_record(const char* path, uint64_t* size) {
    FILE* file = platform_open_file(path, "rb");
    if (file == NULL) {
        return 0;
    }
    char text[RECORD_TEXT_SIZE];
    size_t got = fread(text, 1, sizeof text, file);
    fclose(file);
    if (got < 2 || got == sizeof text || text[got - 1] != '\n') {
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

int archive_matches_record(const ArchiveNames* archive) {
    uint64_t size = 0;
    uint64_t recorded = 0;
    return archive_size(archive->archive, &size) && read_size_record(archive->record, &recorded) &&
           recorded == size;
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

// A file that is not the user's own is no archive of the user's: it is
// neither read as a record nor given to the VM.
static int archive_trusted(const CacheNames* names, const ArchiveNames* archive) {
    return is_trusted_cache_file(names->user_cache_dir, archive->archive, PLATFORM_TRUST_USER) &&
           is_trusted_cache_file(names->user_cache_dir, archive->record, PLATFORM_TRUST_USER);
}

int archive_usable(const CacheNames* names, const ArchiveNames* archive) {
    return archive_trusted(names, archive) && archive_matches_record(archive);
}

void use_archive(const ArchiveNames* archive, LaunchPlan* plan) {
    format_text(plan->cache_option, OPTION_TEXT_SIZE, "-J-XX:SharedArchiveFile=%s",
                archive->archive);
    // An archive the VM cannot use with this launch's options must not put
    // the VM's class-data messages into the tool's standard output.
    plan->aot_log_off = 1;
    plan->cache_log_tag = CacheLogTag_Cds;
}

int prepare_archive_child(const char* tool_name, const TrainingState* training,
                          const CacheNames* names, LaunchPlan* plan) {
    unsigned long identifier = 0;
    if (!check_training_child(tool_name, training, TrainingBranch_Archive, &identifier) ||
        !check_training_directory(tool_name, names->user_cache_dir, names->image_cache_dir,
                                  PLATFORM_TRUST_USER)) {
        return 0;
    }
    TrainingNames temporary;
    form_training_names(&temporary, names->image_cache_dir, identifier);
    format_text(plan->cache_option, OPTION_TEXT_SIZE, "-J-XX:ArchiveClassesAtExit=%s",
                temporary.archive);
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
    return is_file(path);
}

void publish_archive(const char* temporary_archive, const char* temporary_record,
                     const ArchiveNames* archive, uint64_t size, const char* tool_name) {
    publish(temporary_archive, archive->archive, LABEL_ARCHIVE, tool_name);
    // The record follows only an archive that now stands: after a failed
    // move the older archive keeps its own record.
    uint64_t published = 0;
    if (archive_size(archive->archive, &published) && published == size) {
        publish(temporary_record, archive->record, LABEL_ARCHIVE_RECORD, tool_name);
    }
}

// The child, its judgement and the publishing. 1 when an archive and its
// record stand at their final names; 0 after a failure, which has been
// reported. *status is the child's status (0 when it did not run).
static int train_archive(const LauncherPaths* paths, const CacheNames* names,
                         const ArchiveNames* archive, int aot_mode, uint32_t identity,
                         TrainingClaim* claim, unsigned long* status) {
    const char* tool_name = paths->tool_name;
    *status = 0;
    char base[PATH_TEXT_SIZE];
    if (!base_archive_present(paths->runtime_home, base)) {
        // The VM would refuse to start with the option: no child is run.
        print_message(MSG_ARCHIVE_NO_BASE_ARCHIVE, tool_name, base);
        return 0;
    }
    char identifier_text[TRAINING_ID_TEXT_SIZE];
    unsigned long identifier = own_training_identifier(identifier_text, sizeof identifier_text);
    TrainingNames temporary;
    char log_file[PATH_TEXT_SIZE];
    char output_file[PATH_TEXT_SIZE];
    prepare_training_files(names, claim, identifier, &temporary, log_file, output_file);
    print_message(MSG_ARCHIVE_TRAINING_RUN, tool_name, archive->archive, log_file, output_file);
    // In mode auto nobody asked for a training: it must not eat the input
    // meant for the tool's visible run.
    int started = 0;
    *status = run_training_child(tool_name, identifier_text, TRAINING_PHASE_ARCHIVE,
                                 aot_mode == AotMode_Auto, &started);
    // The VM leaves its archive read-only, which Windows neither deletes nor
    // replaces: a later training could not publish over it.
    platform_make_writable(temporary.archive);
    end_server_training_if_interrupted(claim, names, &temporary);
    int changed = image_changed_since(paths, identity);
    uint64_t size = 0;
    int made = archive_size(temporary.archive, &size);

    // The status is the tool's own (a linter exits 4 on findings): a VM that
    // ended through the tool's exit has written its whole archive at exit.
    // A status of 128 or more is a signal or a crash (POSIX 128 + N, Windows
    // an exception code), after which an archive may be partial.
    int ended_normally = *status < 128;
    int succeeded = 0;
    // A tool's own status with its archive made is no failed training.
    int archive_made_all_the_same = ended_normally && !changed && made;
    if (*status != 0 && started && !archive_made_all_the_same) {
        print_message(MSG_ARCHIVE_TRAINING_FAILED, tool_name, (int)(uint32_t)*status);
    }
    if (!started || !ended_normally) {
        // reported above
    } else if (changed) {
        print_message(MSG_ARCHIVE_IMAGE_CHANGED, tool_name);
    } else if (!made) {
        if (*status == 0) {
            print_message(MSG_ARCHIVE_NOT_CREATED, tool_name, temporary.archive);
        }
    } else if (!write_size_record(temporary.archive_record, size)) {
        print_message(MSG_CANNOT_PUBLISH, tool_name, LABEL_ARCHIVE_RECORD, archive->record);
    } else {
        succeeded = 1;
        if (*status != 0) {
            print_message(MSG_ARCHIVE_TRAINING_STATUS, tool_name, (int)(uint32_t)*status);
        }
    }

    if (succeeded) {
        publish_archive(temporary.archive, temporary.archive_record, archive, size, tool_name);
    }
    platform_delete_file(temporary.archive);
    platform_delete_file(temporary.archive_record);
    publish_training_logs(tool_name, &temporary, log_file, output_file, LABEL_ARCHIVE_LOG,
                          LABEL_ARCHIVE_OUTPUT);
    return succeeded && archive_usable(names, archive);
}

// The published archive of an image cache directory, when it may be passed.
static int archive_usable_in(const CacheNames* names) {
    ArchiveNames archive;
    form_archive_names(&archive, names);
    return archive_usable(names, &archive);
}

int run_dynamic_archive(const LauncherPaths* paths, const CacheNames* names, int aot_mode,
                        uint32_t identity, LaunchPlan* plan, int* exit_status) {
    const char* tool_name = paths->tool_name;
    ArchiveNames archive;
    form_archive_names(&archive, names);
    TrainingClaim claim;
    // A damaged archive counts as none: mode auto may train again.
    switch (begin_server_training(tool_name, names, aot_mode, archive_usable_in, &claim,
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

    // What stands at the archive's names and may not be passed (a directory,
    // a link, a damaged archive) gives way to the training's.
    if (!archive_usable(names, &archive)) {
        remove_cache_entry(archive.archive);
        remove_cache_entry(archive.record);
    }
    unsigned long status = 0;
    int trained = train_archive(paths, names, &archive, aot_mode, identity, &claim, &status);
    end_server_training(&claim, names, trained);
    if (trained) {
        use_archive(&archive, plan);
        // The tool already ran once, in the child, and its status was not 0:
        // mode create ends with that status, archive published.
        if (aot_mode == AotMode_Create && status != 0) {
            *exit_status = (int)(uint32_t)status;
            return 0;
        }
        return 1;
    }
    print_message(MSG_ARCHIVE_CREATION_FAILED, tool_name, names->attempt_marker);
    if (aot_mode == AotMode_Auto) {
        return 1;
    }
    *exit_status = status != 0 ? (int)(uint32_t)status : 1;
    return 0;
}
