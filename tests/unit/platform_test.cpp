// The platform layer on the real file system and processes of this machine.
#include "platform.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using test_support::TempDir;
using test_support::write_file;

namespace {

// Asked at run time rather than by the preprocessor, so both branches of a test that uses it must
// compile on either platform.
bool windows_layer() { return platform_separator == '\\'; }

// Started as the settings probe's java (with PROBE_HANDLE set): writes
// "inherited" to the handle or descriptor the variable names, which reaches
// the test's pipe only when the probe passed it on, prints a java.home line
// and ends, before any test runs.
const char PROBE_HANDLE[] = "LAUNCHER_UNIT_PROBE_HANDLE";

// Without the variable this returns 0 and the test run goes on as usual. With it the function does
// not return: the process writes its two messages and ends with code 0, which
// PassesOnOnlyItsOwnHandles expects.
int play_probe_java() {
    const char* value = std::getenv(PROBE_HANDLE);
    if (value == nullptr) {
        return 0;
    }
    // The variable holds the decimal text made by std::to_string in the parent. An inherited
    // handle or descriptor has the same number in the child, so the number alone is enough to
    // reach the parent's pipe.
    unsigned long long handle = std::strtoull(value, nullptr, 10);
#ifdef _WIN32
    // WriteFile needs a place for the count because no OVERLAPPED is passed. Its result is
    // ignored, since failing to write is the expected outcome when the handle was not passed on.
    // The 9 is the length of "inherited" without its terminator.
    DWORD written = 0;
    ::WriteFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), "inherited", 9,
                &written, NULL);
#else
    if (::write(static_cast<int>(handle), "inherited", 9) < 0) {
        // not inherited: nothing to say
    }
#endif
    std::fputs("java.home = none\n", stdout);
    // _Exit does not flush stdio buffers, so without this the java.home line would be lost when
    // stdout is a pipe.
    std::fflush(stdout);
    std::_Exit(0);
}

// The initialiser is a function call, so it runs during start-up, ahead of the test runner.
// Without it the child would run the tests itself instead of answering as java. Nothing reads the
// value, hence maybe_unused.
[[maybe_unused]] const int probe_java_played = play_probe_java();

