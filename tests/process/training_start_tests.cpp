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

    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u) << "record child, create child, the tool";
    const char* phases[] = {"record", "create", nullptr};
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].argv,
                  (std::vector<std::string>{received_argv0(launch), "-L-tool-option", "x"}));
        if (phases[i] != nullptr) {
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"),
                      std::optional<std::string>(phases[i]));
            // The identifier is the training parent's process id.
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"),
                      std::optional<std::string>(all[2].block.text("pid")));
            EXPECT_NE(all[i].block.text("pid"), all[2].block.text("pid"));
        } else {
            // The parent's own environment no longer holds the variables.
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"), std::nullopt);
            EXPECT_EQ(all[i].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"), std::nullopt);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TrainingStart, testing::Values("-L-aot=auto", "-L-aot=create"));

}  // namespace
