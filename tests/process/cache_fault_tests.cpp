// Faults around the server-VM AOT cache on the real file system: a training
// parent killed at each point of its training, cache directories that cannot
// be used (a read-only one, names at the path limit, a user cache directory
// that does not exist yet) and a runtime image that changes while it trains.
// Whatever happens, a launch in mode auto starts the tool with its own output
// and status, and no file at a final name is anything but a whole cache.
#include "cache_messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

// ----- A training parent killed ------------------------------------------------

enum class KillPoint {
    record_child,
    create_child,
    before_publishing,
    between_cache_and_record,
    between_publishes,
};

// The rename at which the parent is killed: the cache's is the first, its
// inputs record's the second, its size record's the third, the log's the
// fourth.
int rename_of(KillPoint point) {
    switch (point) {
    case KillPoint::before_publishing:
        return 1;
    case KillPoint::between_cache_and_record:
        return 3;
    default:
        return 4;
    }
}

struct KillCase {
    const char* name;
    KillPoint point;
};

class KilledTraining : public ServerCacheTest, public testing::WithParamInterface<KillCase> {};

bool is_rename(unsigned long number) {
#ifdef SYS_rename
    if (number == SYS_rename) return true;
#endif
#ifdef SYS_renameat
    if (number == SYS_renameat) return true;
#endif
#ifdef SYS_renameat2
    if (number == SYS_renameat2) return true;
#endif
    return false;
}

// Runs the traced launcher (stopped at its first instruction) from system
// call stop to system call stop, passing on the signals meant for the
// launcher itself (SIGCHLD of a training child), until `stop_here` says so
// at a stop: true then, with the launcher still stopped there and traced.
// False when it ended before (its wait status is then in `ended`) or the
// trace failed.
bool trace_system_calls(pid_t pid, std::optional<int>& ended,
                        const std::function<bool(const __ptrace_syscall_info&)>& stop_here) {
    int status = 0;
    auto wait_stopped = [&]() {
        pid_t got;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
            ended = status;
        }
        return got == pid && WIFSTOPPED(status);
    };
    if (!wait_stopped()) {
        return false;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    long signal_to_pass = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(signal_to_pass)) != 0) {
            return false;
        }
        signal_to_pass = 0;
        if (!wait_stopped()) {
            return false;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal_to_pass = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info),
                     &info) <= 0) {
            return false;
        }
        if (stop_here(info)) {
            return true;
        }
    }
}

// Runs the traced launcher until it enters its rename number `wanted` (see
// rename_of) and kills it there, before the call takes effect. False when it
// ended before; its wait status is then in `ended`.
bool kill_at_rename(pid_t pid, int wanted, std::optional<int>& ended) {
    int renames = 0;
    bool reached = trace_system_calls(pid, ended, [&](const __ptrace_syscall_info& info) {
        return info.op == PTRACE_SYSCALL_INFO_ENTRY && is_rename(info.entry.nr) &&
               ++renames == wanted;
    });
    if (reached) {
        ::kill(pid, SIGKILL);
    }
    return reached;
}

// A text of the traced process at `address`, up to its zero byte.
std::string tracee_text(pid_t pid, unsigned long long address) {
    std::string text;
    int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        return text;
    }
    char c = 0;
    while (text.size() < 4096 && ::pread(mem, &c, 1, static_cast<off_t>(address + text.size())) == 1 &&
           c != '\0') {
        text += c;
    }
    ::close(mem);
    return text;
}

// The path by which a system call about to run makes an entry, when it is a
// new file (open with O_CREAT) or a new name (link); else "".
std::string created_name(pid_t pid, const __ptrace_syscall_info& info) {
    const auto& call = info.entry;
    switch (call.nr) {
#ifdef SYS_open
    case SYS_open:
        return (call.args[1] & O_CREAT) != 0 ? tracee_text(pid, call.args[0]) : "";
#endif
    case SYS_openat:
        return (call.args[2] & O_CREAT) != 0 ? tracee_text(pid, call.args[1]) : "";
#ifdef SYS_link
    case SYS_link:
        return tracee_text(pid, call.args[1]);
#endif
    case SYS_linkat:
        return tracee_text(pid, call.args[3]);
    default:
        return "";
    }
}

// Runs the traced launcher until the system call that makes its attempt
// marker's name has returned successfully, and leaves it stopped there,
// still traced. False when it ended before; its wait status is then in
// `ended`.
bool stop_when_marker_appears(pid_t pid, std::optional<int>& ended) {
    const std::string suffix = "/attempted";
    bool making_marker = false;
    return trace_system_calls(pid, ended, [&](const __ptrace_syscall_info& info) {
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            std::string name = created_name(pid, info);
            // The name is made relative to the image cache directory's
            // held descriptor ("attempted") or as a whole path.
            making_marker = name == suffix.substr(1) ||
                            (name.size() >= suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && making_marker) {
            if (!info.exit.is_error) {
                return true;
            }
            making_marker = false;
        }
        return false;
    });
}

