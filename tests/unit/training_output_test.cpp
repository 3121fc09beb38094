// What a training keeps of a large output or log: its beginning and its end,
// whole lines, and one line that says how much was left out.
#include "cache.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

// The number the left-out line names, or -1 when there is no such line.
long long left_out_count(const std::string& text) {
    const std::string start = "[... ";
    size_t at = text.find(start);
    if (at == std::string::npos || text.find(" bytes left out here ...]\n", at) == std::string::npos) {
        return -1;
    }
    return std::stoll(text.substr(at + start.size()));
}

TEST(BoundTrainingFile, KeepsTheBeginningAndTheEndOfALargeFileInWholeLines) {
    struct Case {
        const char* name;
        std::string content;
        bool cut;
    };
    const std::string no_line_ends(3 * TRAINING_FILE_LIMIT, 'x');
    const Case cases[] = {
        {"empty", "", false},
        {"small", "a\nb\n", false},
        {"exactly the limit", std::string(TRAINING_FILE_LIMIT, 'y'), false},
        {"one byte over", std::string(TRAINING_FILE_LIMIT + 1, 'z'), true},
        {"many lines", numbered_lines(200000), true},
        {"no line ends", no_line_ends, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.sub("out");
        write_file(path, c.content);
        EXPECT_EQ(bound_training_file(path.c_str()), 1);
        const std::string kept = read_file(path);
        EXPECT_FALSE(std::filesystem::exists(path + ".cut"));
        if (!c.cut) {
            EXPECT_EQ(kept, c.content);
            continue;
        }
        EXPECT_LE(kept.size(), static_cast<size_t>(TRAINING_FILE_LIMIT));
        const long long left_out = left_out_count(kept);
        ASSERT_GT(left_out, 0) << "no line says what was left out";
        size_t line_start = kept.find("[... ");
        size_t line_end = kept.find('\n', line_start) + 1;
        const std::string beginning = kept.substr(0, line_start);
        const std::string end = kept.substr(line_end);
        // What is kept is the file's own beginning and end, and the line
        // counts exactly what lies between them.
        EXPECT_EQ(c.content.compare(0, beginning.size(), beginning), 0);
        EXPECT_EQ(c.content.compare(c.content.size() - end.size(), end.size(), end), 0);
        EXPECT_EQ(static_cast<size_t>(left_out) + beginning.size() + end.size(), c.content.size());
        EXPECT_GT(beginning.size(), static_cast<size_t>(TRAINING_FILE_LIMIT) / 4);
        EXPECT_GT(end.size(), static_cast<size_t>(TRAINING_FILE_LIMIT) / 4);
        if (c.content.find('\n') != std::string::npos) {
            EXPECT_EQ(beginning.back(), '\n');
            EXPECT_EQ(end.compare(0, 5, "line "), 0) << "the end starts in the middle of a line";
        }
    }
}

TEST(BoundTrainingFile, NoFileIsNoFault) {
    TempDir dir;
    EXPECT_EQ(bound_training_file(dir.sub("none").c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.sub("none")));
}

}  // namespace
