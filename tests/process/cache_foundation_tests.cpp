// What every launch does before a cache lifecycle takes over: the image
// identity with its failure, the refusals of mode create, and a training
// child's checks, VM options and output redirect, seen from outside.
#include "cache_messages.h"
#include "harness.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace harness;

namespace {

class CacheFoundation : public ProcessTest {
protected:
    // No user cache directory at all: Windows LOCALAPPDATA; POSIX
    // XDG_CACHE_HOME and HOME (Wine itself needs the host's HOME).
    static void without_user_cache(Launch& launch) {
        launch.unset.push_back(windows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME");
        if (!windows()) {
            launch.unset.push_back("HOME");
        }
    }

    // A directory of the cache as the launcher names it: the user cache
    // directory as the launcher received it, then its own joins.
    std::string launcher_form(const std::string& host_path) const {
        return target_path(user_cache()) +
               launcher_separators(host_path.substr(user_cache().size()));
    }

    static void as_training_child(Launch& launch, const std::string& id,
                                  const std::string& phase) {
        launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = id;
        if (!phase.empty()) {
            launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = phase;
        }
    }

    static std::vector<std::string> with_tail(std::vector<std::string> entries,
                                              const std::string& tool = "tool") {
        for (const std::string& entry : fixed_tail(tool)) {
            entries.push_back(entry);
        }
        return entries;
    }
};

// ----- Image identity -----------------------------------------------------------

struct InspectCase {
    const char* name;
    bool self_contained;
    void (*spoil)(CacheFoundation& test, const std::string& image);
};

class ImageIdentityFailure : public CacheFoundation,
                             public testing::WithParamInterface<InspectCase> {};

const InspectCase inspect_cases[] = {
    {"NoReleaseFile", false,
     [](CacheFoundation&, const std::string& image) { std::filesystem::remove(image + "/release"); }},
    {"ReleaseFileIsADirectory", false,
     [](CacheFoundation&, const std::string& image) {
         std::filesystem::remove(image + "/release");
         std::filesystem::create_directories(image + "/release");
     }},
    {"NoModulesImage", false,
     [](CacheFoundation&, const std::string& image) {
         std::filesystem::remove(image + "/lib/modules");
     }},
    {"ModulesImageIsADirectory", false,
     [](CacheFoundation&, const std::string& image) {
         std::filesystem::remove(image + "/lib/modules");
         std::filesystem::create_directories(image + "/lib/modules");
     }},
    // Inside its own image nothing else requires the modules hash file.
    {"OwnImageWithModulesButNoModulesHash", true,
     [](CacheFoundation&, const std::string& image) {
         std::filesystem::create_directories(image + "/app/modules");
     }},
};

// Whatever the AOT mode, a runtime that cannot be inspected is not launched,
// and nothing is written anywhere.
TEST_P(ImageIdentityFailure, StopsTheLaunch) {
    const InspectCase& c = GetParam();
    Launch launch = c.self_contained ? self_contained_launch() : separate_launch({.args = ""});
    std::string image = at(c.self_contained ? "img" : "jdk");
    c.spoil(*this, image);
    for (const char* mode : {"-L-aot=off", "-L-aot=auto"}) {
        SCOPED_TRACE(mode);
        launch.args = {mode};
        expect_failure(run(launch), format(MSG_CANNOT_INSPECT_RUNTIME, "tool",
                                           target_path(image).c_str()));
        EXPECT_EQ(changed_paths(), no_changes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ImageIdentityFailure, testing::ValuesIn(inspect_cases),
                         CaseName());

// ----- Refusals of mode create --------------------------------------------------

struct RefusalCase {
    const char* name;
    Vm vm;
    bool self_contained;
    bool user_cache;       // false: no user cache directory
    bool empty_user_cache; // the variable set to the empty text
    const char* message;   // null: the launch goes on without a cache
};

const RefusalCase refusal_cases[] = {
    {"NoVmCreate", Vm::none, false, true, false, MSG_NO_AOT_SUPPORT},
    {"NoVmCreateOwnImage", Vm::none, true, true, false, MSG_NO_AOT_SUPPORT},
    {"ServerVmCreateNoUserCache", Vm::server, false, false, false, MSG_AOT_NO_USER_CACHE},
    {"ServerVmCreateEmptyUserCache", Vm::server, false, false, true, MSG_AOT_NO_USER_CACHE},
    {"ServerVmCreateOwnImageNoUserCache", Vm::server, true, false, false, MSG_AOT_NO_USER_CACHE},
    {"OpenJ9CreateSeparateNoUserCache", Vm::openj9, false, false, false,
     MSG_SHARED_CLASSES_NO_USER_CACHE},
    {"OpenJ9CreateSeparateEmptyUserCache", Vm::openj9, false, false, true,
     MSG_SHARED_CLASSES_NO_USER_CACHE},
};

class CreateRefusal : public CacheFoundation, public testing::WithParamInterface<RefusalCase> {};

// Mode create is refused where no cache can be made; the same runtime in
// mode auto starts the tool without a cache and without a word. Nothing is
// created on disk either way.
TEST_P(CreateRefusal, OnlyModeCreateIsRefused) {
    const RefusalCase& c = GetParam();
    Launch launch;
    if (c.self_contained) {
        launch = self_contained_launch("tool", {.vm = c.vm});
    } else {
        make_image(at("jdk"), {.vm = c.vm});
        launch.program = make_installation(at("inst"), "tool", {.args = ""});
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
    }
    if (c.empty_user_cache) {
        launch.env[windows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME"] = "";
        if (!windows()) {
            launch.unset.push_back("HOME");
        }
    } else if (!c.user_cache) {
        without_user_cache(launch);
    }

    launch.args = {"-L-aot=create", "x"};
    expect_failure(run(launch), format(c.message, "tool"));
    EXPECT_EQ(changed_paths(), no_changes);

    // A training child meets the same refusal where there is no VM to train.
    if (c.vm == Vm::none) {
        Launch child = launch;
        as_training_child(child, "77", "record");
        expect_failure(run(child), format(c.message, "tool"));
    }

    launch.args = {"-L-aot=auto", "x"};
    JliCall call = expect_one_call(run(launch));
    std::vector<std::string> jargv =
        c.self_contained ? with_tail({})
                         : with_tail({"--module-path", target_path(at("inst") + "/app/modules")});
    expect_launch_call(call, {received_argv0(launch), "x"}, jargv, "tool");
    EXPECT_EQ(changed_paths(), no_changes);
}

INSTANTIATE_TEST_SUITE_P(Table, CreateRefusal, testing::ValuesIn(refusal_cases), CaseName());

// ----- Training children ----------------------------------------------------------

// A training child of each phase: its VM options in their fixed order, the
// training property only where it belongs, the variables it inherited, and
// everything it printed appended to the temporary output file.
struct ChildCase {
    const char* name;
    Vm vm;
    bool self_contained;
    const char* phase;
};

const ChildCase child_cases[] = {
    {"ServerVmRecord", Vm::server, false, "record"},
    {"ServerVmCreate", Vm::server, false, "create"},
    {"OpenJ9Separate", Vm::openj9, false, "openj9"},
    {"OpenJ9OwnImage", Vm::openj9, true, "openj9"},
};

class TrainingChild : public CacheFoundation, public testing::WithParamInterface<ChildCase> {};

TEST_P(TrainingChild, AddsThePhaseOptionsAndRedirectsItsOutput) {
    const ChildCase& c = GetParam();
    const std::string phase = c.phase;
    const std::string options_text = "--enable-preview\n--add-modules=com.example.extra\n";
    Launch launch;
    std::string base;  // where the temporary output goes, in the launcher's form
    std::string base_host;
    std::vector<std::string> module_path;
    if (c.self_contained) {
        launch = self_contained_launch("tool", {.vm = c.vm});
        write(at("img/conf/com.corvane.tools.launcher/tool.args"), options_text);
        base_host = at("img/lib/ja");
        base = target_path(at("img") + "/lib/ja");
    } else {
        make_image(at("jdk"), {.vm = c.vm});
        launch.program = make_installation(at("inst"), "tool", {.args = options_text});
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        base_host = expected_image_cache_dir(at("jdk"), at("inst"), "tool");
        base = launcher_form(base_host);
        module_path = {"--module-path", target_path(at("inst") + "/app/modules")};
    }
    // The parent makes the directory and, for phase create, the VM of the
    // record phase has left the configuration.
    make_dirs(base_host);
    if (phase == "create") {
        write(base_host + "/.4242.aot.tmp.config", "recorded\n");
    }
    as_training_child(launch, "4242", phase);
    launch.args = {"-L-aot=off", "--", "-L-user"};

    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read(base_host + "/.4242.out.tmp"),
              stream_text(double_stdout()) + stream_text(double_stderr()));

    std::vector<std::string> jargv = {"--enable-preview", "--add-modules=com.example.extra"};
    const std::string temporary = base + separator() + ".4242.";
    const std::vector<std::string> vm_log = {
        "-J-XX:+UnlockDiagnosticVMOptions", "-J-XX:+LogVMOutput", "-J-XX:-DisplayVMOutput",
        "-J-XX:LogFile=" + temporary + "log.tmp", "-J-Xlog:aot=off",
        "-J-Xlog:aot=info:file=\"" + temporary + "xlog.tmp\"::filecount=0",
        "-J-XX:ErrorFile=" + temporary + "err.tmp",
        "-J-XX:ReplayDataFile=" + temporary + "replay.tmp"};
    if (phase == "record") {
        jargv.push_back("-J-XX:AOTConfiguration=" + temporary + "aot.tmp.config");
        jargv.push_back("-J-XX:AOTMode=record");
        jargv.insert(jargv.end(), vm_log.begin(), vm_log.end());
        jargv.push_back("-J-Dcom.corvane.tools.launcher.aot.training=true");
    } else if (phase == "create") {
        jargv.push_back("-J-XX:AOTCacheOutput=" + temporary + "aot.tmp");
        jargv.push_back("-J-XX:AOTConfiguration=" + temporary + "aot.tmp.config");
        jargv.push_back("-J-XX:AOTMode=create");
        jargv.insert(jargv.end(), vm_log.begin(), vm_log.end());
    } else {
        jargv.push_back("-J-Xshareclasses:name=ja,cacheDir=" + base + separator() +
                        "sharedclasses,nonfatal");
        jargv.push_back("-J-Dcom.corvane.tools.launcher.aot.training=true");
    }
    jargv.insert(jargv.end(), module_path.begin(), module_path.end());
    jargv = with_tail(jargv);

    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].argv, (std::vector<std::string>{received_argv0(launch), "-L-user"}));
    EXPECT_EQ(all[0].jargv, jargv);
    EXPECT_EQ(all[0].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"),
              std::optional<std::string>("4242"));
    EXPECT_EQ(all[0].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"), std::optional<std::string>(phase));
}

INSTANTIATE_TEST_SUITE_P(Table, TrainingChild, testing::ValuesIn(child_cases), CaseName());

// The identifier and the phase are checked before anything is redirected;
// a failed check ends the child with status 1 and its message on the
// standard error it inherited.
struct CheckCase {
    const char* name;
    Vm vm;
    const char* id;
    const char* phase;     // null: not set
    const char* message;   // null: accepted
    const char* names_id;  // accepted: the identifier in the names
};

const CheckCase check_cases[] = {
    {"EmptyIdentifier", Vm::server, "", "record", MSG_INVALID_TRAINING_ID, nullptr},
    {"TrailingLetter", Vm::server, "12a", "record", MSG_INVALID_TRAINING_ID, nullptr},
    {"TrailingBlank", Vm::server, "12 ", "record", MSG_INVALID_TRAINING_ID, nullptr},
    {"NoDigits", Vm::server, "+", "record", MSG_INVALID_TRAINING_ID, nullptr},
    {"EmptyIdentifierOpenJ9", Vm::openj9, "", "openj9", MSG_INVALID_TRAINING_ID, nullptr},
    {"LeadingBlank", Vm::server, " 12", "record", nullptr, "12"},
    {"BeyondThirtyTwoBits", Vm::server, "4294967296", "record", nullptr, "4294967295"},
    {"FarBeyond", Vm::server, "99999999999999999999999", "record", nullptr, "4294967295"},
    {"PhaseNotSet", Vm::server, "12", nullptr, MSG_INVALID_TRAINING_PHASE, nullptr},
    {"PhaseNotSetOpenJ9", Vm::openj9, "12", nullptr, MSG_INVALID_TRAINING_PHASE, nullptr},
    {"PhaseCapitalised", Vm::server, "12", "Record", MSG_INVALID_TRAINING_PHASE, nullptr},
    {"PhaseEmpty", Vm::server, "12", "", MSG_INVALID_TRAINING_PHASE, nullptr},
    {"OpenJ9PhaseOnServerVm", Vm::server, "12", "openj9", MSG_INVALID_TRAINING_PHASE, nullptr},
    {"CreatePhaseOnOpenJ9", Vm::openj9, "12", "create", MSG_INVALID_TRAINING_PHASE, nullptr},
    // The identifier is checked first.
    {"BothWrong", Vm::server, "x", "bogus", MSG_INVALID_TRAINING_ID, nullptr},
};

class TrainingChildCheck : public CacheFoundation, public testing::WithParamInterface<CheckCase> {};

TEST_P(TrainingChildCheck, IdentifierThenPhase) {
    const CheckCase& c = GetParam();
    make_image(at("jdk"), {.vm = c.vm});
    Launch launch;
    launch.program = make_installation(at("inst"), "tool", {.args = ""});
    launch.env["JAVA_HOME"] = target_path(at("jdk"));
    launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = c.id;
    if (c.phase != nullptr) {
        launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = c.phase;
    }
    std::string dir = expected_image_cache_dir(at("jdk"), at("inst"), "tool");
    make_dirs(dir);
    RunResult result = run(launch);
    if (c.message != nullptr) {
        expect_failure(result, format(c.message, "tool"));
        EXPECT_EQ(changed_paths(), no_changes);
        return;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string id = c.names_id;
    EXPECT_TRUE(exists(dir + "/." + id + ".out.tmp")) << "output not redirected to ." << id;
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].jargv[0], "-J-XX:AOTConfiguration=" + launcher_form(dir) + separator() + "." + id +
                                   ".aot.tmp.config");
}

INSTANTIATE_TEST_SUITE_P(Table, TrainingChildCheck, testing::ValuesIn(check_cases), CaseName());

// Where no cache branch is selected the two variables mean nothing: no
// check, no message, no redirect, an ordinary launch.
struct IgnoredCase {
    const char* name;
    Vm vm;
    bool user_cache;
    bool id_set;
    const char* mode;
};

// Mode off where mode auto would train an ordinary parent.
const IgnoredCase ignored_cases[] = {
    {"PhaseWithoutIdentifier", Vm::server, true, false, "-L-aot=off"},
    {"NoVm", Vm::none, true, true, "-L-aot=auto"},
    {"ServerVmWithoutUserCache", Vm::server, false, true, "-L-aot=auto"},
    {"SeparateOpenJ9WithoutUserCache", Vm::openj9, false, true, "-L-aot=auto"},
};

class TrainingVariablesIgnored : public CacheFoundation,
                                 public testing::WithParamInterface<IgnoredCase> {};

TEST_P(TrainingVariablesIgnored, OrdinaryLaunch) {
    const IgnoredCase& c = GetParam();
    make_image(at("jdk"), {.vm = c.vm});
    Launch launch;
    launch.program = make_installation(at("inst"), "tool", {.args = ""});
    launch.env["JAVA_HOME"] = target_path(at("jdk"));
    if (!c.user_cache) {
        without_user_cache(launch);
    }
    if (c.id_set) {
        launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = "";  // would be refused in a branch
    }
    launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = "bogus";
    launch.args = {c.mode};
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, stream_text(double_stderr()));
    EXPECT_EQ(result.out, stream_text(double_stdout()));
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].jargv, with_tail({"--module-path", target_path(at("inst") + "/app/modules")}));
    EXPECT_EQ(changed_paths(), no_changes);
}