// ----- The moment the attempt marker appears --------------------------------------

struct MarkerMomentCase {
    const char* name;
    int signal_number;
};

class MarkerMoment : public ServerCacheTest,
                     public testing::WithParamInterface<MarkerMomentCase> {};

// A launcher stopped right when its marker has got its name, and then
// interrupted or killed outright: the marker is never left empty, which
// would stop mode auto as a failed training's. SIGTERM is caught already,
// so the launcher removes its marker and ends by it; after SIGKILL the
// marker names the killed training and the next launch takes it over.
TEST_P(MarkerMoment, NoSignalLeavesAnEmptyMarker) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the launcher is stopped with ptrace at a system call";
    }
    const MarkerMomentCase& c = GetParam();
    Launch launch = server_launch("auto");
    Command command = command_of(launch);
    pid_t pid = start_command(command, [] {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(124);
        }
    });
    ASSERT_GE(pid, 0);
    std::optional<int> ended;
    bool stopped = stop_when_marker_appears(pid, ended);
    if (stopped) {
        ::kill(pid, c.signal_number);
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    }
    int status = ended ? *ended : wait_status(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) {
        GTEST_SKIP() << "ptrace is not permitted here";
    }
    ASSERT_TRUE(stopped) << "the launcher made no marker";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << "wait status " << status;
    if (exists(image("attempted"))) {
        EXPECT_EQ(c.signal_number, SIGKILL) << "an interrupted launcher left its marker";
        EXPECT_EQ(read(image("attempted")), "training " + std::to_string(pid) + "\n");
    }
    expect_training(launch);
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
}

const MarkerMomentCase kMarkerMomentCases[] = {
    {"Sigterm", SIGTERM},
    {"Sigkill", SIGKILL},
};
INSTANTIATE_TEST_SUITE_P(CacheFaults, MarkerMoment, testing::ValuesIn(kMarkerMomentCases),
                         CaseName());

// Waits for every child the test has inherited as a subreaper; true when all
// of them ended before the gate opened, that is, were ended with their parent
// (POSIX: by SIGKILL; under Wine the job's end is Wine's own). A child still
// running after the guard is released through the gate, so that the test
// never hangs.
bool orphans_were_killed(const std::string& gate) {
    bool all_killed = true;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(-1, &status, WNOHANG);
        if (got > 0) {
            if (!windows() && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
                all_killed = false;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return all_killed;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FILE* opened = fopen(gate.c_str(), "w");
    if (opened != nullptr) {
        fclose(opened);
    }
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    return false;
}

// The training of mode auto runs in the helper after the launch: the helper
// is killed outright while a child runs, or at a rename of its publishing.
TEST_P(KilledTraining, TakesItsChildrenAlongAndTheNextLaunchTrainsAgain) {
    const KillCase& c = GetParam();
    const bool in_child = c.point == KillPoint::record_child || c.point == KillPoint::create_child;
    // Under Wine the helper's host process is Wine's loader: killing it
    // outright is what TerminateProcess does to the helper, but its system
    // calls are not the helper's own to stop at with ptrace.
    if (windows() && !in_child) {
        GTEST_SKIP() << "POSIX only: the helper is stopped with ptrace at a rename";
    }
    Launch launch = server_launch("auto");
    const std::string gate = at("gate");
    Launch held = launch;
    held.env[c.point == KillPoint::record_child ? "JLI_DOUBLE_WAIT_RECORD"
                                                : "JLI_DOUBLE_WAIT_CREATE"] = gate;
    Command command = command_of(held);

    // The helper and its children become the test's own, to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t pid = start_command(command);
    ASSERT_GE(pid, 0);
    // The launch itself ends at once, by itself.
    int launch_status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(launch_status) && WEXITSTATUS(launch_status) == 0) << launch_status;
    bool arrived = wait_for_phase(c.point == KillPoint::record_child ? "record" : "create");
    const pid_t helper = training_helper_process(launch.program);
    EXPECT_GT(helper, 0) << "no helper";
    bool killed = false;
    bool traced = true;
    std::optional<int> ended;
    if (arrived && helper > 0 && in_child) {
        killed = ::kill(helper, SIGKILL) == 0;
    } else if (arrived && helper > 0) {
        traced = ::ptrace(PTRACE_ATTACH, helper, nullptr, nullptr) == 0;
        FILE* opened = fopen(gate.c_str(), "w");
        if (opened != nullptr) {
            fclose(opened);
        }
        killed = traced && kill_at_rename(helper, rename_of(c.point), ended);
    }
    // A training child held at its gate goes with the helper, at once; the
    // hidden run of the tool does not go on alone.
    bool child_killed = orphans_were_killed(gate);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!traced) {
        GTEST_SKIP() << "ptrace is not permitted here";
    }
    ASSERT_TRUE(arrived) << "the training child did not arrive at its gate";
    ASSERT_TRUE(killed) << "the helper ended before the point of the kill";
    if (in_child) {
        EXPECT_TRUE(child_killed) << "the training child outlived its killed helper";
    }
    EXPECT_TRUE(wait_until_none_runs(launch.program));

    // The marker of the killed training stays; a cache at its final name is
    // whole (the parent died between its publishing and the marker).
    EXPECT_TRUE(exists(image("attempted")));
    const bool published = c.point == KillPoint::between_publishes;
    EXPECT_EQ(exists(image("aot")),
              published || c.point == KillPoint::between_cache_and_record);
    if (published) {
        EXPECT_EQ(read(image("aot")), kCache);
        // A published cache is used; the abandoned marker stops nothing.
        expect_silent_launch(launch, true);
        // The first use that sees the abandoned training takes its marker
        // and temporaries away; the cache and its records stay.
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size"}));
    } else {
        // The next launch in mode auto knows the training for abandoned: it
        // removes what the killed one left and trains.
        expect_training(launch);
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
        expect_silent_launch(launch, true);
    }

    // Mode create retrains over any marker and removes it; auto then uses
    // the new cache.
    Launch create = launch;
    create.args[0] = "-L-aot=create";
    expect_training(create);
    expect_silent_launch(launch, true);
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
}

