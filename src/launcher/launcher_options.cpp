// Launcher options: "-L-aot=<mode>" and "--" at the front of the command line.
// Only element 1, and element 2 behind a valid "-L-aot=", are launcher-option
// positions; every other argument belongs to the tool.
#include "launcher.h"
#include "messages.h"

#include <string.h>

// Works out the index of the first argument that belongs to the tool, then closes the gap in argv
// in place, so the caller's argc and argv afterwards hold only the program name and the tool's
// arguments. Every error return comes before argv or argc is touched, and leaves the mode at off
// and not given.
static const char AOT_OPTION_PREFIX[] = "-L-aot=";

static int begins_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int parse_aot_mode(const char* text) {
    if (!begins_with(text, AOT_OPTION_PREFIX)) {
        return AotMode_Invalid;
    }
    // sizeof counts the terminating zero, hence the - 1: "-L-aot=auto" is read from offset 7,
    // "auto". The comparisons are exact, so an empty or upper-case mode is invalid.
    const char* rest = text + sizeof(AOT_OPTION_PREFIX) - 1;
    if (strcmp(rest, "auto") == 0) {
        return AotMode_Auto;
    }
    if (strcmp(rest, "create") == 0) {
        return AotMode_Create;
    }
    if (strcmp(rest, "off") == 0) {
        return AotMode_Off;
    }
    return AotMode_Invalid;
}

// mode_given tells an explicit "-L-aot=off" from the default, which yields the same mode.
int parse_launcher_options(const char* tool_name, int* argc, char** argv,
                           int* mode, int* mode_given) {
    *mode = AotMode_Off;
    *mode_given = 0;
    int count = *argc;
    if (count < 2) {
        return 1;
    }
    int first_kept = 1;
    const char* first = argv[1];
    // A leading "--" is dropped so that the tool can receive a first argument beginning with "-L".
    if (strcmp(first, "--") == 0) {
        first_kept = 2;
    } else if (begins_with(first, AOT_OPTION_PREFIX)) {
        int parsed = parse_aot_mode(first);
        if (parsed == AotMode_Invalid) {
            print_message(MSG_INVALID_AOT_MODE, tool_name);
            return 0;
        }
        // argv[2] is the terminating NULL here and must not reach strncmp.
        if (count == 2) {
            first_kept = count;
        } else {
            const char* second = argv[2];
            if (begins_with(second, AOT_OPTION_PREFIX)) {
                // The second value is validated before the repetition counts.
                if (parse_aot_mode(second) == AotMode_Invalid) {
                    print_message(MSG_INVALID_AOT_MODE, tool_name);
                } else {
                    print_message(MSG_AOT_ONLY_ONCE, tool_name);
                }
                return 0;
            }
            if (strcmp(second, "--") == 0) {
                first_kept = 3;
            } else if (begins_with(second, "-L")) {
                print_message(MSG_UNKNOWN_OPTION, tool_name, second);
                return 0;
            } else {
                first_kept = 2;
            }
        }
        *mode = parsed;
        *mode_given = 1;
    } else if (begins_with(first, "-L")) {
        print_message(MSG_UNKNOWN_OPTION, tool_name, first);
        return 0;
    }

    if (first_kept > 1) {
        int consumed = first_kept - 1;
        // With {tool, -L-aot=auto, --, x}, first_kept is 3: x moves to index 1, count falls from 4
        // to 2 and argv[2] becomes the new terminator.
        for (int k = 0; first_kept + k < count; k++) {
            argv[1 + k] = argv[first_kept + k];
        }
        count -= consumed;
        argv[count] = NULL;
        *argc = count;
    }
    return 1;
}
