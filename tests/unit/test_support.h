// Helpers shared by the unit tests: real temporary directories, small files,
// and captured standard error.
#ifndef LAUNCHER_TEST_SUPPORT_H
#define LAUNCHER_TEST_SUPPORT_H

#include "launcher_types.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// A fresh directory under the system's temporary directory, removed again
// when the test ends.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("launcher-unit-") + (info ? info->name() : "x") + "-" +
                           std::to_string(++counter) + "-" +
                           std::to_string(std::hash<std::string>{}(
                               std::filesystem::current_path().string()) % 100000);
        for (char& c : name) {
            if (c == '/' || c == '\\') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A directory whose name depends only on `name`: a death test's child
    // that re-runs the test body from its start (Windows) finds the same one.
    explicit TempDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / ("launcher-unit-" + name)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // A path below the directory, joined with '/'.
    std::string sub(const std::string& relative) const { return str() + "/" + relative; }

private:
    std::filesystem::path path_;
};

// A relative path as the launcher joins it to a directory: every '/' the
// platform's separator ("/app/modules" is "\\app\\modules" on Windows).
inline std::string formed(std::string relative) {
    for (char& c : relative) {
        if (c == '/') c = platform_separator;
    }
    return relative;
}

inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text as written through a text-mode stream, with CR LF line ends taken back
// to LF (the Windows C runtime writes LF as CR LF).
inline std::string without_cr(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

inline void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

// A zeroed launcher context, as the process starts with; one at a time,
// since the records are too large for the stack.
inline LauncherContext* fresh_context() {
    static LauncherContext context;
    std::memset(&context, 0, sizeof context);
    return &context;
}

// Runs f with standard error captured and returns what it wrote.
template <typename F>
std::string capture_stderr(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

}  // namespace test_support

#endif