const KillCase kKillCases[] = {
    {"WhileTheRecordChildRuns", KillPoint::record_child},
    {"WhileTheCreateChildRuns", KillPoint::create_child},
    {"AfterTheCreateChildBeforePublishing", KillPoint::before_publishing},
    // A cache without its record is not vouched for: trained again.
    {"BetweenTheCacheAndItsRecord", KillPoint::between_cache_and_record},
    {"BetweenPublishingTheCacheAndTheLog", KillPoint::between_publishes},
};
INSTANTIATE_TEST_SUITE_P(CacheFaults, KilledTraining, testing::ValuesIn(kKillCases), CaseName());

// ----- Cache directories that cannot be used ---------------------------------------

enum class Outcome {
    trains,              // both modes train and use the cache
    no_directory,        // auto: silently none; create: cannot create the directory
    no_marker,           // auto: silently none; create: cannot mark the attempt
};

struct DirectoryCase {
    const char* name;
    bool as_other_user;  // POSIX only: run as uid 65534, for whom permissions bind
    // Prepares the fixture after server_launch.
    std::function<void(ServerCacheTest&, Launch&)> arrange;
    Outcome outcome;
    // Windows makes no directory of a path this long through the ANSI file
    // functions that the launcher calls (beyond MAX_PATH, without the
    // long-path opt-in); Wine does the same.
    std::optional<Outcome> outcome_on_windows = std::nullopt;
};

class UnusableDirectories : public ServerCacheTest,
                            public testing::WithParamInterface<DirectoryCase> {};

// A host directory whose target text is exactly `length` characters long,
// made of components short enough for any file system.
std::string path_of_length(const std::string& base, size_t length) {
    std::string path = base;
    while (target_path(path).size() < length) {
        size_t left = length - target_path(path).size();
        // Each step adds a separator and at most 200 characters, and never
        // leaves a single character that would make a component of its own.
        size_t component = std::min<size_t>(left - 1, 200);
        if (left - 1 - component == 1) {
            --component;
        }
        path += "/" + std::string(component, 'd');
    }
    return path;
}

// The user cache directory for an image cache directory of `length`
// characters: "<user cache>/com.corvane.tools.launcher/<16 hex digits>".
std::string user_cache_for(ServerCacheTest& t, size_t length) {
    const size_t suffix = std::string("/com.corvane.tools.launcher/").size() + 16;
    return path_of_length(t.at("long"), length - suffix);
}

