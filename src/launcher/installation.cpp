// The installed application: its paths and facts, the completeness check of
// a separate runtime, and the tool's launcher arguments file, one accepted
// java option per line, read straight into the option slots.
#include "launcher.h"
#include "messages.h"
#include "platform.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

static const char* const ARGS_FILE_FORMAT = "%s/conf/com.corvane.tools.launcher/%s.args";

// Prefixes of the options that take a value; an option and its value share
// one line, and the line holds no white space.
static const char* const VALUE_OPTION_PREFIXES[] = {
    "--add-modules=",  "--enable-native-access=", "--enable-final-field-mutation=",
    "--add-exports=",  "--add-opens=",
};

static int is_directory_attribute(uint32_t attributes) {
    return (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0;
}

int form_arguments_file_path(char* path, const char* launcher_home, const char* tool_name) {
    int length = format_text(path, PATH_TEXT_SIZE, ARGS_FILE_FORMAT, launcher_home, tool_name);
    return length >= 0 && length <= PATH_TEXT_SIZE - 1;
}

int check_installation(LauncherPaths* paths, OptionSlots* slots, LaunchPlan* plan,
                       int* mode, int mode_given) {
    format_text(paths->release_file, PATH_TEXT_SIZE, "%s/release", paths->runtime_home);
    format_text(paths->modules_image, PATH_TEXT_SIZE, "%s/lib/modules", paths->runtime_home);
    format_text(paths->app_modules_dir, PATH_TEXT_SIZE, "%s/app/modules",
                paths->launcher_home);
    format_text(paths->modules_hash_file, PATH_TEXT_SIZE, "%s/app/modules.hash",
                paths->launcher_home);
    format_text(paths->app_class_path_jar, PATH_TEXT_SIZE, "%s/app/classpath.jar",
                paths->launcher_home);

    uint32_t modules_attributes = platform_file_attributes(paths->app_modules_dir);
    paths->app_modules_present = modules_attributes != PLATFORM_INVALID_ATTRIBUTES &&
                                 is_directory_attribute(modules_attributes);
    uint32_t class_path_attributes = platform_file_attributes(paths->app_class_path_jar);
    paths->app_class_path_present = class_path_attributes != PLATFORM_INVALID_ATTRIBUTES &&
                                    !is_directory_attribute(class_path_attributes);
    paths->separate_runtime = strcmp(paths->launcher_home, paths->runtime_home) != 0;

    if (paths->separate_runtime &&
        (!paths->app_modules_present ||
         is_directory_attribute(platform_file_attributes(paths->modules_hash_file)))) {
        print_message(MSG_INCOMPLETE, paths->tool_name, paths->launcher_home);
        return 0;
    }

    if (!form_arguments_file_path(paths->args_file, paths->launcher_home, paths->tool_name)) {
        print_message(MSG_ARGS_PATH_TOO_LONG, paths->tool_name);
        return 0;
    }
    // A missing file reads as all bits set, so it counts as absent exactly
    // like a directory of that name.
    paths->args_file_present =
        !is_directory_attribute(platform_file_attributes(paths->args_file));
    if (paths->separate_runtime && !paths->args_file_present) {
        print_message(MSG_NO_ARGS_FILE, paths->tool_name, paths->args_file);
        return 0;
    }

    plan->option_count = 0;
    if (paths->args_file_present) {
        int count = read_runtime_options(paths, slots, mode, mode_given);
        if (count < 0) {
            return 0;
        }
        plan->option_count = count;
    }
    return 1;
}

static int begins_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int has_white_space(const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        if (isspace((unsigned char)*p)) {
            return 1;
        }
    }
    return 0;
}

// A size as the VM reads it: decimal digits and at most one unit letter.
static int is_memory_size(const char* text) {
    const char* p = text;
    while (*p >= '0' && *p <= '9') {
        p++;
    }
    if (p == text) {
        return 0;
    }
    if (*p != '\0' && strchr("kKmMgG", *p) != NULL) {
        p++;
    }
    return *p == '\0';
}

// -D<name>=<value>: a name of at least one character before the first equals
// sign and a value of at least one character after it.
static int is_system_property(const char* text) {
    const char* equals = strchr(text, '=');
    return equals != NULL && equals != text && equals[1] != '\0';
}

