// The record of the files a cache's VM compares: written when a cache is made,
// compared before the cache is passed. A touched jar, a jar added or removed,
// a copy without times must read as changed; an installation moved as a
// whole must not; a record that is not the one written must never pass.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using test_support::formed;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Ten days ago, whole seconds, so that both platforms' units see one time.
fs::file_time_type old_time() {
    static const fs::file_time_type time = std::chrono::time_point_cast<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(240));
    return time;
}

void set_old_time(const std::string& path, int seconds_later = 0) {
    fs::last_write_time(path, old_time() + std::chrono::seconds(seconds_later));
}

// An installation under `home`: app/classpath.list, three class-path jars and
// two modules, every file with the same old time.
struct Installation {
    std::string home;
    bool class_path = true;
    bool modules = true;

    void lay_out() const {
        write_file(home + "/app/classpath.list", "first.jar\nused.jar\nunused.jar\n");
        write_file(home + "/app/classpath/used.jar", "used classes");
        write_file(home + "/app/classpath/first.jar", "first");
        write_file(home + "/app/classpath/unused.jar", "unused");
        write_file(home + "/app/modules/mod.a.jar", "module a");
        write_file(home + "/app/modules/mod.b.jar", "module b");
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (entry.is_regular_file()) set_old_time(entry.path().string());
        }
    }

    // The paths and facts of a launch in this installation, as
    // check_installation forms them.
    void fill(LauncherPaths* paths) const {
        *paths = LauncherPaths{};
        std::snprintf(paths->launcher_home, PATH_TEXT_SIZE, "%s", home.c_str());
        std::snprintf(paths->app_modules_dir, PATH_TEXT_SIZE, "%s/app/modules", home.c_str());
        std::snprintf(paths->app_class_path_list, PATH_TEXT_SIZE, "%s/app/classpath.list",
                      home.c_str());
        paths->app_class_path_present = class_path ? 1 : 0;
        paths->app_modules_present = modules ? 1 : 0;
    }
};

int write_record(const std::string& record, const Installation& installation) {
    static LauncherPaths paths;
    installation.fill(&paths);
    return write_cache_inputs(record.c_str(), &paths);
}

int record_unchanged(const std::string& record, const Installation& installation) {
    static LauncherPaths paths;
    installation.fill(&paths);
    return cache_inputs_unchanged(record.c_str(), &paths);
}

// The stamp of a file as the record holds it, "<time> <size> ".
std::string stamp_of(const std::string& path) {
    int64_t modified = 0;
    uint64_t size = 0;
    EXPECT_EQ(platform_file_stamp(path.c_str(), &modified, &size), 1) << path;
    return std::to_string(modified) + " " + std::to_string(size) + " ";
}

// ----- The stamp of a file ------------------------------------------------------

TEST(PlatformFileStamp, RegularFilesOnly) {
    TempDir dir;
    write_file(dir.sub("file"), "12345");
    int64_t modified = 0;
    uint64_t size = 0;
    ASSERT_EQ(platform_file_stamp(dir.sub("file").c_str(), &modified, &size), 1);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(platform_file_stamp(dir.str().c_str(), &modified, &size), 0);
    EXPECT_EQ(platform_file_stamp(dir.sub("missing").c_str(), &modified, &size), 0);
#ifndef _WIN32
    // The VM follows a link to the jar; a FIFO or a dangling link is no file.
    fs::create_symlink(dir.sub("file"), dir.sub("link"));
    EXPECT_EQ(platform_file_stamp(dir.sub("link").c_str(), &modified, &size), 1);
    EXPECT_EQ(size, 5u);
    fs::create_symlink(dir.sub("nowhere"), dir.sub("dangling"));
    EXPECT_EQ(platform_file_stamp(dir.sub("dangling").c_str(), &modified, &size), 0);
    ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform_file_stamp(dir.sub("fifo").c_str(), &modified, &size), 0);
#endif
}

