// Many launchers of one tool in mode auto on a fresh cache, interrupted and
// killed at random moments: SIGKILL, SIGINT, SIGTERM and SIGHUP, half of
// them to the launcher's whole process group (its training children too).
// Every launch ends either by its signal or with the tool's own output and
// status, nothing but a whole file stands at a final name, no marker is
// left saying "failed", and one quiet launch after each round has a cache
// (trained by itself when every trainer was killed).
//
// Size, by environment (the defaults keep a CI run short):
//   LAUNCHER_CHAOS_LAUNCHERS  launchers per round (default 16; under Wine 4)
//   LAUNCHER_CHAOS_ROUNDS     rounds, each on a fresh cache (default 3; under Wine 2)
//   LAUNCHER_CHAOS_SEED       seed of the signals and their moments (default: random,
//                             recorded as the test's property "seed")
// The full size, run by hand:
//   LAUNCHER_CHAOS_LAUNCHERS=64 LAUNCHER_CHAOS_ROUNDS=45
//   build/ci/tests/process/process_tests --gtest_filter='CacheChaos.*'
// A main-class tool's class-list archive gets the same, with its helpers and
// dump children killed as well: every launch that survives is the tool's one
// run with its own output, status and side effect, and a quiet launch after
// the round leads to an archive of an uninterrupted run.
// CTest runs these tests under the label "chaos".
#include "class_list_fixture.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

// A sanitized launcher checks for leaks at its exit through a tracer process
// of its own group, which the random kills reach too; the launcher then waits
// for it forever. The chaos runs without that check (every other test keeps
// it); everything else of the sanitizers stays.
void without_leak_check(Launch& launch) {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string kept = options != nullptr ? options : "";
    launch.env["ASAN_OPTIONS"] = kept + (kept.empty() ? "" : ":") + "detect_leaks=0";
}

unsigned long size_from_environment(const char* name, unsigned long fallback) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    unsigned long n = strtoul(value, nullptr, 10);
    return n > 0 ? n : fallback;
}

// The size, seed and signals of a chaos run: the environment may enlarge
// it and repeat a seed; each is recorded with the test's result, and the
// seed goes into every failure's trace.
struct ChaosRun {
    int launchers;
    int rounds;
    unsigned long seed;
    std::mt19937 random;
    // Under Wine a POSIX signal reaches Wine's loader, not the launcher's
    // console handler: only SIGKILL stands for what Windows does (an end by
    // TerminateProcess).
    std::vector<int> signals;
};

class CacheChaos : public ClassListFixture {
public:
    ChaosRun chaos_run() {
        ChaosRun run;
        run.launchers = static_cast<int>(
            size_from_environment("LAUNCHER_CHAOS_LAUNCHERS", windows() ? 4 : 16));
        run.rounds =
            static_cast<int>(size_from_environment("LAUNCHER_CHAOS_ROUNDS", windows() ? 2 : 3));
        run.seed = size_from_environment("LAUNCHER_CHAOS_SEED", std::random_device{}());
        RecordProperty("launchers", run.launchers);
        RecordProperty("rounds", run.rounds);
        RecordProperty("seed", std::to_string(run.seed));
        run.random.seed(static_cast<std::mt19937::result_type>(run.seed));
        run.signals = windows() ? std::vector<int>{SIGKILL}
                                : std::vector<int>{SIGKILL, SIGINT, SIGTERM, SIGHUP};
        return run;
    }
};

// One launcher's fate in a round.
struct Blow {
    int signal_number = 0;  // 0: left alone
    bool to_group = false;
    int after_ms = 0;
};

// The fates of a round's launchers, drawn from the run's seed: one in five
// is left alone, each other one gets one of the run's signals, to itself or
// its group, within its first 250 ms.
std::vector<Blow> draw_blows(ChaosRun& chaos) {
    std::vector<Blow> blows(static_cast<size_t>(chaos.launchers));
    for (Blow& blow : blows) {
        if (chaos.random() % 5 != 0) {
            blow.signal_number = chaos.signals[chaos.random() % chaos.signals.size()];
            blow.to_group = chaos.random() % 2 == 0;
            blow.after_ms = static_cast<int>(chaos.random() % 250);
        }
    }
    return blows;
}