// Java identifiers as the file can hold them: ASCII letters, digits, '_' and
// '$', and every byte from 0x80 up (the UTF-8 of other letters).
static int is_identifier_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           c >= 0x80;
}

static int is_identifier_part(unsigned char c) {
    return is_identifier_start(c) || (c >= '0' && c <= '9');
}

// What -ea: and -da: name: "..." (the unnamed package), a package and its
// subpackages ("a.b..."), or a class ("a.b.C", "a.b.C$D").
static int is_assertion_target(const char* text) {
    if (strcmp(text, "...") == 0) {
        return 1;
    }
    const unsigned char* p = (const unsigned char*)text;
    while (1) {
        if (!is_identifier_start(*p)) {
            return 0;
        }
        while (is_identifier_part(*p)) {
            p++;
        }
        if (*p == '\0' || strcmp((const char*)p, "...") == 0) {
            return 1;
        }
        if (*p != '.') {
            return 0;
        }
        p++;
    }
}

// -ea and -da, alone or with ":<target>"; -esa and -dsa take no target.
static int is_assertion_option(const char* line) {
    if (strcmp(line, "-esa") == 0 || strcmp(line, "-dsa") == 0) {
        return 1;
    }
    if (!begins_with(line, "-ea") && !begins_with(line, "-da")) {
        return 0;
    }
    return line[3] == '\0' || (line[3] == ':' && is_assertion_target(line + 4));
}

// A percentage as the VM's RAM-percentage flags take it: digits, at most one
// fraction part, from 0 to 100.
static int is_percentage(const char* text) {
    const char* p = text;
    unsigned whole = 0;
    while (*p >= '0' && *p <= '9') {
        whole = whole * 10 + (unsigned)(*p - '0');
        if (whole > 100) {
            return 0;
        }
        p++;
    }
    if (p == text) {
        return 0;
    }
    int fraction_nonzero = 0;
    if (*p == '.') {
        const char* digits = ++p;
        while (*p >= '0' && *p <= '9') {
            fraction_nonzero |= *p != '0';
            p++;
        }
        if (p == digits) {
            return 0;
        }
    }
    return *p == '\0' && (whole < 100 || !fraction_nonzero);
}

// The collectors every HotSpot from 15 on has (Shenandoah is not in every
// build, and a runtime without it would refuse to start the tool).
static const char* const COLLECTOR_OPTIONS[] = {
    "-XX:+UseSerialGC", "-XX:+UseParallelGC", "-XX:+UseG1GC", "-XX:+UseZGC",
};

// The -XX options that tools' start scripts carry. Each lands in the image
// identity with the rest of the file, so a cache is only ever used by the
// options it was made with.
static int is_vm_flag_option(const char* line) {
    for (const char* option : COLLECTOR_OPTIONS) {
        if (strcmp(line, option) == 0) {
            return 1;
        }
    }
    if (begins_with(line, "-XX:TieredStopAtLevel=")) {
        const char* level = line + strlen("-XX:TieredStopAtLevel=");
        return level[0] >= '0' && level[0] <= '4' && level[1] == '\0';
    }
    if (begins_with(line, "-XX:MaxRAMPercentage=")) {
        return is_percentage(line + strlen("-XX:MaxRAMPercentage="));
    }
    if (begins_with(line, "-XX:InitialRAMPercentage=")) {
        return is_percentage(line + strlen("-XX:InitialRAMPercentage="));
    }
    return 0;
}

static int is_accepted_option(const char* line) {
    if (strcmp(line, "--enable-preview") == 0) {
        return 1;
    }
    if (has_white_space(line)) {
        return 0;
    }
    if (begins_with(line, "-Xmx") || begins_with(line, "-Xss") || begins_with(line, "-Xms")) {
        return is_memory_size(line + 4);
    }
    if (begins_with(line, MAIN_ARGUMENT_OPTION)) {
        // The JDK launcher library would take an argument that begins with -J
        // as a VM option wherever it stands: no way around these rules.
        const char* argument = line + strlen(MAIN_ARGUMENT_OPTION);
        return argument[0] != '\0' && !begins_with(argument, "-J");
    }
    if (begins_with(line, "-D")) {
        return is_system_property(line + 2);
    }
    if (line[0] == '-' && (line[1] == 'e' || line[1] == 'd')) {
        return is_assertion_option(line);
    }
    if (begins_with(line, "-XX:")) {
        return is_vm_flag_option(line);
    }
    for (const char* prefix : VALUE_OPTION_PREFIXES) {
        if (begins_with(line, prefix) && line[strlen(prefix)] != '\0') {
            return 1;
        }
    }
    return 0;
}

