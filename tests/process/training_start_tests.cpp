// How a training parent starts its children: its own executable with its own
// unchanged command line, launcher options included, and its process id as
// the training identifier.
#include "harness.h"

#include <string>
#include <vector>

using namespace harness;

namespace {

class TrainingStart : public ProcessTest, public testing::WithParamInterface<const char*> {};

// A child that did not get the launcher options would take "-L-tool-option"
// for a launcher option of its own and refuse it; each run passes the same
// arguments to the tool.
TEST_P(TrainingStart, ChildrenGetTheParentsCommandLine) {
    make_image(at("jdk"), {.vm = Vm::server});
    Launch launch;
    launch.program = make_installation(at("inst"), "tool", {.args = ""});
    launch.env["JAVA_HOME"] = target_path(at("jdk"));
    launch.args = {GetParam(), "--", "-L-tool-option", "x"};
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0) << result.err;

    // Mode create trains before the tool runs; mode auto runs the tool at
    // once and trains after it, in its helper, with the launch's identifier.
    const bool in_background = std::string(GetParam()) == "-L-aot=auto";
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u) << "record child, create child, the tool";
    const char* phases[] = {"record", "create", nullptr};
    const char* background_phases[] = {nullptr, "record", "create"};
    const size_t tool = in_background ? 0 : 2;
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(i);
        const char* phase = in_background ? background_phases[i] : phases[i];
        EXPECT_EQ(all[i].argv,
                  (std::vector<std::string>{received_argv0(launch), "-L-tool-option", "x"}));
        if (phase != nullptr) {
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"),
                      std::optional<std::string>(phase));
            // The identifier is the elected launch's process id.
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"),
                      std::optional<std::string>(all[tool].block.text("pid")));
            EXPECT_NE(all[i].block.text("pid"), all[tool].block.text("pid"));
        } else {
            // The launch's own environment holds none of the variables.
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"), std::nullopt);
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"), std::nullopt);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TrainingStart, testing::Values("-L-aot=auto", "-L-aot=create"));

}  // namespace
