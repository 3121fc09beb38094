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

static const char* const ARGS_FILE_FORMAT = "%s" PLATFORM_DIR_SEP "conf" PLATFORM_DIR_SEP
                                            "com.corvane.tools.launcher" PLATFORM_DIR_SEP "%s.args";
static const char* const ARGS_DIRECTORY_FORMAT =
    "%s" PLATFORM_DIR_SEP "conf" PLATFORM_DIR_SEP "com.corvane.tools.launcher";
static const char ARGS_SUFFIX[] = ".args";

// Prefixes of the options that take a value; an option and its value share
// one line, and the line holds no white space.
static const char* const VALUE_OPTION_PREFIXES[] = {
    "--add-modules=",  "--enable-native-access=", "--enable-final-field-mutation=",
    "--add-exports=",  "--add-opens=",
};

// The arguments file as this launch read it: whole, once, in one read; its
// options are taken from here and the image identity folds these bytes.
static char args_file_bytes[INSTALLED_FILE_LIMIT];
static size_t args_file_length;
// The installed class path's list of names, read whole, once.
static char class_path_list_bytes[CLASS_PATH_TEXT_SIZE];

static int is_directory_attribute(uint32_t attributes) {
    return (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0;
}

// ----- The installation's tools ----------------------------------------------
// Named when a launch finds no arguments file of its own name: each pass over
// the directory takes the smallest tool name above the last one, so the names
// come in byte order with fixed buffers; this runs only on that refusal.

struct NextTool {
    const char* above;  // null: the smallest of all
    char name[PATH_TEXT_SIZE];
    int found;
};

static int visit_next_tool(const char* name, int is_directory, void* context) {
    NextTool* next = (NextTool*)context;
    size_t length = strlen(name);
    size_t suffix = sizeof ARGS_SUFFIX - 1;
    if (is_directory || length <= suffix || length - suffix >= sizeof next->name ||
        strcmp(name + length - suffix, ARGS_SUFFIX) != 0) {
        return 0;
    }
    char tool[PATH_TEXT_SIZE];
    memcpy(tool, name, length - suffix);
    tool[length - suffix] = '\0';
    if ((next->above != NULL && strcmp(tool, next->above) <= 0) ||
        (next->found && strcmp(tool, next->name) >= 0)) {
        return 0;
    }
    memcpy(next->name, tool, length - suffix + 1);
    next->found = 1;
    return 0;
}

// The second line of the no-arguments message: the tools there are.
static void print_installed_tools(const LauncherPaths* paths) {
    char directory[PATH_TEXT_SIZE];
    format_text(directory, sizeof directory, ARGS_DIRECTORY_FORMAT, paths->launcher_home);
    char names[1024];
    size_t held = 0;
    unsigned long left_out = 0;
    char previous[PATH_TEXT_SIZE];
    NextTool next;
    next.above = NULL;
    names[0] = '\0';
    for (;;) {
        next.found = 0;
        if (!platform_list_directory(directory, visit_next_tool, &next) || !next.found) {
            break;
        }
        // Room kept for the count of the names left out.
        int added = left_out > 0 ? -1
                                 : format_text(names + held, sizeof names - held - 32, "%s%s",
                                               held == 0 ? "" : ", ", next.name);
        if (added < 0 || (size_t)added >= sizeof names - held - 32) {
            names[held] = '\0';
            left_out++;
        } else {
            held += (size_t)added;
        }
        memcpy(previous, next.name, strlen(next.name) + 1);
        next.above = previous;
    }
    if (held == 0) {
        print_message(MSG_NO_INSTALLED_TOOLS, paths->tool_name, directory);
        return;
    }
    if (left_out > 0) {
        format_text(names + held, sizeof names - held, " and %lu more", left_out);
    }
    print_message(MSG_TOOL_NAME_IS_START_NAME, paths->tool_name, names);
}

int form_arguments_file_path(char* path, const char* launcher_home, const char* tool_name) {
    int length = format_text(path, PATH_TEXT_SIZE, ARGS_FILE_FORMAT, launcher_home, tool_name);
    return length >= 0 && length <= PATH_TEXT_SIZE - 1;
}

int check_installation(LauncherPaths* paths, OptionSlots* slots, LaunchPlan* plan,
                       int* mode, int mode_given) {
    paths->args_text = NULL;
    paths->args_text_length = 0;
    format_text(paths->release_file, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "release",
                paths->runtime_home);
    format_text(paths->modules_image, PATH_TEXT_SIZE,
                "%s" PLATFORM_DIR_SEP "lib" PLATFORM_DIR_SEP "modules", paths->runtime_home);
    format_text(paths->app_modules_dir, PATH_TEXT_SIZE,
                "%s" PLATFORM_DIR_SEP "app" PLATFORM_DIR_SEP "modules", paths->launcher_home);
    format_text(paths->modules_hash_file, PATH_TEXT_SIZE,
                "%s" PLATFORM_DIR_SEP "app" PLATFORM_DIR_SEP "modules.hash", paths->launcher_home);
    format_text(paths->app_class_path_list, PATH_TEXT_SIZE,
                "%s" PLATFORM_DIR_SEP "app" PLATFORM_DIR_SEP "classpath.list",
                paths->launcher_home);

    uint32_t modules_attributes = platform_file_attributes(paths->app_modules_dir);
    paths->app_modules_present = modules_attributes != PLATFORM_INVALID_ATTRIBUTES &&
                                 is_directory_attribute(modules_attributes);
    uint32_t class_path_attributes = platform_file_attributes(paths->app_class_path_list);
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
        print_installed_tools(paths);
        return 0;
    }

    plan->option_count = 0;
    if (paths->args_file_present) {
        int count = read_runtime_options(paths, slots, mode, mode_given);
        if (count < 0) {
            return 0;
        }
        plan->option_count = count;
        paths->args_text = args_file_bytes;
        paths->args_text_length = args_file_length;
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

// The text of the file as a reader takes it: its bytes, or (where the
// platform reads text files in text mode) with CR LF as LF, up to a Ctrl-Z.
struct TextCursor {
    const char* at;
    const char* end;
};

static int next_byte(TextCursor* text) {
    if (text->at == text->end) {
        return EOF;
    }
    if (platform_text_mode_reading) {
        if (*text->at == 0x1A) {
            text->end = text->at;
            return EOF;
        }
        if (*text->at == '\r' && text->at + 1 < text->end && text->at[1] == '\n') {
            text->at++;
        }
    }
    return (unsigned char)*text->at++;
}

static int at_end(const TextCursor* text) {
    return text->at == text->end || (platform_text_mode_reading && *text->at == 0x1A);
}

// Reads one line as fgets would (up to size - 1 bytes, the line end
// included when it fits), but gives the count of bytes read, so that a zero
// byte inside the line cannot hide the rest of it. Returns 0 at the end of
// the text, when nothing was read.
static int read_line(TextCursor* text, char* line, size_t size, size_t* length) {
    size_t held = 0;
    while (held < size - 1) {
        int c = next_byte(text);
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

// A name that stands for one file of app/classpath/ in a class path: not a
// path, not the directory itself, and no list separator that would split it.
static int is_class_path_entry_name(const char* name) {
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return 0;
    }
    for (const char* c = name; *c != '\0'; c++) {
        if ((unsigned char)*c < 0x20 || *c == '/' || *c == '\\' ||
            *c == platform_path_list_separator) {
            return 0;
        }
    }
    return 1;
}

int read_installed_class_path(const LauncherPaths* paths, char* text, size_t size) {
    const char* tool_name = paths->tool_name;
    const char* path = paths->app_class_path_list;
    size_t list_length = 0;
    int read = platform_read_file(path, 1, class_path_list_bytes, sizeof class_path_list_bytes,
                                  &list_length);
    if (read == PLATFORM_READ_ERROR) {
        print_message(MSG_CLASS_PATH_READ, tool_name, path);
        return -1;
    }
    if (read != PLATFORM_READ_WHOLE) {
        print_message(MSG_CLASS_PATH_OPEN, tool_name, path,
                      read == PLATFORM_READ_NOT_REGULAR ? ARGS_NOT_REGULAR_FILE : strerror(errno));
        return -1;
    }
    TextCursor list = {class_path_list_bytes, class_path_list_bytes + list_length};
    size_t held = 0;
    int line_number = 0;
    char line[PATH_TEXT_SIZE];
    const char separator[2] = {platform_path_list_separator, '\0'};
    text[0] = '\0';
    while (1) {
        size_t length = 0;
        if (!read_line(&list, line, sizeof line, &length)) {
            break;
        }
        line_number++;
        if (line[length - 1] != '\n' && !at_end(&list)) {
            print_message(MSG_CLASS_PATH_LINE_TOO_LONG, tool_name, path, line_number);
            return -1;
        }
        int zero_byte = memchr(line, '\0', length) != NULL;
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
            line[--length] = '\0';
        }
        if (zero_byte || !is_class_path_entry_name(line)) {
            print_message(MSG_CLASS_PATH_INVALID, tool_name, path, line_number, line);
            return -1;
        }
        // Each entry by its installed path, as java -cp names what it loads.
        int added = format_text(text + held, size - held,
                                "%s%s" PLATFORM_DIR_SEP "app" PLATFORM_DIR_SEP
                                "classpath" PLATFORM_DIR_SEP "%s",
                                held == 0 ? "" : separator, paths->launcher_home, line);
        if (added < 0 || (size_t)added >= size - held) {
            text[held] = '\0';
            print_message(MSG_CLASS_PATH_TOO_LONG, tool_name, (int)(size - 1), path);
            return -1;
        }
        held += (size_t)added;
    }
    if (line_number == 0) {
        // No entry: java -cp "" would be the current directory.
        print_message(MSG_CLASS_PATH_INVALID, tool_name, path, 1, "");
        return -1;
    }
    return (int)held;
}

int read_runtime_options(const LauncherPaths* paths, OptionSlots* slots, int* mode,
                         int mode_given) {
    const char* tool_name = paths->tool_name;
    const char* path = paths->args_file;
    // Only a regular file: a FIFO would block the launch in the open and a
    // device such as /dev/zero would feed it for ever.
    args_file_length = 0;
    size_t length = 0;
    int read = platform_read_file(path, 1, args_file_bytes, sizeof args_file_bytes, &length);
    if (read == PLATFORM_READ_ERROR) {
        print_message(MSG_ARGS_READ, tool_name, path);
        return -1;
    }
    if (read != PLATFORM_READ_WHOLE) {
        print_message(MSG_ARGS_OPEN, tool_name, path,
                      read == PLATFORM_READ_NOT_REGULAR ? ARGS_NOT_REGULAR_FILE
                                                        : strerror(errno));
        return -1;
    }
    args_file_length = length;
    TextCursor text = {args_file_bytes, args_file_bytes + length};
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
        if (!read_line(&text, line, OPTION_SLOT_SIZE, &length)) {
            break;
        }
        line_number++;
        // The rules below read the line as text; a zero byte would cut it
        // there and let the rest pass unseen.
        if (memchr(line, '\0', length) != NULL) {
            print_message(MSG_ARGS_INVALID_OPTION, tool_name, path, line_number, line);
            return -1;
        }
        // A line that fills the slot without its LF is too long even as the
        // last one: a stream reader stops before it sees the end there.
        if (line[length - 1] != '\n' && (!at_end(&text) || length == OPTION_SLOT_SIZE - 1)) {
            print_message(MSG_ARGS_LINE_TOO_LONG, tool_name, path, line_number);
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
                return -1;
            }
            if (mode_line_seen) {
                print_message(MSG_ARGS_DUPLICATE_MODE, tool_name, path, line_number, line);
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
            if (next_byte(&text) != EOF) {
                print_message(MSG_ARGS_TOO_MANY, tool_name, path, line_number + 1);
                return -1;
            }
            break;
        }
    }
    if (first_main_argument_slot >= 0 && !main_class_seen) {
        print_message(MSG_ARGS_INVALID_OPTION, tool_name, path, first_main_argument_line,
                      slots->slot[first_main_argument_slot]);
        return -1;
    }
    return count;
}