TEST_F(CacheChaos, RandomSignalsNeverCostACacheOrALaunchsOutput) {
    ChaosRun chaos = chaos_run();
    SCOPED_TRACE("LAUNCHER_CHAOS_SEED=" + std::to_string(chaos.seed));

    Launch launch = server_launch("auto");
    without_leak_check(launch);
    // Children slow enough that the signals find trainings under way.
    launch.env["JLI_DOUBLE_SLEEP_MS"] = "40";
    std::vector<Launch> launches;
    for (int i = 0; i < chaos.launchers; ++i) {
        Launch l = launch;
        l.env["JLI_DOUBLE_RECORD"] = target_path(at("record-" + std::to_string(i) + ".txt"));
        launches.push_back(l);
    }
    const std::string out = stream_text(double_stdout());
    const std::string err = stream_text(double_stderr());
    const std::string trained = stream_text(announcement() + double_stderr());

    for (int round = 0; round < chaos.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(cache_root());
        std::vector<Blow> blows = draw_blows(chaos);
        std::vector<RunResult> results = run_together(launches, [&](const std::vector<int>& pids) {
            std::vector<size_t> order(pids.size());
            for (size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            std::sort(order.begin(), order.end(),
                      [&](size_t a, size_t b) { return blows[a].after_ms < blows[b].after_ms; });
            auto started = std::chrono::steady_clock::now();
            for (size_t i : order) {
                const Blow& blow = blows[i];
                if (blow.signal_number == 0 || pids[i] <= 0) {
                    continue;
                }
                std::this_thread::sleep_until(started + std::chrono::milliseconds(blow.after_ms));
                ::kill(blow.to_group ? -pids[i] : pids[i], blow.signal_number);
            }
        });

        for (int i = 0; i < chaos.launchers; ++i) {
            const RunResult& r = results[static_cast<size_t>(i)];
            const Blow& blow = blows[static_cast<size_t>(i)];
            SCOPED_TRACE("launcher " + std::to_string(i) + ", signal " +
                         std::to_string(blow.signal_number) + (blow.to_group ? " to its group" : "") +
                         " after " + std::to_string(blow.after_ms) + " ms");
            // Under Wine a killed launcher's status is Wine's loader's.
            if (blow.signal_number != 0 && r.status != 0 &&
                (windows() || r.status == 128 + blow.signal_number)) {
                continue;  // ended by its signal
            }
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, out);
            if (r.err != trained) {
                EXPECT_EQ(r.err, err);
            }
        }

        // No failed training's marker, and only whole files at final names.
        if (exists(image("attempted"))) {
            EXPECT_NE(read(image("attempted")), "")
                << "a marker says the training failed; its output:\n"
                << (exists(image("jsa.out")) ? read(image("jsa.out")) : "(none)");
        }
        if (exists(image("aot"))) {
            EXPECT_EQ(read(image("aot")), kCache);
        }
        if (exists(image("log"))) {
            EXPECT_EQ(read(image("log")), kVmLog + kUnifiedLog);
        }

        // Once the round's launches and their helpers are gone, the quiet
        // launch has a cache: one that stands, or else its own, trained after
        // its run and passed to the launch after it.
        EXPECT_TRUE(wait_until_none_runs(launch.program));
        Launch quiet = launch;
        quiet.env.erase("JLI_DOUBLE_SLEEP_MS");
        write(record_path(), "");
        RunResult r = run(quiet);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, out);
        if (r.err != trained) {
            EXPECT_EQ(r.err, err);
        }
        std::vector<JliCall> all = calls();
        ASSERT_FALSE(all.empty());
        if (!has_cache_option(all.front())) {
            write(record_path(), "");
            RunResult next = run(quiet);
            EXPECT_EQ(next.status, 0);
            all = calls();
            ASSERT_FALSE(all.empty());
            EXPECT_TRUE(has_cache_option(all.front())) << "no cache after the quiet launch";
        }
        EXPECT_EQ(read(image("aot")), kCache);
        if (HasFailure()) {
            break;
        }
    }
}

