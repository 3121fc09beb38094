// A cache that heals itself after a training failed for a passing reason: a
// record child that the system ended (the out-of-memory killer, a crash), a
// child that could not be started at all (a command line at the system's
// limit), and the day for which a failed training's marker stops mode auto.
#include "cache_messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

class TrainingRecovery : public ServerCacheTest {
public:
    std::string creation_failed() const {
        return format(MSG_AOT_CREATION_FAILED, "tool", image_text("attempted").c_str());
    }

    // Sets the marker's modification time `hours` back.
    void age_marker(int hours) {
        fs::last_write_time(image("attempted"),
                            fs::file_time_type::clock::now() - std::chrono::hours(hours));
    }
};

// ----- A failure lasts a day ------------------------------------------------------

// A failed training's marker (empty, unlocked) stops mode auto while it is
// younger than a day; an older one is taken over and the image trained
// again, and the new cache's publishing removes it.
TEST_F(TrainingRecovery, AFailedTrainingsMarkerStopsModeAutoForADay) {
    struct Case {
        const char* name;
        int hours_ago;
        bool trains;
    };
    const Case cases[] = {
        {"an hour old", 1, false},
        {"23 hours old", 23, false},
        {"25 hours old", 25, true},
        {"a month old", 24 * 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = server_launch("auto");
        fs::remove_all(image());
        make_dirs(image());
        write(image("attempted"), "");
        age_marker(c.hours_ago);
        if (c.trains) {
            expect_training(launch);
            EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
        } else {
            expect_silent_launch(launch, false);
            EXPECT_EQ(changed_paths(), no_changes);
        }
    }
}

// ----- A record child that the system ended ---------------------------------------

// A VM killed from outside or crashed wrote its configuration only in part:
// it is neither assembled nor kept. A crash fails the training as any
// other, for a day; so does a kill of mode create's training, which the user
// asked for and waited for. Mode auto's training runs in the background,
// after the launch: one killed from outside (the out-of-memory killer, a
// logout) costs the user nothing, and the next launch trains again.
TEST_F(TrainingRecovery, ARecordChildEndedBySignalIsNotAssembled) {
    struct Case {
        const char* name;
        int signal_number;
    };
    const Case cases[] = {{"killed", SIGKILL}, {"crashed", SIGSEGV}};
    for (const Case& c : cases) {
        for (const char* mode : {"auto", "create"}) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + mode);
            Launch launch = server_launch(mode);
            fs::remove_all(image());
            launch.env["JLI_DOUBLE_SIGNAL_RECORD"] = std::to_string(c.signal_number);
            write(record_path(), "");
            RunResult result = run(launch);
            // Windows: the double ends by an access violation's code.
            const int status = windows() ? static_cast<int>(0xC0000005u) : 128 + c.signal_number;
            const std::string failed = announcement() + format(MSG_AOT_WARMUP_FAILED, "tool",
                                                               status) +
                                       creation_failed();
            const bool in_background = std::string(mode) == "auto";
            if (in_background) {
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(result.err, stream_text(double_stderr()));
                EXPECT_EQ(phases(), (std::vector<std::string>{"", "record"}));
            } else {
                if (!windows()) {
                    EXPECT_EQ(result.status, status);
                }
                EXPECT_EQ(result.err, stream_text(failed));
                EXPECT_EQ(phases(), std::vector<std::string>{"record"});
            }
            if (in_background && c.signal_number == SIGKILL && !windows()) {
                // Nothing of it is left, and nothing stops the next training.
                EXPECT_EQ(image_entries(), std::vector<std::string>{});
                continue;
            }
            // No configuration is left, and the marker says "failed".
            EXPECT_EQ(image_entries(), (std::vector<std::string>{"attempted", "log", "out"}));
            EXPECT_EQ(read(image("attempted")), "");
            if (in_background) {
                EXPECT_EQ(read(image("out")),
                          stream_text(announcement() + double_stdout() + double_stderr() +
                                      format(MSG_AOT_WARMUP_FAILED, "tool", status) +
                                      creation_failed()));
            }
        }
        // For a day mode auto runs without a cache; then it trains again.
        Launch launch = server_launch("auto");
        expect_silent_launch(launch, false);
        age_marker(25);
        expect_training(launch);
        if (windows()) {
            break;  // one code for every signal
        }
    }
}

// ----- A child that cannot be started ----------------------------------------------

// The exit status of a launch that the test could start at all: 127 is the
// harness's own for an exec that failed.
const int kExecFailed = 127;

// Variables of `bytes` characters in all, none longer than the system takes
// for one (Linux: 128 KiB).
void add_padding(Launch& launch, size_t bytes) {
    const size_t piece = 100000;
    for (int i = 0; bytes > 0; i++) {
        size_t n = bytes < piece ? bytes : piece;
        launch.env["PAD" + std::to_string(i)] = std::string(n, 'p');
        bytes -= n;
    }
}

