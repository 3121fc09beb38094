// The trust of a cache tree as the POSIX layer keeps it: the directories
// above the user cache directory judged from "/" down, and the checked
// directories held, so that what the launcher writes after the check lands
// in the directory that was checked, or nowhere. The 30-day sweep of the
// cache root stays on its file system.
#include "cache.h"
#include "platform.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

constexpr unsigned kOtherUser = 4242;
constexpr unsigned kThirdUser = 4343;

std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The user cache directory <dir>/above/home/cache: "above" is the directory
// each case makes doubtful, "home" the user's own.
struct AncestorCase {
    const char* name;
    std::function<void(const std::string& above)> arrange;
    bool trusted;
    bool needs_root = false;
    // Checked as kOtherUser, who owns "home" (root owns "above"): a forked
    // child takes that user's ids first.
    bool as_other_user = false;
};

// 0 when the case's two checks give what it expects: a missing user cache
// directory is made only below trusted ancestors, and an existing one is
// refused below a doubtful one.
int run_ancestor_case(const AncestorCase& c, const std::string& home) {
    const std::string top = home + "/cache";
    const std::string image = top + "/com.corvane.tools.launcher/0000000012345678";
    int failures = 0;
    if (make_cache_directories(top.c_str(), image.c_str(), PLATFORM_TRUST_USER) != c.trusted) {
        failures |= 1;
    }
    if (fs::exists(fs::symlink_status(top)) != c.trusted) {
        failures |= 2;
    }
    std::error_code ignored;
    fs::create_directories(image, ignored);
    int expected = c.trusted ? PLATFORM_TREE_TRUSTED : PLATFORM_TREE_REFUSED;
    if (check_cache_tree(top.c_str(), image.c_str(), PLATFORM_TRUST_USER) != expected) {
        failures |= 4;
    }
    return failures;
}

TEST(CacheTreeAncestors, AreTheUsersOrRootsAndWritableByNobodyElseUnlessSticky) {
    const bool root = ::geteuid() == 0;
    const AncestorCase cases[] = {
        {"Private", [](const std::string& a) { ::chmod(a.c_str(), 0755); }, true},
        {"WritableByGroup", [](const std::string& a) { ::chmod(a.c_str(), 0775); }, false},
        {"WritableByOthers", [](const std::string& a) { ::chmod(a.c_str(), 0757); }, false},
        // As /tmp: others may add entries but not rename or remove the user's.
        {"StickyAndWritableByAll", [](const std::string& a) { ::chmod(a.c_str(), 01777); },
         true},
        {"StickyAndWritableByGroup", [](const std::string& a) { ::chmod(a.c_str(), 01770); },
         true},
        // Links above the top are resolved, and what they lead to is judged.
        {"LinkToAPrivateDirectory",
         [](const std::string& a) {
             fs::rename(a, a + ".real");
             ::chmod((a + ".real").c_str(), 0755);
             fs::create_directory_symlink(a + ".real", a);
         },
         true},
        {"LinkToADirectoryWritableByAll",
         [](const std::string& a) {
             fs::rename(a, a + ".real");
             ::chmod((a + ".real").c_str(), 0777);
             fs::create_directory_symlink(a + ".real", a);
         },
         false},
        // A link is as safe as the directory that holds it: anyone who may
        // replace it may point the paths handed to a VM elsewhere, wherever
        // it leads at the check.
        {"LinkInADirectoryWritableByAll",
         [](const std::string& a) {
             fs::rename(a + "/home", a + ".home");
             ::chmod(a.c_str(), 0777);
             fs::create_directory_symlink(a + ".home", a + "/home");
         },
         false},
        {"LinkThroughALinkInADirectoryWritableByAll",
         [](const std::string& a) {
             fs::create_directory(a + ".open");
             ::chmod((a + ".open").c_str(), 0777);
             fs::rename(a + "/home", a + ".home");
             fs::create_directory_symlink(a + ".home", a + ".open/next");
             fs::create_directory_symlink(a + ".open/next", a + "/home");
         },
         false},
        {"RelativeLinkInAPrivateDirectory",
         [](const std::string& a) {
             fs::rename(a + "/home", a + ".home");
             fs::create_directory_symlink("../above.home", a + "/home");
         },
         true},
        // Nothing is made where a dangling link leads.
        {"DanglingLink",
         [](const std::string& a) {
             fs::remove(a + "/home");
             fs::create_directory_symlink(a + ".gone", a + "/home");
         },
         false},
        {"OwnLinkInAStickyDirectory",
         [](const std::string& a) {
             fs::rename(a + "/home", a + ".home");
             ::chmod(a.c_str(), 01777);
             fs::create_directory_symlink(a + ".home", a + "/home");
         },
         true},
        // In a sticky directory its owner may still replace it.
        {"AnotherUsersLinkInAStickyDirectory",
         [](const std::string& a) {
             fs::rename(a + "/home", a + ".home");
             ::chmod(a.c_str(), 01777);
             fs::create_directory_symlink(a + ".home", a + "/home");
             EXPECT_EQ(::lchown((a + "/home").c_str(), kOtherUser, kOtherUser), 0);
         },
         false, true},
        // Root with another user's HOME: that user may rename the cache away.
        {"AnotherUsersDirectory",
         [](const std::string& a) { EXPECT_EQ(::chown(a.c_str(), kOtherUser, kOtherUser), 0); },
         false, true},
        {"AThirdUsersDirectoryAboveAnotherUsersHome",
         [](const std::string& a) { EXPECT_EQ(::chown(a.c_str(), kThirdUser, kThirdUser), 0); },
         false, true, true},
        {"RootsDirectoryAboveAnotherUsersHome",
         [](const std::string& a) { ::chmod(a.c_str(), 0755); }, true, true, true},
    };
    bool passed_over = false;
    for (const AncestorCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            passed_over = true;
            continue;
        }
        TempDir dir;
        ::chmod(dir.str().c_str(), 0755);
        const std::string above = dir.sub("above");
        fs::create_directories(above + "/home");
        ::chmod((above + "/home").c_str(), 0700);
        c.arrange(above);
        const std::string home = above + "/home";
        if (!c.as_other_user) {
            EXPECT_EQ(run_ancestor_case(c, home), 0);
            continue;
        }
        ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
                ::_exit(100);
            }
            ::_exit(run_ancestor_case(c, home));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    if (passed_over) GTEST_SKIP() << "rows needing root were not run: they give directories to "
                                     "other users";
}

