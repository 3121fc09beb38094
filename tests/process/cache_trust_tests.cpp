// Caches that are not the user's own: a cache tree another user made or can
// write to, links and odd files in it, and the files a training writes. A
// cache is loaded into the VM as code and data, so the launcher uses and
// builds one only in a tree of real directories, owned by the user and
// writable by nobody else (Windows: without reparse points); anything else
// is left alone: mode auto runs without a cache, mode create fails with the
// directory message. Cases with another owner run on POSIX, as root, with
// uid 65534 as the other user.
#include "cache_messages.h"
#include "messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

const char kPlanted[] = "another user's AOT cache\n";

void set_mode(const std::string& path, unsigned mode) {
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

unsigned mode_of(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

class CacheTrust : public ServerCacheTest {
public:
    using ProcessTest::user_cache;
    using ProcessTest::write;

    // Plants a whole cache of this image in the image cache directory.
    void plant_cache() {
        make_dirs(image());
        write(image("aot"), kPlanted);
        write(image("aot.size"), std::to_string(sizeof kPlanted - 1) + "\n");
    }

    std::string directory_message() const {
        return format(MSG_AOT_CANNOT_CREATE_DIRECTORY, "tool", image_text().c_str());
    }
};

// ----- Trees that are not the user's ------------------------------------------------

enum class Needs {
    nothing,
    posix,       // file modes: on Windows the profile's access rules guard the tree
    other_user,  // POSIX, as root: the case gives entries to another user
};

struct TreeCase {
    const char* name;
    Needs needs;
    std::function<void(CacheTrust&, Launch&)> arrange;
};

class ForeignTree : public CacheTrust, public testing::WithParamInterface<TreeCase> {};

std::vector<TreeCase> tree_cases() {
    return {
        // XDG_CACHE_HOME on a directory everyone may write to, where another
        // user has made this image's cache directory and cache.
        {"SharedUserCacheDirectoryWithAnotherUsersCache", Needs::other_user,
         [](CacheTrust& t, Launch& l) {
             t.make_dirs(t.at("shared"));
             set_mode(t.at("shared"), 01777);
             t.use_user_cache(l, t.at("shared"));
             t.plant_cache();
             give_to_other_user(t.user_cache_dir() + "/com.corvane.tools.launcher");
         }},
        {"CacheRootOfAnotherUser", Needs::other_user,
         [](CacheTrust& t, Launch&) {
             t.plant_cache();
             give_to_other_user(t.cache_root());
         }},
        {"ImageCacheDirectoryOfAnotherUser", Needs::other_user,
         [](CacheTrust& t, Launch&) {
             t.plant_cache();
             give_to_other_user(t.image());
         }},
        // Root with a user's HOME kept (sudo -E): the user's cache is not
        // root's to load.
        {"RootWithAUsersHome", Needs::other_user,
         [](CacheTrust& t, Launch& l) {
             l.unset.push_back("XDG_CACHE_HOME");
             l.env["HOME"] = t.at("home");
             t.user_cache_ = t.at("home/.cache");
             t.plant_cache();
             give_to_other_user(t.at("home"));
         }},
        // Root with a user's HOME and no ~/.cache yet: nothing is made in the
        // user's home, so the user never finds a root-owned ~/.cache there.
        {"RootWithAUsersHomeAndNoCacheDirectory", Needs::other_user,
         [](CacheTrust& t, Launch& l) {
             l.unset.push_back("XDG_CACHE_HOME");
             l.env["HOME"] = t.at("home");
             t.user_cache_ = t.at("home/.cache");
             t.make_dirs(t.at("home"));
             give_to_other_user(t.at("home"));
         }},
        // A root-owned ~/.cache that an earlier launch left in the user's
        // home: the user may rename it away and put another tree there.
        {"RootsCacheDirectoryInAUsersHome", Needs::other_user,
         [](CacheTrust& t, Launch& l) {
             l.unset.push_back("XDG_CACHE_HOME");
             l.env["HOME"] = t.at("home");
             t.user_cache_ = t.at("home/.cache");
             t.make_dirs(t.at("home/.cache"));
             EXPECT_EQ(::chown(t.at("home").c_str(), kOtherUser, kOtherUser), 0);
         }},
        // Above the user cache directory, a directory that others may write
        // to without the sticky bit: they may rename the user's tree away.
        {"DirectoryAboveWritableByGroup", Needs::posix,
         [](CacheTrust& t, Launch& l) {
             t.make_dirs(t.at("team/cache"));
             set_mode(t.at("team"), 0775);
             t.use_user_cache(l, t.at("team/cache"));
         }},
        // A private tree reached through a link that lies in a directory
        // anyone may write to: anyone may point the link, and with it the
        // paths the VM is given, at a tree of their own.
        {"LinkInADirectoryAboveWritableByAll", Needs::posix,
         [](CacheTrust& t, Launch& l) {
             t.make_dirs(t.at("own/cache"));
             t.make_dirs(t.at("shared"));
             set_mode(t.at("shared"), 0777);
             fs::create_directory_symlink(t.at("own"), t.at("shared/mine"));
             t.use_user_cache(l, t.at("shared/mine/cache"));
         }},
        // The user's own, but others may write to it.
        {"GroupWritableImageCacheDirectory", Needs::posix,
         [](CacheTrust& t, Launch&) {
             t.plant_cache();
             set_mode(t.image(), 0775);
         }},
        {"UserCacheDirectoryWritableByOthers", Needs::posix,
         [](CacheTrust& t, Launch&) {
             t.make_dirs(t.user_cache());
             set_mode(t.user_cache(), 0757);
         }},
        // A link anywhere in the tree: nothing is written where it leads.
        {"ImageCacheDirectoryIsALinkIntoTheHome", Needs::nothing,
         [](CacheTrust& t, Launch&) {
             t.make_dirs(t.cache_root());
             t.make_dirs(t.at("victim-home"));
             t.write(t.at("victim-home/log"), "the user's own log\n");
             fs::create_directory_symlink(t.at("victim-home"), t.image());
         }},
        {"UserCacheDirectoryIsALink", Needs::nothing,
         [](CacheTrust& t, Launch& l) {
             t.make_dirs(t.at("elsewhere"));
             fs::create_directory_symlink(t.at("elsewhere"), t.at("linked-cache"));
             t.use_user_cache(l, t.at("linked-cache"));
         }},
    };
}

// Mode auto runs the tool without a cache and touches nothing; mode create
// fails with the directory message, also touching nothing.
TEST_P(ForeignTree, IsNeitherUsedNorTouched) {
    const TreeCase& c = GetParam();
    if (c.needs != Needs::nothing && windows()) {
        GTEST_SKIP() << "POSIX only: owners and modes; the profile's access rules keep other "
                        "users out of LOCALAPPDATA on Windows";
    }
    if (c.needs == Needs::other_user && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    Launch launch = server_launch("auto");
    c.arrange(*this, launch);
    expect_silent_launch(launch, false);
    EXPECT_EQ(changed_paths(), no_changes);

    Launch create = launch;
    create.args[0] = "-L-aot=create";
    fs::remove(record_path());
    expect_failure(run(create), directory_message());
    EXPECT_EQ(changed_paths(), no_changes);
}

INSTANTIATE_TEST_SUITE_P(CacheTrust, ForeignTree, testing::ValuesIn(tree_cases()), CaseName());

// ----- Cache files that are not the user's ------------------------------------------

struct FileCase {
    const char* name;
    bool posix_only;  // FIFOs, file modes, owners, links
    bool other_owner;
    std::function<void(CacheTrust&)> arrange;
    bool links_elsewhere = false;  // the cache is a link to elsewhere.aot
};

class ForeignCacheFile : public CacheTrust, public testing::WithParamInterface<FileCase> {};

// "aot" with a record of `recorded` bytes beside it.
void plant_with_record(CacheTrust& t, const std::string& content, size_t recorded) {
    t.plant_cache();
    t.write(t.image("aot"), content);
    t.write(t.image("aot.size"), std::to_string(recorded) + "\n");
}

std::vector<FileCase> file_cases() {
    const size_t whole = kCache.size();
    return {
        // Opening a FIFO as the cache would wait for a writer for ever.
        {"Fifo", true, false,
         [](CacheTrust& t) {
             t.make_dirs(t.image());
             ASSERT_EQ(::mkfifo(t.image("aot").c_str(), 0600), 0);
         }},
        {"LinkToAFileOfTheUsers", true, false,
         [](CacheTrust& t) {
             t.make_dirs(t.image());
             t.write(t.at("elsewhere.aot"), kPlanted);
             fs::create_symlink(t.at("elsewhere.aot"), t.image("aot"));
         },
         true},
        {"WritableByOthers", true, false,
         [whole](CacheTrust& t) {
             plant_with_record(t, kCache, whole);
             set_mode(t.image("aot"), 0666);
         }},
        {"GroupWritable", true, false,
         [whole](CacheTrust& t) {
             plant_with_record(t, kCache, whole);
             set_mode(t.image("aot"), 0620);
         }},
        {"OfAnotherUser", true, true,
         [whole](CacheTrust& t) {
             plant_with_record(t, kCache, whole);
             give_to_other_user(t.image("aot"));
         }},
        {"Directory", false, false,
         [](CacheTrust& t) {
             t.make_dirs(t.image("aot"));
             t.write(t.image("aot/inside"), kPlanted);
         }},
        // Cut by a full disk or by hand: a VM may crash on such a file.
        {"TruncatedToNothing", false, false,
         [whole](CacheTrust& t) { plant_with_record(t, "", whole); }},
        {"ShorterThanItsRecord", false, false,
         [whole](CacheTrust& t) { plant_with_record(t, kCache.substr(0, 4), whole); }},
        // Published by a launcher that wrote no record: its size cannot be
        // vouched for, so it is trained again once.
        {"WithoutARecord", false, false, [](CacheTrust& t) { t.write(t.image("aot"), kCache); }},
        {"RecordIsADirectory", false, false,
         [](CacheTrust& t) {
             t.write(t.image("aot"), kCache);
             t.make_dirs(t.image("aot.size"));
         }},
    };
}

// In the user's own tree such a file is not passed to the VM: mode auto
// removes it and trains a cache in its place, as mode create does; the
// next launch uses the new one.
TEST_P(ForeignCacheFile, IsNotUsedAndIsReplacedByATraining) {
    const FileCase& c = GetParam();
    if (windows() && c.posix_only) {
        GTEST_SKIP() << "POSIX only: FIFOs, file modes and owners; Wine reports no link to a "
                        "file as a reparse point";
    }
    if (c.other_owner && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    for (const char* mode : {"auto", "create"}) {
        SCOPED_TRACE(mode);
        Launch launch = server_launch(mode);
        fs::remove_all(image());
        c.arrange(*this);
        expect_training(launch);
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(image("aot"))));
        if (!windows()) {
            EXPECT_EQ(mode_of(image("aot")), 0600u);
        }
        if (c.links_elsewhere) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("elsewhere.aot"))));
            EXPECT_EQ(read(at("elsewhere.aot")), kPlanted);
        }
        launch.args[0] = "-L-aot=auto";
        expect_silent_launch(launch, true);
    }
}

