// The launch driver and the binding of the JDK launcher library, seen from
// outside: the tool name from argv[0], the launcher's own image as runtime,
// the java argument vector and the fixed parameters of JLI_Launch, and the
// second entry of main.
#include "harness.h"
#include "messages.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace harness;

namespace {

// ----- Tool name from argv[0] -----------------------------------------------

struct ToolNameCase {
    const char* argv0;
    const char* tool;  // null: the launch stops with the tool-name message
};

const ToolNameCase tool_name_cases[] = {
    {"C:\\app\\bin\\tool.exe", "tool"},
    {"tool.EXE", "tool"},
    {"bin/tool.Exe", "tool"},
    {"tool", "tool"},
    {"TOOL", "TOOL"},
    {".exe", ".exe"},  // four characters are never cut
    {"bin/.EXE", ".EXE"},
    {"a.exe", "a"},
    {"tool.exe.exe", "tool.exe"},
    {"tool.ex", "tool.ex"},
    {"dir.exe/tool", "tool"},
    {"", nullptr},
    {"bin/", nullptr},
    {"bin\\", nullptr},
    {"/", nullptr},
};

void PrintTo(const ToolNameCase& c, std::ostream* out) {
    *out << "argv[0] \"" << c.argv0 << "\"";
}

std::string basename_of(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

class ToolName : public ProcessTest, public testing::WithParamInterface<ToolNameCase> {};

TEST_P(ToolName, ComesFromArgvZero) {
    const ToolNameCase& c = GetParam();
    make_image(at("img"));
    Launch launch;
    if (windows()) {
        // Under Wine argv[0] is the executable's own path, so the name under
        // test has to be the file name.
        std::string file = basename_of(c.argv0);
        if (file.empty()) {
            GTEST_SKIP() << "windows: argv[0] cannot be chosen under Wine, and '" << c.argv0
                         << "' names no file";
        }
        launch.program = install_launcher(at("img/bin"), file);
    } else {
        launch.program = install_launcher(at("img/bin"), "launcher");
        launch.argv0 = c.argv0;
    }
    RunResult result = run(launch);
    EXPECT_EQ(changed_paths(), no_changes);
    if (c.tool == nullptr) {
        expect_failure(result, MSG_NO_TOOL_NAME);
        return;
    }
    JliCall call = expect_one_call(result);
    expect_launch_call(call, {received_argv0(launch)}, fixed_tail(c.tool), c.tool);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolName, testing::ValuesIn(tool_name_cases));

class Driver : public ProcessTest {};

// The stem before ".exe" may have 4095 characters; a name without ".exe" has
// no limit of its own. Both then fail on the arguments file path, which
// proves the name was taken; 4096 characters before ".exe" are refused.
TEST_F(Driver, ToolNameStemLengthLimit) {
    if (windows()) {
        GTEST_SKIP() << "windows: argv[0] cannot be chosen under Wine";
    }
    Launch launch = self_contained_launch("launcher");
    struct {
        std::string argv0;
        std::string message;
    } cases[] = {
        {"x/" + std::string(4095, 's') + ".exe",
         format(MSG_ARGS_PATH_TOO_LONG, std::string(4095, 's').c_str())},
        {"x/" + std::string(4096, 's') + ".EXE", MSG_NO_TOOL_NAME},
        {std::string(5000, 'n'), format(MSG_ARGS_PATH_TOO_LONG, std::string(5000, 'n').c_str())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0.size());
        launch.argv0 = c.argv0;
        expect_failure(run(launch), c.message);
    }
}

// ----- Runtime home and java argument vector ---------------------------------

// A launcher inside a runtime image uses that image and looks no further,
// not even at JAVA_HOME or PATH.
TEST_F(Driver, OwnImageIsTheRuntime) {
    Launch launch = self_contained_launch();
    make_dirs(at("not-an-image"));
    make_image(at("other"));
    install_fake_java(at("other/bin"));
    launch.env["JAVA_HOME"] = target_path(at("not-an-image"));
    launch.path_dirs = std::vector<std::string>{at("other/bin")};
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.library, jli_path_of(target_path(at("img"))));
    expect_launch_call(call, {received_argv0(launch)}, fixed_tail("tool"), "tool");
}

// No options and no application modules: the four fixed entries. The user's
// arguments reach JLI_Launch as given, behind argv[0], with the launcher
// options removed.
TEST_F(Driver, PlainVectorAndArgumentsUnchanged) {
    Launch launch = self_contained_launch();
    launch.args = {"-L-aot=off", "--", "-L-aot=auto", "a b", "", "\"quoted\"", "it's",
                   "tab\there", "back\\slash", "--", "-Lx"};
    JliCall call = expect_one_call(run(launch));
    expect_launch_call(call,
                       {received_argv0(launch), "-L-aot=auto", "a b", "", "\"quoted\"", "it's",
                        "tab\there", "back\\slash", "--", "-Lx"},
                       fixed_tail("tool"), "tool");
}

TEST_F(Driver, NonAsciiArgumentsUnchanged) {
    if (windows()) {
        GTEST_SKIP() << "windows: Wine converts the host's UTF-8 arguments to the ANSI code page";
    }
    Launch launch = self_contained_launch();
    launch.args = {"\xc3\xa9t\xc3\xa9", "\xff\x80", "\x01\x7f"};
    JliCall call = expect_one_call(run(launch));
    expect_launch_call(call, {received_argv0(launch), "\xc3\xa9t\xc3\xa9", "\xff\x80", "\x01\x7f"},
                       fixed_tail("tool"), "tool");
}

// Launcher runtime options first, in file order, then the module path pair,
// then the fixed entries; the AOT mode line takes no slot.
TEST_F(Driver, VectorWithOptionsAndModulePath) {
    InstallOptions install;
    install.args =
        "--enable-preview\n"
        "--add-opens=java.base/java.lang=ALL-UNNAMED\n"
        "-L-aot=off\n"
        "--add-modules=com.example.extra\n";
    Launch launch = separate_launch(install);
    launch.args = {"-L-aot=auto", "--", "x"};
    JliCall call = expect_one_call(run(launch));
    std::vector<std::string> jargv = {"--enable-preview",
                                      "--add-opens=java.base/java.lang=ALL-UNNAMED",
                                      "--add-modules=com.example.extra", "--module-path",
                                      target_path(at("inst") + "/app/modules")};
    for (const std::string& entry : fixed_tail("tool")) {
        jargv.push_back(entry);
    }
    expect_launch_call(call, {received_argv0(launch), "x"}, jargv, "tool");
    EXPECT_EQ(call.block.text("jargc"), "9");
    EXPECT_EQ(call.library, jli_path_of(target_path(at("jdk"))));
}

// A self-contained image may carry application modules and an arguments
// file; they are used as in a separate installation.
TEST_F(Driver, SelfContainedImageWithApplication) {
    Launch launch = self_contained_launch();
    make_dirs(at("img/app/modules"));
    write(at("img/app/modules.hash"), "hash\n");
    write(at("img/conf/com.corvane.tools.launcher/tool.args"), "--enable-preview\n");
    JliCall call = expect_one_call(run(launch));
    std::vector<std::string> jargv = {"--enable-preview", "--module-path",
                                      target_path(at("img") + "/app/modules")};
    for (const std::string& entry : fixed_tail("tool")) {
        jargv.push_back(entry);
    }
    expect_launch_call(call, {received_argv0(launch)}, jargv, "tool");
}

// When the library enters main again during the hand-off, main calls
// JLI_Launch at once with the new argc and argv and the saved vector and
// tool name, and prints nothing of its own.
TEST_F(Driver, SecondEntryRepeatsTheHandOff) {
    Launch launch = self_contained_launch();
    launch.args = {"-L-aot=off", "first"};
    launch.env["JLI_DOUBLE_REENTER"] = "1";
    RunResult result = run(launch);
    std::vector<Block> all = blocks();
    ASSERT_GE(all.size(), 2u);
    // The executable exports main on every platform; a re-entry block that
    // found none fails here instead of passing for a launch without it.
    ASSERT_FALSE(all[1].kind == "reentry" && all[1].has("main") && !all[1].get("main"))
        << "the launcher executable does not export main";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, stream_text(double_stderr() + double_stderr()));
    EXPECT_EQ(result.out, stream_text(double_stdout() + double_stdout()));
    std::vector<JliCall> launches = calls();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].depth, 0);
    EXPECT_EQ(launches[1].depth, 1);
    expect_launch_call(launches[0], {received_argv0(launch), "first"}, fixed_tail("tool"), "tool");
    expect_launch_call(launches[1], {"reentry", "second-arg"}, fixed_tail("tool"), "tool");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].kind, "reentry");
    EXPECT_EQ(all[2].get("result"), std::optional<std::string>("0"));
}

