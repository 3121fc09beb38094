// The launch driver: tool name, launcher home, the own-image rule, the fixed
// order of all steps, the java argument vector, a training child's output
// redirect and the hand-off to JLI_Launch (also on a second entry of main).
#include "cache.h"
#include "cache_messages.h"
#include "launcher.h"
#include "messages.h"
#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const FIXED_HEAP_OPTION = "-J-Xms8m";
static const char* const MODULE_OPTION = "-m";
// The packaging tool recognises a launcher executable by this text.
static const char* const MAIN_MODULE_AND_CLASS =
    "com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher";
static const char* const MODULE_PATH_OPTION = "--module-path";
static const char* const CLASS_PATH_OPTION = "-cp";
static const char* const ADD_MODULES_OPTION = "--add-modules=";
static const char* const AOT_MODE_RECORD = "-J-XX:AOTMode=record";
static const char* const AOT_MODE_CREATE = "-J-XX:AOTMode=create";
static const char* const TRAINING_PROPERTY =
    "-J-Dcom.corvane.tools.launcher.aot.training=true";
static const char* const VM_LOG_UNLOCK = "-J-XX:+UnlockDiagnosticVMOptions";
static const char* const VM_LOG_ON = "-J-XX:+LogVMOutput";
static const char* const VM_LOG_NO_DISPLAY = "-J-XX:-DisplayVMOutput";
// By CacheLogTag: the AOT cache's tag, or the class-data archive's for VMs
// before 25, which refuse to start on the "aot" tag.
static const char* const VM_LOG_CACHE_OFF[] = {"-J-Xlog:aot=off", "-J-Xlog:cds=off"};
static const char* const CACHE_LOG_OFF[] = {"-J-Xlog:aot*=off", "-J-Xlog:cds*=off"};

static void write_no_tool_name(void) {
    fwrite(MSG_NO_TOOL_NAME, 1, sizeof(MSG_NO_TOOL_NAME) - 1, stderr);
    fflush(stderr);
}

