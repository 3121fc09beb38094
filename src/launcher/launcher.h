// Operations of the launcher core. Each takes the records it works on as
// parameters, so that every step can be called on its own from a test; the
// driver calls them in the fixed launch sequence over the one context.
//
// Result convention: non-zero (or a count) is success; 0 (or -1 for counts)
// is failure, and a failing operation has already printed its message.
#ifndef LAUNCHER_LAUNCHER_H
#define LAUNCHER_LAUNCHER_H

#include "launcher_types.h"

// ----- Launch driver ------------------------------------------------------

// The whole launch: every step in order, ending in the hand-off or in an
// exit status of its own. `main` calls it with the one process-wide context.
int run_launcher(LauncherContext* context, int argc, char** argv);

// Tool name from argv[0]: the basename after the last slash or backslash,
// with a ".exe" of any letter case cut. Writes the 37-byte message and
// returns 0 when the name is empty or its stem is longer than 4095.
int derive_tool_name(LauncherPaths* paths, const char* argv0);

// Launcher home: the executable's own path cut twice at the platform
// separator. Prints its message and returns 0 when that is not possible.
int derive_launcher_home(LauncherPaths* paths);

// Same cut on a path already in `home`: drops the file name, then the
// directory that held it. Returns 0 when a separator is missing.
int cut_two_components(char* home, char separator);

// 1 when "<directory><runtime marker>" fits a path text and exists.
int is_runtime_image(const char* directory);

// Loads the runtime home's JDK launcher library and finds JLI_Launch.
int bind_launcher_library(const LauncherPaths* paths, JliLaunchEntry* entry);

// Arguments-file lines of a tool that is not a Tool: the class whose main
// runs, and its fixed leading arguments (repeatable, in order, before the
// user's). Neither reaches the VM as a system property when the class is
// started directly.
#define MAIN_CLASS_OPTION "-Dcom.corvane.tools.launcher.main-class="
#define MAIN_ARGUMENT_OPTION "-Dcom.corvane.tools.launcher.main-arg="

// The class that a main-class tool's arguments file names (the last such
// line, as the VM reads -D options), or NULL for a tool of the Tool interface.
const char* tool_main_class(const OptionSlots* slots, int option_count);

// 1 when the arguments file names a main class (its -D line of the main-class
// property is among the first option_count options): a tool made for java -cp.
int names_main_class(const OptionSlots* slots, int option_count);

// Fills the java argument vector from the plan and the paths; returns the
// count to hand over. A Tool tool: the options, the cache options of the
// plan, --module-path, -cp when there is a class path, -J-Xms8m (unless an
// option sets the initial heap), -m of the launcher module and the tool name;
// the -cp value is plan->class_path. A main-class tool with a class path: the
// options without the main-class and main-argument lines, the cache options, --module-path only when an
// option adds modules, -cp, the class and its main arguments, as java -cp
// starts it; without a class path, the runner of the launcher module gets the
// main arguments behind the tool name. Sets plan->main_class_index to the
// entry that names what runs: the class, or the module/class text behind -m.
// Every entry is checked against capacity: a launch that needs more prints
// its message naming the capacity and gets -1.
int assemble_java_vector(const LauncherPaths* paths, const OptionSlots* slots,
                         LaunchPlan* plan, const char** vector, int capacity);


// ----- Runtime location ---------------------------------------------------

// What the search for a runtime looked at and found at each place, for a
// user who asks (-L-info) why none was found.
enum JavaHomeState {
    JavaHome_Unset = 0,
    JavaHome_TooLong = 1,
    JavaHome_NotImage = 2,  // java_home holds the value
    JavaHome_Image = 3,
};
enum JavaOnPathState {
    JavaOnPath_NotSearched = 0,
    JavaOnPath_None = 1,
    JavaOnPath_TooLong = 2,
    JavaOnPath_Found = 3,  // java holds its path, java_parent the directory above its own
};
enum ProbeState {
    Probe_NotRun = 0,
    Probe_NotStarted = 1,   // no child could be started, or its status not read
    Probe_Failed = 2,       // it ended with probe_status
    Probe_NoJavaHome = 3,   // its output held no usable java.home
    Probe_NotImage = 4,     // probe_home holds the java.home it reported
    Probe_Image = 5,
};
struct RuntimeSearch {
    int java_home_state;
    char java_home[PATH_TEXT_SIZE];
    int java_state;
    char java[PATH_TEXT_SIZE];
    char java_parent[PATH_TEXT_SIZE];
    int probe_state;
    unsigned long probe_status;
    char probe_home[PATH_TEXT_SIZE];
};