INSTANTIATE_TEST_SUITE_P(CacheTrust, ForeignCacheFile, testing::ValuesIn(file_cases()),
                         CaseName());

// ----- What a training writes -------------------------------------------------------

// Under umask 000 the published cache, log and output are still the user's
// alone; so are the directories and the marker made on the way.
TEST_F(CacheTrust, PublishedFilesArePrivateWhateverTheUmask) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: file modes";
    }
    Launch launch = server_launch("auto");
    mode_t saved = ::umask(0);
    expect_training(launch);
    ::umask(saved);
    for (const char* file : {"aot", "log", "out"}) {
        EXPECT_EQ(mode_of(image(file)), 0600u) << file;
    }
    for (const std::string& dir : {user_cache(), cache_root(), image()}) {
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    }
}

// A link at a training child's output temporary is never written through:
// the child says so and ends with status 1 before the hand-off, and the file
// the link leads to is unchanged.
TEST_F(CacheTrust, ATrainingChildDoesNotWriteThroughALinkAtItsOutput) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: Wine opens a host link to a file as that file, with no "
                        "reparse point to refuse";
    }
    Launch launch = server_launch("auto");
    launch.args = {"x"};
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "77";
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = "record";
    make_dirs(image());
    write(at("victim-profile"), "the user's own file\n");
    fs::create_symlink(at("victim-profile"), image(".77.out.tmp"));
    RunResult result = run(launch);
    expect_failure(result, format(MSG_CANNOT_OPEN_TRAINING_OUTPUT, "tool",
                                  image_text(".77.out.tmp").c_str()));
    EXPECT_EQ(read(at("victim-profile")), "the user's own file\n");
}