// Root with a user's HOME and no ~/.cache: nothing is made there, and the
// user never finds a root-owned ~/.cache in the home.
TEST(CacheTreeAncestors, NothingIsMadeInAnotherUsersHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a home to another user needs root";
    TempDir dir;
    const std::string home = dir.sub("home/u1");
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
    const std::string top = home + "/.cache";
    const std::string image = top + "/com.corvane.tools.launcher/0000000012345678";
    EXPECT_EQ(make_cache_directories(top.c_str(), image.c_str(), PLATFORM_TRUST_USER), 0);
    EXPECT_EQ(check_cache_tree(top.c_str(), image.c_str(), PLATFORM_TRUST_USER),
              PLATFORM_TREE_REFUSED);
    EXPECT_TRUE(entries_of(home).empty());
    // Further down too: a missing directory above the top is made only in
    // one that passed.
    const std::string deeper = home + "/a/b/cache";
    EXPECT_EQ(make_cache_directories(deeper.c_str(), (deeper + "/x").c_str(),
                                     PLATFORM_TRUST_USER),
              0);
    EXPECT_TRUE(entries_of(home).empty());
}

// A checked image cache directory that is renamed away and replaced by a
// tree with a link and planted text at the names of the launcher's files:
// every operation of the layer on those names acts in the renamed, checked
// directory, and once that is gone, nowhere.
TEST(HeldDirectory, WritesLandInTheCheckedDirectoryOrNowhere) {
    TempDir dir;
    const std::string top = dir.sub("cache");
    const std::string image = top + "/com.corvane.tools.launcher/0000000012345678";
    const std::string moved = top + "/com.corvane.tools.launcher/moved";
    const std::string victim = dir.sub("victim");
    write_file(victim, "the user's own file\n");
    ASSERT_EQ(make_cache_directories(top.c_str(), image.c_str(), PLATFORM_TRUST_USER), 1);
    write_file(image + "/.7.xlog.tmp", "unified log\n");

    fs::rename(image, moved);
    fs::create_directory(image);
    fs::create_symlink(victim, image + "/.7.log.tmp");
    write_file(image + "/.7.xlog.tmp", "planted\n");
    fs::create_directory_symlink(dir.str(), image + "/linked");
    const std::vector<std::string> planted = entries_of(image);

    // The unified log appended to the VM log, as a training's end does.
    append_and_remove((image + "/.7.xlog.tmp").c_str(), (image + "/.7.log.tmp").c_str());
    EXPECT_EQ(read_file(moved + "/.7.log.tmp"), "unified log\n");
    EXPECT_FALSE(fs::exists(moved + "/.7.xlog.tmp"));
    EXPECT_EQ(create_training_file((image + "/.7.out.tmp").c_str()), 1);
    EXPECT_EQ(platform_replace_file((image + "/.7.log.tmp").c_str(), (image + "/log").c_str()),
              1);
    EXPECT_EQ(read_file(moved + "/log"), "unified log\n");
    EXPECT_EQ(platform_make_directory((image + "/sub").c_str()), PLATFORM_MKDIR_CREATED);
    EXPECT_EQ(platform_path_exists((image + "/.7.out.tmp").c_str()), 1);
    EXPECT_EQ(platform_path_exists((image + "/linked").c_str()), 0);
    intptr_t lock = platform_open_lock_file((image + "/log").c_str());
    ASSERT_NE(lock, PLATFORM_NO_LOCK_FILE);
    EXPECT_EQ(platform_is_same_file(lock, (image + "/log").c_str()), 1);
    platform_close_lock_file(lock);
    EXPECT_EQ(platform_check_tree(top.c_str(), (image + "/sub").c_str(), PLATFORM_TRUST_USER, 0),
              PLATFORM_TREE_TRUSTED);
    // Never through a link below the held directory, never up out of it.
    EXPECT_EQ(platform_create_new_file((image + "/linked/escaped").c_str()), 0);
    EXPECT_EQ(platform_create_new_file((image + "/../escaped").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir.sub("escaped")));
    EXPECT_FALSE(fs::exists(top + "/com.corvane.tools.launcher/escaped"));

    EXPECT_EQ(entries_of(moved),
              (std::vector<std::string>{".7.out.tmp", "log", "sub"}));
    EXPECT_EQ(entries_of(image), planted);
    EXPECT_EQ(read_file(image + "/.7.xlog.tmp"), "planted\n");
    EXPECT_EQ(read_file(victim), "the user's own file\n");

    // The checked directory removed: its names lead nowhere.
    fs::remove_all(moved);
    EXPECT_EQ(platform_create_new_file((image + "/late").c_str()), 0);
    FILE* appended = platform_open_file((image + "/.7.log.tmp").c_str(), "ab");
    EXPECT_EQ(appended, nullptr);
    if (appended != nullptr) fclose(appended);
    EXPECT_EQ(entries_of(image), planted);
    EXPECT_EQ(read_file(victim), "the user's own file\n");
}