INSTANTIATE_TEST_SUITE_P(Table, TrainingVariablesIgnored, testing::ValuesIn(ignored_cases),
                         CaseName());

// The tool name is part of the identity exactly as derived, letter case
// included: two spellings of one tool use two cache directories.
TEST_F(CacheFoundation, ToolNameCaseNamesAnotherCacheDirectory) {
    if (windows()) {
        GTEST_SKIP() << "windows: two launchers whose names differ only by case cannot share "
                        "one directory";
    }
    make_image(at("jdk"), {.vm = Vm::server});
    std::string upper = make_installation(at("inst"), "TOOL", {.args = ""});
    std::string lower = make_installation(at("inst"), "tool", {.args = ""});
    std::string upper_dir = expected_image_cache_dir(at("jdk"), at("inst"), "TOOL");
    std::string lower_dir = expected_image_cache_dir(at("jdk"), at("inst"), "tool");
    ASSERT_NE(upper_dir, lower_dir);
    for (const auto& [program, dir] : {std::pair{upper, upper_dir}, std::pair{lower, lower_dir}}) {
        make_dirs(dir);
        Launch launch;
        launch.program = program;
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        as_training_child(launch, "5", "record");
        EXPECT_EQ(run(launch).status, 0);
        EXPECT_TRUE(exists(dir + "/.5.out.tmp")) << dir;
    }
}

}  // namespace
