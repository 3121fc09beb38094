// Cache file operations on the real file system: directories, markers,
// publishing, appending and looking for files.
#include "cache.h"
#include "cache_messages.h"
#include "platform.h"
#include "test_support.h"

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>

using test_support::capture_stderr;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

bool windows_layer() { return platform_separator == '\\'; }

// Runs a step with the working directory inside `dir`, for relative paths.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(MakeDirectories, CreatesEveryMissingAncestor) {
    TempDir dir;
    std::string path = dir.sub("root/com.corvane.tools.launcher/000000000b885c8b");
    EXPECT_EQ(make_directories(path.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(path));
    // Existing directories and an existing plain file at the end all count.
    EXPECT_EQ(make_directories(path.c_str()), 1);
    write_file(dir.sub("plain"), "");
    EXPECT_EQ(make_directories(dir.sub("plain").c_str()), 1);
    EXPECT_TRUE(fs::is_regular_file(dir.sub("plain")));
    // A trailing separator names the same directory once more.
    EXPECT_EQ(make_directories((dir.sub("trailing") + "/").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(dir.sub("trailing")));
}

TEST(MakeDirectories, MixedSeparatorsAreBothCutPoints) {
    TempDir dir;
    InDirectory here(dir.str());
    EXPECT_EQ(make_directories("a/b\\c"), 1);
    EXPECT_TRUE(fs::is_directory(dir.sub("a")));
    EXPECT_TRUE(fs::is_directory(dir.sub("a/b")));
    if (windows_layer()) {
        EXPECT_TRUE(fs::is_directory(dir.sub("a/b/c")));
    } else {
        // A backslash is a plain character of a POSIX name: "a/b" was made
        // as a prefix, and "b\c" is its sibling.
        EXPECT_TRUE(fs::is_directory(dir.sub("a/b\\c")));
    }
}

TEST(MakeDirectories, NeverCreatesTheBareDrive) {
    TempDir dir;
    if (windows_layer()) {
        // A drive-absolute path: "Z:" (or "C:") itself is never made.
        std::string path = dir.str() + "\\x\\y";
        ASSERT_EQ(path[1], ':');
        EXPECT_EQ(make_directories(path.c_str()), 1);
        EXPECT_TRUE(fs::is_directory(dir.sub("x/y")));
    } else {
        // On POSIX "C:" would be an ordinary directory name, so leaving it
        // out is visible: the first cut is the separator at index 2 skipped.
        InDirectory here(dir.str());
        EXPECT_EQ(make_directories("C:\\a\\b"), 1);
        EXPECT_FALSE(fs::exists(dir.sub("C:")));
        EXPECT_TRUE(fs::is_directory(dir.sub("C:\\a")));
        EXPECT_TRUE(fs::is_directory(dir.sub("C:\\a\\b")));
        // A leading separator is no directory of its own either.
        EXPECT_EQ(make_directories((dir.str() + "/lead").c_str()), 1);
    }
}

TEST(MakeDirectories, LengthLimitAndFailures) {
    TempDir dir;
    InDirectory here(dir.str());
    EXPECT_EQ(make_directories(""), 0);

    // 4096 characters: refused before anything is created.
    std::string too_long = "t/" + std::string(4094, 'x');
    EXPECT_EQ(make_directories(too_long.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir.sub("t")));
    // 4095 characters are attempted: the first prefix is made, whatever the
    // system says of the whole.
    std::string at_limit = "u/" + std::string(4093, 'x');
    make_directories(at_limit.c_str());
    EXPECT_TRUE(fs::is_directory(dir.sub("u")));

    // A plain file in the middle: the next step fails and ends the walk;
    // what was made before stays.
    write_file(dir.sub("m/file"), "");
    EXPECT_EQ(make_directories("m/file/x/y"), 0);
    EXPECT_TRUE(fs::is_directory(dir.sub("m")));
    EXPECT_FALSE(fs::exists(dir.sub("m/file/x")));
}

TEST(CreateMarker, OnlyTheFirstCallWins) {
    TempDir dir;
    std::string marker = dir.sub("attempted");
    EXPECT_NE(create_marker(marker.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(create_marker(marker.c_str()), 0);
    EXPECT_EQ(create_marker(dir.sub("missing/attempted").c_str()), 0);
}

TEST(Publish, MovesReplacesOrReportsOnlyAnEmptyDestination) {
    struct Case {
        const char* label;
        bool source;
        const char* destination;  // "file", "dir" (not empty), "none", "no-parent"
        std::string message;      // formatted below when not empty
        const char* destination_after;
    };
    const Case cases[] = {
        {"missing source", false, "file", "", "old"},
        {"new destination", true, "none", "", "new"},
        {"older destination replaced", true, "file", "", "new"},
        {"move fails, destination missing", true, "no-parent", "report", nullptr},
        {"move fails, destination present", true, "dir", "", nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string source = dir.sub(".7.aot.tmp");
        std::string destination = dir.sub("aot");
        if (c.source) write_file(source, "new");
        std::string kind = c.destination;
        if (kind == "file") write_file(destination, "old");
        if (kind == "dir") write_file(destination + "/inside", "");
        if (kind == "no-parent") destination = dir.sub("gone/aot");

        std::string err = capture_stderr(
            [&] { publish(source.c_str(), destination.c_str(), "AOT cache", "tool"); });
        std::string expected =
            c.message.empty() ? "" : "tool: cannot publish AOT cache: " + destination + "\n";
        EXPECT_EQ(err, expected) << c.label;
        EXPECT_FALSE(fs::exists(source)) << c.label;
        if (c.destination_after != nullptr) {
            EXPECT_EQ(read_file(destination), c.destination_after) << c.label;
        }
        if (kind == "dir") {
            EXPECT_TRUE(fs::exists(destination + "/inside")) << c.label;
        }
    }
}

TEST(AppendAndRemove, AppendsThenDeletesTheSource) {
    TempDir dir;
    std::string source = dir.sub(".7.xlog.tmp");
    std::string destination = dir.sub(".7.log.tmp");

    // No source: the destination is neither changed nor created.
    append_and_remove(source.c_str(), destination.c_str());
    EXPECT_FALSE(fs::exists(destination));
    write_file(destination, "vm log\n");
    append_and_remove(source.c_str(), destination.c_str());
    EXPECT_EQ(read_file(destination), "vm log\n");

    // Larger than one transfer, with every byte value.
    std::string content;
    for (int i = 0; i < 20000; i++) content += static_cast<char>(i % 256);
    write_file(source, content);
    append_and_remove(source.c_str(), destination.c_str());
    EXPECT_EQ(read_file(destination), "vm log\n" + content);
    EXPECT_FALSE(fs::exists(source));

    // A missing destination is created; an empty source gives an empty one.
    std::string fresh = dir.sub("fresh");
    write_file(source, "");
    append_and_remove(source.c_str(), fresh.c_str());
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    EXPECT_FALSE(fs::exists(source));

    // A destination that cannot be opened keeps the source.
    write_file(source, "kept");
    fs::create_directories(dir.sub("a-directory"));
    append_and_remove(source.c_str(), dir.sub("a-directory").c_str());
    EXPECT_EQ(read_file(source), "kept");
}

// A destination on a full device takes the bytes into the stream's buffer
// and fails on a later write or at the final flush: either way the source is
// the only whole copy and stays.
TEST(AppendAndRemove, KeepsTheSourceWhenTheAppendFails) {
    std::error_code no_device;
    if (!fs::exists("/dev/full", no_device)) {
        GTEST_SKIP() << "needs the full device /dev/full, which this system lacks";
    }
    TempDir dir;
    std::string source = dir.sub(".7.xlog.tmp");
    for (size_t size : {size_t{10}, size_t{20000}}) {
        std::string content(size, 'l');
        write_file(source, content);
        append_and_remove(source.c_str(), "/dev/full");
        EXPECT_EQ(read_file(source), content) << size << " bytes";
    }
}

#ifndef _WIN32
// The log of a training is published whole or not at all. A disk that fills
// during the append (here a file size limit of the process, which fails the
// write as a full disk does) publishes no cut log and keeps neither log
// temporary; the output is still published.
TEST(PublishTrainingLogs, AFailedAppendPublishesNoLog) {
    TempDir dir;
    TrainingNames temporary;
    ASSERT_TRUE(form_training_names(&temporary, dir.str().c_str(), 7));
    const std::string log = dir.sub("log");
    const std::string out = dir.sub("out");
    struct Case {
        const char* name;
        size_t unified_log;
        bool published;
    };
    for (const Case& c : {Case{"fits", 100, true}, Case{"beyond the limit", 20000, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        write_file(temporary.vm_log, "vm log\n");
        write_file(temporary.unified_log, std::string(c.unified_log, 'u'));
        write_file(temporary.output, "output\n");
        fflush(stdout);
        fflush(stderr);
        pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            PublishedNames published;
            form_published_names(&published, cache_kind(CacheKind_Aot), dir.str().c_str());
            publish_training_logs("tool", &temporary, cache_kind(CacheKind_Aot), &published);
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fs::exists(log), c.published);
        if (c.published) {
            EXPECT_EQ(read_file(log), "vm log\n" + std::string(c.unified_log, 'u'));
        }
        EXPECT_FALSE(fs::exists(temporary.vm_log));
        EXPECT_FALSE(fs::exists(temporary.unified_log));
        EXPECT_EQ(read_file(out), "output\n");
    }
}
#endif  // a file size limit per process exists only on POSIX

TEST(DirectoryHasFile, OnlyFilesCountAndPatternsAreCaseSensitive) {
    TempDir dir;
    struct Case {
        const char* label;
        const char* file;       // a file to create, or null
        const char* directory;  // a subdirectory to create, or null
        const char* pattern;
        int expected;
    };
    const Case cases[] = {
        {"missing directory", nullptr, nullptr, nullptr, 0},
        {"empty directory", "", nullptr, nullptr, 0},
        {"only subdirectories", nullptr, "sub", nullptr, 0},
        {"one hidden file", ".hidden", nullptr, nullptr, 1},
        {"pattern in a file name", "libj9vm29.so", nullptr, "j9vm", 1},
        {"pattern only in capitals", "J9VM.DLL", nullptr, "j9vm", 0},
        {"pattern names a subdirectory", nullptr, "j9vm", "j9vm", 0},
        {"file without the pattern", "jvm.dll", nullptr, "j9vm", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string d = dir.sub("case" + std::to_string(n++));
        if (c.file != nullptr || c.directory != nullptr) fs::create_directories(d);
        if (c.file != nullptr && c.file[0] != '\0') write_file(d + "/" + c.file, "");
        if (c.directory != nullptr) fs::create_directories(d + "/" + c.directory);
        EXPECT_EQ(directory_has_file(d.c_str(), c.pattern), c.expected) << c.label;
    }
}

TEST(DirectoryHasFile, SearchTextMustFitAPathText) {
    if (windows_layer()) {
        GTEST_SKIP() << "POSIX only: Windows paths stop far below 4093 characters";
    }
    // Real directories of these lengths, each holding an OpenJ9 VM library:
    // up to 4093 characters the directory is searched, whatever the length
    // of "<dir>/<entry>"; from 4094 on it is refused.
    struct Case {
        size_t length;
        int expected;
    };
    const Case cases[] = {{4082, 1}, {4083, 1}, {4090, 1}, {4093, 1}, {4094, 0}};
    TempDir dir;
    std::string prefix = dir.str() + "/";
    while (prefix.size() < 4082 - 200) prefix += std::string(199, 'n') + "/";
    for (const Case& c : cases) {
        std::string d = prefix + std::string(c.length - prefix.size(), static_cast<char>('a' + c.length % 26));
        ASSERT_EQ(d.size(), c.length);
        fs::create_directories(d);
        {
            // "<dir>/libj9vm29.so" itself may be too long for the system.
            InDirectory here(d);
            write_file("libj9vm29.so", "");
            ASSERT_TRUE(fs::exists("libj9vm29.so"));
        }
        EXPECT_EQ(directory_has_file(d.c_str(), "j9vm"), c.expected) << c.length;
        EXPECT_EQ(directory_has_file(d.c_str(), nullptr), c.expected) << c.length;
    }
}

#ifndef _WIN32
// Runs f in a child process as a user without search permission on a
// directory of mode 0444: root reads every directory anyway, so root's
// child takes the uid and gid of nobody first. Returns f's result, or -1
// with a reason when no such child could be made.
int as_unprivileged_user(const std::function<int()>& f, std::string* reason) {
    fflush(stdout);
    fflush(stderr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        *reason = "no pipe";
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        unsigned char answer = 255;
        if (getuid() != 0 ||
            (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)) {
            answer = static_cast<unsigned char>(f());
        }
        if (write(pipe_ends[1], &answer, 1) != 1) _exit(1);
        _exit(0);
    }
    close(pipe_ends[1]);
    unsigned char answer = 255;
    ssize_t got = child > 0 ? read(pipe_ends[0], &answer, 1) : -1;
    close(pipe_ends[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (got != 1 || answer == 255) {
        *reason = "cannot drop root privileges to uid 65534 in a child process";
        return -1;
    }
    return answer;
}

TEST(DirectoryHasFile, ReadableButNotSearchable) {
    TempDir dir;
    std::string d = dir.sub("unsearchable");
    fs::create_directories(d + "/sub");
    write_file(d + "/libj9vm29.so", "");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec);  // others may reach d
    fs::permissions(d, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string reason;
    int with_pattern = as_unprivileged_user(
        [&] { return directory_has_file(d.c_str(), "j9vm"); }, &reason);
    int only_directories = as_unprivileged_user(
        [&] { return directory_has_file(d.c_str(), "sub"); }, &reason);
    int searchable = as_unprivileged_user(
        [&] { return access((d + "/libj9vm29.so").c_str(), F_OK) == 0 ? 1 : 0; }, &reason);
    fs::permissions(d, fs::perms::owner_all);
    if (with_pattern < 0) GTEST_SKIP() << reason;
    ASSERT_EQ(searchable, 0) << "the directory should not be searchable for the child";
    EXPECT_EQ(with_pattern, 1);
    EXPECT_EQ(only_directories, 0);
}
#endif  // a search permission apart from reading exists only on POSIX

}  // namespace

#ifndef _WIN32
namespace {

unsigned mode_of(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

// The trees a cache may live in: checked from the top down, made only below
// entries that passed, refused at a link, a non-directory, an entry others
// may write to, or one of another owner.
TEST(CacheTree, OnlyTheUsersOwnDirectoriesAreTrusted) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string& top)> arrange;
        int checked;   // PLATFORM_TREE_*
        bool needs_root = false;
    };
    const Case cases[] = {
        {"AllMissing", [](const std::string&) {}, PLATFORM_TREE_MISSING},
        {"PartlyMissing", [](const std::string& top) { fs::create_directories(top + "/a"); },
         PLATFORM_TREE_MISSING},
        {"Complete", [](const std::string& top) { fs::create_directories(top + "/a/b"); },
         PLATFORM_TREE_TRUSTED},
        {"TopIsALink",
         [](const std::string& top) {
             fs::create_directories(top + ".real");
             fs::create_directory_symlink(top + ".real", top);
         },
         PLATFORM_TREE_REFUSED},
        {"MiddleIsALink",
         [](const std::string& top) {
             fs::create_directories(top);
             fs::create_directories(top + ".elsewhere");
             fs::create_directory_symlink(top + ".elsewhere", top + "/a");
         },
         PLATFORM_TREE_REFUSED},
        {"MiddleIsAFile",
         [](const std::string& top) {
             fs::create_directories(top);
             write_file(top + "/a", "");
         },
         PLATFORM_TREE_REFUSED},
        {"MiddleWritableByGroup",
         [](const std::string& top) {
             fs::create_directories(top + "/a");
             ::chmod((top + "/a").c_str(), 0770);
         },
         PLATFORM_TREE_REFUSED},
        {"SharedTop",
         [](const std::string& top) {
             fs::create_directories(top);
             ::chmod(top.c_str(), 01777);
         },
         PLATFORM_TREE_REFUSED},
        {"MiddleOfAnotherUser",
         [](const std::string& top) {
             fs::create_directories(top + "/a");
             EXPECT_EQ(::chown((top + "/a").c_str(), 65534, 65534), 0);
         },
         PLATFORM_TREE_REFUSED, true},
    };
    bool passed_over = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            passed_over = true;
            continue;
        }
        TempDir dir;
        const std::string top = dir.sub("cache");
        const std::string path = top + "/a/b";
        c.arrange(top);
        EXPECT_EQ(check_cache_tree(top.c_str(), path.c_str(), PLATFORM_TRUST_USER), c.checked);
        // As XDG_CACHE_HOME=<dir>/ names it: the slash does not make a link pass.
        EXPECT_EQ(check_cache_tree((top + "/").c_str(), (top + "//a/b").c_str(),
                                   PLATFORM_TRUST_USER),
                  c.checked);
        const bool existed = fs::exists(path);
        const int made = make_cache_directories(top.c_str(), path.c_str(), PLATFORM_TRUST_USER);
        if (c.checked == PLATFORM_TREE_REFUSED) {
            EXPECT_EQ(made, 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(top + "/a/b")));
            EXPECT_FALSE(fs::exists(top + ".real/a"));
            EXPECT_FALSE(fs::exists(top + ".elsewhere/b"));
        } else {
            EXPECT_EQ(made, 1);
            if (!existed) {
                EXPECT_EQ(mode_of(path), 0700u);
            }
            EXPECT_EQ(check_cache_tree(top.c_str(), path.c_str(), PLATFORM_TRUST_USER),
                      PLATFORM_TREE_TRUSTED);
        }
    }
    if (passed_over) GTEST_SKIP() << "rows needing root were not run";
}

// Below an installed image, whoever installed it (the image's owner) or root
// may own the entries, but nobody else, and nobody else may write to them.
TEST(CacheTree, InsideAnImageTheInstallersEntriesAreTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving directories to other users needs root";
    struct Case {
        const char* name;
        unsigned owner;  // of lib/ja; the image belongs to 65534
        unsigned mode;
        int checked;
    } cases[] = {
        {"ImageOwner", 65534, 0755, PLATFORM_TREE_TRUSTED},
        {"Root", 0, 0755, PLATFORM_TREE_TRUSTED},
        {"ThirdUser", 65533, 0755, PLATFORM_TREE_REFUSED},
        {"WritableByGroup", 65534, 0775, PLATFORM_TREE_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.sub("image");
        fs::create_directories(image + "/lib/ja");
        ASSERT_EQ(::chown(image.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((image + "/lib").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((image + "/lib/ja").c_str(), c.owner, c.owner), 0);
        ::chmod((image + "/lib/ja").c_str(), c.mode);
        EXPECT_EQ(check_cache_tree(image.c_str(), (image + "/lib/ja").c_str(),
                                   PLATFORM_TRUST_IMAGE),
                  c.checked);
        // The user's own tree never accepts another owner.
        EXPECT_EQ(check_cache_tree(image.c_str(), (image + "/lib/ja").c_str(), PLATFORM_TRUST_USER),
                  PLATFORM_TREE_REFUSED);
    }
}

// The file handed to the VM: a regular file of the user's that nobody else
// may write to, reached without a link, in a trusted tree.
TEST(CacheTree, OnlyTheUsersOwnRegularFileIsACacheFile) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> arrange;
        int trusted;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"Private", [](const std::string& f) { write_file(f, "cache"); ::chmod(f.c_str(), 0600); },
         1},
        {"ReadableByAll", [](const std::string& f) { write_file(f, "cache"); ::chmod(f.c_str(), 0644); },
         1},
        {"Missing", [](const std::string&) {}, 0},
        {"WritableByOthers",
         [](const std::string& f) { write_file(f, "cache"); ::chmod(f.c_str(), 0666); }, 0},
        {"Link",
         [](const std::string& f) {
             write_file(f + ".target", "cache");
             fs::create_symlink(f + ".target", f);
         },
         0},
        {"Fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, 0},
        {"Directory", [](const std::string& f) { fs::create_directories(f); }, 0},
        {"OfAnotherUser",
         [](const std::string& f) {
             write_file(f, "cache");
             EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         0, true},
    };
    bool passed_over = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            passed_over = true;
            continue;
        }
        TempDir dir;
        const std::string top = dir.sub("cache");
        fs::create_directories(top + "/image");
        const std::string file = top + "/image/aot";
        c.arrange(file);
        EXPECT_EQ(is_trusted_cache_file(top.c_str(), file.c_str(), PLATFORM_TRUST_USER), c.trusted);
    }
    // A good file in a tree that others may write to is no cache either.
    TempDir dir;
    const std::string top = dir.sub("cache");
    fs::create_directories(top + "/image");
    write_file(top + "/image/aot", "cache");
    ::chmod((top + "/image").c_str(), 0777);
    EXPECT_EQ(is_trusted_cache_file(top.c_str(), (top + "/image/aot").c_str(), PLATFORM_TRUST_USER),
              0);
    if (passed_over) GTEST_SKIP() << "rows needing root were not run";
}

// A training temporary replaces whatever stands at its name, a link too,
// without writing where the link leads; it is private under any umask.
TEST(CreateTrainingFile, ReplacesALinkWithAPrivateFile) {
    TempDir dir;
    const std::string victim = dir.sub("profile");
    write_file(victim, "the user's own file\n");
    const std::string temporary = dir.sub(".42.out.tmp");
    fs::create_symlink(victim, temporary);
    mode_t saved = ::umask(0);
    EXPECT_EQ(create_training_file(temporary.c_str()), 1);
    ::umask(saved);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
    EXPECT_EQ(mode_of(temporary), 0600u);
    EXPECT_EQ(read_file(temporary), "");
    EXPECT_EQ(read_file(victim), "the user's own file\n");
    // A leftover of an earlier process is replaced by an empty file.
    write_file(temporary, "left over\n");
    EXPECT_EQ(create_training_file(temporary.c_str()), 1);
    EXPECT_EQ(read_file(temporary), "");
}

// A finished file is published private, whatever mode it was written with;
// a link is never published.
TEST(Publish, PublishedFilesArePrivateAndNeverLinks) {
    TempDir dir;
    const std::string source = dir.sub(".1.aot.tmp");
    const std::string destination = dir.sub("aot");
    write_file(source, "cache");
    ::chmod(source.c_str(), 0666);
    publish(source.c_str(), destination.c_str(), "AOT cache", "tool");
    EXPECT_EQ(mode_of(destination), 0600u);

    write_file(dir.sub("elsewhere"), "not a cache");
    fs::create_symlink(dir.sub("elsewhere"), source);
    std::string err = capture_stderr(
        [&] { publish(source.c_str(), destination.c_str(), "AOT cache", "tool"); });
    EXPECT_EQ(err, "");  // the older cache stays at the destination
    EXPECT_EQ(read_file(destination), "cache");
    EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
    EXPECT_EQ(read_file(dir.sub("elsewhere")), "not a cache");
}

}  // namespace
#endif  // owners, modes, FIFOs and links of files exist only on POSIX
