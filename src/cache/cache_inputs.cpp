// The record of a cache's inputs: the files whose modification times and
// sizes the VM compares when it opens a class-data archive or an AOT cache,
// written when the cache is made and compared before it is passed, so that a
// cache the VM would refuse is never handed to it.
//
// What the VMs compare (seen on the JDK 17 and the JDK 25): every jar of the
// class path (the JDK 17 only up to the last one a class came from), and the
// jars of the module path directory (the JDK 17 only those of resolved
// modules; the JDK 25 all of them, and a jar added there refuses the cache
// too). The times are whole
// seconds on POSIX and FILETIME ticks on Windows; directories' own times are
// not compared, nor is lib/modules' time. The record lists every file of both
// directories and the class path list, which the VM never reads, so it errs
// toward a change.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    // A time, a size and a relative path of at most 4095 characters.
    INPUT_LINE_SIZE = PATH_TEXT_SIZE + 48,
    INPUT_GROUP_COUNT = 3,
    // The longest record read, and the most names a directory may hold for
    // one (each at most a path text): far beyond any installation.
    INPUT_RECORD_LIMIT = 8 << 20,
    INPUT_NAME_LIMIT = 65536,
};

// The listed files by group, in the record's order: the class path list, the
// files of the class-path directory, the files of the modules directory.
enum InputGroup {
    InputGroup_ClassPathList = 0,
    InputGroup_ClassPath = 1,
    InputGroup_Modules = 2,
};

static const char CLASS_PATH_LIST[] = "app" PLATFORM_DIR_SEP "classpath.list";
// Relative to the launcher home, as installation.cpp forms the paths.
static const char* const GROUP_DIRECTORY[INPUT_GROUP_COUNT] = {
    NULL,
    "app" PLATFORM_DIR_SEP "classpath",
    "app" PLATFORM_DIR_SEP "modules",
};

static int group_present(const LauncherPaths* paths, int group) {
    return group == InputGroup_Modules ? paths->app_modules_present
                                       : paths->app_class_path_present;
}

// A file name that can stand in a line of the record and names a file of the
// directory itself.
static int is_plain_name(const char* name) {
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return 0;
    }
    for (const char* c = name; *c != '\0'; c++) {
        if ((unsigned char)*c < 0x20 || *c == '/' || *c == '\\') {
            return 0;
        }
    }
    return 1;
}

// ----- Listing a directory in name order ---------------------------------------
// The record's order is the names' byte order: one listing collects the
// names of a directory's files into a fixed store, and one sort orders them.

struct NameList {
    char* store;       // the names, each with its terminating zero
    size_t used;
    size_t capacity;
    const char** names;
    size_t count;
    size_t limit;
    int too_many;      // a name did not fit the store or the list
};

static char name_store[INPUT_RECORD_LIMIT];
static const char* name_list[INPUT_NAME_LIMIT];

static int visit_collect_name(const char* name, int is_directory, void* context) {
    NameList* list = (NameList*)context;
    if (is_directory) {
        return 0;
    }
    size_t length = strlen(name) + 1;
    if (list->count == list->limit || length > list->capacity - list->used) {
        list->too_many = 1;
        return 1;
    }
    memcpy(list->store + list->used, name, length);
    list->names[list->count++] = list->store + list->used;
    list->used += length;
    return 0;
}

