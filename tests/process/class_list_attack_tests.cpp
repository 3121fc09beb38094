// A main-class tool's class-list archive under attack by another user. The
// victim's cache home lies in a root-owned sticky directory that everyone may
// write to (which the trust rule accepts): once the home is renamed away, any
// user may make that name her own, with links at every name that the
// victim's VM, helper and dump would open, pointing at the victim's files.
// Whatever the victim's processes still write goes to the tree they checked
// or nowhere: not through her links, not into her tree. A training child
// started by hand in a tree that is not the user's writes nothing there; a
// helper that comes too late to take a training over removes only a training
// that nobody does any more.
// POSIX, as root: the victim and the attacker are two test user ids.
#include "class_list_fixture.h"
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

// Two users that own nothing else on the machine.
constexpr unsigned kVictim = 61001;
constexpr unsigned kAttacker = 61002;

const char kBashrc[] = "# the victim's own shell start-up\n";
const char kSecrets[] = "the victim's secret\n";

// Every name of an image cache directory that a training of `id` (and a dump
// child `dump_pid`, when known) writes, creates or opens.
std::vector<std::string> training_names(const std::string& id, const std::string& dump_pid) {
    std::vector<std::string> names = {"attempted", "jsa",  "jsa.size", "jsa.log",
                                      "jsa.out",   "log",  "out"};
    for (const char* suffix :
         {"classlist.tmp", "classlist2.tmp", "jsa.tmp", "jsa.tmp.size", "log.tmp", "out.tmp",
          "xlog.tmp", "err.tmp", "replay.tmp", "attempted.tmp"}) {
        names.push_back("." + id + "." + suffix);
    }
    if (!dump_pid.empty()) {
        names.push_back("hs_err_pid" + dump_pid + ".log");
        names.push_back("replay_pid" + dump_pid + ".log");
    }
    return names;
}

// Every entry below a directory: its kind, owner, mode and content or link
// target, by relative path.
std::map<std::string, std::string> snapshot(const std::string& top) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end;
         it.increment(error)) {
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0) {
            continue;
        }
        std::string text = std::to_string(info.st_uid) + " " + std::to_string(info.st_mode) + " ";
        if (S_ISLNK(info.st_mode)) {
            text += "-> " + fs::read_symlink(it->path()).string();
        } else if (S_ISREG(info.st_mode)) {
            text += std::to_string(info.st_size);
        }
        entries[it->path().string().substr(top.size())] = text;
    }
    return entries;
}

class ClassListAttack : public ClassListFixture {
public:
    void SetUp() override {
        if (windows()) {
            GTEST_SKIP() << "POSIX only: users, modes and a renamed tree (Windows holds "
                            "the checked directories open)";
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "two other users need root";
        }
    }

    // The victim's tool, his home with his files, and his cache home in the
    // shared sticky directory; everything the launch must read or the double
    // must write open to him.
    Launch victim_launch() {
        Launch launch = tool_launch("auto");
        launch.env["JLI_DOUBLE_EXIT"] = "3";
        make_dirs(at("shared"));
        ::chmod(at("shared").c_str(), 01777);
        make_dirs(at("shared/cache"));
        make_dirs(at("home"));
        write(at("home/.bashrc"), kBashrc);
        write(at("home/secrets"), kSecrets);
        ::chmod(at("home/secrets").c_str(), 0600);
        write(record_path(), "");
        write(at("effects.txt"), "");
        for (const char* open_to_all : {"jli-record.txt", "effects.txt"}) {
            ::chmod(at(open_to_all).c_str(), 0666);
        }
        ::chmod(root.c_str(), 0755);
        own(at("shared/cache"), kVictim);
        ::chmod(at("shared/cache").c_str(), 0700);
        own(at("home"), kVictim);
        ::chmod(at("home").c_str(), 0700);
        use_user_cache(launch, at("shared/cache"));
        launch.env["HOME"] = at("home");
        launch.user = kVictim;
        return launch;
    }