// The VM reads %p and %t in the paths of its log and report options as its
// process id and start time, so it would write below a directory that was
// never checked (c%p becomes c1234); the unified log's file name goes to the
// VM in double quotes, which it cannot escape, so a " would end the name
// early. A user cache directory with either in its path is no user cache
// directory.
TEST_F(CacheTrust, AUserCacheDirectoryWithAPercentSignOrAQuoteIsNotUsed) {
    Launch launch = server_launch("auto");
    for (const char* home : {"c%p", "c\"q"}) {
        SCOPED_TRACE(home);
        if (windows() && std::string(home).find('"') != std::string::npos) {
            continue;  // Windows names cannot hold a "
        }
        make_dirs(at(home));
        use_user_cache(launch, at(std::string(home) + "/cache"));
        expect_silent_launch(launch, false);
        EXPECT_EQ(changed_paths(), no_changes);

        Launch create = launch;
        create.args[0] = "-L-aot=create";
        fs::remove(record_path());
        expect_failure(run(create), format(MSG_AOT_NO_USER_CACHE, "tool"));
        EXPECT_EQ(changed_paths(), no_changes);
    }
}

// The VM splits its -Xlog option at every ':' outside double quotes, so the
// unified log's file name goes to it quoted: a training below a user cache
// directory with a ':' in its path (and under Windows every path, from its
// drive letter on) publishes its cache, with the unified log in its log.
TEST_F(CacheTrust, AUserCacheDirectoryWithAColonTrainsAndPublishes) {
    Launch launch = server_launch("auto");
    // Windows names cannot hold a ':'; the drive letter brings one.
    const std::string home = windows() ? "plain" : "a:b";
    make_dirs(at(home));
    use_user_cache(launch, at(home + "/cache"));
    expect_training(launch);
    const std::string option = "-J-Xlog:aot=info:file=\"" +
                               image_text("." + training_id() + ".xlog.tmp") + "\"::filecount=0";
    for (const JliCall& child : {calls()[1], calls()[2]}) {
        EXPECT_EQ(std::count(child.jargv.begin(), child.jargv.end(), option), 1);
    }
    EXPECT_EQ(read(image("log")), kVmLog + kUnifiedLog);
    expect_silent_launch(launch, true);
}