// A cache file is opened as the launcher writes it: never through a link,
// never a FIFO, created private.
TEST(OpenFile, RefusesLinksAndFifosAndCreatesPrivateFiles) {
    TempDir dir;
    const std::string victim = dir.sub("victim");
    write_file(victim, "the user's own file\n");
    fs::create_symlink(victim, dir.sub("link"));
    ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
    for (const char* mode : {"rb", "wb", "ab"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(platform_open_file(dir.sub("link").c_str(), mode), nullptr);
        EXPECT_EQ(platform_open_file(dir.sub("fifo").c_str(), mode), nullptr);
    }
    mode_t saved = ::umask(0);
    FILE* file = platform_open_file(dir.sub("new").c_str(), "ab");
    ::umask(saved);
    ASSERT_NE(file, nullptr);
    fclose(file);
    struct stat info;
    ASSERT_EQ(::stat(dir.sub("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0600u);
    EXPECT_EQ(read_file(victim), "the user's own file\n");
}

void set_age_in_days(const std::string& path, int days) {
    struct timespec times[2];
    times[0].tv_sec = ::time(nullptr) - days * 24 * 60 * 60;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The sweep removes an image cache directory unused for a month, but what
// another file system mounted inside it holds stays, as does what a link
// inside leads to; the directory with the mount point in it stays too.
TEST(RemoveUnusedCaches, StaysOnTheCacheFileSystemAndNeverFollowsLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    struct Case {
        const char* name;
        std::string source;  // what is mounted inside the old directory
    };
    const std::string shm = "/dev/shm/launcher-unit-sweep-" + std::to_string(::getpid());
    const Case cases[] = {
        {"SameFileSystem", ""},  // a directory beside the cache: same device
        {"OtherDevice", shm},
    };
    bool mounted_any = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.source.empty() && !fs::is_directory("/dev/shm")) {
            continue;
        }
        TempDir dir;
        const std::string source = c.source.empty() ? dir.sub("bound") : c.source;
        fs::create_directories(source);
        write_file(source + "/kept", "another file system's file\n");
        write_file(dir.sub("outside/kept"), "the user's own file\n");
        const std::string top = dir.sub("cache");
        const std::string cache_root = top + "/com.corvane.tools.launcher";
        const std::string old_dir = cache_root + "/00000000000000aa";
        const std::string unmounted = cache_root + "/00000000000000cc";
        const std::string current = cache_root + "/00000000000000bb";
        fs::create_directories(old_dir + "/mnt");
        fs::create_directories(old_dir + "/sub");
        write_file(old_dir + "/aot", "old cache\n");
        write_file(old_dir + "/sub/file", "old file\n");
        fs::create_directory_symlink(dir.sub("outside"), old_dir + "/link");
        fs::create_directories(unmounted + "/sub");
        write_file(unmounted + "/aot", "old cache\n");
        if (::mount(source.c_str(), (old_dir + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            fs::remove_all(source);
            continue;
        }
        mounted_any = true;
        set_age_in_days(old_dir, 31);
        set_age_in_days(unmounted, 31);
        ASSERT_EQ(make_cache_directories(top.c_str(), current.c_str(), PLATFORM_TRUST_USER), 1);

        remove_unused_caches(cache_root.c_str(), current.c_str());

        EXPECT_EQ(read_file(old_dir + "/mnt/kept"), "another file system's file\n");
        EXPECT_EQ(read_file(dir.sub("outside/kept")), "the user's own file\n");
        EXPECT_EQ(entries_of(old_dir), (std::vector<std::string>{"mnt"}));
        EXPECT_FALSE(fs::exists(unmounted));
        EXPECT_TRUE(fs::is_directory(current));
        ::umount2((old_dir + "/mnt").c_str(), MNT_DETACH);
        EXPECT_EQ(read_file(source + "/kept"), "another file system's file\n");
        fs::remove_all(source);
    }
    if (!mounted_any) GTEST_SKIP() << "mount --bind is not permitted here";
}

}  // namespace
#else  // Windows

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using test_support::TempDir;

// A checked directory is held open without sharing deletion: while the
// launcher runs, nobody can rename or remove it and put another in its place.
TEST(HeldDirectory, CannotBeRenamedOrRemovedWhileHeld) {
    TempDir dir;
    const std::string top = dir.sub("cache");
    const std::string image = top + "/com.corvane.tools.launcher/0000000012345678";
    fs::create_directories(top);
    ASSERT_EQ(make_cache_directories(top.c_str(), image.c_str(), PLATFORM_TRUST_USER), 1);
    std::error_code error;
    fs::rename(image, top + "/com.corvane.tools.launcher/moved", error);
    EXPECT_TRUE(error) << "the checked directory was renamed";
    fs::remove(image, error);
    EXPECT_TRUE(error) << "the checked directory was removed";
    EXPECT_TRUE(fs::is_directory(image));
    // Files inside are the launcher's to make and remove as before.
    const std::string file = image + "/.7.out.tmp";
    EXPECT_EQ(create_training_file(file.c_str()), 1);
    EXPECT_EQ(platform_delete_file(file.c_str()), 0);
}
#endif  // owners, modes, links, FIFOs and mounts of POSIX; held handles of Windows