// Many first launches of a main-class tool, each with a status and a side
// effect of its own, while launchers (alone or with their group), helpers and
// dump children (under Wine only those whose helper is gone) are killed at
// random moments. Nothing hangs: the test's waits
// are bounded, and every process of the tool's executable ends.
TEST_F(CacheChaos, MainClassToolKeepsEveryLaunchsRunAndEndsWithAnArchive) {
    ChaosRun chaos = chaos_run();
    SCOPED_TRACE("LAUNCHER_CHAOS_SEED=" + std::to_string(chaos.seed));

    Launch launch = tool_launch("auto");
    without_leak_check(launch);
    std::vector<Launch> launches;
    for (int i = 0; i < chaos.launchers; ++i) {
        Launch l = launch;
        // Slow enough that the kills find runs, helpers and dumps under way.
        l.env["JLI_DOUBLE_SLEEP_MS"] = "60";
        l.env["JLI_DOUBLE_SLEEP_MS_DUMP"] = "60";
        l.env["JLI_DOUBLE_EXIT"] = std::to_string(10 + i);
        l.env["JLI_DOUBLE_RECORD"] = target_path(at("record-" + std::to_string(i) + ".txt"));
        l.env["JLI_DOUBLE_APPEND"] = target_path(at("effects-" + std::to_string(i) + ".txt"));
        launches.push_back(l);
    }
    const std::string out = stream_text(double_stdout());
    const std::string err = stream_text(double_stderr());
    auto lines_of = [this](const std::string& path) {
        if (!exists(path)) {
            return size_t{0};
        }
        std::string text = read(path);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };

    for (int round = 0; round < chaos.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(cache_root());
        for (int i = 0; i < chaos.launchers; ++i) {
            fs::remove(at("effects-" + std::to_string(i) + ".txt"));
        }
        std::vector<Blow> blows = draw_blows(chaos);
        // Kills of the processes that are no launcher: helpers and dumps.
        std::vector<int> helper_kills_ms;
        for (int k = 0; k < chaos.launchers / 4 + 1; ++k) {
            helper_kills_ms.push_back(static_cast<int>(chaos.random() % 300));
        }
        // In every other round, the launcher that records is found and
        // given a signal of its own while it runs.
        Blow recorder_blow;
        if (chaos.random() % 2 == 0) {
            recorder_blow.signal_number = chaos.signals[chaos.random() % chaos.signals.size()];
            recorder_blow.to_group = chaos.random() % 2 == 0;
            recorder_blow.after_ms = 20 + static_cast<int>(chaos.random() % 40);
        }
        const unsigned long pick_seed = chaos.random();
        std::vector<RunResult> results = run_together(launches, [&](const std::vector<int>& pids) {
            std::mt19937 pick(static_cast<std::mt19937::result_type>(pick_seed));
            struct Moment {
                int at_ms;
                int launcher;  // -1: a helper or dump child, -2: the one that records
            };
            std::vector<Moment> moments;
            if (recorder_blow.signal_number != 0) {
                moments.push_back({recorder_blow.after_ms, -2});
            }
            for (size_t i = 0; i < blows.size(); ++i) {
                if (blows[i].signal_number != 0 && pids[i] > 0) {
                    moments.push_back({blows[i].after_ms, static_cast<int>(i)});
                }
            }
            for (int at_ms : helper_kills_ms) {
                moments.push_back({at_ms, -1});
            }
            std::sort(moments.begin(), moments.end(),
                      [](const Moment& a, const Moment& b) { return a.at_ms < b.at_ms; });
            auto started = std::chrono::steady_clock::now();
            for (const Moment& moment : moments) {
                std::this_thread::sleep_until(started + std::chrono::milliseconds(moment.at_ms));
                if (moment.launcher == -2) {
                    for (size_t i = 0; i < pids.size(); ++i) {
                        const std::string record = at("record-" + std::to_string(i) + ".txt");
                        const bool signaled = blows[i].signal_number != 0 &&
                                              blows[i].after_ms <= recorder_blow.after_ms;
                        if (pids[i] > 0 && !signaled && exists(record) &&
                            read(record).find("-J-XX:DumpLoadedClassList=") != std::string::npos) {
                            blows[i] = recorder_blow;
                            ::kill(blows[i].to_group ? -pids[i] : pids[i],
                                   blows[i].signal_number);
                            break;
                        }
                    }
                    continue;
                }
                if (moment.launcher >= 0) {
                    const Blow& blow = blows[static_cast<size_t>(moment.launcher)];
                    int pid = pids[static_cast<size_t>(moment.launcher)];
                    ::kill(blow.to_group ? -pid : pid, blow.signal_number);
                    continue;
                }
                std::vector<int> others;
                for (int pid : processes_running(program_)) {
                    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) {
                        others.push_back(pid);
                    }
                }
                if (others.empty()) {
                    continue;
                }
                if (windows()) {
                    // Under Wine a process killed from the host ends with
                    // status 0, and a dump that ends with 0 and no archive
                    // is a failed training: only the helper, or a dump whose
                    // helper is gone (both older than any dump a helper
                    // still waits for), is killed there.
                    ::kill(oldest_process(others), SIGKILL);
                } else {
                    ::kill(others[pick() % others.size()], SIGKILL);
                }
            }
            // Every launcher ends: one that still runs after the guard hangs,
            // and is killed so that the test goes on to say so.
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::vector<int> running;
            do {
                running.clear();
                for (int pid : processes_running(program_)) {
                    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) {
                        running.push_back(pid);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } while (!running.empty() && std::chrono::steady_clock::now() < give_up);
            for (int pid : running) {
                ADD_FAILURE() << "launcher process " << pid << " hangs";
                ::kill(-pid, SIGKILL);
            }
        });
        ASSERT_TRUE(wait_for_quiet()) << "a process of the tool still runs:\n"
                                      << describe_processes(program_);

        for (int i = 0; i < chaos.launchers; ++i) {
            const RunResult& r = results[static_cast<size_t>(i)];
            const Blow& blow = blows[static_cast<size_t>(i)];
            SCOPED_TRACE("launcher " + std::to_string(i) + ", signal " +
                         std::to_string(blow.signal_number) + (blow.to_group ? " to its group" : "") +
                         " after " + std::to_string(blow.after_ms) + " ms");
            const size_t effects = lines_of(at("effects-" + std::to_string(i) + ".txt"));
            if (blow.signal_number != 0 && r.status != 10 + i &&
                (windows() || r.status == 128 + blow.signal_number)) {
                EXPECT_LE(effects, 1u);
                continue;  // ended by its signal
            }
            EXPECT_EQ(r.status, 10 + i);
            EXPECT_EQ(r.out, out);
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(effects, 1u) << "the tool's side effect, once per launch";
        }

        // No failure is left, and an archive that stands is of a whole run.
        if (exists(image("attempted"))) {
            EXPECT_NE(read(image("attempted")), "")
                << "a marker says the training failed; its output:\n"
                << (exists(image("jsa.out")) ? read(image("jsa.out")) : "(none)");
        }
        if (exists(image("jsa"))) {
            EXPECT_EQ(read(image("jsa")), kStaticArchive + kListOfInput);
        }

        // The quiet launch: it has the archive, or its own run leads to it.
        JliCall quiet = run_to_quiet(launch);
        EXPECT_TRUE(records(quiet) || passes_archive(quiet));
        // Under Wine the helper's process may be gone from the list before
        // its last publish (the size record) and the marker's removal.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (exists(image("attempted")) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(read(image("jsa")), kStaticArchive + kListOfInput);
        EXPECT_TRUE(passes_archive(run_to_quiet(launch))) << "the launch after had no archive";
        EXPECT_FALSE(exists(image("attempted")));
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
