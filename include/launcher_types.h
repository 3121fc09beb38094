// Shared records, enumerations and bounded texts of the launcher.
//
// Every path is a bounded path text of PATH_TEXT_SIZE bytes (at most 4095
// characters and a terminating zero); every composed VM option is an option
// text of OPTION_TEXT_SIZE bytes. All records here live in the one process-wide
// LauncherContext that main owns: zero at start, never freed, because the JDK
// launcher library keeps pointers into the vector, the option slots and the
// tool name for as long as it runs.
#ifndef LAUNCHER_TYPES_H
#define LAUNCHER_TYPES_H

#include <stddef.h>
#include <stdint.h>

// Format checking with C99 semantics ("%llu", "%zu") on every compiler.
#if defined(__clang__)
#define LAUNCHER_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#elif defined(__GNUC__)
#define LAUNCHER_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define LAUNCHER_PRINTF_FORMAT(f, a)
#endif

enum {
    PATH_TEXT_SIZE = 4096,
    OPTION_TEXT_SIZE = 4200,
    OPTION_SLOT_COUNT = 256,
    OPTION_SLOT_SIZE = 4096,
    TRAINING_ID_TEXT_SIZE = 32,
    // The options that end a class list's dump vector.
    DUMP_OPTION_COUNT = 5,
    // The most that a launch reads of an installed file (the release file,
    // the arguments file, app/modules.hash), each read whole, once.
    INSTALLED_FILE_LIMIT = 4 << 20,
    // The installed class path as java -cp takes it: every entry's path,
    // joined by the platform's list separator (some 6000 jars in a home of
    // 100 characters).
    CLASS_PATH_TEXT_SIZE = 1 << 20,
    // What a launch adds to the java argument vector besides the options of
    // the arguments file, at most: the cache option and its logging off, the
    // class list, shared classes, AOT configuration and AOT mode options; a
    // training's VM log (six options, the crash report and replay file) and
    // its property; the module-path and class-path pairs; the fixed tail
    // (initial heap, -m, the module/class text, the tool name); and the
    // options that end a class list's dump.
    LAUNCH_ENTRY_COUNT = 2 + 1 + 1 + 1 + 1 + 8 + 1 + 2 + 2 + 4 + DUMP_OPTION_COUNT,
    // JDK_JAVA_OPTIONS: at most this many arguments, in a text of this size
    // (each with its -J and its zero), and an argument file it names of at
    // most this size.
    JAVA_OPTIONS_ARGUMENT_COUNT = 256,
    JAVA_OPTIONS_TEXT_SIZE = 1 << 16,
    JAVA_OPTIONS_FILE_SIZE = 1 << 16,
    JAVA_VECTOR_SIZE = JAVA_OPTIONS_ARGUMENT_COUNT + OPTION_SLOT_COUNT + LAUNCH_ENTRY_COUNT,
};

enum AotMode {
    AotMode_Auto = 0,
    AotMode_Create = 1,
    AotMode_Off = 2,
    AotMode_Invalid = 3,
};

enum RuntimeKind {
    RuntimeKind_None = 0,
    RuntimeKind_ServerVm = 1,
    RuntimeKind_OpenJ9 = 2,
};

enum TrainingPhase {
    TrainingPhase_None = 0,
    TrainingPhase_Record = 1,
    TrainingPhase_Create = 2,
    TrainingPhase_OpenJ9 = 3,
    TrainingPhase_Other = 4,
    // The one child of a class-data archive training (HotSpot before 25).
    TrainingPhase_Archive = 5,
    // A main-class tool's class list: mode create's recording child, the
    // helper that assembles the list, and its dump child.
    TrainingPhase_ClassList = 6,
    TrainingPhase_Assembly = 7,
    TrainingPhase_Dump = 8,
};

// Which rule of the runtime location found the runtime home.
enum RuntimeRule {
    RuntimeRule_None = 0,
    RuntimeRule_OwnImage = 1,  // the launcher home is a runtime image
    RuntimeRule_JavaHome = 2,
    RuntimeRule_Path = 3,      // the java found on PATH
    RuntimeRule_Probe = 4,     // what that java reported as java.home
};

