// What a training keeps of the tool's output and of the VM's logs: a tool
// trained on a large input prints as much as it likes (a copy of the user's
// data, perhaps), and the published "out" and "log" are read by a person
// looking into a training. So each keeps at most TRAINING_FILE_LIMIT bytes:
// its beginning and its end, whole lines where the lines allow, with one line
// between them that says how much was left out.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdio.h>
#include <string.h>

enum {
    // Room for the line that says what was left out.
    LEFT_OUT_LINE_SIZE = 128,
    KEPT_PART_SIZE = (TRAINING_FILE_LIMIT - LEFT_OUT_LINE_SIZE) / 2,
};

static const char LEFT_OUT_FORMAT[] = "[... %llu bytes left out here ...]\n";

// The two parts, read once per call: fixed storage of the process, used by
// one call at a time (the launcher has one thread).
static char kept_beginning[KEPT_PART_SIZE];
static char kept_end[KEPT_PART_SIZE];

// Reads exactly `count` bytes from `offset`; 1 when they all came.
static int read_part(FILE* file, uint64_t offset, char* part, size_t count) {
    if (fseek(file, (long)offset, SEEK_SET) != 0) {
        return 0;
    }
    return fread(part, 1, count, file) == count;
}

int bound_training_file(const char* path) {
    uint64_t size = 0;
    int is_directory = 0;
    if (!platform_file_info(path, &is_directory, &size) || is_directory ||
        size <= TRAINING_FILE_LIMIT) {
        return 1;
    }
    // fseek takes a long: a file beyond its range (32-bit Windows longs)
    // is cut from what it can reach, which still ends in the file.
    if (size > 0x7FFFFFFFull) {
        size = 0x7FFFFFFFull;
    }
    FILE* file = platform_open_file(path, "rb");
    if (file == NULL) {
        return 0;
    }
    size_t beginning = KEPT_PART_SIZE;
    size_t end = KEPT_PART_SIZE;
    int read = read_part(file, 0, kept_beginning, beginning) &&
               read_part(file, size - end, kept_end, end);
    fclose(file);
    if (!read) {
        return 0;
    }
    // Whole lines: the beginning ends after its last line end, the end
    // starts after its first; a part without one is kept as it is.
    const char* last = NULL;
    for (size_t i = beginning; i > 0; i--) {
        if (kept_beginning[i - 1] == '\n') {
            last = kept_beginning + i;
            break;
        }
    }
    if (last != NULL) {
        beginning = (size_t)(last - kept_beginning);
    }
    const char* first = (const char*)memchr(kept_end, '\n', end);
    size_t skipped = first != NULL && first + 1 < kept_end + end ? (size_t)(first + 1 - kept_end) : 0;
    char line[LEFT_OUT_LINE_SIZE];
    unsigned long long left_out = (unsigned long long)(size - beginning - (end - skipped));
    int line_length = format_text(line, sizeof line, LEFT_OUT_FORMAT, left_out);

    char cut[PATH_TEXT_SIZE];
    int length = format_text(cut, sizeof cut, "%s.cut", path);
    if (length < 1 || length > PATH_TEXT_SIZE - 1 || !create_training_file(cut)) {
        return 0;
    }
    FILE* bounded = platform_open_file(cut, "wb");
    int written = bounded != NULL &&
                  fwrite(kept_beginning, 1, beginning, bounded) == beginning &&
                  fwrite(line, 1, (size_t)line_length, bounded) == (size_t)line_length &&
                  fwrite(kept_end + skipped, 1, end - skipped, bounded) == end - skipped;
    if (bounded != NULL && fclose(bounded) != 0) {
        written = 0;
    }
    if (written && platform_replace_file(cut, path)) {
        return 1;
    }
    platform_delete_file(cut);
    // A file that another process still appends to (a helper's own output on
    // Windows, which no rename may replace) is cut in place: the kept parts
    // written over its beginning, then its end cut behind them; later writes
    // of that process append after them.
    FILE* in_place = written ? platform_open_file(path, "r+b") : NULL;
    if (in_place == NULL) {
        return 0;
    }
    int rewritten = fwrite(kept_beginning, 1, beginning, in_place) == beginning &&
                    fwrite(line, 1, (size_t)line_length, in_place) == (size_t)line_length &&
                    fwrite(kept_end + skipped, 1, end - skipped, in_place) == end - skipped;
    if (fclose(in_place) != 0) {
        rewritten = 0;
    }
    return rewritten && platform_cut_file(path, (uint64_t)beginning + (uint64_t)line_length +
                                                    (uint64_t)(end - skipped));
}