static int compare_names(const void* a, const void* b) {
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

struct FileCount {
    unsigned long count;
    unsigned long limit;  // counting stops above it
};

static int visit_count_file(const char* name, int is_directory, void* context) {
    (void)name;
    FileCount* files = (FileCount*)context;
    if (!is_directory) {
        files->count++;
    }
    return files->count > files->limit;
}

// The files of a directory (every entry that is not a directory), or 0 when
// it cannot be listed; counting stops once there are more than `limit`.
static unsigned long count_files(const char* directory, unsigned long limit) {
    FileCount files = {0, limit};
    if (!platform_list_directory(directory, visit_count_file, &files)) {
        return 0;
    }
    return files.count;
}

// "<launcher home>/<relative>"; 1 when it fits a path text.
static int form_input_path(char* path, const LauncherPaths* paths, const char* relative) {
    int length = format_text(path, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s", paths->launcher_home,
                             relative);
    return length > 0 && length < PATH_TEXT_SIZE;
}

// ----- Writing ---------------------------------------------------------------------

static int write_input_line(FILE* file, const LauncherPaths* paths, const char* relative) {
    char path[PATH_TEXT_SIZE];
    int64_t modified = 0;
    uint64_t size = 0;
    if (!form_input_path(path, paths, relative) ||
        !platform_file_stamp(path, &modified, &size)) {
        return 0;
    }
    return fprintf(file, "%lld %llu %s\n", (long long)modified, (unsigned long long)size,
                   relative) > 0;
}

static int write_directory_lines(FILE* file, const LauncherPaths* paths, int group) {
    char directory[PATH_TEXT_SIZE];
    if (!form_input_path(directory, paths, GROUP_DIRECTORY[group])) {
        return 0;
    }
    NameList list = {name_store, 0, sizeof name_store, name_list, 0, INPUT_NAME_LIMIT, 0};
    // A directory that cannot be listed has no files here, and none when
    // the record is compared.
    if (!platform_list_directory(directory, visit_collect_name, &list)) {
        return 1;
    }
    if (list.too_many) {
        return 0;
    }
    qsort(list.names, list.count, sizeof list.names[0], compare_names);
    char relative[PATH_TEXT_SIZE];
    for (size_t i = 0; i < list.count; i++) {
        int length = format_text(relative, sizeof relative, "%s" PLATFORM_DIR_SEP "%s",
                                 GROUP_DIRECTORY[group], list.names[i]);
        if (!is_plain_name(list.names[i]) || length < 1 || length >= PATH_TEXT_SIZE ||
            !write_input_line(file, paths, relative)) {
            return 0;
        }
    }
    return 1;
}

static int write_input_lines(FILE* file, const LauncherPaths* paths) {
    if (paths->app_class_path_present &&
        (!write_input_line(file, paths, CLASS_PATH_LIST) ||
         !write_directory_lines(file, paths, InputGroup_ClassPath))) {
        return 0;
    }
    return !paths->app_modules_present ||
           write_directory_lines(file, paths, InputGroup_Modules);
}

int write_cache_inputs(const char* record_path, const LauncherPaths* paths) {
    if (!platform_create_new_file(record_path)) {
        return 0;
    }
    FILE* file = platform_open_file(record_path, "wb");
    int whole = file != NULL && write_input_lines(file, paths);
    if (file != NULL && fclose(file) != 0) {
        whole = 0;
    }
    if (!whole) {
        platform_delete_file(record_path);
    }
    return whole;
}

// ----- Comparing -------------------------------------------------------------------

// One parsed line: "<time> <size> <relative path>\n", the time a decimal
// number with a minus sign when negative, the size a decimal number. Only
// the text the writer makes is read, so that one record, byte for byte,
// stands for one set of inputs.
struct InputLine {
    int64_t modified;
    uint64_t size;
    const char* relative;
    int group;
    const char* name;  // within relative; empty for the class path list
};

// A decimal number as the record writes it: no sign, no leading zero.
static const char* parse_unsigned(const char* text, uint64_t limit, uint64_t* value) {
    if (*text < '0' || *text > '9' || (text[0] == '0' && text[1] >= '0' && text[1] <= '9')) {
        return NULL;
    }
    uint64_t number = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        uint64_t digit = (uint64_t)(*text - '0');
        if (number > (limit - digit) / 10) {
            return NULL;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return text;
}

// The group and name of a relative path, or 0 for a path the record never
// holds.
static int classify_input(InputLine* line) {
    if (strcmp(line->relative, CLASS_PATH_LIST) == 0) {
        line->group = InputGroup_ClassPathList;
        line->name = line->relative + strlen(line->relative);
        return 1;
    }
    for (int group = InputGroup_ClassPath; group < INPUT_GROUP_COUNT; group++) {
        size_t length = strlen(GROUP_DIRECTORY[group]);
        if (strncmp(line->relative, GROUP_DIRECTORY[group], length) == 0 &&
            line->relative[length] == platform_separator &&
            is_plain_name(line->relative + length + 1)) {
            line->group = group;
            line->name = line->relative + length + 1;
            return 1;
        }
    }
    return 0;
}

// Parses a line read whole (ending with its line end, which is removed).
static int parse_input_line(char* text, InputLine* line) {
    size_t length = strlen(text);
    // A line cut by the buffer, a last line without its end, or a zero byte
    // inside a line: none ends with the line end here.
    if (length < 2 || text[length - 1] != '\n') {
        return 0;
    }
    text[length - 1] = '\0';
    const char* at = text;
    int negative = *at == '-';
    if (negative) {
        at++;
    }
    uint64_t magnitude = 0;
    at = parse_unsigned(at, negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX,
                        &magnitude);
    if (at == NULL || *at != ' ' || (negative && magnitude == 0)) {
        return 0;
    }
    line->modified = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    at = parse_unsigned(at + 1, UINT64_MAX, &line->size);
    if (at == NULL || *at != ' ') {
        return 0;
    }
    line->relative = at + 1;
    return classify_input(line);
}

// 1 when the line comes after the previous one in the record's order.
static int follows(const InputLine* line, int previous_group, const char* previous_name) {
    if (previous_group < 0 || line->group > previous_group) {
        return 1;
    }
    return line->group == previous_group && line->group != InputGroup_ClassPathList &&
           strcmp(line->name, previous_name) > 0;
}

static int input_unchanged(const InputLine* line, const LauncherPaths* paths) {
    char path[PATH_TEXT_SIZE];
    int64_t modified = 0;
    uint64_t size = 0;
    return form_input_path(path, paths, line->relative) &&
           platform_file_stamp(path, &modified, &size) && modified == line->modified &&
           size == line->size;
}

// The record being judged, read whole in one read.
static char record_bytes[INPUT_RECORD_LIMIT];

// Every recorded file is unchanged and in order; counted per group.
static int recorded_inputs_unchanged(const char* record, size_t length,
                                     const LauncherPaths* paths, unsigned long* recorded) {
    char text[INPUT_LINE_SIZE];
    char previous_name[PATH_TEXT_SIZE];
    int previous_group = -1;
    previous_name[0] = '\0';
    const char* at = record;
    const char* end = record + length;
    while (at < end) {
        const char* line_end = (const char*)memchr(at, '\n', (size_t)(end - at));
        // Only whole lines the writer makes: a last line without its end, a
        // line longer than any it writes, or one with a zero byte is none.
        size_t line_length = line_end == NULL ? (size_t)(end - at) : (size_t)(line_end - at) + 1;
        if (line_end == NULL || line_length > sizeof text - 1 ||
            memchr(at, '\0', line_length) != NULL) {
            return 0;
        }
        memcpy(text, at, line_length);
        text[line_length] = '\0';
        at += line_length;
        InputLine line;
        if (!parse_input_line(text, &line) || !group_present(paths, line.group) ||
            !follows(&line, previous_group, previous_name) ||
            !input_unchanged(&line, paths)) {
            return 0;
        }
        recorded[line.group]++;
        previous_group = line.group;
        snprintf(previous_name, sizeof previous_name, "%s", line.name);
    }
    return 1;
}

int cache_inputs_unchanged(const char* record_path, const LauncherPaths* paths) {
    size_t length = 0;
    if (platform_read_file(record_path, 0, record_bytes, sizeof record_bytes, &length) !=
        PLATFORM_READ_WHOLE) {
        return 0;
    }
    unsigned long recorded[INPUT_GROUP_COUNT] = {0, 0, 0};
    if (!recorded_inputs_unchanged(record_bytes, length, paths, recorded)) {
        return 0;
    }
    // Each recorded file was found, once and in its group; as many files as
    // were recorded stand in each directory now, so none was added.
    if (paths->app_class_path_present && recorded[InputGroup_ClassPathList] != 1) {
        return 0;
    }
    for (int group = InputGroup_ClassPath; group < INPUT_GROUP_COUNT; group++) {
        if (!group_present(paths, group)) {
            continue;
        }
        char directory[PATH_TEXT_SIZE];
        if (!form_input_path(directory, paths, GROUP_DIRECTORY[group]) ||
            count_files(directory, recorded[group]) != recorded[group]) {
            return 0;
        }
    }
    return 1;
}

// What changed of a recorded input (a user who asks is told which file, and
// whether its time alone differs, as after a copy that kept no times).
static int describe_input_change(const InputLine* line, const LauncherPaths* paths, char* why,
                                 size_t size) {
    char path[PATH_TEXT_SIZE];
    int64_t modified = 0;
    uint64_t file_size = 0;
    if (!form_input_path(path, paths, line->relative) ||
        !platform_file_stamp(path, &modified, &file_size)) {
        format_text(why, size, "%s, recorded with it, is gone", line->relative);
        return 1;
    }
    if (file_size != line->size) {
        format_text(why, size, "%s is %llu bytes, not the %llu bytes it had", line->relative,
                    (unsigned long long)file_size, (unsigned long long)line->size);
        return 1;
    }
    if (modified != line->modified) {
        format_text(why, size,
                    "%s has another modification time than it had (a copy that kept no "
                    "times, or a change)",
                    line->relative);
        return 1;
    }
    return 0;
}

int describe_cache_inputs_change(const char* record_path, const LauncherPaths* paths, char* why,
                                 size_t size) {
    FILE* file = platform_open_file(record_path, "rb");
    if (file == NULL) {
        format_text(why, size, "its inputs record %s cannot be read", record_path);
        return 1;
    }
    unsigned long recorded[INPUT_GROUP_COUNT] = {0, 0, 0};
    char text[INPUT_LINE_SIZE];
    int changed = 0;
    while (!changed && fgets(text, sizeof text, file) != NULL) {
        InputLine line;
        if (!parse_input_line(text, &line) || !group_present(paths, line.group)) {
            format_text(why, size, "its inputs record %s names what this installation lacks",
                        record_path);
            changed = 1;
        } else {
            changed = describe_input_change(&line, paths, why, size);
            recorded[line.group]++;
        }
    }
    fclose(file);
    if (changed) {
        return 1;
    }
    for (int group = InputGroup_ClassPath; group < INPUT_GROUP_COUNT; group++) {
        char directory[PATH_TEXT_SIZE];
        if (group_present(paths, group) &&
            form_input_path(directory, paths, GROUP_DIRECTORY[group]) &&
            count_files(directory, recorded[group]) != recorded[group]) {
            format_text(why, size, "%s holds other files than it did", GROUP_DIRECTORY[group]);
            return 1;
        }
    }
    return 0;
}