struct LauncherPaths {
    // Either points into argv[0] (no ".exe" was cut) or at tool_name_buffer.
    const char* tool_name;
    char tool_name_buffer[PATH_TEXT_SIZE];
    char launcher_home[PATH_TEXT_SIZE];
    char runtime_home[PATH_TEXT_SIZE];
    char release_file[PATH_TEXT_SIZE];
    char modules_image[PATH_TEXT_SIZE];
    char app_modules_dir[PATH_TEXT_SIZE];
    char modules_hash_file[PATH_TEXT_SIZE];
    // The installation's class path: the names of its entries under
    // app/classpath/, one a line, in the order of the class path.
    char app_class_path_list[PATH_TEXT_SIZE];
    char args_file[PATH_TEXT_SIZE];
    int separate_runtime;
    int runtime_rule;  // RuntimeRule: how the runtime home was found
    int app_modules_present;
    int app_class_path_present;
    int args_file_present;
    // The arguments file as this launch read it (null until then), so that
    // the image identity folds the very bytes the options came from.
    const char* args_text;
    size_t args_text_length;
    // The runtime's feature version, taken from the release file when the
    // image identity read it (0: no version line).
    int feature_version;
    int feature_version_known;
};

// One accepted launcher runtime option per slot; the slot at the current
// count doubles as the read buffer for the next line of the arguments file.
struct OptionSlots {
    char slot[OPTION_SLOT_COUNT][OPTION_SLOT_SIZE];
};

// The arguments of JDK_JAVA_OPTIONS as the JDK's java launcher reads them,
// each as "-J<argument>", so that the JDK launcher library places them with
// the VM options, before the arguments file's options and the command line's
// -J options, as java places them before its command line's.
struct JavaOptions {
    const char* value;  // the variable as found; null when it is not set
    int count;
    const char* argument[JAVA_OPTIONS_ARGUMENT_COUNT];
    char text[JAVA_OPTIONS_TEXT_SIZE];
    char file[JAVA_OPTIONS_FILE_SIZE];  // an argument file being read
};

enum AotModeOption {
    AotModeOption_None = 0,
    AotModeOption_Record = 1,
    AotModeOption_Create = 2,
};

enum CacheLogTag {
    CacheLogTag_Aot = 0,
    CacheLogTag_Cds = 1,
};

struct LaunchPlan {
    int option_count;
    char cache_option[OPTION_TEXT_SIZE];
    // With an -XX:AOTCache option: the VM's AOT logging off, so that a cache
    // it cannot use leaves the tool's standard output alone. The same for an
    // -XX:SharedArchiveFile option, with the tag of cache_log_tag.
    int aot_log_off;
    // The unified-logging tag of this launch's cache options (CacheLogTag):
    // "aot" for the AOT cache, "cds" for a class-data archive. VMs before 25
    // refuse to start on the "aot" tag.
    int cache_log_tag;
    char shared_classes_option[OPTION_TEXT_SIZE];
    char aot_configuration_option[OPTION_TEXT_SIZE];
    int aot_mode_option;  // AotModeOption
    int vm_log;
    char log_file_option[OPTION_TEXT_SIZE];
    char unified_log_option[OPTION_TEXT_SIZE];
    // A HotSpot training child's crash report and compiler replay data
    // (-XX:ErrorFile, -XX:ReplayDataFile), with vm_log: in the image cache
    // directory, never the user's current directory.
    char error_file_option[OPTION_TEXT_SIZE];
    char replay_file_option[OPTION_TEXT_SIZE];
    int training_property;
    char output_redirect[PATH_TEXT_SIZE];
    // A main-class tool's recording run: -XX:DumpLoadedClassList.
    char class_list_option[OPTION_TEXT_SIZE];
    // The dump child of a class list: its vector is cut before the main
    // class and ends with these options (and with AOT class linking).
    int class_list_dump;
    int dump_option_count;
    char dump_option[DUMP_OPTION_COUNT][OPTION_TEXT_SIZE];
    // Where the java argument vector names what runs: the main class of a
    // java -cp start, or the module/class text behind "-m" (which a class
    // list's dump keeps, since the VM records the main module); everything
    // behind it is the application's arguments. Set with the vector: every
    // vector names one.
    int main_class_index;
    // The installed class path joined as java -cp takes it (the context's
    // class path text), or null when the installation has none.
    const char* class_path;
    // The arguments of JDK_JAVA_OPTIONS, first in the vector; null: none.
    const JavaOptions* java_options;
};

