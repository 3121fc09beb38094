// "-L-info": what a launch would do, said on standard output instead of
// doing it. No VM is started and nothing is created, removed or locked: the
// steps of the launch run as far as they only look, and the cache part says
// which cache the launch would pass, or why none.
#include "cache.h"
#include "launcher.h"
#include "launcher_types.h"
#include "messages.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>

// Recognises the option and then turns the records that earlier launch steps filled in into text.
// take_info_option removes the option from the arguments; which of the four printers fits depends
// on how far the launch got: no runtime found, installation refused, files not inspectable, or
// every step passed. The three refusal printers return nothing and only point to the reason on
// standard error, while print_launch_info returns a status. The printers keep no state of their
// own, so the records they read must be filled before the call, and each flushes standard output
// before it returns.
static const char INFO_OPTION[] = "-L-info";

// Looks at argv[1] alone: the option in any later place is left in argv and 0 is returned, with
// nothing changed.
int take_info_option(int* argc, char** argv) {
    if (*argc < 2 || strcmp(argv[1], INFO_OPTION) != 0) {
        return 0;
    }
    // The last round copies argv[*argc], the null pointer that ends argv, so the shortened vector
    // stays terminated. With argc 3, argv[2] moves to argv[1] and the null to argv[2], then argc
    // becomes 2.
    for (int i = 1; i < *argc; i++) {
        argv[i] = argv[i + 1];
    }
    (*argc)--;
    return 1;
}

static const char* runtime_rule_text(int rule) {
    switch (rule) {
    case RuntimeRule_OwnImage:
        return "the launcher's own runtime image";
    case RuntimeRule_JavaHome:
        return "JAVA_HOME";
    case RuntimeRule_Path:
        return "the java found on PATH";
    case RuntimeRule_Probe:
        return "the java.home that the java found on PATH reported";
    default:
        return "unknown";
    }
}

static const char* mode_text(int mode) {
    switch (mode) {
    case AotMode_Auto:
        return "auto";
    case AotMode_Create:
        return "create";
    // Any value other than auto and create reads as off.
    default:
        return "off";
    }
}

// 1 when the arguments file holds a mode line (the mode then comes from it
// unless the command line gave one).
static int arguments_file_gives_mode(const LauncherPaths* paths) {
    if (!paths->args_file_present || paths->args_text == NULL) {
        return 0;
    }
    // The text the launch read, not the file again.
    const char* line = paths->args_text;
    // The end comes from the recorded length, so the scan does not depend on a zero byte.
    const char* end = paths->args_text + paths->args_text_length;
    while (line < end) {
        // The 7 is the length of "-L-aot="; checking the bytes left first keeps the comparison
        // inside the text when the last line is shorter. Only the start of a line counts, so an
        // indented mode line is not found.
        if ((size_t)(end - line) >= 7 && strncmp(line, "-L-aot=", 7) == 0) {
            return 1;
        }
        // A last line without a newline ends the scan here; after a final newline, line equals end
        // and the loop condition ends it.
        const char* next = (const char*)memchr(line, '\n', (size_t)(end - line));
        if (next == NULL) {
            break;
        }
        line = next + 1;
    }
    return 0;
}

// The lines every answer begins with.
static void print_homes(FILE* out, const LauncherPaths* paths) {
    fprintf(out, "tool: %s\n", paths->tool_name);
    fprintf(out, "launcher home: %s\n", paths->launcher_home);
    fprintf(out, "runtime home: %s (found by %s)\n", paths->runtime_home,
            runtime_rule_text(paths->runtime_rule));
}