std::vector<DirectoryCase> directory_cases() {
    return {
        // The launcher creates the missing ancestors.
        {"UserCacheDirectoryThatDoesNotExist", false,
         [](ServerCacheTest& t, Launch& l) { t.use_user_cache(l, t.at("missing/deeper/cache")); },
         Outcome::trains},
        {"ReadOnlyCacheRoot", true,
         [](ServerCacheTest& t, Launch&) {
             t.make_dirs(t.cache_root());
             fs::permissions(t.cache_root(), fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read |
                                                 fs::perms::others_exec);
         },
         Outcome::no_directory},
        {"ReadOnlyImageCacheDirectory", true,
         [](ServerCacheTest& t, Launch&) {
             t.make_dirs(t.image());
             for (const std::string& d : {t.cache_root(), t.image()}) {
                 fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
             }
         },
         Outcome::no_marker},
        // The longest name, the configuration of the largest training
        // identifier, ends exactly at 4095 characters.
        {"LongestNameAtTheLimit", false,
         [](ServerCacheTest& t, Launch& l) {
             t.use_user_cache(l, user_cache_for(t, 4095 - 27));
         },
         Outcome::trains, Outcome::no_directory},
        // One character more: cut names would collide.
        {"LongestNameOneOverTheLimit", false,
         [](ServerCacheTest& t, Launch& l) {
             t.use_user_cache(l, user_cache_for(t, 4095 - 26));
         },
         Outcome::no_directory},
        // The attempt marker ends at 4095: every temporary name is cut, the
        // cache and configuration temporaries into one name.
        {"MarkerAtTheLimit", false,
         [](ServerCacheTest& t, Launch& l) {
             t.use_user_cache(l, user_cache_for(t, 4095 - 10));
         },
         Outcome::no_directory},
        // The image cache directory itself is cut, and with it every name
        // into one text: the AOT cache file would be its own directory.
        {"ImageCacheDirectoryCut", false,
         [](ServerCacheTest& t, Launch& l) {
             t.use_user_cache(l, user_cache_for(t, 4100));
         },
         Outcome::no_directory},
    };
}

TEST_P(UnusableDirectories, AutoRunsWithoutACacheAndCreateFailsWithItsMessage) {
    const DirectoryCase& c = GetParam();
    if (c.as_other_user && windows()) {
        GTEST_SKIP() << "POSIX only: permissions of a read-only directory bind only a user "
                        "other than root, and Wine runs programs only for the owner of its "
                        "prefix";
    }
    if (c.as_other_user && ::geteuid() != 0) {
        GTEST_SKIP() << "running a launch as another user needs root";
    }
    Launch launch = server_launch("auto");
    c.arrange(*this, launch);
    if (c.as_other_user) {
        run_as_other_user(launch);
    }
    Launch create = launch;
    create.args[0] = "-L-aot=create";

    const Outcome outcome =
        windows() && c.outcome_on_windows ? *c.outcome_on_windows : c.outcome;
    if (outcome == Outcome::trains) {
        expect_training(launch);
        expect_silent_launch(launch, true);
        fs::remove(image("aot"));
        expect_training(create);
        return;
    }
    expect_silent_launch(launch, false);
    if (windows() && c.outcome_on_windows) {
        // Windows refused a deeper level: the ancestors it made stay.
        for (const std::string& change : changed_paths()) {
            EXPECT_TRUE(change[0] == '+' && image().rfind(at(change.substr(1)) + "/", 0) == 0)
                << change.substr(0, 200);
        }
    } else {
        EXPECT_EQ(changed_paths(), no_changes);
    }
    const std::string message =
        outcome == Outcome::no_directory
            ? format(MSG_AOT_CANNOT_CREATE_DIRECTORY, "tool", image_text().substr(0, 4095).c_str())
            : format(MSG_AOT_CANNOT_MARK_ATTEMPT, "tool", image_text("attempted").c_str());
    fs::remove(record_path());
    expect_failure(run(create), message);
    EXPECT_EQ(changed_paths(), no_changes);
}

INSTANTIATE_TEST_SUITE_P(CacheFaults, UnusableDirectories, testing::ValuesIn(directory_cases()),
                         CaseName());

// ----- The runtime image changes during training ------------------------------------

// The tool rewrites the runtime's release file while the record child runs:
// nothing is published for the image that was, and the changed image is a
// new one that trains a cache of its own.
using CacheFaults = ServerCacheTest;

// ----- Few descriptors -------------------------------------------------------------