// An executable directly in a drive's root (T:\tool.exe) has a file name
// and one backslash: the second cut finds none.
TEST_F(Driver, ExecutableAtDriveRootHasNoLauncherHome) {
    if (!windows()) GTEST_SKIP() << "windows only: POSIX has no drive roots to stand in";
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) GTEST_SKIP() << "windows: needs the WINEPREFIX of the test run";
    // One drive letter per shard: the shards share the prefix.
    const char* shard = std::getenv("GTEST_SHARD_INDEX");
    char letter = static_cast<char>('m' + (shard != nullptr ? std::atoi(shard) % 12 : 0));
    std::string drive = at("drive");
    make_dirs(drive);
    Launch launch;
    launch.program = install_launcher(drive, "tool.exe");
    std::filesystem::path device =
        std::filesystem::path(prefix) / "dosdevices" / (std::string(1, letter) + ":");
    std::filesystem::remove(device);
    std::filesystem::create_symlink(drive, device);
    RunResult result = run(launch);
    std::filesystem::remove(device);
    expect_failure(result, format(MSG_NO_LAUNCHER_HOME, "tool"));
}

TEST_F(Driver, ExitStatusIsJliLaunchResult) {
    Launch launch = self_contained_launch();
    launch.env["JLI_DOUBLE_EXIT"] = "42";
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 42);
    EXPECT_EQ(calls().size(), 1u);
}