// A command line and environment just below the system's limit start the
// launcher, but not its training child, which gets two variables more: mode
// create says why (execve's E2BIG), not that the warmup failed with a
// status, and the training fails as any other. Mode auto's helper, which
// gets three more, does not start either: the tool runs, and nothing is
// left that would stop a later launch with a smaller environment.
TEST_F(TrainingRecovery, AChildBeyondTheSystemsArgumentLimitIsReportedWithTheCause) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the limit of execve on arguments and environment";
    }
    Launch launch = server_launch("auto");
    Launch probe = launch;
    // As long as -L-aot=auto: refused, but only once the launcher runs.
    probe.args[0] = "-L-aot=xxxx";
    // The largest padding with which the launcher itself still starts.
    size_t starts = 0;
    size_t fails = size_t{64} << 20;
    Launch last = probe;
    add_padding(last, fails);
    if (run(last).status != kExecFailed) {
        GTEST_SKIP() << "no limit on arguments and environment below 64 MiB here";
    }
    while (fails - starts > 1) {
        size_t middle = starts + (fails - starts) / 2;
        Launch l = probe;
        add_padding(l, middle);
        (run(l).status == kExecFailed ? fails : starts) = middle;
    }
    Launch create = launch;
    add_padding(launch, starts);
    write(record_path(), "");
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, double_stdout());
    EXPECT_EQ(result.err, double_stderr());
    EXPECT_EQ(phases(), std::vector<std::string>{""});
    EXPECT_FALSE(exists(image("attempted")));
    EXPECT_FALSE(exists(image("aot")));

    // "create" is two characters longer than "auto".
    create.args[0] = "-L-aot=create";
    add_padding(create, starts - 2);
    write(record_path(), "");
    result = run(create);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, announcement() +
                              format(MSG_TRAINING_CANNOT_START, "tool", "Argument list too long") +
                              creation_failed());
    EXPECT_EQ(phases(), std::vector<std::string>{});
    EXPECT_EQ(read(image("attempted")), "");
    EXPECT_FALSE(exists(image("aot")));
}

}  // namespace

// ----- A mistake of the user's own --------------------------------------------------

namespace {

// A first launch with a VM option the VM refuses (a typo such as -Xmx1q):
// the training's VM refuses to start as the tool's visible run does, and the
// user sees the VM's own complaint. No cache was made, and none failed: the
// launch with the option fixed trains at once, in either mode.
TEST_F(TrainingRecovery, AVmOptionTheVmRefusesCostsNoDayOfCache) {
    for (const char* mode : {"auto", "create"}) {
        SCOPED_TRACE(mode);
        Launch launch = server_launch(mode);
        fs::remove_all(image());
        Launch typo = launch;
        typo.args.insert(typo.args.begin() + 1, "-J-Xmx1q");
        write(record_path(), "");
        RunResult result = run(typo);
        EXPECT_EQ(result.status, 1);
        const std::string refused = "Invalid maximum heap size: -Xmx1q\n";
        const std::string said = announcement() + format(MSG_AOT_WARMUP_FAILED, "tool", 1) +
                                 format(MSG_TRAINING_REFUSED_USER_OPTIONS, "tool");
        // Mode auto's visible run comes first, and the VM refuses it; the
        // training after it is refused too, and leaves nothing.
        EXPECT_EQ(result.err,
                  stream_text(std::string(mode) == "auto" ? double_stderr() + refused : said));
        EXPECT_FALSE(exists(image("attempted")));
        EXPECT_EQ(image_entries(), std::vector<std::string>{});
        if (std::string(mode) == "auto") {
            expect_training(launch);
        } else {
            write(record_path(), "");
            EXPECT_EQ(run(launch).status, 0);
            EXPECT_TRUE(exists(image("aot")));
        }
    }
}

// A training that fails on options of the installation's own (no -J option
// on the command line) is a failed training, as before: it stops mode auto
// for a day.
TEST_F(TrainingRecovery, AVmThatRefusesTheInstallationsOptionsStillFails) {
    Launch launch = server_launch("auto");
    launch.env["JLI_DOUBLE_EXIT_RECORD"] = "1";
    launch.env["JLI_DOUBLE_SKIP"] = "config,xlog";
    write(record_path(), "");
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read(image("attempted")), "");
}

// A module jar touched while the training runs (its content the same, so the
// image identity too): the cache the VM makes now holds times the VM would
// refuse at the next launch, so nothing is published; the training fails as
// one whose image changed does.
TEST_F(TrainingRecovery, AJarTouchedDuringTheTrainingPublishesNothing) {
    if (windows()) {
        GTEST_SKIP() << "POSIX process control: the test holds the launch in the background";
    }
    Launch launch = server_launch("auto");
    write(at("inst/app/modules/tool.jar"), "a module\n");
    fs::last_write_time(at("inst/app/modules/tool.jar"),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    launch.env["JLI_DOUBLE_HOLD_RECORD"] = target_path(at("hold"));
    write(record_path(), "");
    Command command = command_of(launch);
    int pid = start_command(command);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_phase("record"));
    fs::last_write_time(at("inst/app/modules/tool.jar"), fs::file_time_type::clock::now());
    write(at("hold"), "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(wait_until_none_runs(launch.program));
    EXPECT_FALSE(exists(image("aot")));
    EXPECT_EQ(read(image("attempted")), "");
}

}  // namespace