// Names under the user cache directory, formed from the image identity; all
// empty and user_cache_present 0 when there is no user cache directory.
struct CacheNames {
    int user_cache_present;
    // The top of the tree whose directories must all be the user's own.
    char user_cache_dir[PATH_TEXT_SIZE];
    char cache_root[PATH_TEXT_SIZE];
    char image_cache_dir[PATH_TEXT_SIZE];
    char aot_cache_file[PATH_TEXT_SIZE];
    char attempt_marker[PATH_TEXT_SIZE];
};

// Which start-up cache, if any, a launch works with.
enum CacheBranch {
    CacheBranch_None = 0,
    CacheBranch_ServerVmParent = 1,
    CacheBranch_ServerVmChild = 2,
    CacheBranch_OpenJ9 = 3,  // parent or training child, told apart inside
    // A server VM from 13 to 24: the dynamic class-data archive in place of
    // the AOT cache.
    CacheBranch_ArchiveParent = 4,
    CacheBranch_ArchiveChild = 5,
    // A main-class tool on a server VM from 13 on: its class-list archive.
    CacheBranch_ClassListParent = 6,
    CacheBranch_ClassListChild = 7,
};

// Which start-up cache a server VM gets, by the Java feature version of its
// release file.
enum ServerCache {
    ServerCache_Aot = 0,      // 25 and later, or no version line
    ServerCache_Archive = 1,  // 13 to 24: a dynamic class-data archive
    ServerCache_None = 2,     // before 13
};

// What a launch knows of the training protocol: the identifier variable's
// value (null when the variable is unset; any text, the empty one included,
// makes a training child) and the phase variable read as a TrainingPhase.
struct TrainingState {
    const char* identifier_text;
    int phase;  // TrainingPhase
};

// JLI_Launch of the JDK launcher library: 14 parameters, see the driver.
typedef int (*JliLaunchEntry)(int argc, char** argv, int jargc,
                              const char** jargv, int appclassc,
                              const char** appclassv, const char* fullversion,
                              const char* dotversion, const char* pname,
                              const char* lname, unsigned char javaargs,
                              unsigned char cpwildcard, unsigned char javaw,
                              int ergo);

// Written together immediately before the first call of JLI_Launch; a non-zero
// count turns every later entry of main into a repeat of the hand-off.
struct SavedHandOff {
    int count;
    const char** vector;
    const char* tool_name;
};

struct LauncherContext {
    LauncherPaths paths;
    OptionSlots options;
    LaunchPlan plan;
    const char* java_vector[JAVA_VECTOR_SIZE];
    char class_path[CLASS_PATH_TEXT_SIZE];
    JavaOptions java_options;
    int java_count;
    JliLaunchEntry launch_entry;
    SavedHandOff saved;
    int aot_mode;  // AotMode in force
    int mode_given_on_command_line;
    // The command line's own VM options ("-J..." arguments, which the JDK
    // launcher library takes wherever they stand) and those of
    // JDK_JAVA_OPTIONS: a training that the VM refused to start with them
    // failed for the user's options, not the cache.
    int user_vm_option_count;
    // The last of those that leaves the VM another object layout than the
    // installation's options give (option_changing_cache_checks), or null: a
    // cache made without it would be refused.
    const char* layout_changing_option;
    uint32_t image_identity;  // the start-up value
    int runtime_kind;         // RuntimeKind
    CacheNames cache;
    TrainingState training;
    // This process is the launch that the JDK launcher library started
    // again (the hand-off variable names its own process id): it elects
    // and starts nothing, and records into its first run's list when that
    // run recorded.
    int restarted_launch;
    int restarted_recording;
};

// Bounded formatting: always terminates (when size > 0) and returns the length
// the full text would have, so "did it fit" is `n >= 1 && n < size` at the
// call site. A formatting error returns -1.
int format_text(char* buffer, size_t size, const char* format, ...)
    LAUNCHER_PRINTF_FORMAT(3, 4);

// Formatted message on standard error (the launcher's only output channel).
void print_message(const char* format, ...) LAUNCHER_PRINTF_FORMAT(1, 2);

#endif