// A directory above the user cache directory that everyone may write to,
// with the sticky bit (as /tmp), keeps others from renaming the user's
// entries: the cache is made and used there.
TEST_F(CacheTrust, AStickySharedDirectoryAboveIsAccepted) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: file modes";
    }
    Launch launch = server_launch("auto");
    make_dirs(at("shared"));
    set_mode(at("shared"), 01777);
    use_user_cache(launch, at("shared/cache"));
    expect_training(launch);
    expect_silent_launch(launch, true);
}

// What the launcher writes after its checks lands in the image cache
// directory it checked. One renamed away during a training and replaced by a
// tree with a link at the VM log's name and planted text at the unified
// log's (which only the user or root can do, the directories above being
// theirs) gets nothing from the launcher, and where the link leads is
// unchanged; the training's log is in the directory that was checked.
TEST_F(CacheTrust, ATreeReplacedDuringATrainingGetsNothingFromTheLauncher) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: Windows holds the checked directories open so that "
                        "they cannot be renamed at all";
    }
    ImageOptions jdk17{true, Jli::double_library, Vm::server};
    jdk17.release = "JAVA_VERSION=\"17.0.15\"\n";
    Launch launch = server_launch("auto", jdk17);
    launch.env["JLI_DOUBLE_HOLD_ARCHIVE"] = target_path(at("hold"));
    write(at("victim"), "the user's own file\n");
    Command command = command_of(launch);
    int pid = start_command(command);
    ASSERT_GT(pid, 0);
    const std::string id = std::to_string(pid);
    bool held = wait_for_phase("archive");
    for (int i = 0; held && i < 6000 && !exists(image("." + id + ".xlog.tmp")); i++) {
        ::usleep(20 * 1000);
    }
    if (held && exists(image("." + id + ".xlog.tmp"))) {
        fs::rename(image(), at("moved"));
        make_dirs(image());
        set_mode(image(), 0700);
        write(image("." + id + ".xlog.tmp"), "planted\n");
        fs::create_symlink(at("victim"), image("." + id + ".log.tmp"));
    } else {
        ADD_FAILURE() << "the training child did not arrive at its gate";
    }
    write(at("hold"), "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The training follows the launch, in its helper.
    EXPECT_TRUE(wait_until_none_runs(launch.program));
    EXPECT_EQ(read(at("victim")), "the user's own file\n");
    EXPECT_EQ(read(at("moved/log")), kVmLog + kUnifiedLog);
    EXPECT_EQ(read(image("." + id + ".xlog.tmp")), "planted\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(image("." + id + ".log.tmp"))));
}

// A training child started by hand with the two variables judges its tree
// before anything is opened: without an image cache directory, or in one
// that is not the user's, or where its output file cannot be opened, it
// says so, naming the path, and leaves nothing behind.
struct ChildCase {
    const char* name;
    Needs needs;
    const char* phase;
    std::function<void(CacheTrust&)> arrange;
    std::function<std::string(CacheTrust&)> message;
};

class HandStartedChild : public CacheTrust, public testing::WithParamInterface<ChildCase> {};

std::vector<ChildCase> child_cases() {
    auto missing = [](CacheTrust& t) {
        return format(MSG_TRAINING_DIRECTORY_MISSING, "tool", t.image_text().c_str());
    };
    auto refused = [](CacheTrust& t) {
        return format(MSG_TRAINING_DIRECTORY_REFUSED, "tool", t.image_text().c_str());
    };
    auto no_output = [](CacheTrust& t) {
        return format(MSG_CANNOT_OPEN_TRAINING_OUTPUT, "tool", t.image_text(".8.out.tmp").c_str());
    };
    return {
        {"RecordWithoutImageCacheDirectory", Needs::nothing, "record", [](CacheTrust&) {},
         missing},
        {"ArchiveWithoutImageCacheDirectory", Needs::nothing, "archive", [](CacheTrust&) {},
         missing},
        {"CreateInAGroupWritableDirectory", Needs::posix, "create",
         [](CacheTrust& t) {
             t.make_dirs(t.image());
             set_mode(t.image(), 0770);
         },
         refused},
        {"ArchiveInAnotherUsersDirectory", Needs::other_user, "archive",
         [](CacheTrust& t) {
             t.make_dirs(t.image());
             give_to_other_user(t.image());
         },
         refused},
        {"RecordWithADirectoryAtItsOutput", Needs::nothing, "record",
         [](CacheTrust& t) { t.make_dirs(t.image(".8.out.tmp")); }, no_output},
    };
}

TEST_P(HandStartedChild, SaysWhyAndLeavesNothing) {
    const ChildCase& c = GetParam();
    if (c.needs != Needs::nothing && windows()) {
        GTEST_SKIP() << "POSIX only: owners and modes";
    }
    if (c.needs == Needs::other_user && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    ImageOptions options{true, Jli::double_library, Vm::server};
    if (std::string(c.phase) == "archive") {
        options.release = "JAVA_VERSION=\"17.0.15\"\n";
    }
    Launch launch = server_launch("auto", options);
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "8";
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = c.phase;
    c.arrange(*this);
    fs::remove(record_path());
    RunResult result = run(launch);
    expect_failure(result, c.message(*this));
    EXPECT_EQ(changed_paths(), no_changes);
}

INSTANTIATE_TEST_SUITE_P(CacheTrust, HandStartedChild, testing::ValuesIn(child_cases()),
                         CaseName());

// A training child's VM that crashes writes its error report and compiler
// replay data into the image cache directory, not the user's current
// directory; the training's log takes them in, and no temporary stays.
struct CrashCase {
    const char* name;
    const char* release;  // null: the AOT cache
    const char* control;  // the double's crash control of the phase
};

class TrainingCrash : public CacheTrust, public testing::WithParamInterface<CrashCase> {};

TEST_P(TrainingCrash, ReportsGoWithTheTrainingsLog) {
    const CrashCase& c = GetParam();
    ImageOptions options{true, Jli::double_library, Vm::server};
    options.release = c.release;
    Launch launch = server_launch("auto", options);
    launch.env[c.control] = "1";
    make_dirs(at("work"));
    launch.cwd = at("work");
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(directory_entries(at("work")), std::vector<std::string>{});
    const std::string log = read(image("log"));
    EXPECT_NE(log.find("jli-double fatal error report\n"), std::string::npos) << log;
    EXPECT_NE(log.find("jli-double compiler replay data\n"), std::string::npos) << log;
    for (const std::string& entry : image_entries()) {
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    }
}

INSTANTIATE_TEST_SUITE_P(CacheTrust, TrainingCrash,
                         testing::Values(CrashCase{"Archive", "JAVA_VERSION=\"17.0.15\"\n",
                                                   "JLI_DOUBLE_CRASH_ARCHIVE"},
                                         CrashCase{"AotRecord", nullptr,
                                                   "JLI_DOUBLE_CRASH_RECORD"}),
                         CaseName());

// ----- The OpenJ9 shared class cache --------------------------------------------------

class SharedClassTrust : public ProcessTest {};

bool has_shared_classes_option(const JliCall& call) {
    for (const std::string& entry : call.jargv) {
        if (entry.rfind("-J-Xshareclasses:", 0) == 0) {
            return true;
        }
    }
    return false;
}

// A finished cache in a base that is not the user's: mode auto neither uses
// it nor warms up, and leaves the tree alone.
TEST_F(SharedClassTrust, ACacheInAForeignBaseIsNotUsed) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: owners and modes";
    }
    struct Case {
        const char* name;
        bool separate;
        bool other_owner;  // else group-writable
    } cases[] = {
        {"SeparateBaseOfAnotherUser", true, true},
        {"SeparateBaseWritableByGroup", true, false},
        {"ImageCacheOfAnotherUser", false, true},
        {"ImageCacheWritableByGroup", false, false},
    };
    bool passed_over = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_owner && ::geteuid() != 0) {
            passed_over = true;
            continue;
        }
        fs::remove_all(at("jdk"));
        fs::remove_all(at("inst"));
        fs::remove_all(at("img"));
        fs::remove_all(user_cache());
        Launch launch;
        std::string base;
        if (c.separate) {
            make_image(at("jdk"), ImageOptions{true, Jli::double_library, Vm::openj9});
            launch.program = make_installation(at("inst"), "tool", {.args = ""});
            launch.env["JAVA_HOME"] = target_path(at("jdk"));
            base = expected_image_cache_dir(at("jdk"), at("inst"), "tool");
        } else {
            launch = self_contained_launch("tool",
                                           ImageOptions{true, Jli::double_library, Vm::openj9});
            base = at("img/lib/ja");
        }
        launch.args = {"-L-aot=auto", "x"};
        make_dirs(base + "/sharedclasses");
        write(base + "/sharedclasses/ja.cache", "another user's classes\n");
        if (c.other_owner) {
            give_to_other_user(base);
        } else {
            set_mode(base, 0775);
        }
        fs::remove(record_path());
        JliCall call = expect_one_call(run(launch));
        EXPECT_FALSE(has_shared_classes_option(call));
        EXPECT_EQ(changed_paths(), no_changes);
    }
    if (passed_over) {
        GTEST_SKIP() << "rows needing root were not run: giving a base to another user needs root";
    }
}

}  // namespace