// JAVA_HOME, then PATH, then the settings probe of the java found there:
// what each place held, in the order the search looked.
static void print_runtime_search(FILE* out, const RuntimeSearch* search) {
    switch (search->java_home_state) {
    case JavaHome_TooLong:
        fprintf(out, "  JAVA_HOME: too long for a path\n");
        return;
    case JavaHome_NotImage:
        // The marker is joined directly to a directory to form a path, so + 1 drops its first
        // character for display.
        fprintf(out, "  JAVA_HOME: %s, which is no Java runtime image (no %s); it decides alone, "
                     "PATH is not searched\n",
                search->java_home, platform_runtime_marker + 1);
        return;
    default:
        fprintf(out, "  JAVA_HOME: not set\n");
        break;
    }
    // The search record does not hold the PATH value, so it is read again here; a null result is
    // printed as empty text because %s must not get a null pointer.
    const char* path_value = platform_get_environment("PATH");
    switch (search->java_state) {
    case JavaOnPath_None:
        fprintf(out, "  PATH: no %s in any of its directories (PATH=%s)\n",
                platform_java_program, path_value != NULL ? path_value : "");
        return;
    case JavaOnPath_TooLong:
        fprintf(out, "  PATH: the %s found there has a path too long (PATH=%s)\n",
                platform_java_program, path_value != NULL ? path_value : "");
        return;
    default:
        break;
    }
    fprintf(out, "  PATH: %s\n", search->java);
    // Empty when the java's path could not be cut twice. When it is filled, the search went on
    // past it only because that directory was no runtime image, so the line can say so without
    // testing again.
    if (search->java_parent[0] != '\0') {
        fprintf(out, "  %s: the directory above that java's, no Java runtime image (no %s)\n",
                search->java_parent, platform_runtime_marker + 1);
    }
    // probe_status is set only for Probe_Failed and probe_home only once a java.home was read, so
    // each is printed only in a case where it holds a value.
    switch (search->probe_state) {
    case Probe_NotStarted:
        fprintf(out, "  settings probe of %s: could not be started\n", search->java);
        break;
    case Probe_Failed:
        fprintf(out, "  settings probe of %s: ended with status %lu\n", search->java,
                search->probe_status);
        break;
    case Probe_NoJavaHome:
        fprintf(out, "  settings probe of %s: reported no java.home\n", search->java);
        break;
    case Probe_NotImage:
        fprintf(out, "  settings probe of %s: reported the java.home %s, no Java runtime image "
                     "(no %s)\n",
                search->java, search->probe_home, platform_runtime_marker + 1);
        break;
    default:
        break;
    }
}

// Writes the first lines itself instead of calling print_homes, since a failed search leaves
// runtime_home empty and no rule to name. The search record must come from search_runtime_home,
// which clears it before filling it.
void print_runtime_missing_info(const LauncherPaths* paths, const RuntimeSearch* search) {
    FILE* out = stdout;
    fprintf(out, "tool: %s\n", paths->tool_name);
    fprintf(out, "launcher home: %s\n", paths->launcher_home);
    fprintf(out, "runtime home: none found; searched:\n");
    print_runtime_search(out, search);
    char args_file[PATH_TEXT_SIZE];
    // The path is formed here from the launcher home and tool name rather than taken from
    // paths->args_file; if it does not fit, the line is left out.
    if (form_arguments_file_path(args_file, paths->launcher_home, paths->tool_name)) {
        int is_directory = 0;
        uint64_t size = 0;
        // A directory under the file's name counts as no arguments file.
        int present = platform_file_info(args_file, &is_directory, &size) && !is_directory;
        fprintf(out, present ? "arguments file: %s\n" : "arguments file: none (%s)\n",
                args_file);
    }
    fprintf(out, "runtime: none; the launch would end with status 1 (the reason is on standard "
                 "error)\n");
    fflush(out);
}

void print_installation_refused_info(const LauncherContext* context) {
    const LauncherPaths* paths = &context->paths;
    print_homes(stdout, paths);
    fprintf(stdout, "installation: refused, the launch would end with status 1 (the reason, "
                    "and for a line of the arguments file %s its number and text, is on "
                    "standard error)\n",
            paths->args_file);
    fflush(stdout);
}

void print_identity_refused_info(const LauncherContext* context) {
    print_homes(stdout, &context->paths);
    fprintf(stdout, "runtime: cannot be inspected, the launch would end with status 1 (the "
                    "file and the reason, such as one that is not a regular file, are on "
                    "standard error)\n");
    fflush(stdout);
}

int print_launch_info(LauncherContext* context) {
    const LauncherPaths* paths = &context->paths;
    FILE* out = stdout;
    print_homes(out, paths);
    if (paths->args_file_present) {
        fprintf(out, "arguments file: %s\n", paths->args_file);
    } else {
        fprintf(out, "arguments file: none (%s)\n", paths->args_file);
    }
    for (int i = 0; i < context->plan.option_count; i++) {
        fprintf(out, "  option: %s\n", context->options.slot[i]);
    }
    // The order of the tests is the precedence: with -L-aot=off on the command line and
    // -L-aot=auto in the file, the answer is "off (from the command line)".
    const char* source = context->mode_given_on_command_line ? "the command line"
                         : arguments_file_gives_mode(paths) ? "the arguments file"
                                                            : "the default";
    fprintf(out, "AOT mode: %s (from %s)\n", mode_text(context->aot_mode), source);
    fprintf(out, "image identity: %016lx\n", (unsigned long)context->image_identity);
    // describe_cache writes to the same stream, so its text follows the lines above, and its
    // result becomes the status returned to the caller.
    int status = describe_cache(context, out);
    fflush(out);
    return status;
}