// With a descriptor limit too low for a cache beside the tool's own files,
// mode auto runs the tool as java would, without a cache: it trains
// nothing, makes nothing on disk, and passes no cache that stands either
// (its held tree would take the tool's descriptors).
TEST_F(CacheFaults, FewDescriptorsRunTheToolWithoutACache) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: a descriptor limit";
    }
    Launch launch = server_launch("auto");
    auto run_with_few_descriptors = [&]() {
        write(record_path(), "");
        Command command = command_of(launch);
        int pid = start_command(command, [] {
            struct rlimit limit = {20, 20};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(124);
            }
        });
        ASSERT_GE(pid, 0);
        int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::vector<JliCall> all = calls();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_FALSE(has_cache_option(all[0]));
    };
    run_with_few_descriptors();
    EXPECT_FALSE(exists(image()));
    expect_training(launch);
    const std::vector<std::string> published = image_entries();
    run_with_few_descriptors();
    EXPECT_EQ(image_entries(), published);
}

// ----- What stands at the marker's name -------------------------------------------

// A directory, a dangling link or a FIFO at the marker's name is no marker of
// a training: -L-info says so, and the next launch in mode auto removes it
// and trains, as it replaces an unusable cache (neither stops mode auto for
// good, nor waits on the FIFO).
TEST_F(CacheFaults, WhatIsNoRegularFileAtTheMarkerIsReplacedByTheTraining) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: links and FIFOs in the cache tree";
    }
    struct Case {
        const char* name;
        std::function<void(const std::string& marker)> make;
    };
    const Case cases[] = {
        {"Directory",
         [this](const std::string& marker) {
             make_dirs(marker + "/inside");
             write(marker + "/inside/file", "x");
         }},
        {"DanglingLink",
         [this](const std::string& marker) { fs::create_symlink(at("nowhere"), marker); }},
        {"Fifo", [](const std::string& marker) { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("inst"));
        fs::remove_all(at("jdk"));
        fs::remove_all(user_cache());
        Launch launch = server_launch("auto");
        make_dirs(image());
        c.make(image("attempted"));
        Launch info = launch;
        info.args.insert(info.args.begin(), "-L-info");
        RunResult described = run(info);
        EXPECT_EQ(described.status, 0);
        EXPECT_NE(described.out.find(image_text("attempted") + " is not a regular file"),
                  std::string::npos)
            << described.out;
        expect_training(launch);
        EXPECT_FALSE(fs::is_symlink(image("attempted")));
        EXPECT_FALSE(exists(at("nowhere")));
    }
}

// ----- A full file system ----------------------------------------------------------

// A cache home on a file system that fills up: a cache trained while there
// was room is passed as ever; without one, a launch in mode auto runs the
// tool at once without a cache, starts no training and leaves no marker,
// record or temporary behind, launch after launch.
TEST_F(CacheFaults, AFullFileSystemRunsWithoutTrainingOrMarker) {
    if (windows() || ::geteuid() != 0) {
        GTEST_SKIP() << "POSIX as root: a small file system is mounted for the cache home";
    }
    const std::string small = at("small");
    make_dirs(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=80m,mode=0700") != 0) {
        GTEST_SKIP() << "cannot mount a small file system: " << strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    Launch launch = server_launch("auto");
    use_user_cache(launch, small);
    expect_training(launch);
    // Filled to a few megabytes of room.
    write(small + "/filler", std::string(76u << 20, 'f'));
    expect_silent_launch(launch, true);
    const std::vector<std::string> published = image_entries();
    for (const std::string& entry : published) {
        fs::remove(image(entry));
    }
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        expect_silent_launch(launch, false);
        EXPECT_EQ(phases(), std::vector<std::string>{""});
        EXPECT_EQ(image_entries(), std::vector<std::string>{});
    }
}


TEST_F(CacheFaults, ARuntimeImageChangedDuringTrainingPublishesNothing) {
    Launch launch = server_launch("auto");
    launch.env["JLI_DOUBLE_APPEND_RECORD"] = target_path(at("jdk/release"));
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, stream_text(double_stdout()));
    EXPECT_EQ(result.err, stream_text(double_stderr()));
    EXPECT_FALSE(has_cache_option(calls().front()));
    EXPECT_EQ(read(image("out")),
              stream_text(announcement() + double_stdout() + double_stderr() +
                          format(MSG_AOT_IMAGE_CHANGED, "tool") +
                          format(MSG_AOT_CREATION_FAILED, "tool",
                                 image_text("attempted").c_str())));
    EXPECT_FALSE(exists(image("aot")));
    EXPECT_TRUE(exists(image("attempted")));

    const std::string old_dir = dir_name_;
    launch.env.erase("JLI_DOUBLE_APPEND_RECORD");
    dir_name_ = fs::path(expected_image_cache_dir(at("jdk"), at("inst"), "tool"))
                    .filename()
                    .string();
    ASSERT_NE(dir_name_, old_dir);
    expect_training(launch);
    dir_name_ = old_dir;
    EXPECT_FALSE(exists(image("aot")));
}

}  // namespace