int derive_tool_name(LauncherPaths* paths, const char* argv0) {
    const char* name = argv0 != NULL ? argv0 : "";
    for (const char* p = name; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    size_t length = strlen(name);
    if (length > 4 && platform_compare_ignore_case(name + length - 4, ".exe") == 0) {
        size_t stem = length - 4;
        if (stem > PATH_TEXT_SIZE - 1) {
            write_no_tool_name();
            return 0;
        }
        memcpy(paths->tool_name_buffer, name, stem);
        paths->tool_name_buffer[stem] = '\0';
        paths->tool_name = paths->tool_name_buffer;
        return 1;
    }
    if (length == 0) {
        write_no_tool_name();
        return 0;
    }
    paths->tool_name = name;
    return 1;
}

int cut_two_components(char* home, char separator) {
    char* last = strrchr(home, separator);
    if (last == NULL) {
        return 0;
    }
    *last = '\0';
    last = strrchr(home, separator);
    if (last == NULL) {
        return 0;
    }
    *last = '\0';
    return 1;
}

int derive_launcher_home(LauncherPaths* paths) {
    unsigned long length =
        platform_own_executable_path(paths->launcher_home, PATH_TEXT_SIZE);
    if (length < 1 || length > PATH_TEXT_SIZE - 1 ||
        !cut_two_components(paths->launcher_home, platform_separator)) {
        paths->launcher_home[0] = '\0';
        print_message(MSG_NO_LAUNCHER_HOME, paths->tool_name);
        return 0;
    }
    return 1;
}

int is_runtime_image(const char* directory) {
    char marker[PATH_TEXT_SIZE];
    int length = format_text(marker, sizeof marker, "%s%s", directory,
                             platform_runtime_marker);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    return platform_path_exists(marker);
}

int bind_launcher_library(const LauncherPaths* paths, JliLaunchEntry* entry) {
    char library_path[PATH_TEXT_SIZE];
    // Always fits: the runtime-image test formed a longer marker path.
    format_text(library_path, sizeof library_path, "%s%s", paths->runtime_home,
                platform_jli_library);
    char error_text[1024];
    error_text[0] = '\0';
    void* library = platform_load_library(library_path, error_text, sizeof error_text);
    if (library == NULL) {
        print_message(MSG_CANNOT_LOAD_JLI, paths->tool_name, library_path, error_text);
        return 0;
    }
    void* function = platform_find_function(library, "JLI_Launch");
    if (function == NULL) {
        print_message(MSG_NO_JLI_LAUNCH, paths->tool_name, library_path);
        return 0;
    }
    // The library exports a plain C function; the cast goes through an
    // integer type because object and function pointers do not convert.
    *entry = (JliLaunchEntry)(uintptr_t)function;
    return 1;
}

const char* tool_main_class(const OptionSlots* slots, int option_count) {
    size_t length = strlen(MAIN_CLASS_OPTION);
    const char* main_class = NULL;
    for (int i = 0; i < option_count; i++) {
        if (strncmp(slots->slot[i], MAIN_CLASS_OPTION, length) == 0) {
            main_class = slots->slot[i] + length;
        }
    }
    return main_class;
}

int names_main_class(const OptionSlots* slots, int option_count) {
    return tool_main_class(slots, option_count) != NULL;
}

// Without -m, a module of the module path is resolved only as a root that an
// --add-modules option names; with none, java -cp would have no module path.
static int names_added_modules(const OptionSlots* slots, int option_count) {
    size_t length = strlen(ADD_MODULES_OPTION);
    for (int i = 0; i < option_count; i++) {
        if (strncmp(slots->slot[i], ADD_MODULES_OPTION, length) == 0) {
            return 1;
        }
    }
    return 0;
}

// 1 when an option of the file sets the initial heap size itself.
static int names_initial_heap(const OptionSlots* slots, int option_count) {
    for (int i = 0; i < option_count; i++) {
        if (strncmp(slots->slot[i], "-Xms", 4) == 0) {
            return 1;
        }
    }
    return 0;
}

// The vector being filled: every entry goes through add_entry, which counts
// what would not fit instead of writing past the array.
struct VectorFill {
    const char** vector;
    int capacity;
    int count;
    int overflow;
};

static void add_entry(VectorFill* fill, const char* entry) {
    if (fill->count < fill->capacity) {
        fill->vector[fill->count++] = entry;
    } else {
        fill->overflow = 1;
    }
}

// A main class's fixed leading arguments, in the order of the file.
static void add_main_arguments(const OptionSlots* slots, int option_count, VectorFill* fill) {
    size_t length = strlen(MAIN_ARGUMENT_OPTION);
    for (int i = 0; i < option_count; i++) {
        if (strncmp(slots->slot[i], MAIN_ARGUMENT_OPTION, length) == 0) {
            add_entry(fill, slots->slot[i] + length);
        }
    }
}

static void fill_java_vector(const LauncherPaths* paths, const OptionSlots* slots,
                             LaunchPlan* plan, VectorFill* fill) {
    int tag = plan->cache_log_tag == CacheLogTag_Cds ? CacheLogTag_Cds : CacheLogTag_Aot;
    const char* main_class = tool_main_class(slots, plan->option_count);
    const char* class_path =
        paths->app_class_path_present && plan->class_path != NULL ? plan->class_path : NULL;
    // A main-class tool with a class path starts as java -cp starts it: the
    // class itself is the main class, so that the JDK's own rules for main
    // classes, its report of an uncaught exception and its exit status apply.
    // Without a class path its class is in a module whose name the launcher
    // does not know, and an empty class path would be the current directory:
    // the launcher module's runner starts it.
    // A value that the JDK launcher library would read as an option or an
    // @-file is no class name: the runner reports it.
    const char* direct_class =
        class_path != NULL && main_class != NULL && main_class[0] != '-' && main_class[0] != '@'
            ? main_class
            : NULL;
    // JDK_JAVA_OPTIONS first, where java puts them. A class list's dump runs
    // no tool and leaves them out, as it leaves out the command line's -J
    // options.
    if (plan->java_options != NULL && !plan->class_list_dump) {
        for (int i = 0; i < plan->java_options->count; i++) {
            add_entry(fill, plan->java_options->argument[i]);
        }
    }
    for (int i = 0; i < plan->option_count; i++) {
        // The class is named as the main class; the property would only show
        // the tool a system property that java -cp does not set.
        if (direct_class != NULL &&
            strncmp(slots->slot[i], MAIN_CLASS_OPTION, strlen(MAIN_CLASS_OPTION)) == 0) {
            continue;
        }
        // Main arguments are arguments of the class, behind it.
        if (strncmp(slots->slot[i], MAIN_ARGUMENT_OPTION, strlen(MAIN_ARGUMENT_OPTION)) == 0) {
            continue;
        }
        add_entry(fill, slots->slot[i]);
    }
    if (plan->cache_option[0] != '\0') {
        add_entry(fill, plan->cache_option);
        if (plan->aot_log_off) {
            add_entry(fill, CACHE_LOG_OFF[tag]);
        }
    }
    if (plan->class_list_option[0] != '\0') {
        add_entry(fill, plan->class_list_option);
    }
    if (plan->shared_classes_option[0] != '\0') {
        add_entry(fill, plan->shared_classes_option);
    }
    if (plan->aot_configuration_option[0] != '\0') {
        add_entry(fill, plan->aot_configuration_option);
    }
    if (plan->aot_mode_option == AotModeOption_Record) {
        add_entry(fill, AOT_MODE_RECORD);
    } else if (plan->aot_mode_option == AotModeOption_Create) {
        add_entry(fill, AOT_MODE_CREATE);
    }
    if (plan->vm_log) {
        add_entry(fill, VM_LOG_UNLOCK);
        add_entry(fill, VM_LOG_ON);
        add_entry(fill, VM_LOG_NO_DISPLAY);
        add_entry(fill, plan->log_file_option);
        add_entry(fill, VM_LOG_CACHE_OFF[tag]);
        add_entry(fill, plan->unified_log_option);
        if (plan->error_file_option[0] != '\0') {
            add_entry(fill, plan->error_file_option);
        }
        if (plan->replay_file_option[0] != '\0') {
            add_entry(fill, plan->replay_file_option);
        }
    }
    if (plan->training_property) {
        add_entry(fill, TRAINING_PROPERTY);
    }
    if (paths->app_modules_present &&
        (direct_class == NULL || names_added_modules(slots, plan->option_count))) {
        add_entry(fill, MODULE_PATH_OPTION);
        add_entry(fill, paths->app_modules_dir);
    }
    if (class_path != NULL) {
        add_entry(fill, CLASS_PATH_OPTION);
        add_entry(fill, class_path);
    }
    if (direct_class != NULL) {
        plan->main_class_index = fill->count;
        add_entry(fill, direct_class);
        add_main_arguments(slots, plan->option_count, fill);
        return;
    }
    // A main-class tool is an existing tool made for java -cp: it runs with
    // the VM's own initial heap size, as it would there. The small fixed one
    // suits tools written for the launcher, but makes a tool that needs a few
    // hundred megabytes collect all the way up (checkstyle: four young
    // collections instead of none, 10 to 18% of its start). An -Xms line of
    // the file is the tool's own choice: the fixed one, later, would undo it.
    if (main_class == NULL && !names_initial_heap(slots, plan->option_count)) {
        add_entry(fill, FIXED_HEAP_OPTION);
    }
    add_entry(fill, MODULE_OPTION);
    plan->main_class_index = fill->count;
    add_entry(fill, MAIN_MODULE_AND_CLASS);
    add_entry(fill, paths->tool_name);
    if (main_class != NULL) {
        // The runner hands everything behind the tool name to the class.
        add_main_arguments(slots, plan->option_count, fill);
    }
}

int assemble_java_vector(const LauncherPaths* paths, const OptionSlots* slots, LaunchPlan* plan,
                         const char** vector, int capacity) {
    VectorFill fill = {vector, capacity, 0, 0};
    fill_java_vector(paths, slots, plan, &fill);
    if (fill.overflow) {
        print_message(MSG_JAVA_VECTOR_FULL, paths->tool_name, capacity);
        return -1;
    }
    return fill.count;
}

// The message of a launch whose image identity cannot be taken: the file
// and why, when one is there but is no regular file or is too large.
static void report_identity_failure(const LauncherPaths* paths, const IdentityFailure* failure) {
    if (failure->path != NULL && failure->read == PLATFORM_READ_NOT_REGULAR) {
        print_message(MSG_CANNOT_INSPECT_FILE, paths->tool_name, failure->path,
                      INSTALLED_NOT_REGULAR_FILE);
    } else if (failure->path != NULL && failure->read == PLATFORM_READ_TOO_LARGE) {
        print_message(MSG_CANNOT_INSPECT_FILE, paths->tool_name, failure->path,
                      strerror(EFBIG));
    } else {
        print_message(MSG_CANNOT_INSPECT_RUNTIME, paths->tool_name, paths->runtime_home);
    }
}

// Set just before the hand-off: "<process id> <r or -> <mode> <handles>",
// the mode the command line gave (a digit of AotMode, or - for none). The
// JDK launcher library may start the executable again (execve keeps the
// process id) with the launcher options gone, and that run knows itself by
// it for the same launch, in the same mode.
static const char HAND_OFF_VARIABLE[] = "_ORVEL_LAUNCHER_HANDED_OFF";

// The command line's mode of the first run, or -1.
static int recognise_restart(LauncherContext* context) {
    const char* value = platform_get_environment(HAND_OFF_VARIABLE);
    if (value == NULL) {
        return -1;
    }
    char* end = NULL;
    unsigned long pid = strtoul(value, &end, 10);
    if (end == value || pid != platform_process_id() || strlen(end) < 5 || end[0] != ' ' ||
        end[2] != ' ' || end[4] != ' ') {
        return -1;
    }
    context->restarted_launch = 1;
    context->restarted_recording = end[1] == 'r';
    platform_resume_hand_off_handles(end + 5);
    return end[3] >= '0' && end[3] <= '2' ? end[3] - '0' : -1;
}

static void mark_hand_off(const LauncherContext* context) {
    char handles[64];
    platform_hand_off_handles(handles, sizeof handles);
    char value[128];
    format_text(value, sizeof value, "%lu %c %c %s", platform_process_id(),
                context->plan.class_list_option[0] != '\0' ? 'r' : '-',
                context->mode_given_on_command_line ? (char)('0' + context->aot_mode) : '-',
                handles);
    platform_set_environment(HAND_OFF_VARIABLE, value);
}

static int call_launch_entry(JliLaunchEntry entry, int argc, char** argv, int count,
                             const char** vector, const char* tool_name) {
    return entry(argc, argv, count, vector, 0, NULL, "1.0", "0.0", tool_name,
                 tool_name, 1, 0, 0, 0);
}

// The installed class path, read once into the context's class path text.
static int take_installed_class_path(LauncherContext* context) {
    context->plan.class_path = NULL;
    if (!context->paths.app_class_path_present) {
        return 1;
    }
    if (read_installed_class_path(&context->paths, context->class_path,
                                  sizeof context->class_path) < 0) {
        return 0;
    }
    context->plan.class_path = context->class_path;
    return 1;
}

int run_launcher(LauncherContext* context, int argc, char** argv) {
    // Second entry of main in the same process, after the hand-off began:
    // repeat the hand-off with this call's arguments and nothing else.
    if (context->saved.count != 0) {
        return call_launch_entry(context->launch_entry, argc, argv, context->saved.count,
                                 context->saved.vector, context->saved.tool_name);
    }

    LauncherPaths* paths = &context->paths;
    // A training child must get the command line as it was, launcher options
    // included; copied before they are removed below.
    platform_save_command_line(argc, argv);
    int restarted_mode = recognise_restart(context);
    int info = take_info_option(&argc, argv);

    if (!derive_tool_name(paths, argc > 0 ? argv[0] : NULL)) {
        return 1;
    }
    if (!derive_launcher_home(paths)) {
        return 1;
    }
    if (is_runtime_image(paths->launcher_home)) {
        memcpy(paths->runtime_home, paths->launcher_home, PATH_TEXT_SIZE);
        paths->runtime_rule = RuntimeRule_OwnImage;
    } else {
        // Kept for the process's life: -L-info says what each place held.
        static RuntimeSearch search;
        if (!search_runtime_home(paths, &search)) {
            if (info) {
                print_runtime_missing_info(paths, &search);
            }
            return 1;
        }
    }
    if (!bind_launcher_library(paths, &context->launch_entry)) {
        return 1;
    }
    context->aot_mode = AotMode_Off;
    context->mode_given_on_command_line = 0;
    if (!parse_launcher_options(paths->tool_name, &argc, argv, &context->aot_mode,
                                &context->mode_given_on_command_line)) {
        return 1;
    }
    if (restarted_mode >= 0) {
        // Started again without its launcher options: the first run's mode.
        context->aot_mode = restarted_mode;
        context->mode_given_on_command_line = 1;
    }
    if (!check_installation(paths, &context->options, &context->plan, &context->aot_mode,
                            context->mode_given_on_command_line) ||
        !take_installed_class_path(context)) {
        if (info) {
            print_installation_refused_info(context);
        }
        return 1;
    }
    IdentityFailure failure;
    if (!image_identity_reporting(&context->image_identity, &paths->feature_version,
                                  paths->tool_name, paths->args_file_present,
                                  paths->app_modules_present, paths, &failure)) {
        report_identity_failure(paths, &failure);
        if (info) {
            print_identity_refused_info(context);
        }
        return 1;
    }
    paths->feature_version_known = 1;
    if (info) {
        return print_launch_info(context);
    }
    // The assembly helper and its dump run no tool and take none of the
    // variable's options; they work from the root directory, where an @file
    // of the launch's own directory would name nothing.
    int phase = read_training_phase();
    if (phase != TrainingPhase_Assembly && phase != TrainingPhase_Dump) {
        if (!read_java_options(paths->tool_name, platform_get_environment(JAVA_OPTIONS_VARIABLE),
                               &context->java_options)) {
            return 1;
        }
        context->plan.java_options = &context->java_options;
    }
    // The variable's VM options count as the command line's -J options do,
    // and come before them, as java reads them.
    context->user_vm_option_count = context->java_options.count;
    enum { OWN_OPTION_LIMIT = JAVA_OPTIONS_ARGUMENT_COUNT + OPTION_SLOT_COUNT };
    const char* own[OWN_OPTION_LIMIT];
    const char* own_argument[OWN_OPTION_LIMIT];
    int own_count = 0;
    const char* untold = NULL;
    for (int i = 0; i < context->java_options.count; i++) {
        own_argument[own_count] = context->java_options.argument[i];
        own[own_count++] = context->java_options.argument[i] + 2;
    }
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "-J", 2) == 0) {
            context->user_vm_option_count++;
            if (own_count < OWN_OPTION_LIMIT) {
                own_argument[own_count] = argv[i];
                own[own_count++] = argv[i] + 2;
            } else if (untold == NULL) {
                untold = argv[i];  // more than are looked at: not told
            }
        }
    }
    const char* installed[OPTION_SLOT_COUNT];
    int installed_count = 0;
    for (int i = 0; i < context->plan.option_count && i < OPTION_SLOT_COUNT; i++) {
        installed[installed_count++] = context->options.slot[i];
    }
    // Named as the command line gave it.
    const char* changing = option_changing_cache_checks(installed, installed_count, own, own_count);
    context->layout_changing_option = untold;
    for (int i = 0; i < own_count && untold == NULL; i++) {
        if (own[i] == changing) {
            context->layout_changing_option = own_argument[i];
        }
    }
    int exit_status = 1;
    if (!run_cache_step(context, &exit_status)) {
        return exit_status;
    }

    context->java_count = assemble_java_vector(paths, &context->options, &context->plan,
                                               context->java_vector, JAVA_VECTOR_SIZE);
    if (context->java_count < 0) {
        return 1;
    }
    if (context->plan.class_list_dump) {
        // The dump of a class list runs no tool: no class, no arguments.
        context->java_count =
            form_dump_vector(&context->plan, context->java_vector, context->java_count);
        argc = 1;
    }
    if (context->plan.output_redirect[0] != '\0' &&
        !platform_redirect_output(context->plan.output_redirect)) {
        print_message(MSG_CANNOT_OPEN_TRAINING_OUTPUT, paths->tool_name,
                      context->plan.output_redirect);
        return 1;
    }
    // Once per launch that runs the tool, as java notes it: a training
    // child's note goes to its output with the rest of its run.
    if (!context->plan.class_list_dump) {
        print_java_options_note(&context->java_options);
    }
    platform_prepare_hand_off(paths->runtime_home);
    mark_hand_off(context);
    context->saved.vector = context->java_vector;
    context->saved.tool_name = paths->tool_name;
    context->saved.count = context->java_count;
    return call_launch_entry(context->launch_entry, argc, argv, context->java_count,
                             context->java_vector, paths->tool_name);
}