// Fills the runtime home from JAVA_HOME, the java found on PATH, or the
// settings probe of that java.
int locate_runtime_home(LauncherPaths* paths);

// The same search, recording in *search what it found at each place.
int search_runtime_home(LauncherPaths* paths, RuntimeSearch* search);

// Takes the java.home value out of settings-probe output (text ending at its
// first zero byte) into home. Returns 0 when there is no usable value.
int java_home_from_probe_output(const char* output, char* home, size_t size);

// ----- Launcher options ---------------------------------------------------

// AotMode for a "-L-aot=<mode>" text, AotMode_Invalid for anything else.
int parse_aot_mode(const char* text);

// Consumes "-L-aot=" and "--" from the front of argv (in place) and yields
// the mode and whether the command line gave one.
int parse_launcher_options(const char* tool_name, int* argc, char** argv,
                           int* mode, int* mode_given);

// Consumes "-L-info" when it is the first argument: the launch then says
// what it would do (print_launch_info) instead of doing it. 1 when it was.
int take_info_option(int* argc, char** argv);

// Prints on standard output what this launch would do: the tool, the
// launcher and runtime homes (and the rule that found the runtime), the
// arguments file and its options, the AOT mode and where it came from, the
// image identity and the cache (describe_cache). Starts no VM. Returns the
// status the launch would end with.
int print_launch_info(LauncherContext* context);

// -L-info for a launch whose installation or arguments file is refused (the
// reason printed on standard error): the homes, and that the launch would
// end with status 1.
void print_installation_refused_info(const LauncherContext* context);

// -L-info for a launch whose runtime or installed files cannot be inspected
// (the file and the reason printed on standard error): the homes, and that
// the launch would end with status 1.
void print_identity_refused_info(const LauncherContext* context);

// ----- JDK_JAVA_OPTIONS -----------------------------------------------------

// Reads the variable's value (null: not set) as the JDK's java launcher
// does: arguments split at white space, quotes joining, @argument files
// expanded (until --disable-@files), and its refusals: -jar, -m, --module,
// --module=, --dry-run, the help and version options, and a main class.
// Fills options (value, count, arguments as "-J<argument>"). Returns 1, or 0
// after the java launcher's note and the refusal's message.
int read_java_options(const char* tool_name, const char* value, JavaOptions* options);

// The java launcher's note that it uses the variable, when it is set.
void print_java_options_note(const JavaOptions* options);

// -L-info for a launch that found no runtime (the reason printed on standard
// error): the tool, the launcher home, each place searched and what was
// found there, the arguments file, and that the launch would end with
// status 1.
void print_runtime_missing_info(const LauncherPaths* paths, const RuntimeSearch* search);

// ----- Installed application ----------------------------------------------

// Fills the remaining paths and facts, checks the installation and reads the
// launcher arguments file into the option slots and plan->option_count.
int check_installation(LauncherPaths* paths, OptionSlots* slots,
                       LaunchPlan* plan, int* mode, int mode_given);

// Reads the installed class path list (app/classpath.list, a regular file
// read once) and joins its entries' paths, "<home>/app/classpath/<name>", by
// the platform's list separator into text, as java -cp takes a class path.
// Returns the text's length, or -1 after its message: a line that is no
// plain file name, no entry at all, or a text that does not fit size.
int read_installed_class_path(const LauncherPaths* paths, char* text, size_t size);

// The tool's arguments file below the launcher home; 0 when its path does
// not fit.
int form_arguments_file_path(char* path, const char* launcher_home, const char* tool_name);

// Reads the launcher arguments file; the option count (0 to 256) or -1.
int read_runtime_options(const LauncherPaths* paths, OptionSlots* slots,
                         int* mode, int mode_given);

#endif