    static void own(const std::string& path, unsigned user) {
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(path, ignored))) {
            for (const auto& entry : fs::recursive_directory_iterator(path)) {
                EXPECT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
            }
        }
        EXPECT_EQ(::lchown(path.c_str(), user, user), 0) << path;
    }

    // The victim's cache home renamed away, and the attacker's tree in its
    // place: directories open to all (so that anything the victim wrote
    // there would stay), a link at every name of the training, each to one
    // of the victim's files.
    void plant(const std::string& id, const std::string& dump_pid) {
        fs::rename(at("shared/cache"), at("shared/cache.moved"));
        make_dirs(image());
        for (const std::string& dir :
             {at("shared/cache"), at("shared/cache/com.corvane.tools.launcher"), image()}) {
            ::chmod(dir.c_str(), 0777);
        }
        bool bashrc = true;
        for (const std::string& name : training_names(id, dump_pid)) {
            fs::create_symlink(at(bashrc ? "home/.bashrc" : "home/secrets"), image(name));
            bashrc = !bashrc;
        }
        own(at("shared/cache"), kAttacker);
        planted_ = snapshot(at("shared/cache"));
    }

    // Nothing of the victim's changed outside his tree, nothing in hers.
    void expect_unharmed() {
        EXPECT_EQ(read(at("home/.bashrc")), kBashrc);
        EXPECT_EQ(read(at("home/secrets")), kSecrets);
        EXPECT_EQ(directory_entries(at("home")), (std::vector<std::string>{".bashrc", "secrets"}));
        EXPECT_EQ(snapshot(at("shared/cache")), planted_) << "the attacker's tree changed";
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(image("jsa"))));
    }

    bool wait_until(const std::function<bool()>& condition) const {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::map<std::string, std::string> planted_;
};

// While the victim's tool runs (its VM has opened its class list and will
// append to it at its end) the tree is swapped: the run ends as it would,
// and neither the run's list nor the assembly goes through her links.
TEST_F(ClassListAttack, ATreeSwappedWhileTheToolRunsGetsNothing) {
    Launch launch = victim_launch();
    launch.env["JLI_DOUBLE_HOLD"] = at("hold");
    Command command = command_of(launch);
    int pid = start_command(command);
    ASSERT_GT(pid, 0);
    const std::string id = std::to_string(pid);
    const std::string list = image("." + id + ".classlist.tmp");
    ASSERT_TRUE(wait_until([&] { return exists(list) && !read(list).empty(); }))
        << "the tool's VM did not start its class list";
    plant(id, "");
    write(at("hold"), "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(read(at("parent.out")), double_stdout());
    EXPECT_EQ(read(at("parent.err")), double_stderr());
    ASSERT_TRUE(wait_for_quiet());
    EXPECT_EQ(effects(), 1u);
    expect_unharmed();
}

// After the victim's launch returned, while its dump waits: the dump writes
// its archive, and the helper its archive, record, log and output, neither
// through her links nor into her tree.
TEST_F(ClassListAttack, ATreeSwappedWhileTheAssemblyWaitsGetsNothing) {
    Launch launch = victim_launch();
    launch.env["JLI_DOUBLE_WAIT_DUMP"] = at("gate");
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, double_stdout());
    EXPECT_EQ(result.err, double_stderr());
    ASSERT_TRUE(wait_for_phase("dump"));
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    plant(all[0].block.text("pid"), all[1].block.text("pid"));
    write(at("gate"), "");
    ASSERT_TRUE(wait_for_quiet());
    EXPECT_EQ(effects(), 1u);
    expect_unharmed();
}

// A training child of the class-list archive started by hand, with the two
// variables, in an image cache directory that is not the user's: it ends
// non-zero before any VM runs and writes nothing there, as a record child
// does.
struct HandStartedCase {
    const char* name;
    const char* phase;
    bool other_users;  // else the user's own, writable by the group
    // Handed over as a launcher hands its training to the helper: the
    // identifier's lock on the marker held by a live process, and the
    // launch's pipes inherited, its report taken and its end told. Without
    // them an assembly helper gives its claim up before it opens anything,
    // whatever its tree.
    bool handed_over;
};

// What a launcher gives the assembly helper it starts: the lock of the
// training identifier on the marker (the byte behind the training lock,
// 2^40, plus the identifier), held for the helper's life, and the three
// descriptors named by the handles variable: the launch's end (here a pipe
// without a writer: the launch is over), the readiness pipe, and the answer
// that the report was taken.
class HandOver {
public:
    HandOver(const std::string& marker, unsigned long identifier) {
        marker_ = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = static_cast<off_t>((1ull << 40) + 1 + identifier);
        range.l_len = 1;
        int end[2];
        int ready[2];
        int answer[2];
        ready_ = marker_ >= 0 && ::fcntl(marker_, F_OFD_SETLK, &range) == 0 &&
                 ::pipe(end) == 0 && ::pipe(ready) == 0 && ::pipe(answer) == 0;
        if (!ready_) {
            return;
        }
        ::close(end[1]);
        ready_ = ::write(answer[1], "A", 1) == 1;
        ::close(answer[1]);
        ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        inherited_ = {end[0], ready[1], answer[0]};
        kept_ = ready[0];
    }
    ~HandOver() {
        for (int fd : inherited_) {
            ::close(fd);
        }
        if (kept_ >= 0) {
            ::close(kept_);
        }
        if (marker_ >= 0) {
            ::close(marker_);
        }
    }
    bool ready() const { return ready_; }
    std::string handles() const {
        return std::to_string(inherited_[0]) + "," + std::to_string(inherited_[1]) + "," +
               std::to_string(inherited_[2]);
    }

private:
    int marker_ = -1;
    int kept_ = -1;
    std::vector<int> inherited_;
    bool ready_ = false;
};

