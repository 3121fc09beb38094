// Training runs: the protocol between a training parent and the copy of
// itself it starts (two environment variables, the start and the wait), and
// everything a training child does differently from an ordinary launch.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

#include <ctype.h>
#include <string.h>


int read_training_phase(void) {
    const char* phase = platform_get_environment(TRAINING_PHASE_VARIABLE);
    if (phase == NULL) {
        return TrainingPhase_None;
    }
    if (strcmp(phase, TRAINING_PHASE_RECORD) == 0) {
        return TrainingPhase_Record;
    }
    if (strcmp(phase, TRAINING_PHASE_CREATE) == 0) {
        return TrainingPhase_Create;
    }
    if (strcmp(phase, TRAINING_PHASE_OPENJ9) == 0) {
        return TrainingPhase_OpenJ9;
    }
    if (strcmp(phase, TRAINING_PHASE_ARCHIVE) == 0) {
        return TrainingPhase_Archive;
    }
    if (strcmp(phase, TRAINING_PHASE_CLASS_LIST) == 0) {
        return TrainingPhase_ClassList;
    }
    if (strcmp(phase, TRAINING_PHASE_ASSEMBLY) == 0) {
        return TrainingPhase_Assembly;
    }
    if (strcmp(phase, TRAINING_PHASE_DUMP) == 0) {
        return TrainingPhase_Dump;
    }
    return TrainingPhase_Other;
}

void read_training_state(TrainingState* training) {
    // A training child marks its environment with its own process id before
    // its hand-off. A launcher that finds the mark naming another process
    // was started, directly or further down, by the tool a training child
    // runs: it is an ordinary launch, and what it starts is clean too. The
    // same process id is the training child itself, started again by the
    // JDK launcher library; no mark is a child as its parent started it.
    const char* mark = platform_get_environment(TRAINING_MARK_VARIABLE);
    if (mark != NULL) {
        char own[TRAINING_ID_TEXT_SIZE];
        own_training_identifier(own, sizeof own);
        if (strcmp(mark, own) != 0) {
            platform_set_environment(TRAINING_ID_VARIABLE, NULL);
            platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);
            platform_set_environment(TRAINING_MARK_VARIABLE, NULL);
        }
    }
    training->identifier_text = platform_get_environment(TRAINING_ID_VARIABLE);
    training->phase = read_training_phase();
}

// Marks this process's environment as the training child's own (its id in
// TRAINING_MARK_VARIABLE); called once its checks have passed.
static void mark_training_child(void) {
    char own[TRAINING_ID_TEXT_SIZE];
    own_training_identifier(own, sizeof own);
    platform_set_environment(TRAINING_MARK_VARIABLE, own);
}

unsigned long spawn_training_run(const char* identifier_text, const char* phase_name,
                                 int null_input) {
    int started = 0;
    return run_training_child(NULL, identifier_text, phase_name, null_input, &started);
}

// Says why no child could be started, unless an interruption stopped it.
static void report_start_failure(const char* tool_name, const char* reason) {
    if (tool_name == NULL || platform_interruption() != 0) {
        return;
    }
    char text[256];
    if (reason == NULL && platform_start_failure(text, sizeof text) > 0) {
        reason = text;
    }
    print_message(MSG_TRAINING_CANNOT_START, tool_name,
                  reason != NULL ? reason : TEXT_TRAINING_NOT_STARTED);
}

unsigned long run_training_child(const char* tool_name, const char* identifier_text,
                                 const char* phase_name, int null_input, int* started_child) {
    int timed_out = 0;
    return run_training_child_for(tool_name, identifier_text, phase_name, null_input, 0,
                                  started_child, &timed_out);
}