// The unit is the one the JDK compares: seconds on POSIX, where a change
// within a second goes unseen by the VM too, and FILETIME ticks of 100 ns on
// Windows, where the JDK compares the FILETIME itself.
TEST(PlatformFileStamp, TimeInTheUnitTheJdkCompares) {
    TempDir dir;
    const std::string file = dir.sub("file");
    write_file(file, "x");
    int64_t before = 0;
    int64_t after = 0;
    int64_t within = 0;
    uint64_t size = 0;
    set_old_time(file);
    ASSERT_EQ(platform_file_stamp(file.c_str(), &before, &size), 1);
    set_old_time(file, 2);
    ASSERT_EQ(platform_file_stamp(file.c_str(), &after, &size), 1);
    // Half a second later, within the same second.
    fs::last_write_time(file, old_time() + std::chrono::seconds(2) +
                                  std::chrono::milliseconds(500));
    ASSERT_EQ(platform_file_stamp(file.c_str(), &within, &size), 1);
#ifdef _WIN32
    // The C runtime's way of setting a time here keeps whole seconds, so only
    // the unit is seen: two seconds are 20,000,000 ticks.
    (void)within;
    EXPECT_EQ(after - before, 20000000);
#else
    EXPECT_EQ(after - before, 2);
    EXPECT_EQ(within, after);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(within, (int64_t)info.st_mtime);
#endif
}

// ----- The record ----------------------------------------------------------------

// One line per file in a fixed order: the class path's jar, then each
// directory's files by name in byte order (not the order they were made or
// listed in); directories inside are not inputs.
TEST(WriteCacheInputs, OneLinePerFileInAFixedOrder) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.lay_out();
    write_file(installation.home + "/app/classpath/Upper.jar", "U");
    fs::create_directories(installation.home + "/app/modules/exploded");
    const std::string record = dir.sub("inputs");
    ASSERT_EQ(write_record(record, installation), 1);
    const std::string& h = installation.home;
    EXPECT_EQ(read_file(record),
              stamp_of(h + "/app/classpath.list") + formed("app/classpath.list\n") +
                  stamp_of(h + "/app/classpath/Upper.jar") + formed("app/classpath/Upper.jar\n") +
                  stamp_of(h + "/app/classpath/first.jar") + formed("app/classpath/first.jar\n") +
                  stamp_of(h + "/app/classpath/unused.jar") + formed("app/classpath/unused.jar\n") +
                  stamp_of(h + "/app/classpath/used.jar") + formed("app/classpath/used.jar\n") +
                  stamp_of(h + "/app/modules/mod.a.jar") + formed("app/modules/mod.a.jar\n") +
                  stamp_of(h + "/app/modules/mod.b.jar") + formed("app/modules/mod.b.jar\n"));
    EXPECT_EQ(record_unchanged(record, installation), 1);
}

TEST(WriteCacheInputs, OnlyTheGroupsTheInstallationHas) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.lay_out();
    installation.class_path = false;
    ASSERT_EQ(write_record(dir.sub("modules-only"), installation), 1);
    EXPECT_EQ(read_file(dir.sub("modules-only")).find("classpath"), std::string::npos);
    EXPECT_EQ(record_unchanged(dir.sub("modules-only"), installation), 1);

    installation.modules = false;
    ASSERT_EQ(write_record(dir.sub("none"), installation), 1);
    EXPECT_EQ(read_file(dir.sub("none")), "");
    EXPECT_EQ(record_unchanged(dir.sub("none"), installation), 1);
    // An installation that gained a class path is another one.
    installation.class_path = true;
    EXPECT_EQ(record_unchanged(dir.sub("none"), installation), 0);
}

// Any number of files, each once, in byte order.
TEST(WriteCacheInputs, ManyFiles) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.class_path = false;
    std::vector<std::string> names;
    for (int i = 299; i >= 0; i--) {
        names.push_back("lib-" + std::to_string(i * 7919 % 1000) + ".jar");
        write_file(installation.home + "/app/modules/" + names.back(), std::string(i, 'x'));
    }
    ASSERT_EQ(write_record(dir.sub("inputs"), installation), 1);
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& name : names) {
        expected += stamp_of(installation.home + "/app/modules/" + name) + formed("app/modules/") +
                    name + "\n";
    }
    EXPECT_EQ(read_file(dir.sub("inputs")), expected);
    EXPECT_EQ(record_unchanged(dir.sub("inputs"), installation), 1);
}