void PrintTo(const HandStartedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassListHandStarted : public ClassListFixture,
                             public testing::WithParamInterface<HandStartedCase> {};

TEST_P(ClassListHandStarted, WritesNothingInATreeNotTheUsers) {
    const HandStartedCase& c = GetParam();
    if (windows()) {
        GTEST_SKIP() << "POSIX only: owners and modes";
    }
    if (c.other_users && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    Launch launch = tool_launch("auto");
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "8";
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = c.phase;
    make_dirs(image());
    // What a dump or an assembly would take up: a list, and the marker of a
    // training under the identifier.
    write(image(".8.classlist.tmp"), "java/lang/Object id: 0\n");
    write(image("attempted"), "training 8\n");
    if (c.other_users) {
        give_to_other_user(image());
    } else {
        ::chmod(image().c_str(), 0770);
    }
    std::optional<HandOver> hand_over;
    if (c.handed_over) {
        hand_over.emplace(image("attempted"), 8);
        ASSERT_TRUE(hand_over->ready());
        launch.env["_ORVEL_LAUNCHER_AOT_HANDLES"] = hand_over->handles();
    }
    const std::map<std::string, std::string> before = snapshot(image());
    fs::remove(record_path());
    RunResult result = run(launch);
    EXPECT_TRUE(wait_for_quiet());
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(exists(record_path())) << "a VM ran";
    EXPECT_EQ(changed_paths(), no_changes);
    EXPECT_EQ(snapshot(image()), before);
    EXPECT_EQ(effects(), 0u);
}

const HandStartedCase kHandStartedCases[] = {
    {"ClassListInAGroupWritableDirectory", "classlist", false, false},
    {"ClassListInAnotherUsersDirectory", "classlist", true, false},
    {"DumpInAGroupWritableDirectory", "dump", false, false},
    {"DumpInAnotherUsersDirectory", "dump", true, false},
    {"AssemblyInAGroupWritableDirectory", "assembly", false, false},
    {"AssemblyInAnotherUsersDirectory", "assembly", true, false},
    {"AssemblyHandedOverInAGroupWritableDirectory", "assembly", false, true},
    {"AssemblyHandedOverInAnotherUsersDirectory", "assembly", true, true},
};

INSTANTIATE_TEST_SUITE_P(ClassListAttack, ClassListHandStarted,
                         testing::ValuesIn(kHandStartedCases), CaseName());

// A helper started for training 8 whose launch ended (killed) before the
// helper could take the training over: the marker of training 8 and what its
// run recorded go, as the next launch would remove them. A marker of another
// training whose launch lives (its identifier's lock held) stays whole.
struct LateHelperCase {
    const char* name;
    const char* marker_text;
    bool other_launch_lives;  // training 9's launch holds its identifier's lock
    bool removed;
};

void PrintTo(const LateHelperCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassListLateHelper : public ClassListFixture,
                            public testing::WithParamInterface<LateHelperCase> {};

TEST_P(ClassListLateHelper, RemovesOnlyATrainingNobodyDoes) {
    const LateHelperCase& c = GetParam();
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the lock held by a live launch";
    }
    Launch launch = tool_launch("auto");
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "8";
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = "assembly";
    make_dirs(image());
    write(image(".8.classlist.tmp"), "java/lang/Object id: 0\n");
    write(image(".8.inputs.tmp"), "inputs\n");
    write(image("attempted"), c.marker_text);
    std::optional<HandOver> other_launch;
    if (c.other_launch_lives) {
        other_launch.emplace(image("attempted"), 9);
        ASSERT_TRUE(other_launch->ready());
    }
    const std::map<std::string, std::string> before = snapshot(image());
    fs::remove(record_path());
    run(launch);
    EXPECT_TRUE(wait_for_quiet());
    EXPECT_FALSE(exists(record_path())) << "a VM ran";
    if (c.removed) {
        EXPECT_FALSE(exists(image("attempted")));
        EXPECT_FALSE(exists(image(".8.classlist.tmp")));
        EXPECT_FALSE(exists(image(".8.inputs.tmp")));
    } else {
        EXPECT_EQ(snapshot(image()), before);
    }
}

const LateHelperCase kLateHelperCases[] = {
    {"ItsLaunchEnded", "training 8\n", false, true},
    {"AnotherLaunchTrains", "training 9\n", true, false},
};

INSTANTIATE_TEST_SUITE_P(ClassListAttack, ClassListLateHelper,
                         testing::ValuesIn(kLateHelperCases), CaseName());

}  // namespace