unsigned long run_training_child_for(const char* tool_name, const char* identifier_text,
                                     const char* phase_name, int null_input,
                                     unsigned long limit_milliseconds, int* started_child,
                                     int* timed_out) {
    *started_child = 0;
    *timed_out = 0;
    char own_path[PATH_TEXT_SIZE];
    unsigned long length = platform_own_executable_path(own_path, PATH_TEXT_SIZE);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        report_start_failure(tool_name, TEXT_NO_OWN_EXECUTABLE);
        return 1;
    }
    unsigned long status = 1;
    PlatformChild child;
    int started = 0;
    // The variables are in this process's environment only while the child
    // is created; a failed phase takes the identifier out again too.
    if (platform_set_environment(TRAINING_ID_VARIABLE, identifier_text) &&
        platform_set_environment(TRAINING_PHASE_VARIABLE, phase_name)) {
        started = platform_start_self(own_path, null_input, &child);
    }
    platform_set_environment(TRAINING_ID_VARIABLE, NULL);
    platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);
    if (!started) {
        report_start_failure(tool_name, NULL);
        return 1;
    }
    if (limit_milliseconds == 0) {
        platform_wait_child(&child, &status);
    } else {
        platform_wait_child_for(&child, limit_milliseconds, &status, timed_out);
    }
    *started_child = child.signalled ? ChildRun_Signalled : ChildRun_Exited;
    return status;
}

int parse_training_identifier(const char* text, unsigned long* identifier) {
    // strtoul's rules, but with a 32-bit range on every platform: unsigned
    // long is 64 bits on POSIX, and the identifier must name the same
    // temporary files as it would on Windows.
    const char* p = text;
    while (isspace((unsigned char)*p)) {
        p++;
    }
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (*p < '0' || *p > '9') {
        return 0;  // no number: the parse would end at the text's start
    }
    uint64_t value = 0;
    int out_of_range = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10u + (uint64_t)(*p - '0');
        if (value > 0xFFFFFFFFu) {
            out_of_range = 1;
            value = 0xFFFFFFFFu;
        }
    }
    if (*p != '\0') {
        return 0;
    }
    uint32_t result = (uint32_t)value;
    if (out_of_range) {
        result = 0xFFFFFFFFu;
    } else if (negative) {
        result = (uint32_t)(0u - result);
    }
    *identifier = (unsigned long)result;
    return 1;
}

int check_training_child(const char* tool_name, const TrainingState* training,
                         int branch, unsigned long* identifier) {
    if (!parse_training_identifier(training->identifier_text, identifier)) {
        print_message(MSG_INVALID_TRAINING_ID, tool_name);
        return 0;
    }
    int accepted = 0;
    switch (branch) {
    case TrainingBranch_OpenJ9:
        accepted = training->phase == TrainingPhase_OpenJ9;
        break;
    case TrainingBranch_Archive:
        accepted = training->phase == TrainingPhase_Archive;
        break;
    case TrainingBranch_ClassList:
        accepted = training->phase == TrainingPhase_ClassList ||
                   training->phase == TrainingPhase_Dump;
        break;
    default:
        accepted = training->phase == TrainingPhase_Record ||
                   training->phase == TrainingPhase_Create;
        break;
    }
    if (!accepted) {
        print_message(MSG_INVALID_TRAINING_PHASE, tool_name);
        return 0;
    }
    mark_training_child();
    return 1;
}

unsigned long own_training_identifier(char* text, size_t size) {
    unsigned long identifier = platform_process_id();
    format_text(text, size, "%lu", identifier);
    return identifier;
}

int check_training_directory(const char* tool_name, const char* top, const char* directory,
                             int trust) {
    int tree = check_cache_tree(top, directory, trust);
    if (tree == PLATFORM_TREE_TRUSTED) {
        return 1;
    }
    print_message(tree == PLATFORM_TREE_MISSING ? MSG_TRAINING_DIRECTORY_MISSING
                                                : MSG_TRAINING_DIRECTORY_REFUSED,
                  tool_name, directory);
    return 0;
}

const char* vm_path(char* buffer, const char* path) {
    platform_vm_path(buffer, PATH_TEXT_SIZE, path);
    return buffer;
}

// "<directory>/.<identifier>.<suffix>", a training's private temporary name.
static int form_temporary(char* path, const char* directory, unsigned long identifier,
                          const char* suffix) {
    return format_text(path, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP ".%lu.%s", directory,
                       identifier, suffix);
}

int form_temporary_output(char* path, const char* directory, unsigned long identifier) {
    return form_temporary(path, directory, identifier, "out.tmp");
}

