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

static const char INFO_OPTION[] = "-L-info";

int take_info_option(int* argc, char** argv) {
    if (*argc < 2 || strcmp(argv[1], INFO_OPTION) != 0) {
        return 0;
    }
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
    const char* end = paths->args_text + paths->args_text_length;
    while (line < end) {
        if ((size_t)(end - line) >= 7 && strncmp(line, "-L-aot=", 7) == 0) {
            return 1;
        }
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
    const char* source = context->mode_given_on_command_line ? "the command line"
                         : arguments_file_gives_mode(paths) ? "the arguments file"
                                                            : "the default";
    fprintf(out, "AOT mode: %s (from %s)\n", mode_text(context->aot_mode), source);
    fprintf(out, "image identity: %016lx\n", (unsigned long)context->image_identity);
    int status = describe_cache(context, out);
    fflush(out);
    return status;
}