// An installation of thousands of class-path jars, as a large tool has: each
// jar recorded once, in byte order, after app/classpath.list; the record
// holds while nothing changes, and the last jar touched or one jar more is
// seen.
TEST(WriteCacheInputs, ThousandsOfClassPathJars) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.modules = false;
    write_file(installation.home + "/app/classpath.list", "lib-0.jar\n");
    set_old_time(installation.home + "/app/classpath.list");
    std::vector<std::string> names;
    for (int i = 0; i < 3000; i++) {
        names.push_back((i % 2 ? "Lib-" : "lib-") + std::to_string(i * 7919 % 3001) + ".jar");
        const std::string jar = installation.home + "/app/classpath/" + names.back();
        write_file(jar, std::string(i % 17, 'x'));
        set_old_time(jar);
    }
    ASSERT_EQ(write_record(dir.sub("inputs"), installation), 1);
    std::sort(names.begin(), names.end());
    std::string expected =
        stamp_of(installation.home + "/app/classpath.list") + formed("app/classpath.list\n");
    for (const std::string& name : names) {
        expected += stamp_of(installation.home + "/app/classpath/" + name) +
                    formed("app/classpath/") + name + "\n";
    }
    EXPECT_EQ(read_file(dir.sub("inputs")), expected);
    EXPECT_EQ(record_unchanged(dir.sub("inputs"), installation), 1);

    set_old_time(installation.home + "/app/classpath/" + names.back(), 5);
    EXPECT_EQ(record_unchanged(dir.sub("inputs"), installation), 0);
    set_old_time(installation.home + "/app/classpath/" + names.back());
    EXPECT_EQ(record_unchanged(dir.sub("inputs"), installation), 1);
    write_file(installation.home + "/app/classpath/zz-added.jar", "");
    EXPECT_EQ(record_unchanged(dir.sub("inputs"), installation), 0);
}