// Reads one line as fgets would (up to size - 1 bytes, the line end
// included when it fits), but gives the count of bytes read, so that a zero
// byte inside the line cannot hide the rest of it. Returns 0 at the end of
// the file or on a read error, when nothing was read.
static int read_line(FILE* file, char* line, size_t size, size_t* length) {
    size_t held = 0;
    while (held < size - 1) {
        int c = fgetc(file);
        if (c == EOF) {
            break;
        }
        line[held++] = (char)c;
        if (c == '\n') {
            break;
        }
    }
    line[held] = '\0';
    *length = held;
    return held > 0;
}

int read_runtime_options(const LauncherPaths* paths, OptionSlots* slots, int* mode,
                         int mode_given) {
    const char* tool_name = paths->tool_name;
    const char* path = paths->args_file;
    // Only a regular file: a FIFO would block the launch in the open and a
    // device such as /dev/zero would feed it for ever.
    int not_regular = 0;
    FILE* file = platform_open_regular_file(path, &not_regular);
    if (file == NULL) {
        print_message(MSG_ARGS_OPEN, tool_name, path,
                      not_regular ? ARGS_NOT_REGULAR_FILE : strerror(errno));
        return -1;
    }
    int count = 0;
    int mode_line_seen = 0;
    int line_number = 0;
    // A main argument belongs to a main class: the first one is refused at
    // the end when no line names the class.
    int first_main_argument_line = 0;
    int first_main_argument_slot = -1;
    int main_class_seen = 0;
    while (1) {
        char* line = slots->slot[count];
        size_t length = 0;
        if (!read_line(file, line, OPTION_SLOT_SIZE, &length)) {
            break;
        }
        line_number++;
        // The rules below read the line as text; a zero byte would cut it
        // there and let the rest pass unseen.
        if (memchr(line, '\0', length) != NULL) {
            print_message(MSG_ARGS_INVALID_OPTION, tool_name, path, line_number, line);
            fclose(file);
            return -1;
        }
        if (line[length - 1] != '\n' && !feof(file)) {
            print_message(MSG_ARGS_LINE_TOO_LONG, tool_name, path, line_number);
            fclose(file);
            return -1;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
            line[--length] = '\0';
        }
        if (length == 0) {
            continue;
        }
        if (begins_with(line, "-L-aot=")) {
            int parsed = parse_aot_mode(line);
            if (parsed == AotMode_Invalid) {
                print_message(MSG_ARGS_INVALID_MODE, tool_name, path, line_number, line);
                fclose(file);
                return -1;
            }
            if (mode_line_seen) {
                print_message(MSG_ARGS_DUPLICATE_MODE, tool_name, path, line_number, line);
                fclose(file);
                return -1;
            }
            if (!mode_given) {
                *mode = parsed;
            }
            mode_line_seen = 1;
            continue;
        }
        if (!is_accepted_option(line)) {
            print_message(MSG_ARGS_INVALID_OPTION, tool_name, path, line_number, line);
            fclose(file);
            return -1;
        }
        if (begins_with(line, MAIN_CLASS_OPTION)) {
            main_class_seen = 1;
        } else if (first_main_argument_slot < 0 && begins_with(line, MAIN_ARGUMENT_OPTION)) {
            first_main_argument_line = line_number;
            first_main_argument_slot = count;
        }
        count++;
        if (count == OPTION_SLOT_COUNT) {
            // Nothing may follow the last option, not even an empty line.
            if (fgetc(file) != EOF) {
                print_message(MSG_ARGS_TOO_MANY, tool_name, path, line_number + 1);
                fclose(file);
                return -1;
            }
            break;
        }
    }
    if (ferror(file)) {
        fclose(file);
        print_message(MSG_ARGS_READ, tool_name, path);
        return -1;
    }
    fclose(file);
    if (first_main_argument_slot >= 0 && !main_class_seen) {
        print_message(MSG_ARGS_INVALID_OPTION, tool_name, path, first_main_argument_line,
                      slots->slot[first_main_argument_slot]);
        return -1;
    }
    return count;
}