int form_training_names(TrainingNames* names, const char* image_cache_dir,
                        unsigned long identifier) {
    int lengths[] = {
        form_temporary(names->cache, image_cache_dir, identifier, "aot.tmp"),
        form_temporary(names->configuration, image_cache_dir, identifier, "aot.tmp.config"),
        form_temporary(names->vm_log, image_cache_dir, identifier, "log.tmp"),
        form_temporary_output(names->output, image_cache_dir, identifier),
        form_temporary(names->unified_log, image_cache_dir, identifier, "xlog.tmp"),
        form_temporary(names->archive, image_cache_dir, identifier, "cds.tmp"),
        form_temporary(names->archive_record, image_cache_dir, identifier, "cds.tmp.size"),
        form_temporary(names->error_report, image_cache_dir, identifier, "err.tmp"),
        form_temporary(names->replay_data, image_cache_dir, identifier, "replay.tmp"),
        form_temporary(names->cache_record, image_cache_dir, identifier, "aot.tmp.size"),
        form_temporary(names->marker, image_cache_dir, identifier, "attempted.tmp"),
        form_temporary(names->class_list, image_cache_dir, identifier, "classlist.tmp"),
        form_temporary(names->dump_list, image_cache_dir, identifier, "classlist2.tmp"),
        form_temporary(names->static_archive, image_cache_dir, identifier, "jsa.tmp"),
        form_temporary(names->static_record, image_cache_dir, identifier, "jsa.tmp.size"),
        form_temporary(names->inputs, image_cache_dir, identifier, "inputs.tmp"),
        form_temporary(names->classes, image_cache_dir, identifier, "classes.tmp"),
    };
    int fit = 1;
    for (int length : lengths) {
        if (length < 1 || (size_t)length > platform_path_limit()) {
            fit = 0;
        }
    }
    return fit;
}

void plan_training_child_logs(const TrainingNames* temporary, int cache_log_tag,
                              LaunchPlan* plan) {
    char path[PATH_TEXT_SIZE];
    plan->vm_log = 1;
    plan->cache_log_tag = cache_log_tag;
    format_text(plan->log_file_option, OPTION_TEXT_SIZE, "-J-XX:LogFile=%s",
                vm_path(path, temporary->vm_log));
    // The VM splits -Xlog at every ':' outside double quotes: the file name
    // is quoted so that a drive letter or a ':' in the cache home stays in it.
    format_text(plan->unified_log_option, OPTION_TEXT_SIZE,
                cache_log_tag == CacheLogTag_Cds ? "-J-Xlog:cds=info:file=\"%s\"::filecount=0"
                                                 : "-J-Xlog:aot=info:file=\"%s\"::filecount=0",
                vm_path(path, temporary->unified_log));
    // A VM that crashes writes its report and replay data into the current
    // directory unless told otherwise; a training's belong with its logs.
    format_text(plan->error_file_option, OPTION_TEXT_SIZE, "-J-XX:ErrorFile=%s",
                vm_path(path, temporary->error_report));
    format_text(plan->replay_file_option, OPTION_TEXT_SIZE, "-J-XX:ReplayDataFile=%s",
                vm_path(path, temporary->replay_data));
    format_text(plan->output_redirect, PATH_TEXT_SIZE, "%s", temporary->output);
}

int begin_training_child(const char* tool_name, const TrainingState* training, int branch,
                         const CacheNames* names, TrainingNames* temporary) {
    unsigned long identifier = 0;
    if (!check_training_child(tool_name, training, branch, &identifier) ||
        !check_training_directory(tool_name, names->user_cache_dir, names->image_cache_dir,
                                  PLATFORM_TRUST_USER)) {
        return 0;
    }
    form_training_names(temporary, names->image_cache_dir, identifier);
    return 1;
}

int prepare_server_vm_child(const char* tool_name, const TrainingState* training,
                            const CacheNames* names, LaunchPlan* plan) {
    TrainingNames temporary;
    if (!begin_training_child(tool_name, training, TrainingBranch_ServerVm, names, &temporary)) {
        return 0;
    }
    char path[PATH_TEXT_SIZE];
    format_text(plan->aot_configuration_option, OPTION_TEXT_SIZE,
                "-J-XX:AOTConfiguration=%s", vm_path(path, temporary.configuration));
    if (training->phase == TrainingPhase_Record) {
        plan->aot_mode_option = AotModeOption_Record;
        plan->training_property = 1;
    } else {
        format_text(plan->cache_option, OPTION_TEXT_SIZE, "-J-XX:AOTCacheOutput=%s",
                    vm_path(path, temporary.cache));
        plan->aot_mode_option = AotModeOption_Create;
        plan->training_property = 0;
    }
    plan_training_child_logs(&temporary, CacheLogTag_Aot, plan);
    return 1;
}