TEST(PlatformFiles, AttributesAndInfo) {
    TempDir dir;
    std::string file = dir.sub("file");
    write_file(file, "12345");
    // Other attribute bits may be set as well, so only the directory bit is compared.
    EXPECT_EQ(platform_file_attributes(dir.str().c_str()) & PLATFORM_ATTRIBUTE_DIRECTORY,
              static_cast<uint32_t>(PLATFORM_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(platform_file_attributes(file.c_str()) & PLATFORM_ATTRIBUTE_DIRECTORY, 0u);
    // A missing entry has all bits set, so it also reads as a directory.
    EXPECT_EQ(platform_file_attributes(dir.sub("missing").c_str()),
              static_cast<uint32_t>(PLATFORM_INVALID_ATTRIBUTES));

    // Starts at -1, which is neither answer, so a call that reports success without setting the
    // kind fails the check below.
    int is_directory = -1;
    uint64_t size = 0;
    ASSERT_EQ(platform_file_info(file.c_str(), &is_directory, &size), 1);
    EXPECT_EQ(is_directory, 0);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(platform_file_info(dir.str().c_str(), &is_directory, &size), 1);
    EXPECT_EQ(is_directory, 1);
    EXPECT_EQ(platform_file_info(dir.sub("missing").c_str(), &is_directory, &size), 0);

    EXPECT_EQ(platform_path_exists(file.c_str()), 1);
    EXPECT_EQ(platform_path_exists(dir.str().c_str()), 1);
    EXPECT_EQ(platform_path_exists(dir.sub("missing").c_str()), 0);
}

TEST(PlatformFiles, MakeDirectoryReportsExisting) {
    TempDir dir;
    std::string sub = dir.sub("sub");
    EXPECT_EQ(platform_make_directory(sub.c_str()), PLATFORM_MKDIR_CREATED);
    // EXISTS says only that the name is taken: the plain file below gives the same result. A
    // caller that needs a directory has to check the kind itself.
    EXPECT_EQ(platform_make_directory(sub.c_str()), PLATFORM_MKDIR_EXISTS);
    write_file(dir.sub("plain"), "");
    EXPECT_EQ(platform_make_directory(dir.sub("plain").c_str()), PLATFORM_MKDIR_EXISTS);
    // Only the last path component is made; a missing parent is a failure and is not created.
    EXPECT_EQ(platform_make_directory(dir.sub("missing/child").c_str()), PLATFORM_MKDIR_FAILED);
    if (!windows_layer()) {
        // Directories the launcher makes are private to the user.
        auto perms = std::filesystem::status(sub).permissions();
        // The mask drops the set-id and sticky bits, which a new directory may take from its
        // parent, and leaves the nine access bits to compare with 0700.
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    }
}

TEST(PlatformFiles, CreateNewFileIsExclusive) {
    TempDir dir;
    std::string marker = dir.sub("attempted");
    EXPECT_NE(platform_create_new_file(marker.c_str()), 0);
    EXPECT_EQ(test_support::read_file(marker), "");
    // The file made above is still there, so a second creation must fail. This lets a marker file
    // tell a first attempt from later ones.
    EXPECT_EQ(platform_create_new_file(marker.c_str()), 0);
    EXPECT_EQ(platform_create_new_file(dir.str().c_str()), 0);
    EXPECT_EQ(platform_create_new_file(dir.sub("missing/x").c_str()), 0);
    if (!windows_layer()) {
        auto perms = std::filesystem::status(marker).permissions();
        // Exactly 0600: read and write for the owner, nothing for group or others.
        EXPECT_EQ(perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST(PlatformFiles, ReplaceFileAndDelete) {
    TempDir dir;
    std::string source = dir.sub(".1.aot.tmp");
    std::string destination = dir.sub("aot");
    write_file(source, "new");
    write_file(destination, "old");
    // The two calls report success in opposite ways: replacing returns non-zero on success, while
    // deleting returns 0.
    EXPECT_NE(platform_replace_file(source.c_str(), destination.c_str()), 0);
    EXPECT_EQ(test_support::read_file(destination), "new");
    EXPECT_FALSE(std::filesystem::exists(source));
    // The first replacement moved the source away, so this one has nothing to move. The failure
    // must leave the destination's content as it was.
    EXPECT_EQ(platform_replace_file(source.c_str(), destination.c_str()), 0);
    EXPECT_EQ(test_support::read_file(destination), "new");

    EXPECT_EQ(platform_delete_file(destination.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_NE(platform_delete_file(destination.c_str()), 0);
}

// The context that collect fills during one listing. The sets hold the names by kind, while seen
// counts callbacks, so a name reported twice would show in seen but not in the sets.
struct Listing {
    std::set<std::string> files;
    std::set<std::string> directories;
    // A negative value means no limit.
    int stop_after = -1;
    int seen = 0;
};

// A non-zero return asks the listing to stop. With stop_after 1 the first entry is stored, seen
// becomes 1, and 1 >= 1 ends the listing; with -1 the first condition is false and the result
// stays 0.
int collect(const char* name, int is_directory, void* context) {
    Listing* listing = static_cast<Listing*>(context);
    (is_directory ? listing->directories : listing->files).insert(name);
    listing->seen++;
    return listing->stop_after >= 0 && listing->seen >= listing->stop_after;
}

// A file left read-only, as a VM leaves its class-data archive, can be
// replaced and deleted once made writable (Windows refuses both before).
TEST(PlatformFiles, MakeWritableLetsAReadOnlyFileBeReplacedAndDeleted) {
    TempDir dir;
    const std::string archive = dir.sub("archive");
    const std::string newer = dir.sub("newer");
    write_file(archive, "old");
    write_file(newer, "new");
    std::filesystem::permissions(archive, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
    std::filesystem::permissions(newer, std::filesystem::perms::owner_read);
    EXPECT_NE(platform_make_writable(archive.c_str()), 0);
    EXPECT_NE(platform_make_writable(archive.c_str()), 0) << "already writable";
    // The source needs this too: after the replacement it is the file under the archive's name,
    // and that is the one deleted below.
    EXPECT_NE(platform_make_writable(newer.c_str()), 0);
    EXPECT_NE(platform_replace_file(newer.c_str(), archive.c_str()), 0);
    EXPECT_EQ(test_support::read_file(archive), "new");
    EXPECT_EQ(platform_delete_file(archive.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_EQ(platform_make_writable(dir.sub("missing").c_str()), 0);
}

// A whole file in one bounded read: its exact bytes up to the bound and
// not one byte beyond; anything but a regular file refused before a read,
// without waiting (a FIFO nobody writes to, a device that never ends); a
// final link followed only when asked.
TEST(PlatformFiles, ReadFileTakesOnlyWholeRegularFiles) {
    TempDir dir;
    // The length is given because the text has a zero byte at index 2, where a plain C string
    // would end. The \r\n pair would reveal a read that translates line ends.
    const std::string bytes("ab\0c\r\n", 6);
    write_file(dir.sub("six"), bytes);
    write_file(dir.sub("empty"), "");
    // One call and its outcome: size is the bound passed in, length the count expected back, which
    // is 0 for a refused file.
    struct Case {
        const char* name;
        std::string path;
        int follow_links;
        size_t size;
        int result;
        size_t length;
    };
    // The six-byte file is tried at its exact size, above it and one byte below. An empty file
    // with bound 0 still counts as read whole, and a directory is reported as a failure rather
    // than as not regular.
    std::vector<Case> cases = {
        {"ExactlyTheBound", dir.sub("six"), 1, 6, PLATFORM_READ_WHOLE, 6},
        {"BelowTheBound", dir.sub("six"), 0, 4096, PLATFORM_READ_WHOLE, 6},
        {"OneByteOverTheBound", dir.sub("six"), 1, 5, PLATFORM_READ_TOO_LARGE, 0},
        {"Empty", dir.sub("empty"), 1, 0, PLATFORM_READ_WHOLE, 0},
        {"Missing", dir.sub("missing"), 1, 64, PLATFORM_READ_FAILED, 0},
        {"Directory", dir.str(), 1, 64, PLATFORM_READ_FAILED, 0},
    };
#ifndef _WIN32
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a wrong
    // open mode would show as a hang rather than a failed check.
    ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.sub("six"), dir.sub("link"));
    std::filesystem::create_symlink("/dev/zero", dir.sub("zero"));
    std::filesystem::create_symlink(dir.sub("fifo"), dir.sub("to-fifo"));
    cases.push_back({"Fifo", dir.sub("fifo"), 1, 64, PLATFORM_READ_NOT_REGULAR, 0});
    cases.push_back({"LinkToAFifo", dir.sub("to-fifo"), 1, 64, PLATFORM_READ_NOT_REGULAR, 0});
    cases.push_back({"Device", "/dev/zero", 1, 64, PLATFORM_READ_NOT_REGULAR, 0});
    cases.push_back({"LinkToADevice", dir.sub("zero"), 1, 64, PLATFORM_READ_NOT_REGULAR, 0});
    cases.push_back({"LinkFollowed", dir.sub("link"), 1, 64, PLATFORM_READ_WHOLE, 6});
    // The same link as in the row before, but judged as a link: it is refused although its target
    // is a regular file.
    cases.push_back({"LinkNotFollowed", dir.sub("link"), 0, 64, PLATFORM_READ_NOT_REGULAR, 0});
#else
    cases.push_back({"NulDevice", "NUL", 1, 64, PLATFORM_READ_NOT_REGULAR, 0});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte more than the bound passed in, to serve as a guard. For OneByteOverTheBound the
        // bound is 5 and the guard is buffer[5], just where the sixth file byte would land. With
        // bound 0 the guard is still a valid element.
        std::vector<char> buffer(c.size + 1, 'x');
        // No row expects 99, so the call has to set the length on refusals and failures too.
        size_t length = 99;
        EXPECT_EQ(platform_read_file(c.path.c_str(), c.follow_links, buffer.data(), c.size,
                                     &length),
                  c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(std::string(buffer.data(), length), bytes.substr(0, length));
        // Nothing is written behind the bound.
        EXPECT_EQ(buffer[c.size], 'x');
    }
}

TEST(PlatformDirectory, ListsTopLevelWithKinds) {
    TempDir dir;
    write_file(dir.sub("libj9vm29.so"), "");
    write_file(dir.sub(".hidden"), "");
    test_support::make_dirs(dir.sub("j9vm/inner"));
    Listing listing;
    ASSERT_EQ(platform_list_directory(dir.str().c_str(), collect, &listing), 1);
    EXPECT_EQ(listing.files, (std::set<std::string>{"libj9vm29.so", ".hidden"}));
    // The entries "." and ".." are reported like any other directory, so callbacks must expect
    // them. The absence of "inner" shows that subdirectories are not entered.
    EXPECT_EQ(listing.directories, (std::set<std::string>{".", "..", "j9vm"}));

    Listing stopped;
    stopped.stop_after = 1;
    // Being stopped by the callback still counts as success; 0 is the answer for a directory that
    // cannot be listed, as below.
    EXPECT_EQ(platform_list_directory(dir.str().c_str(), collect, &stopped), 1);
    EXPECT_EQ(stopped.seen, 1);

    Listing missing;
    EXPECT_EQ(platform_list_directory(dir.sub("missing").c_str(), collect, &missing), 0);
    EXPECT_EQ(missing.seen, 0);
}

TEST(PlatformEnvironment, SetAndRemove) {
    const char* name = "_LAUNCHER_UNIT_TEST_VARIABLE";
    ASSERT_NE(platform_set_environment(name, "value one"), 0);
    EXPECT_STREQ(platform_get_environment(name), "value one");
    ASSERT_NE(platform_set_environment(name, ""), 0);
    // An empty value must stay distinct from an unset variable on POSIX. On Windows the result is
    // left unchecked.
    const char* empty = platform_get_environment(name);
    if (!windows_layer()) {
        ASSERT_NE(empty, nullptr);
        EXPECT_STREQ(empty, "");
    }
    // A null value removes the variable, unlike the empty string above.
    ASSERT_NE(platform_set_environment(name, nullptr), 0);
    EXPECT_EQ(platform_get_environment(name), nullptr);
}

// A relative cache home would put the caches wherever the current directory
// happens to be: it is ignored (XDG_CACHE_HOME) or names none (HOME,
// LOCALAPPDATA).
TEST(PlatformEnvironment, UserCacheDirectoryOnlyFromAbsolutePaths) {
    struct Case {
        const char* first;   // XDG_CACHE_HOME | LOCALAPPDATA; null: unset
        const char* second;  // HOME (POSIX only); null: unset
        const char* expected;  // null: none
    };
    // On POSIX an absolute first value is used as it stands, while HOME gets "/.cache" appended:
    // "./cache" with "/home/u" gives "/home/u/.cache". If both are relative, empty or unset, there
    // is no directory.
    const std::vector<Case> cases =
        windows_layer()
            ? std::vector<Case>{{"C:\\Users\\u\\AppData\\Local", nullptr,
                                 "C:\\Users\\u\\AppData\\Local"},
                                {"c:/cache", nullptr, "c:/cache"},
                                {"\\\\server\\share", nullptr, "\\\\server\\share"},
                                {"cache", nullptr, nullptr},
                                {".\\cache", nullptr, nullptr},
                                {"\\cache", nullptr, nullptr},  // the current drive's root
                                {"C:cache", nullptr, nullptr},    // the drive's current directory
                                {"", nullptr, nullptr}}
            : std::vector<Case>{{"/var/cache/u", "/home/u", "/var/cache/u"},
                                {"cache", "/home/u", "/home/u/.cache"},
                                {"./cache", "/home/u", "/home/u/.cache"},
                                {"", "/home/u", "/home/u/.cache"},
                                {nullptr, "/home/u", "/home/u/.cache"},
                                {"cache", "home/u", nullptr},
                                {nullptr, ".", nullptr},
                                {nullptr, "", nullptr}};
    const char* first_name = windows_layer() ? "LOCALAPPDATA" : "XDG_CACHE_HOME";
    const char* names[] = {first_name, "HOME"};
    // Copies are kept because a pointer from the environment may not survive the changes made
    // below. was_set keeps an unset variable apart from an empty one.
    std::string saved[2];
    bool was_set[2];
    for (int i = 0; i < 2; i++) {
        const char* value = platform_get_environment(names[i]);
        was_set[i] = value != nullptr;
        saved[i] = value != nullptr ? value : "";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first ? c.first : "(unset)") + " " +
                     (c.second ? c.second : "(unset)"));
        platform_set_environment(first_name, c.first);
        // The Windows rows have null here, which removes HOME, so both variables are saved and
        // restored on either platform.
        platform_set_environment("HOME", c.second);
        char buffer[4096] = "";
        int present = platform_user_cache_directory(buffer, sizeof buffer);
        EXPECT_EQ(present, c.expected != nullptr ? 1 : 0);
        if (c.expected != nullptr) {
            EXPECT_STREQ(buffer, c.expected);
        }
    }
    // The loop above uses only EXPECT checks, so a failing row does not keep the environment from
    // being restored.
    for (int i = 0; i < 2; i++) {
        platform_set_environment(names[i], was_set[i] ? saved[i].c_str() : nullptr);
    }
}

TEST(PlatformProcesses, OwnPathAndProcessId) {
    char own[4096];
    unsigned long length = platform_own_executable_path(own, sizeof own);
    ASSERT_GT(length, 0u);
    // The returned length does not count the terminator. A length equal to the buffer size or more
    // means the path did not fit, so the text may be examined only after this check.
    ASSERT_LT(length, 4096u);
    EXPECT_EQ(std::strlen(own), length);
    EXPECT_TRUE(std::filesystem::exists(own)) << own;
    // Too small a buffer is reported as "does not fit", never as a short path.
    char tiny[4];
    EXPECT_GE(platform_own_executable_path(tiny, sizeof tiny), sizeof tiny);
    EXPECT_NE(platform_process_id(), 0u);
}

TEST(PlatformLibrary, LoadFailureDescribesTheError) {
    TempDir dir;
    char error[1024] = "";
    EXPECT_EQ(platform_load_library(dir.sub("missing-library").c_str(), error, sizeof error),
              nullptr);
    // The buffer started empty, so any text in it came from the failed load.
    EXPECT_STRNE(error, "");
}

// Sets PATH (and the working directory) for one test and restores both.
class PathTest : public testing::Test {
protected:
    // PATH is copied into a string because the tests overwrite the variable it is read from.
    void SetUp() override {
        const char* old = platform_get_environment("PATH");
        old_path_ = old ? old : "";
        old_cwd_ = std::filesystem::current_path();
    }
    // The runner calls this even when an ASSERT ends the test early. The saved directory is an
    // absolute path, so returning does not depend on where the test left the process.
    void TearDown() override {
        platform_set_environment("PATH", old_path_.c_str());
        std::filesystem::current_path(old_cwd_);
    }
    // The owner's execute permission is what makes the file count as a program; tests that want a
    // file passed over call write_file alone.
    static void make_program(const std::string& path, const std::string& script) {
        write_file(path, script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

private:
    std::string old_path_;
    std::filesystem::path old_cwd_;
};

TEST_F(PathTest, SearchesPathEntriesOnlyAndResolvesLinks) {
    if (windows_layer()) GTEST_SKIP() << "POSIX only: the Windows search is SearchPathA";
    TempDir dir;
    std::string real_java = dir.sub("jdk/bin/java");
    make_program(real_java, "#!/bin/sh\n");
    test_support::make_dirs(dir.sub("links"));
    std::filesystem::create_symlink(real_java, dir.sub("links/java"));
    test_support::make_dirs(dir.sub("cwd"));
    // A decoy: if an empty PATH entry were taken as the current directory, this executable would
    // be found first and the comparison below would fail.
    make_program(dir.sub("cwd/java"), "#!/bin/sh\n");
    write_file(dir.sub("noexec/java"), "");  // not executable: passed over
    // A directory normally has execute bits too, so checking only for execute permission would
    // accept this entry.
    test_support::make_dirs(dir.sub("isdir/java"));
    std::filesystem::current_path(dir.sub("cwd"));
    char found[4096];

    // Empty entries would name the current directory: skipped.
    std::string path = "::" + dir.sub("noexec") + ":" + dir.sub("isdir") + "::" +
                       dir.sub("links") + ":";
    // The search passes two empty entries, the non-executable file, the directory and another
    // empty entry before links/java matches. The answer is the link's target, jdk/bin/java, not
    // the link.
    platform_set_environment("PATH", path.c_str());
    unsigned long length = platform_find_java_on_path(found, sizeof found);
    // Resolved here as well, because the temporary directory may itself be reached through a link.
    std::string resolved = std::filesystem::canonical(real_java).string();
    ASSERT_EQ(length, resolved.size());
    EXPECT_EQ(std::string(found), resolved);

    platform_set_environment("PATH", ":");
    EXPECT_EQ(platform_find_java_on_path(found, sizeof found), 0u);
    // An unset PATH finds nothing; there is no fallback to a default search path.
    platform_set_environment("PATH", nullptr);
    EXPECT_EQ(platform_find_java_on_path(found, sizeof found), 0u);

    platform_set_environment("PATH", dir.sub("links").c_str());
    char small[8];
    EXPECT_GE(platform_find_java_on_path(small, sizeof small), sizeof small);
}

TEST_F(PathTest, SettingsProbeJoinsOutputAndDrainsPastTheWindow) {
    if (windows_layer()) GTEST_SKIP() << "POSIX only: the probe child is a shell script here";
    TempDir dir;
    std::string java = dir.sub("java");
    std::string done = dir.sub("done");
    // 70000 bytes on standard error first, then a line on standard output.
    make_program(java,
                 "#!/bin/sh\n"
                 "test \"$1 $2\" = \"-XshowSettings:properties -version\" || exit 9\n"
                 "head -c 70000 /dev/zero | tr '\\0' x >&2\n"
                 "echo java.home = /late\n"
                 "touch " + done + "\n"
                 "exit 3\n");
    // Static, to keep 64 KiB off the stack.
    static char output[65536];
    size_t kept = 0;
    unsigned long exit_code = 0;
    ASSERT_EQ(platform_run_settings_probe(java.c_str(), output, sizeof output, &kept, &exit_code),
              1);
    // The script exits with 9 if its arguments are not the expected ones, so 3 also confirms the
    // command line.
    EXPECT_EQ(exit_code, 3u);
    // The 70000 bytes exceed the window, which keeps the first 65535 and one terminator. The
    // java.home line comes after them and is therefore read but not kept.
    EXPECT_EQ(kept, 65535u);
    EXPECT_EQ(output[65535], '\0');
    EXPECT_EQ(std::strstr(output, "java.home"), nullptr);
    // The script makes this file after all its output. If the probe stopped reading once its
    // buffer was full, the child would block on the full pipe and not get here.
    EXPECT_TRUE(std::filesystem::exists(done));

    EXPECT_EQ(platform_run_settings_probe(dir.sub("missing").c_str(), output, sizeof output,
                                          &kept, &exit_code),
              0);
    // The exit code is set even when the program could not be started: it was 3 from the run
    // before.
    EXPECT_EQ(exit_code, 1u);
}

// The probe's java gets its output pipe and its input, and no other
// inheritable handle the launcher holds (a pipe of the user's); its result
// is the wait's, as on POSIX.
TEST(SettingsProbe, PassesOnOnlyItsOwnHandles) {
    if (!windows_layer()) {
        GTEST_SKIP() << "Windows only: a POSIX descriptor without close-on-exec goes to every "
                        "child, as from any program";
    }
    char own[PATH_TEXT_SIZE];
    // The test program itself is handed to the probe as java; play_probe_java answers in the
    // child.
    unsigned long length = platform_own_executable_path(own, PATH_TEXT_SIZE);
    ASSERT_TRUE(length > 0 && length < PATH_TEXT_SIZE);
#ifdef _WIN32
    // TRUE makes both pipe ends inheritable. Without it the child could not receive them in any
    // case, and the test would prove nothing.
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), NULL, TRUE};
    HANDLE read_end = NULL;
    HANDLE write_end = NULL;
    ASSERT_NE(::CreatePipe(&read_end, &write_end, &inheritable, 0), 0);
    std::string handle = std::to_string(reinterpret_cast<uintptr_t>(write_end));
#else
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // inheritable: no close-on-exec
    std::string handle = std::to_string(ends[1]);
#endif
    // Has to be set before the probe starts, since the child reads it from its environment, and
    // removed afterwards so that no later run of this program plays java.
    platform_set_environment(PROBE_HANDLE, handle.c_str());
    static char output[4096];
    size_t kept = 0;
    unsigned long exit_code = 1;
    int ran = platform_run_settings_probe(own, output, sizeof output, &kept, &exit_code);
    platform_set_environment(PROBE_HANDLE, nullptr);
    std::string got;
    char chunk[64];
#ifdef _WIN32
    ::CloseHandle(write_end);
    // The parent's write end is closed before reading. While it stayed open the pipe would have no
    // end, and the loop would wait forever when the child wrote nothing.
    DWORD n = 0;
    while (::ReadFile(read_end, chunk, sizeof chunk, &n, NULL) != 0 && n > 0) {
        got.append(chunk, n);
    }
    ::CloseHandle(read_end);
#else
    ::close(ends[1]);
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) {
        got.append(chunk, static_cast<size_t>(n));
    }
    ::close(ends[0]);
#endif
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(exit_code, 0u);
    // Shows that the child really ran play_probe_java; otherwise an empty pipe would not mean that
    // the handle was held back.
    EXPECT_NE(std::strstr(output, "java.home = none"), nullptr) << output;
    EXPECT_EQ(got, "") << "the probe's java inherited a handle of the launcher's";
}

}  // namespace
