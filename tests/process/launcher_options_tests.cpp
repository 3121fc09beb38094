// The launcher options at the front of the command line, checked through
// what reaches JLI_Launch and through the messages.
#include "harness.h"
#include "messages.h"

#include <string>
#include <vector>

using namespace harness;

namespace {

// Runs the launcher once for each row of a table of command lines and checks which arguments the
// tool still receives, or which refusal is printed. A row goes through a self-contained launch;
// its Refusal then selects either the recorded JLI_Launch call or the exact error text from
// message_of. Separate fixed tests pair a bad option with a second defect, so that the one message
// printed shows which check comes first. Each test has its own sandbox, so rows share no state.
enum class Refusal { none, invalid_mode, only_once, unknown };

struct OptionCase {
    std::vector<std::string> args;
    // Compared only when refusal is none; rows that expect a refusal leave it empty.
    std::vector<std::string> left;  // what the tool receives behind argv[0]
    Refusal refusal = Refusal::none;
    std::string named = "";  // the argument the unknown-option message names
};

// The AOT mode itself shows only in the cache steps; here "create" is shown
// to parse as valid by the only-once message it causes in second place.
const OptionCase option_cases[] = {
    {{}, {}},
    {{"--"}, {}},
    {{"--", "x"}, {"x"}},
    {{"--", "--"}, {"--"}},
    {{"--", "-L-aot=auto"}, {"-L-aot=auto"}},
    {{"--", "-Lx"}, {"-Lx"}},
    {{"-L-aot=auto"}, {}},
    {{"-L-aot=off"}, {}},
    {{"-L-aot=off", "x"}, {"x"}},
    {{"-L-aot=off", "--", "x"}, {"x"}},
    {{"-L-aot=off", "--", "--", "x"}, {"--", "x"}},
    {{"-L-aot=auto", "--", "-L-aot=off"}, {"-L-aot=off"}},
    {{"-L-aot=auto", "-"}, {"-"}},
    {{"-L-aot=auto", "--help"}, {"--help"}},
    {{"-L-aot=auto", "x", "-L-aot=off"}, {"x", "-L-aot=off"}},
    {{"-L-aot=auto", ""}, {""}},
    {{"x", "-L-aot=auto"}, {"x", "-L-aot=auto"}},
    {{"-lx"}, {"-lx"}},
    {{"--help"}, {"--help"}},
    {{""}, {""}},
    {{"-", "-Lx"}, {"-", "-Lx"}},
    {{"-L-aot=auto", "-L-aot=off"}, {}, Refusal::only_once},
    {{"-L-aot=create", "-L-aot=auto"}, {}, Refusal::only_once},
    {{"-L-aot=auto", "-L-aot=create"}, {}, Refusal::only_once},
    {{"-L-aot=off", "-L-aot=off", "x"}, {}, Refusal::only_once},
    {{"-L-aot=auto", "-L-aot=bad"}, {}, Refusal::invalid_mode},
    {{"-L-aot=bad"}, {}, Refusal::invalid_mode},
    {{"-L-aot=bad", "-L-aot=auto"}, {}, Refusal::invalid_mode},
    {{"-L-aot=bad", "-Lx"}, {}, Refusal::invalid_mode},
    {{"-L-aot="}, {}, Refusal::invalid_mode},
    {{"-L-aot=Auto"}, {}, Refusal::invalid_mode},
    {{"-L-aot=auto "}, {}, Refusal::invalid_mode},
    {{"-L-aot=autox", "--"}, {}, Refusal::invalid_mode},
    {{"-Lx"}, {}, Refusal::unknown, "-Lx"},
    {{"-L"}, {}, Refusal::unknown, "-L"},
    {{"-L-aot"}, {}, Refusal::unknown, "-L-aot"},
    {{"-L-aot:auto"}, {}, Refusal::unknown, "-L-aot:auto"},
    {{"-L-aot=auto", "-Lx"}, {}, Refusal::unknown, "-Lx"},
    {{"-L-aot=auto", "-L"}, {}, Refusal::unknown, "-L"},
    {{"-L-aot=auto", "-L-aot", "x"}, {}, Refusal::unknown, "-L-aot"},
};

// Called only for rows with a refusal; the empty text for none just completes the function.
std::string message_of(const OptionCase& c) {
    switch (c.refusal) {
    case Refusal::invalid_mode:
        return format(MSG_INVALID_AOT_MODE, "tool");
    case Refusal::only_once:
        return format(MSG_AOT_ONLY_ONCE, "tool");
    case Refusal::unknown:
        return format(MSG_UNKNOWN_OPTION, "tool", c.named.c_str());
    case Refusal::none:
        break;
    }
    return "";
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The quotes keep
// an empty argument, or the trailing blank of "-L-aot=auto ", visible.
void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << "arguments";
    for (const std::string& arg : c.args) {
        *out << " \"" << arg << "\"";
    }
}

class LauncherOptions : public ProcessTest, public testing::WithParamInterface<OptionCase> {};

TEST_P(LauncherOptions, ConsumedOrRefused) {
    const OptionCase& c = GetParam();
    Launch launch = self_contained_launch();
    launch.args = c.args;
    RunResult result = run(launch);
    // Checked before the branch, so a refused and an accepted launch alike must leave the sandbox
    // unchanged.
    EXPECT_EQ(changed_paths(), no_changes);
    if (c.refusal != Refusal::none) {
        expect_failure(result, message_of(c));
        return;
    }
    // Only the launcher's own options and the first "--" disappear: "-L-aot=off -- -- x" must
    // arrive as argv[0], "--", "x".
    std::vector<std::string> argv = {received_argv0(launch)};
    argv.insert(argv.end(), c.left.begin(), c.left.end());
    expect_launch_call(expect_one_call(result), argv, fixed_tail("tool"), "tool");
}

// Without a name generator the cases are numbered by their place in the table, so a row inserted
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, LauncherOptions, testing::ValuesIn(option_cases));

// The options are judged after the runtime is found and its library bound,
// and before the installation is checked.
class LauncherOptionsOrder : public ProcessTest {};

TEST_F(LauncherOptionsOrder, RuntimeFailureComesFirst) {
    InstallOptions install;
    install.args = "";
    // No JAVA_HOME is set and the default PATH is one empty directory, so the runtime search fails
    // before "-Lx" can be refused.
    Launch launch;
    launch.program = make_installation(at("inst"), "tool", install);
    launch.args = {"-Lx"};
    expect_failure(run(launch), format(MSG_NO_RUNTIME, "tool"));
}

TEST_F(LauncherOptionsOrder, OptionsComeBeforeAnIncompleteInstallation) {
    InstallOptions install;
    install.app_modules = false;
    Launch launch = separate_launch(install);
    // The valid first option is consumed, so the message must name the second argument.
    launch.args = {"-L-aot=auto", "-Lbad"};
    expect_failure(run(launch), format(MSG_UNKNOWN_OPTION, "tool", "-Lbad"));
}

TEST_F(LauncherOptionsOrder, OptionsComeBeforeTheArgumentsFile) {
    InstallOptions install;
    // Not a valid arguments file by intent; expect_failure compares the whole error output, so a
    // complaint about this line would fail the test.
    install.args = "bad line\n";
    Launch launch = separate_launch(install);
    launch.args = {"-L-aot=bad"};
    expect_failure(run(launch), format(MSG_INVALID_AOT_MODE, "tool"));
}

}  // namespace
