// Runtime location: the runtime home from JAVA_HOME, from the java found on
// PATH (the parent of the directory that holds it), or from the java.home
// that this java reports in its settings.
#include "launcher.h"
#include "messages.h"
#include "platform.h"

#include <ctype.h>
#include <string.h>

enum {
    PROBE_OUTPUT_SIZE = 65536,  // 65535 bytes of output and a zero byte
};

static const char JAVA_HOME_PROPERTY[] = "java.home = ";

// The first line that, after its indentation of blanks and tabs, begins with
// the property name; a text that merely ends in "java.home" (another
// property's name, or a value) is no match.
static const char* find_java_home_line(const char* output) {
    const char* line = output;
    while (*line != '\0') {
        const char* name = line + strspn(line, " \t");
        if (strncmp(name, JAVA_HOME_PROPERTY, sizeof(JAVA_HOME_PROPERTY) - 1) == 0) {
            return name;
        }
        size_t rest = strcspn(line, "\r\n");
        if (line[rest] == '\0') {
            break;
        }
        line += rest + 1;
    }
    return NULL;
}

int java_home_from_probe_output(const char* output, char* home, size_t size) {
    const char* match = find_java_home_line(output);
    if (match == NULL) {
        return 0;
    }
    const char* value = match + sizeof(JAVA_HOME_PROPERTY) - 1;
    size_t length = strcspn(value, "\r\n");
    // Trailing white space goes; leading white space stays part of the value.
    while (length > 0 && isspace((unsigned char)value[length - 1])) {
        length--;
    }
    if (length < 1 || length > size - 1) {
        return 0;
    }
    memcpy(home, value, length);
    home[length] = '\0';
    return 1;
}

// The settings probe: runs the found java and takes its java.home.
static int probe_java_home(const char* java, char* home, RuntimeSearch* search) {
    static char output[PROBE_OUTPUT_SIZE];
    size_t kept = 0;
    unsigned long exit_code = 1;
    if (!platform_run_settings_probe(java, output, sizeof output, &kept, &exit_code)) {
        search->probe_state = Probe_NotStarted;
        return 0;
    }
    if (exit_code != 0) {
        search->probe_state = Probe_Failed;
        search->probe_status = exit_code;
        return 0;
    }
    char value[PATH_TEXT_SIZE];
    if (!java_home_from_probe_output(output, value, sizeof value)) {
        search->probe_state = Probe_NoJavaHome;
        return 0;
    }
    memcpy(home, value, strlen(value) + 1);
    memcpy(search->probe_home, value, strlen(value) + 1);
    if (!is_runtime_image(home)) {
        search->probe_state = Probe_NotImage;
        return 0;
    }
    search->probe_state = Probe_Image;
    return 1;
}

int locate_runtime_home(LauncherPaths* paths) {
    static RuntimeSearch search;
    return search_runtime_home(paths, &search);
}

int search_runtime_home(LauncherPaths* paths, RuntimeSearch* search) {
    memset(search, 0, sizeof *search);
    const char* java_home = platform_get_environment("JAVA_HOME");
    if (java_home != NULL && java_home[0] != '\0') {
        // A set JAVA_HOME decides alone; PATH is not consulted.
        if (strlen(java_home) > PATH_TEXT_SIZE - 1) {
            search->java_home_state = JavaHome_TooLong;
            print_message(MSG_JAVA_HOME_TOO_LONG, paths->tool_name);
            return 0;
        }
        memcpy(search->java_home, java_home, strlen(java_home) + 1);
        memcpy(paths->runtime_home, java_home, strlen(java_home) + 1);
        if (is_runtime_image(paths->runtime_home)) {
            search->java_home_state = JavaHome_Image;
            paths->runtime_rule = RuntimeRule_JavaHome;
            return 1;
        }
        search->java_home_state = JavaHome_NotImage;
        paths->runtime_home[0] = '\0';
        print_message(MSG_JAVA_HOME_NOT_IMAGE, paths->tool_name, java_home);
        return 0;
    }

    char java[PATH_TEXT_SIZE];
    unsigned long found = platform_find_java_on_path(java, sizeof java);
    if (found < 1) {
        search->java_state = JavaOnPath_None;
    } else if (found > PATH_TEXT_SIZE - 1) {
        search->java_state = JavaOnPath_TooLong;
    } else {
        search->java_state = JavaOnPath_Found;
        memcpy(search->java, java, found + 1);
        memcpy(paths->runtime_home, java, found + 1);
        if (cut_two_components(paths->runtime_home, platform_separator)) {
            memcpy(search->java_parent, paths->runtime_home, strlen(paths->runtime_home) + 1);
            if (is_runtime_image(paths->runtime_home)) {
                paths->runtime_rule = RuntimeRule_Path;
                return 1;
            }
        }
        if (probe_java_home(java, paths->runtime_home, search)) {
            paths->runtime_rule = RuntimeRule_Probe;
            return 1;
        }
    }
    paths->runtime_home[0] = '\0';
    if (search->java_state == JavaOnPath_Found) {
        print_message(MSG_JAVA_NOT_RUNTIME, paths->tool_name, search->java);
    } else {
        print_message(MSG_NO_RUNTIME, paths->tool_name);
    }
    return 0;
}
