// A training's life among other processes: launchers started by the tool a
// training child runs, a caller that ignores SIGCHLD, interruptions of the
// training parent, and two training parents with the same identifier in
// different PID namespaces.
#include "cache_messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace harness;

namespace {

using TrainingLife = ServerCacheTest;

// ----- Launchers started below a training child ---------------------------------

// The training child's mark names the process that set it. A launcher that
// finds the mark naming another process was started by the tool of a
// training (directly or further down): it is an ordinary launch, here a
// first launch that trains its own cache, and what it starts gets none of
// the three variables.
TEST_F(TrainingLife, ALauncherBelowATrainingChildLaunchesAsAnOrdinaryLaunch) {
    Launch launch = server_launch("auto");
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "77";
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = "record";
    // No launcher has process id 1 (POSIX: init; Windows ids are multiples of 4).
    launch.env["_ORVEL_LAUNCHER_AOT_CHILD"] = "1";
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, stream_text(double_stderr()));
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u);
    // Its own run carries none of the variables; the training children its
    // helper ran after it carry its own identifier.
    EXPECT_FALSE(all[0].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"));
    EXPECT_FALSE(all[0].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"));
    EXPECT_FALSE(has_cache_option(all[0]));
    ASSERT_TRUE(all[1].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"));
    const std::string own_id = *all[1].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING");
    EXPECT_NE(own_id, "77");
    EXPECT_EQ(all[2].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"),
              std::optional<std::string>(own_id));
    EXPECT_EQ(read(image("aot")), kCache);
}

// A launcher started with the two variables by a process that is no
// training child, and one started again in the same process (as the JDK
// launcher library does after changing LD_LIBRARY_PATH), is the training
// child: its checks, its options and its redirect.
TEST_F(TrainingLife, TheSameProcessOrNoMarkIsStillATrainingChild) {
    Launch launch = server_launch("auto");
    make_dirs(image());
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "77";
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = "record";
    struct Case {
        const char* name;
        bool same_process;
    };
    for (const Case& c : {Case{"no mark", false}, Case{"mark of this process", true}}) {
        SCOPED_TRACE(c.name);
        if (c.same_process && windows()) {
            continue;  // no exec that keeps the process id
        }
        Launch child = launch;
        if (c.same_process) {
            // The shell marks its own id and becomes the launcher.
            child.args.insert(child.args.begin(),
                              {"-c", "_ORVEL_LAUNCHER_AOT_CHILD=$$ exec \"$0\" \"$@\"",
                               launch.program});
            child.program = "/bin/sh";
        }
        fs::remove(record_path());
        fs::remove(image(".77.out.tmp"));
        RunResult result = run(child);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        JliCall call = calls().at(0);
        EXPECT_EQ(*call.block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"), "77");
        EXPECT_NE(std::find(call.jargv.begin(), call.jargv.end(), "-J-XX:AOTMode=record"),
                  call.jargv.end());
        EXPECT_EQ(read(image(".77.out.tmp")), stream_text(double_stdout() + double_stderr()));
    }
}

// ----- SIGCHLD ignored by the caller ------------------------------------------------

// Children inherit an ignored SIGCHLD; with it the system reaps the training
// children itself and every wait fails. The launcher waits with the default
// disposition and trains as usual, and every VM (the two children's and the
// tool's own run) still finds SIGCHLD as the caller gave it.
TEST_F(TrainingLife, ACallerThatIgnoresChildSignalsStillGetsATraining) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: SIGCHLD";
    }
    for (const char* mode : {"auto", "create"}) {
        SCOPED_TRACE(mode);
        Launch launch = server_launch(mode);
        launch.env["JLI_DOUBLE_SIGNALS"] = "1";
        fs::remove_all(cache_root());
        write(record_path(), "");
        Command command = command_of(launch);
        int status = wait_status(start_command(command, [] { ::signal(SIGCHLD, SIG_IGN); }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Mode auto's helper, which inherits the ignored SIGCHLD too, trains
        // after the launch.
        EXPECT_TRUE(wait_until_none_runs(launch.program));
        const bool in_background = std::string(mode) == "auto";
        EXPECT_EQ(read(at("parent.err")),
                  in_background ? double_stderr() : announcement() + double_stderr());
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
        std::vector<JliCall> all = calls();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_TRUE(in_background ? !has_cache_option(all[0]) : has_cache_option(all[2]));
        for (const JliCall& call : all) {
            EXPECT_EQ(call.block.text("sigchld"), "ignored");
        }
    }
}

// ----- Interruptions -----------------------------------------------------------------

struct InterruptCase {
    const char* name;
    int signal_number;
    const char* phase;
};

class InterruptedTraining : public TrainingLife,
                            public testing::WithParamInterface<InterruptCase> {};

// Ctrl-C, a supervisor's SIGTERM or a closed session's SIGHUP during a
// training, which mode auto runs in the helper after the launch: the child
// ends too, the training's temporaries and its marker go, the helper ends as
// the signal would have ended it, and the next launch trains.
TEST_P(InterruptedTraining, EndsTheChildRemovesTheTrainingAndEndsByTheSignal) {
    if (windows()) {
        GTEST_SKIP() << "POSIX signals; under Wine the host process is Wine's loader";
    }
    const InterruptCase& c = GetParam();
    Launch launch = server_launch("auto");
    Launch held = launch;
    const std::string gate = at("gate");
    held.env[std::string("JLI_DOUBLE_WAIT_") + (c.phase[0] == 'r' ? "RECORD" : "CREATE")] = gate;
    Command command = command_of(held);
    // The helper becomes the test's own child, to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t pid = start_command(command);
    ASSERT_GT(pid, 0);
    int launch_status = wait_status(pid);
    bool arrived = wait_for_phase(c.phase);
    const pid_t helper = training_helper_process(launch.program);
    ASSERT_GT(helper, 0) << "no helper";
    ::kill(helper, c.signal_number);
    int status = wait_status(helper);
    // Nothing of the training may still run: a child the signal missed would
    // be reaped here only after the gate opens.
    int orphans = 0;
    while (true) {
        int orphan_status = 0;
        pid_t got = ::waitpid(-1, &orphan_status, WNOHANG);
        if (got > 0) {
            continue;
        }
        if (got == 0) {
            orphans++;
        }
        break;
    }
    write(gate, "");
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(WIFEXITED(launch_status) && WEXITSTATUS(launch_status) == 0) << launch_status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << "wait status " << status;
    EXPECT_EQ(orphans, 0) << "a training child outlived its interrupted helper";
    EXPECT_EQ(read(at("parent.err")), double_stderr());
    EXPECT_EQ(image_entries(), std::vector<std::string>{});

    // An interrupted training is no failed one.
    expect_training(launch);
}

const InterruptCase kInterruptCases[] = {
    {"SigintDuringRecord", SIGINT, "record"},   {"SigtermDuringRecord", SIGTERM, "record"},
    {"SighupDuringRecord", SIGHUP, "record"},   {"SigintDuringCreate", SIGINT, "create"},
    {"SigtermDuringCreate", SIGTERM, "create"}, {"SighupDuringCreate", SIGHUP, "create"},
};
INSTANTIATE_TEST_SUITE_P(TrainingLife, InterruptedTraining, testing::ValuesIn(kInterruptCases),
                         CaseName());

// ----- PID namespaces ------------------------------------------------------------------

// Two launchers in their own PID namespaces are both process 1, so both
// would name their temporaries ".1.*" in the same image cache directory. The
// second one does not train: it says so and leaves the first one's files.
TEST_F(TrainingLife, TwoParentsWithOneIdentifierInOneDirectoryNeverShareTemporaries) {
    if (windows()) {
        GTEST_SKIP() << "Linux PID namespaces";
    }
    if (::system("unshare --pid --fork true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unshare --pid is not permitted here";
    }
    Launch first = server_launch("create");
    const std::string gate = at("gate");
    first.env["JLI_DOUBLE_WAIT_RECORD"] = gate;
    auto in_namespace = [](Launch launch) {
        launch.args.insert(launch.args.begin(), {"--pid", "--fork", launch.program});
        launch.program = "/usr/bin/unshare";
        return launch;
    };
    Command command = command_of(in_namespace(first));
    pid_t pid = start_command(command);
    ASSERT_TRUE(wait_for_phase("record"));
    ASSERT_TRUE(exists(image(".1.out.tmp")));

    for (const char* mode : {"create", "auto"}) {
        SCOPED_TRACE(mode);
        Launch second = first;
        second.args[0] = std::string("-L-aot=") + mode;
        second.env.erase("JLI_DOUBLE_WAIT_RECORD");
        RunResult result = run(in_namespace(second));
        const std::string refused =
            format(MSG_TRAINING_IDENTIFIER_IN_USE, "tool", 1ul, image_text("attempted").c_str());
        if (std::string(mode) == "create") {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, refused);
        } else {
            EXPECT_EQ(result.status, 0);
            // Mode auto does not even get that far: a training is under way.
            EXPECT_EQ(result.err, double_stderr());
        }
        EXPECT_TRUE(exists(image(".1.out.tmp")));
    }
    write(gate, "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
}

}  // namespace

namespace {

// ----- Housekeeping --------------------------------------------------------------------

fs::file_time_type days_ago(int days) {
    return fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
}

// A launcher that has just published a new cache removes the image cache
// directories beside it that nobody used for 30 days, unless a training is
// under way in one; anything else in the cache root stays.
TEST_F(TrainingLife, PublishingRemovesImageCacheDirectoriesUnusedFor30Days) {
    Launch launch = server_launch("auto");
    // Another tool of another installation, held in its training.
    Launch busy;
    InstallOptions install;
    install.args = "";
    busy.program = make_installation(at("inst2"), "other", install);
    busy.env = launch.env;
    busy.args = {"-L-aot=auto"};
    const std::string gate = at("gate");
    busy.env["JLI_DOUBLE_WAIT_RECORD"] = gate;
    Command command = command_of(busy);
    pid_t pid = start_command(command);
    if (!wait_for_phase("record")) {
        write(gate, "");
        wait_status(pid);
        FAIL() << "the other training did not start: " << read(at("parent.err"));
    }
    const std::string busy_dir = only_image_cache_dir();
    ASSERT_FALSE(busy_dir.empty());

    struct Sibling {
        const char* name;
        int age_days;
        bool with_marker;  // an empty marker: a failed training's
        bool removed;
    };
    const Sibling siblings[] = {
        {"00000000000000a1", 40, false, true},
        {"00000000000000a2", 40, true, true},
        {"00000000000000a3", 10, false, false},
        {"notes-of-mine", 40, false, false},
    };
    for (const Sibling& s : siblings) {
        const std::string dir = cache_root() + "/" + s.name;
        write(dir + "/aot", "old cache\n");
        make_dirs(dir + "/sharedclasses");
        write(dir + "/sharedclasses/ja.cache", "old\n");
        if (s.with_marker) {
            write(dir + "/attempted", "");
        }
        fs::last_write_time(dir, days_ago(s.age_days));
    }
    fs::last_write_time(busy_dir, days_ago(40));

    expect_training(launch);
    for (const Sibling& s : siblings) {
        EXPECT_EQ(exists(cache_root() + "/" + s.name), !s.removed) << s.name;
    }
    EXPECT_TRUE(exists(busy_dir + "/attempted")) << "a directory in training was removed";
    write(gate, "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_until_none_runs(busy.program));
}

// A launch that uses a cache records the use in its directory's time, but
// writes nothing when it did so within the last day.
TEST_F(TrainingLife, UsingACacheMarksItsDirectoryAtMostOnceADay) {
    Launch launch = server_launch("auto");
    expect_training(launch);
    struct Case {
        const char* name;
        int hours_ago;
        bool touched;
    };
    for (const Case& c : {Case{"used two days ago", 48, true}, Case{"used an hour ago", 1, false}}) {
        SCOPED_TRACE(c.name);
        const auto before = fs::file_time_type::clock::now() - std::chrono::hours(c.hours_ago);
        fs::last_write_time(image(), before);
        expect_silent_launch(launch, true);
        const auto after = fs::last_write_time(image());
        if (c.touched) {
            EXPECT_GT(after, before + std::chrono::hours(c.hours_ago - 1));
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace

namespace {

// A training killed after it published its cache left its marker and
// temporaries beside a cache that every later launch uses, so nobody takes
// them over. Any use that sees an abandoned training's marker removes it and
// its temporaries, also within the day of an earlier use; a failed
// training's marker, a live training's and any other file stay.
TEST_F(TrainingLife, AnyUseRemovesAnAbandonedTrainingBesideTheCache) {
    struct Case {
        const char* name;
        const char* marker;  // the marker's text
        int used_hours_ago;
        bool removed;
    };
    const Case cases[] = {
        {"abandoned, used two days ago", "training 999999\n", 48, true},
        {"abandoned, used an hour ago", "training 999999\n", 1, true},
        {"failed, used two days ago", "", 48, false},
    };
    const std::vector<std::string> leftovers = {".999999.attempted.tmp", ".999999.log.tmp",
                                                ".999999.out.tmp", ".999999.xlog.tmp"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = server_launch("auto");
        fs::remove_all(image());
        expect_training(launch);
        write(image("attempted"), c.marker);
        for (const std::string& name : leftovers) {
            write(image(name), "left\n");
        }
        write(image(".1000000.log.tmp"), "another identifier's\n");
        fs::last_write_time(image(), fs::file_time_type::clock::now() -
                                         std::chrono::hours(c.used_hours_ago));
        expect_silent_launch(launch, true);
        std::vector<std::string> expected = {".1000000.log.tmp", "aot", "aot.inputs",
                                             "aot.size", "log", "out"};
        if (!c.removed) {
            expected.insert(expected.begin(), leftovers.begin(), leftovers.end());
            expected.push_back("attempted");
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(image_entries(), expected);
    }
}

}  // namespace