// What happens to an installation after its record was written, and whether
// the record still holds. The VM compares times and sizes only, so a change
// of contents that keeps both is for the image identity to see.
TEST(CacheInputsUnchanged, ChangesToTheInstallation) {
    struct Case {
        const char* name;
        std::function<void(Installation&)> change;
        bool unchanged;
    };
    const Case cases[] = {
        {"nothing", [](Installation&) {}, true},
        {"class path jar touched",
         [](Installation& i) { set_old_time(i.home + "/app/classpath.list", 2); }, false},
        {"used jar touched",
         [](Installation& i) { set_old_time(i.home + "/app/classpath/used.jar", 2); }, false},
        {"unused jar touched",
         [](Installation& i) { set_old_time(i.home + "/app/classpath/unused.jar", 2); }, false},
        {"module touched",
         [](Installation& i) { set_old_time(i.home + "/app/modules/mod.b.jar", 2); }, false},
        {"time set back",
         [](Installation& i) { set_old_time(i.home + "/app/modules/mod.a.jar", -2); }, false},
        {"size changed, time kept",
         [](Installation& i) {
             write_file(i.home + "/app/classpath/first.jar", "first!");
             set_old_time(i.home + "/app/classpath/first.jar");
         },
         false},
        {"contents changed, size and time kept",
         [](Installation& i) {
             write_file(i.home + "/app/classpath/first.jar", "FIRST");
             set_old_time(i.home + "/app/classpath/first.jar");
         },
         true},
        {"jar added to the class path",
         [](Installation& i) {
             write_file(i.home + "/app/classpath/added.jar", "new");
             set_old_time(i.home + "/app/classpath/added.jar");
         },
         false},
        {"module added",
         [](Installation& i) {
             write_file(i.home + "/app/modules/mod.c.jar", "c");
             set_old_time(i.home + "/app/modules/mod.c.jar");
         },
         false},
        {"jar removed",
         [](Installation& i) { fs::remove(i.home + "/app/classpath/unused.jar"); }, false},
        {"module removed",
         [](Installation& i) { fs::remove(i.home + "/app/modules/mod.a.jar"); }, false},
        {"class path jar removed",
         [](Installation& i) { fs::remove(i.home + "/app/classpath.list"); }, false},
        {"class path gone",
         [](Installation& i) {
             fs::remove_all(i.home + "/app/classpath");
             fs::remove(i.home + "/app/classpath.list");
             i.class_path = false;
         },
         false},
        {"modules gone",
         [](Installation& i) {
             fs::remove_all(i.home + "/app/modules");
             i.modules = false;
         },
         false},
        {"jar replaced by a directory",
         [](Installation& i) {
             fs::remove(i.home + "/app/classpath/unused.jar");
             fs::create_directories(i.home + "/app/classpath/unused.jar");
         },
         false},
        {"directory added",
         [](Installation& i) { fs::create_directories(i.home + "/app/modules/exploded"); },
         true},
#ifndef _WIN32
        // Wine cannot set a directory's time.
        {"directory touched",
         [](Installation& i) {
             fs::last_write_time(i.home + "/app/classpath", fs::file_time_type::clock::now());
         },
         true},
#endif
        {"moved as a whole",
         [](Installation& i) {
             fs::rename(i.home, i.home + ".moved");
             i.home += ".moved";
         },
         true},
        {"copied without times",
         [](Installation& i) {
             fs::copy(i.home, i.home + ".copy", fs::copy_options::recursive);
             for (const auto& entry : fs::recursive_directory_iterator(i.home + ".copy")) {
                 if (entry.is_regular_file()) {
                     fs::last_write_time(entry.path(), fs::file_time_type::clock::now());
                 }
             }
             fs::remove_all(i.home);
             fs::rename(i.home + ".copy", i.home);
         },
         false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Installation installation{dir.sub("home")};
        installation.lay_out();
        const std::string record = dir.sub("inputs");
        ASSERT_EQ(write_record(record, installation), 1) << c.name;
        c.change(installation);
        EXPECT_EQ(record_unchanged(record, installation), c.unchanged ? 1 : 0) << c.name;
    }
}

// A record that is not the one written never passes: cut, reordered, edited
// or pointing out of the listed directories.
TEST(CacheInputsUnchanged, MalformedRecords) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.lay_out();
    const std::string written = dir.sub("written");
    ASSERT_EQ(write_record(written, installation), 1);
    const std::string text = read_file(written);
    const std::string h = installation.home;
    const std::string jar = stamp_of(h + "/app/classpath.list") + formed("app/classpath.list\n");
    const std::string rest = text.substr(jar.size());
    const std::string module_a = stamp_of(h + "/app/modules/mod.a.jar");
    ASSERT_EQ(text.substr(0, jar.size()), jar);

    struct Case {
        const char* name;
        std::string record;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut inside a line", text.substr(0, text.size() - 5)},
        {"last line end missing", text.substr(0, text.size() - 1)},
        {"last line missing", text.substr(0, text.rfind('\n', text.size() - 2) + 1)},
        {"lines swapped", rest.substr(0, rest.find('\n') + 1) + jar +
                              rest.substr(rest.find('\n') + 1)},
        {"line twice", jar + jar + rest},
        {"carriage returns", [&] {
             std::string crlf;
             for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
        {"zero byte", std::string(text).replace(text.find(" app"), 1, std::string(1, '\0'))},
        {"two spaces", std::string(text).replace(text.find(' '), 1, "  ")},
        {"plus sign", "+" + text},
        {"no size", text.substr(text.find(' ') + 1)},
        {"letters", "x" + text},
        {"leading zero", "0" + text},
        {"time beyond 64 bits", "99999999999999999999" + text.substr(text.find(' '))},
        {"size beyond 64 bits",
         text.substr(0, text.find(' ') + 1) + "18446744073709551616" +
             text.substr(text.find(' ', text.find(' ') + 1))},
        {"out of the directory",
         jar + rest + module_a + formed("app/classpath/../modules/mod.a.jar\n")},
        {"absolute path", jar + module_a + h + "/app/modules/mod.a.jar\n" + rest},
        {"another directory", text + module_a + formed("app/other/mod.a.jar\n")},
        // A record of the layout before the class path list: its cache is
        // made again once.
        {"the manifest jar of the old layout",
         stamp_of(h + "/app/classpath.list") + formed("app/classpath.jar\n") + rest},
        {"the directory itself", text + module_a + formed("app/modules/\n")},
        // The separator is the platform's own: a record of the other one (on
        // Windows, one of a launcher that wrote '/') is made again once.
        {"the other separator", [&] {
             std::string other = text;
             for (char& c : other) {
                 if (c == '/' || c == '\\') c = c == '/' ? '\\' : '/';
             }
             return other;
         }()},
        {"an overlong line", text + std::string(PATH_TEXT_SIZE + 100, '1') + "\n"},
    };
    for (const Case& c : cases) {
        const std::string record = dir.sub("record");
        write_file(record, c.record);
        EXPECT_EQ(record_unchanged(record, installation), 0) << c.name;
    }
    // The record as written passes, read from any name.
    write_file(dir.sub("record"), text);
    EXPECT_EQ(record_unchanged(dir.sub("record"), installation), 1);
}

// The record is a private file made afresh: whatever stands at its name is
// neither written nor read through.
TEST(CacheInputs, WhatStandsAtTheRecordsName) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.lay_out();
    const std::string good = dir.sub("good");
    ASSERT_EQ(write_record(good, installation), 1);

    fs::create_directories(dir.sub("directory"));
    EXPECT_EQ(write_record(dir.sub("directory"), installation), 0);
    EXPECT_TRUE(fs::is_directory(dir.sub("directory")));
    EXPECT_EQ(record_unchanged(dir.sub("directory"), installation), 0);

    write_file(dir.sub("existing"), "left by someone");
    EXPECT_EQ(write_record(dir.sub("existing"), installation), 0);
    EXPECT_EQ(read_file(dir.sub("existing")), "left by someone");

    EXPECT_EQ(record_unchanged(dir.sub("missing"), installation), 0);
#ifndef _WIN32
    fs::create_symlink(good, dir.sub("link"));
    EXPECT_EQ(record_unchanged(dir.sub("link"), installation), 0);
    write_file(dir.sub("target"), "kept");
    fs::create_symlink(dir.sub("target"), dir.sub("link-out"));
    EXPECT_EQ(write_record(dir.sub("link-out"), installation), 0);
    EXPECT_EQ(read_file(dir.sub("target")), "kept");
    // Read without waiting for a writer.
    ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
    EXPECT_EQ(record_unchanged(dir.sub("fifo"), installation), 0);
    struct stat info;
    ASSERT_EQ(::stat(good.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

// An input the record cannot describe leaves no record behind.
TEST(WriteCacheInputs, NoRecordOfAnInputThatIsNoFile) {
    TempDir dir;
    Installation installation{dir.sub("home")};
    installation.lay_out();
    fs::remove(installation.home + "/app/classpath.list");
    EXPECT_EQ(write_record(dir.sub("inputs"), installation), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.sub("inputs"))));
#ifndef _WIN32
    installation.lay_out();
    fs::create_symlink(installation.home + "/nowhere", installation.home + "/app/modules/x.jar");
    EXPECT_EQ(write_record(dir.sub("inputs"), installation), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.sub("inputs"))));
    fs::remove(installation.home + "/app/modules/x.jar");
    write_file(installation.home + "/app/modules/line\nbreak.jar", "x");
    EXPECT_EQ(write_record(dir.sub("inputs"), installation), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.sub("inputs"))));
#endif
}

}  // namespace
