// Many launchers of one tool started at once in mode auto on a fresh cache,
// round after round: the attempt marker elects exactly one training per
// round, no launch fails, every launcher's output is its own and whole, and
// nothing but a whole file ever stands at a final name.
//
// Size, by environment (the defaults keep a CI run short):
//   LAUNCHER_LOAD_LAUNCHERS  launchers per round (default 32; under Wine 6)
//   LAUNCHER_LOAD_ROUNDS     rounds, each on a fresh cache (default 5; under Wine 2)
// The full size, run by hand:
//   LAUNCHER_LOAD_LAUNCHERS=64 LAUNCHER_LOAD_ROUNDS=20
//   build/ci/tests/process/process_tests --gtest_filter='CacheLoad.*'
#include "harness.h"
#include "server_cache_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

int size_from_environment(const char* name, int fallback) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    int n = atoi(value);
    return n > 0 ? n : fallback;
}

using CacheLoad = ServerCacheTest;

TEST_F(CacheLoad, EveryRoundTrainsOnceAndNoLaunchFails) {
    const int launchers = size_from_environment("LAUNCHER_LOAD_LAUNCHERS", windows() ? 6 : 32);
    const int rounds = size_from_environment("LAUNCHER_LOAD_ROUNDS", windows() ? 2 : 5);
    RecordProperty("launchers", launchers);
    RecordProperty("rounds", rounds);

    Launch launch = server_launch("auto");
    // Children slow enough that the other launchers start while one trains.
    launch.env["JLI_DOUBLE_SLEEP_MS"] = "100";
    auto record_of = [&](int i) { return at("record-" + std::to_string(i) + ".txt"); };
    std::vector<Launch> launches;
    for (int i = 0; i < launchers; ++i) {
        Launch l = launch;
        // One record file per launcher: appends of several processes to one
        // file do not interleave safely everywhere.
        l.env["JLI_DOUBLE_RECORD"] = target_path(record_of(i));
        launches.push_back(l);
    }
    const std::string out = stream_text(double_stdout());
    const std::string err = stream_text(double_stderr());
    const std::string child_output = stream_text(double_stdout() + double_stderr());

    int failed_launches = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(cache_root());
        for (int i = 0; i < launchers; ++i) {
            fs::remove(record_of(i));
        }
        std::vector<RunResult> results = run_together(launches);

        int record_children = 0;
        int create_children = 0;
        for (int i = 0; i < launchers; ++i) {
            const RunResult& r = results[static_cast<size_t>(i)];
            if (r.status != 0) {
                ++failed_launches;
            }
            EXPECT_EQ(r.status, 0) << "launcher " << i;
            EXPECT_EQ(r.out, out) << "launcher " << i;
            // No launch waits for the training, nor says anything of it.
            EXPECT_EQ(r.err, err) << "launcher " << i;
            // Each launcher launches the tool once, with the cache or
            // without; the trainer's children are counted by phase.
            int tool_launches = 0;
            for (const JliCall& call : calls_in(record_of(i))) {
                std::optional<std::string> phase =
                    call.block.get("env._ORVEL_LAUNCHER_AOT_PHASE");
                if (!phase) {
                    ++tool_launches;
                } else if (*phase == "record") {
                    ++record_children;
                } else if (*phase == "create") {
                    ++create_children;
                }
            }
            EXPECT_EQ(tool_launches, 1) << "launcher " << i;
        }
        EXPECT_EQ(record_children, 1);
        EXPECT_EQ(create_children, 1);

        // Only whole files at the final names, and nothing else left.
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(image())) {
            entries.push_back(entry.path().filename().string());
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
        EXPECT_EQ(read(image("aot")), kCache);
        EXPECT_EQ(read(image("out")),
                  stream_text(announcement()) + child_output + child_output);
        EXPECT_EQ(read(image("log")), "jli-double VM log\njli-double unified log\n");
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(failed_launches, 0);
}

}  // namespace