// ----- Binding of the JDK launcher library -----------------------------------

struct BindingCase {
    const char* name;
    bool self_contained;
    Jli jli;
};

const BindingCase binding_cases[] = {
    {"SeparateMissing", false, Jli::none},
    {"SeparateWithoutEntry", false, Jli::without_entry},
    {"SelfContainedMissing", true, Jli::none},
    {"SelfContainedWithoutEntry", true, Jli::without_entry},
};

void PrintTo(const BindingCase& c, std::ostream* out) {
    *out << c.name;
}

class Binding : public ProcessTest, public testing::WithParamInterface<BindingCase> {};

// A bad launcher option is reported only after the library is bound, so
// each case also carries one.
TEST_P(Binding, FailsWithItsMessage) {
    const BindingCase& c = GetParam();
    ImageOptions image;
    image.jli = c.jli;
    Launch launch;
    std::string home;
    if (c.self_contained) {
        launch = self_contained_launch("tool", image);
        home = at("img");
    } else {
        InstallOptions install;
        install.args = "";
        make_image(at("jdk"), image);
        launch.program = make_installation(at("inst"), "tool", install);
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        home = at("jdk");
    }
    launch.args = {"-Lx"};
    std::string library = jli_path_of(target_path(home));
    RunResult result = run(launch);
    EXPECT_EQ(changed_paths(), no_changes);
    if (c.jli == Jli::without_entry) {
        expect_failure(result, format(MSG_NO_JLI_LAUNCH, "tool", library.c_str()));
        return;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(exists(record_path()));
    // The error part is the platform's: dlerror() text, or "error <number>".
    std::string prefix = stream_text(format(MSG_CANNOT_LOAD_JLI, "tool", library.c_str(), ""));
    prefix.resize(prefix.size() - stream_text("\n").size());
    ASSERT_EQ(result.err.compare(0, prefix.size(), prefix), 0) << result.err;
    std::string error = result.err.substr(prefix.size());
    std::string line_end = stream_text("\n");
    ASSERT_GE(error.size(), line_end.size());
    EXPECT_EQ(error.substr(error.size() - line_end.size()), line_end);
    error.resize(error.size() - line_end.size());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    if (windows()) {
        EXPECT_EQ(error, "error 126");  // ERROR_MOD_NOT_FOUND
    } else {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Binding, testing::ValuesIn(binding_cases), CaseName());

}  // namespace
