// The launch driver: tool name, launcher home, the own-image rule, the fixed
// order of all steps, the java argument vector, a training child's output
// redirect and the hand-off to JLI_Launch (also on a second entry of main).
#include "cache.h"
#include "cache_messages.h"
#include "launcher.h"
#include "messages.h"
#include "platform.h"

#include <stdio.h>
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

// A main class's fixed leading arguments, in the order of the file.
static int add_main_arguments(const OptionSlots* slots, int option_count, const char** vector,
                              int count) {
    size_t length = strlen(MAIN_ARGUMENT_OPTION);
    for (int i = 0; i < option_count; i++) {
        if (strncmp(slots->slot[i], MAIN_ARGUMENT_OPTION, length) == 0) {
            vector[count++] = slots->slot[i] + length;
        }
    }
    return count;
}

int assemble_java_vector(const LauncherPaths* paths, const OptionSlots* slots, LaunchPlan* plan,
                         const char** vector) {
    int count = 0;
    int tag = plan->cache_log_tag == CacheLogTag_Cds ? CacheLogTag_Cds : CacheLogTag_Aot;
    const char* main_class = tool_main_class(slots, plan->option_count);
    // A main-class tool with a class path starts as java -cp starts it: the
    // class itself is the main class, so that the JDK's own rules for main
    // classes, its report of an uncaught exception and its exit status apply.
    // Without a class path its class is in a module whose name the launcher
    // does not know, and an empty class path would be the current directory:
    // the launcher module's runner starts it.
    // A value that the JDK launcher library would read as an option or an
    // @-file is no class name: the runner reports it.
    const char* direct_class =
        paths->app_class_path_present && main_class != NULL && main_class[0] != '-' &&
                main_class[0] != '@'
            ? main_class
            : NULL;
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
        vector[count++] = slots->slot[i];
    }
    if (plan->cache_option[0] != '\0') {
        vector[count++] = plan->cache_option;
        if (plan->aot_log_off) {
            vector[count++] = CACHE_LOG_OFF[tag];
        }
    }
    if (plan->class_list_option[0] != '\0') {
        vector[count++] = plan->class_list_option;
    }
    if (plan->shared_classes_option[0] != '\0') {
        vector[count++] = plan->shared_classes_option;
    }
    if (plan->aot_configuration_option[0] != '\0') {
        vector[count++] = plan->aot_configuration_option;
    }
    if (plan->aot_mode_option == AotModeOption_Record) {
        vector[count++] = AOT_MODE_RECORD;
    } else if (plan->aot_mode_option == AotModeOption_Create) {
        vector[count++] = AOT_MODE_CREATE;
    }
    if (plan->vm_log) {
        vector[count++] = VM_LOG_UNLOCK;
        vector[count++] = VM_LOG_ON;
        vector[count++] = VM_LOG_NO_DISPLAY;
        vector[count++] = plan->log_file_option;
        vector[count++] = VM_LOG_CACHE_OFF[tag];
        vector[count++] = plan->unified_log_option;
        if (plan->error_file_option[0] != '\0') {
            vector[count++] = plan->error_file_option;
        }
        if (plan->replay_file_option[0] != '\0') {
            vector[count++] = plan->replay_file_option;
        }
    }
    if (plan->training_property) {
        vector[count++] = TRAINING_PROPERTY;
    }
    if (paths->app_modules_present &&
        (direct_class == NULL || names_added_modules(slots, plan->option_count))) {
        vector[count++] = MODULE_PATH_OPTION;
        vector[count++] = paths->app_modules_dir;
    }
    if (paths->app_class_path_present) {
        vector[count++] = CLASS_PATH_OPTION;
        vector[count++] = paths->app_class_path_jar;
    }
    if (direct_class != NULL) {
        plan->main_class_index = count;
        vector[count++] = direct_class;
        return add_main_arguments(slots, plan->option_count, vector, count);
    }
    // A main-class tool is an existing tool made for java -cp: it runs with
    // the VM's own initial heap size, as it would there. The small fixed one
    // suits tools written for the launcher, but makes a tool that needs a few
    // hundred megabytes collect all the way up (checkstyle: four young
    // collections instead of none, 10 to 18% of its start). An -Xms line of
    // the file is the tool's own choice: the fixed one, later, would undo it.
    if (main_class == NULL && !names_initial_heap(slots, plan->option_count)) {
        vector[count++] = FIXED_HEAP_OPTION;
    }
    vector[count++] = MODULE_OPTION;
    plan->main_class_index = count;
    vector[count++] = MAIN_MODULE_AND_CLASS;
    vector[count++] = paths->tool_name;
    if (main_class != NULL) {
        // The runner hands everything behind the tool name to the class.
        count = add_main_arguments(slots, plan->option_count, vector, count);
    }
    return count;
}

static int call_launch_entry(JliLaunchEntry entry, int argc, char** argv, int count,
                             const char** vector, const char* tool_name) {
    return entry(argc, argv, count, vector, 0, NULL, "1.0", "0.0", tool_name,
                 tool_name, 1, 0, 0, 0);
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
    } else if (!locate_runtime_home(paths)) {
        return 1;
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
    if (!check_installation(paths, &context->options, &context->plan, &context->aot_mode,
                            context->mode_given_on_command_line)) {
        if (info) {
            print_installation_refused_info(context);
        }
        return 1;
    }
    if (!image_identity(&context->image_identity, paths->tool_name, paths->args_file_present,
                        paths->app_modules_present, paths)) {
        print_message(MSG_CANNOT_INSPECT_RUNTIME, paths->tool_name, paths->runtime_home);
        return 1;
    }
    if (info) {
        return print_launch_info(context);
    }
    context->user_vm_option_count = 0;
    const char* own[OPTION_SLOT_COUNT];
    const char* own_argument[OPTION_SLOT_COUNT];
    int own_count = 0;
    const char* untold = NULL;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "-J", 2) == 0) {
            context->user_vm_option_count++;
            if (own_count < OPTION_SLOT_COUNT) {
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
                                               context->java_vector);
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
    platform_prepare_hand_off(paths->runtime_home);
    context->saved.vector = context->java_vector;
    context->saved.tool_name = paths->tool_name;
    context->saved.count = context->java_count;
    return call_launch_entry(context->launch_entry, argc, argv, context->java_count,
                             context->java_vector, paths->tool_name);
}
