// The server-VM AOT cache of a launch in modes auto and create, through the
// JDK launcher library double playing the VM: which state of the image cache
// directory leads to a cache option, a training or neither; how each outcome
// of a training is reported, what it leaves on disk and what the launch then
// does; and many launchers racing for one fresh cache.
#include "cache_messages.h"
#include "harness.h"
#include "messages.h"
#include "server_cache_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

const std::string kRelease = "JAVA_VERSION=\"0\"\nIMPLEMENTOR=\"launcher tests\"\n";
const std::string kModulesHash = "0123456789abcdef\n";

class AotCacheTest : public ServerCacheTest {
public:
    // In place of the fixture's: a separate server-VM runtime "jdk" and the
    // installation "inst" whose tool "tool" has the given arguments file; the
    // name of the image cache directory that launch uses is worked out here
    // from what goes into it, before the launch runs.
    Launch server_launch(const std::string& args_file = "") {
        make_image(at("jdk"), ImageOptions{true, Jli::double_library, Vm::server});
        Launch launch;
        InstallOptions install;
        install.args = args_file;
        launch.program = make_installation(at("inst"), "tool", install);
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        uint32_t identity = 5381;
        auto fold = [&identity](const std::string& bytes) {
            for (unsigned char c : bytes) {
                identity = identity * 33u + c;
            }
        };
        fold(kRelease);
        fold(std::to_string(read(at("jdk/lib/modules")).size()));
        fold("tool");
        fold(args_file);
        fold(target_path(at("inst") + "/app/modules"));
        fold(kModulesHash);
        dir_name_ = format("%016lx", static_cast<unsigned long>(identity));
        return launch;
    }

    std::string creation_failed() const {
        return format(MSG_AOT_CREATION_FAILED, "tool", image_text("attempted").c_str());
    }

    // The vector of the tool's own launch, with or without the cache.
    std::vector<std::string> tool_vector(bool with_cache) const {
        std::vector<std::string> v;
        if (with_cache) {
            v.push_back("-J-XX:AOTCache=" + image_text("aot"));
            v.push_back("-J-Xlog:aot*=off");
        }
        v.push_back("--module-path");
        v.push_back(target_path(at("inst") + "/app/modules"));
        for (const std::string& entry : fixed_tail("tool")) {
            v.push_back(entry);
        }
        return v;
    }

    // One child's output in the output file: the double's two lines.
    static std::string child_output() {
        return stream_text(double_stdout() + double_stderr());
    }
};

// ----- The state of the image cache directory --------------------------------

struct StateCase {
    const char* name;
    const char* mode;
    bool cache;   // an "aot" file before the launch
    bool marker;  // an "attempted" marker before the launch
    bool trains;
    bool marker_after;
};

class CacheStates : public AotCacheTest, public testing::WithParamInterface<StateCase> {};

TEST_P(CacheStates, DecideBetweenCacheTrainingAndNeither) {
    const StateCase& c = GetParam();
    Launch launch = server_launch();
    launch.args = {std::string("-L-aot=") + c.mode, "x"};
    if (c.cache) {
        write(image("aot"), "older cache\n");
        write(image("aot.size"), "12\n");
    }
    if (c.marker) {
        write(image("attempted"), "");
    }
    RunResult result = run(launch);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, stream_text(double_stdout()));
    std::vector<JliCall> all = calls();
    ASSERT_FALSE(all.empty());
    // Mode auto runs the tool at once, without a cache, and trains after its
    // end; mode create trains first and runs the tool with the new cache.
    const bool in_background = c.trains && std::string(c.mode) == "auto";
    const bool with_cache = c.cache || (c.trains && !in_background);
    expect_launch_call(in_background ? all.front() : all.back(), {received_argv0(launch), "x"},
                       tool_vector(with_cache), "tool");
    if (in_background) {
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(phases(), (std::vector<std::string>{"", "record", "create"}));
        EXPECT_EQ(read(image("aot")), kCache);
        EXPECT_EQ(read(image("out")).rfind(stream_text(announcement()), 0), 0u);
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
    } else if (c.trains) {
        EXPECT_EQ(result.err, stream_text(announcement() + double_stderr()));
        EXPECT_EQ(phases(), (std::vector<std::string>{"record", "create", ""}));
        EXPECT_EQ(read(image("aot")), kCache);
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
    } else {
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(all.size(), 1u);
        EXPECT_EQ(changed_paths(), no_changes);
        if (c.cache) {
            EXPECT_EQ(read(image("aot")), "older cache\n");
        }
    }
    EXPECT_EQ(exists(image("attempted")), c.marker_after);
}

const StateCase kStateCases[] = {
    {"AutoNewImageTrains", "auto", false, false, true, false},
    {"AutoMarkerOnlyRunsWithoutCacheSilently", "auto", false, true, false, true},
    {"AutoCacheIsUsed", "auto", true, false, false, false},
    {"AutoCacheBesideMarkerIsUsed", "auto", true, true, false, true},
    {"CreateNewImageTrains", "create", false, false, true, false},
    {"CreateTrainsDespiteMarker", "create", false, true, true, false},
    {"CreateReplacesCache", "create", true, false, true, false},
    {"CreateTrainsOverCacheAndMarker", "create", true, true, true, false},
};
INSTANTIATE_TEST_SUITE_P(AotCache, CacheStates, testing::ValuesIn(kStateCases), CaseName());

TEST_F(AotCacheTest, ModeFromTheArgumentsFileTrainsAndLaterLaunchesUseTheCache) {
    Launch launch = server_launch("-L-aot=auto\n");
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, stream_text(double_stderr()));
    EXPECT_EQ(first.out, stream_text(double_stdout()));

    // The tool ran at once, without a cache; after its end the helper's
    // children got the launch's command line and their own vectors.
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u);
    const std::string id = training_id();
    const std::string tmp = image_text("." + id);
    std::vector<std::string> vm_logs = {
        "-J-XX:+UnlockDiagnosticVMOptions", "-J-XX:+LogVMOutput", "-J-XX:-DisplayVMOutput",
        "-J-XX:LogFile=" + tmp + ".log.tmp", "-J-Xlog:aot=off",
        "-J-Xlog:aot=info:file=\"" + tmp + ".xlog.tmp\"::filecount=0",
        "-J-XX:ErrorFile=" + tmp + ".err.tmp", "-J-XX:ReplayDataFile=" + tmp + ".replay.tmp"};
    std::vector<std::string> record = {"-J-XX:AOTConfiguration=" + tmp + ".aot.tmp.config",
                                       "-J-XX:AOTMode=record"};
    record.insert(record.end(), vm_logs.begin(), vm_logs.end());
    record.push_back("-J-Dcom.corvane.tools.launcher.aot.training=true");
    std::vector<std::string> create = {"-J-XX:AOTCacheOutput=" + tmp + ".aot.tmp",
                                       "-J-XX:AOTConfiguration=" + tmp + ".aot.tmp.config",
                                       "-J-XX:AOTMode=create"};
    create.insert(create.end(), vm_logs.begin(), vm_logs.end());
    std::vector<std::string> tail = tool_vector(false);
    record.insert(record.end(), tail.begin(), tail.end());
    create.insert(create.end(), tail.begin(), tail.end());
    EXPECT_EQ(all[0].jargv, tool_vector(false));
    EXPECT_EQ(all[0].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"), std::nullopt);
    EXPECT_EQ(all[1].jargv, record);
    EXPECT_EQ(all[2].jargv, create);
    EXPECT_EQ(all[1].argv, (std::vector<std::string>{received_argv0(launch)}));
    EXPECT_EQ(all[2].argv, (std::vector<std::string>{received_argv0(launch)}));
    EXPECT_EQ(all[2].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"),
              std::optional<std::string>(id));

    // The log is the create child's VM log with its unified log behind it;
    // the output file holds the announcement and both children's output.
    EXPECT_EQ(read(image("log")), kVmLog + kUnifiedLog);
    EXPECT_EQ(read(image("out")),
              stream_text(announcement()) + child_output() + child_output());
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));

    fs::remove(record_path());
    RunResult second = run(launch);
    JliCall call = expect_one_call(second);
    expect_launch_call(call, {received_argv0(launch)}, tool_vector(true), "tool");
    EXPECT_EQ(changed_paths(), no_changes);

    // Mode off on the command line wins and passes no cache.
    fs::remove(record_path());
    launch.args = {"-L-aot=off"};
    call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(false));
}

// JDK_JAVA_OPTIONS as java takes it: its arguments first, as VM options
// before the arguments file's, in the tool's own launch and in each training
// child once (a child reads the variable it inherits, never the parent's
// copy besides); java's note once on the terminal, and in the training's
// output with each child's run. A variable java refuses ends the launch
// before any training.
TEST_F(AotCacheTest, JdkJavaOptionsComeFirstOnceInEveryLaunchOfATraining) {
    Launch launch = server_launch("-L-aot=auto\n-Xmx64m\n");
    const std::string value = "-Dfoo='a b' -Xss2m";
    launch.env["JDK_JAVA_OPTIONS"] = value;
    const std::string note = "NOTE: Picked up JDK_JAVA_OPTIONS: " + value + "\n";
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, stream_text(note + double_stderr()));
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(phases(), (std::vector<std::string>{"", "record", "create"}));
    for (const JliCall& call : all) {
        ASSERT_GE(call.jargv.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(call.jargv.begin(), call.jargv.begin() + 3),
                  (std::vector<std::string>{"-J-Dfoo=a b", "-J-Xss2m", "-Xmx64m"}));
        EXPECT_EQ(std::count(call.jargv.begin(), call.jargv.end(), "-J-Xss2m"), 1);
    }
    // The training after the launch says what it makes in its own output.
    EXPECT_EQ(read(image("out")), stream_text(announcement() + note) + child_output() +
                                      stream_text(note) + child_output());

    fs::remove(record_path());
    launch.env["JDK_JAVA_OPTIONS"] = "-Dfoo=1 --dry-run";
    expect_failure(run(launch), "NOTE: Picked up JDK_JAVA_OPTIONS: -Dfoo=1 --dry-run\n" +
                                    format(MSG_JAVA_OPTIONS_NOT_ALLOWED, "tool", "--dry-run",
                                           "JDK_JAVA_OPTIONS"));
    EXPECT_EQ(changed_paths(), no_changes);
}

// The largest launch: 256 arguments of JDK_JAVA_OPTIONS and 256 option
// lines in each training child and in the launch with its new cache, every
// entry where it belongs; one argument more is refused with its limit named.
TEST_F(AotCacheTest, TheLargestVectorsFitAndOneArgumentMoreIsRefused) {
    std::string lines;
    for (int i = 0; i < 256; i++) lines += "-Dline" + std::to_string(i) + "=x\n";
    Launch launch = server_launch(lines);
    launch.args = {"-L-aot=create", "x"};
    std::string value;
    for (int i = 0; i < 256; i++) value += "-Denv" + std::to_string(i) + " ";
    launch.env["JDK_JAVA_OPTIONS"] = value;
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u);
    for (const JliCall& call : all) {
        ASSERT_GT(call.jargv.size(), 512u);
        EXPECT_EQ(call.jargv[0], "-J-Denv0");
        EXPECT_EQ(call.jargv[255], "-J-Denv255");
        EXPECT_EQ(call.jargv[256], "-Dline0=x");
        EXPECT_EQ(call.jargv[511], "-Dline255=x");
        EXPECT_EQ(call.jargv.back(), "tool");
    }

    fs::remove(record_path());
    launch.env["JDK_JAVA_OPTIONS"] = value + "-Dlast";
    expect_failure(run(launch), "NOTE: Picked up JDK_JAVA_OPTIONS: " + value + "-Dlast\n" +
                                    format(MSG_JAVA_OPTIONS_TOO_MANY, "tool", "JDK_JAVA_OPTIONS",
                                           256));
}

// A launch whose own -J options give the VM another object layout than the
// installation's (a heap too large for compressed object pointers) would
// have its cache refused, and a training of it would make a cache every
// other launch refuses: it neither uses nor makes one, in mode auto without
// a word; mode create says so and fails. Options that keep the layout (a
// smaller heap, another collector) keep the cache.
TEST_F(AotCacheTest, ALaunchWhoseOwnOptionsChangeTheObjectLayoutNeitherUsesNorMakesACache) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=auto", "-J-Xmx40g", "x"};
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, stream_text(double_stderr()));
    EXPECT_EQ(expect_one_call(first).jargv, tool_vector(false));
    EXPECT_FALSE(exists(image("attempted")));
    EXPECT_FALSE(exists(image("aot")));

    // An ordinary launch trains; the cache is then passed to every launch
    // but one with such options.
    fs::remove(record_path());
    launch.args = {"-L-aot=auto", "x"};
    run(launch);
    ASSERT_TRUE(exists(image("aot")));
    struct Case {
        const char* option;
        bool cache;
    };
    const Case cases[] = {
        {"-J-Xmx40g", false},
        {"-J-XX:-UseCompressedOops", false},
        {"-J-XX:+UseZGC", false},
        {"-J-XX:ObjectAlignmentInBytes=16", false},
        {"-J-Xmx2g", true},
        {"-J-XX:+UseSerialGC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove(record_path());
        launch.args = {"-L-aot=auto", c.option, "x"};
        RunResult result = run(launch);
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(expect_one_call(result).jargv, tool_vector(c.cache));
    }

    fs::remove(record_path());
    launch.args = {"-L-aot=create", "-J-Xmx40g", "x"};
    RunResult create = run(launch);
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, stream_text(format(MSG_OPTION_CHANGES_CACHE_CHECKS, "tool", "-J-Xmx40g")));
    EXPECT_TRUE(calls().empty());
}

// A tool trained on a large input prints much: the published output keeps
// its beginning and its end and one line that says how much was left out,
// never the whole (a copy of the user's data); the tool's own run, which is
// the user's, prints everything.
TEST_F(AotCacheTest, ATrainingKeepsTheBeginningAndTheEndOfALargeOutput) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=auto"};
    launch.env["JLI_DOUBLE_PRINT_LINES"] = "200000";
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("line 200000 of the tool's output"), std::string::npos);
    ASSERT_TRUE(exists(image("aot")));
    const std::string out = read(image("out"));
    EXPECT_LE(out.size(), 64u * 1024u);
    const std::string start =
        stream_text(announcement() + "jli-double: stdout\nline 1 of the tool's output\n");
    EXPECT_EQ(out.compare(0, start.size(), start), 0) << out.substr(0, 100);
    EXPECT_NE(out.find(" bytes left out here ...]\n"), std::string::npos);
    // The end is the create child's, the last child to print.
    const std::string end = stream_text("line 200000 of the tool's output\njli-double: stderr\n");
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

// No first launch waits for a training: the tool's run ends, with its own
// status and streams, before the training's first child starts. That child,
// started by the detached helper, runs below the caller's priority (its
// niceness plus 10); meanwhile other launches run
// without a cache and say nothing; the next launch after it passes the cache.
TEST_F(AotCacheTest, AFirstLaunchEndsBeforeItsTrainingWhichRunsBelowTheCaller) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=auto", "x"};
    // The tool's own status; the assembly's VM ends with 0.
    launch.env["JLI_DOUBLE_EXIT"] = "3";
    launch.env["JLI_DOUBLE_EXIT_CREATE"] = "0";
    Launch held = launch;
    held.env["JLI_DOUBLE_WAIT_RECORD"] = target_path(at("gate"));
    Command command = command_of(held);
    const int caller_niceness = 3;
    int pid = start_command(command, [] {
        if (!windows()) {
            ::setpriority(PRIO_PROCESS, 0, caller_niceness);
        }
    });
    ASSERT_GT(pid, 0);
    const bool arrived = wait_for_phase("record");
    // The helper waits for the launch's end before its first child: the
    // launch has ended by now, and is reaped without waiting (under Wine
    // the host process may linger a moment after the program's end).
    int status = 0;
    const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
    // Meanwhile a launch finds the helper's marker: no cache, not a word.
    Launch meanwhile = launch;
    meanwhile.wait_for_helpers = false;
    meanwhile.env["JLI_DOUBLE_RECORD"] = target_path(at("meanwhile.txt"));
    RunResult other = run(meanwhile);
    write(at("gate"), "");
    if (!ended) {
        status = wait_status(pid);
    }
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(ended || windows()) << "the launch waited for its training";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(read(at("parent.err")), stream_text(double_stderr()));
    EXPECT_EQ(other.status, 3);
    EXPECT_EQ(other.err, stream_text(double_stderr()));
    std::vector<JliCall> other_calls = calls_in(at("meanwhile.txt"));
    ASSERT_EQ(other_calls.size(), 1u);
    EXPECT_EQ(other_calls[0].jargv, tool_vector(false));
    EXPECT_TRUE(wait_until_none_runs(launch.program));

    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(phases(), (std::vector<std::string>{"", "record", "create"}));
    EXPECT_EQ(all[0].jargv, tool_vector(false));
    // Wine reports every process at the normal priority class: the
    // priority is looked at natively.
    for (size_t i = 1; i < all.size() && !windows(); i++) {
        EXPECT_EQ(std::stol(all[i].block.text("priority")), caller_niceness + 10) << "niceness";
    }
    EXPECT_EQ(read(image("aot")), kCache);
    EXPECT_FALSE(exists(image("attempted")));
    fs::remove(record_path());
    RunResult later = run(launch);
    EXPECT_EQ(later.status, 3);
    EXPECT_EQ(calls().at(0).jargv, tool_vector(true));
}

// Nobody asked for a training in mode auto: its children read the null
// device, and the user's input goes to the tool's own run. In mode create the
// user may feed the training a workload on standard input.
TEST_F(AotCacheTest, OnlyACreateTrainingReadsTheUsersInput) {
    Launch launch = server_launch();
    write(at("input.txt"), "workload\n");
    launch.input = at("input.txt");
    launch.env["JLI_DOUBLE_STDIN"] = "1";
    launch.args = {"-L-aot=auto"};
    EXPECT_EQ(run(launch).status, 0);
    std::vector<std::string> read_by;
    for (const JliCall& call : calls()) {
        read_by.push_back(call.block.text("stdin"));
    }
    EXPECT_EQ(read_by, (std::vector<std::string>{"workload\n", "", ""})) << "tool, record, create";

    fs::remove(record_path());
    launch.args = {"-L-aot=create"};
    EXPECT_EQ(run(launch).status, 0);
    read_by.clear();
    for (const JliCall& call : calls()) {
        read_by.push_back(call.block.text("stdin"));
    }
    EXPECT_EQ(read_by, (std::vector<std::string>{"workload\n", "", ""})) << "record, create, tool";
}

// ----- Outcomes of a training ----------------------------------------------------

// What a failed training leaves in the image cache directory besides the
// marker, log and output, given its identifier.
enum class Kept { nothing, configuration };

struct FailureCase {
    const char* name;
    std::map<std::string, std::string> env;
    // The messages between the announcement and the creation-failed message,
    // from the training's identifier.
    std::function<std::string(const AotCacheTest&, const std::string& id)> messages;
    std::vector<std::string> phases;  // of the children
    int create_status;                // exit status in mode create
    Kept kept = Kept::nothing;
};

class TrainingFailures : public AotCacheTest,
                         public testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

std::string warmup_failed(int status) {
    return format(MSG_AOT_WARMUP_FAILED, "tool", status);
}

// Environment values that name a file of the fixture, filled in by the test.
const char kReleaseFile[] = "@release";
const char kArgsFile[] = "@args";
const char kAotEntry[] = "@aot";

std::vector<FailureCase> failure_cases() {
    using Self = const AotCacheTest&;
    auto none = [](Self, const std::string&) { return std::string(); };
    return {
        // A record child that ends non-zero fails the training only when it
        // left no configuration.
        {"RecordExits2", {{"JLI_DOUBLE_EXIT_RECORD", "2"}, {"JLI_DOUBLE_SKIP", "config"}},
         [](Self, const std::string&) { return warmup_failed(2); }, {"record"}, 2},
        {"RecordExits1", {{"JLI_DOUBLE_EXIT_RECORD", "1"}, {"JLI_DOUBLE_SKIP", "config"}},
         [](Self, const std::string&) { return warmup_failed(1); }, {"record"}, 1},
        // A status of 2^31 or more prints as a negative number (Windows; a
        // POSIX status has 8 bits), and mode create exits with it.
        {"RecordExitsWithAHugeStatus",
         {{"JLI_DOUBLE_EXIT_RECORD", "-5"}, {"JLI_DOUBLE_SKIP", "config"}},
         [](Self, const std::string&) { return warmup_failed(windows() ? -5 : 251); },
         {"record"}, 251},
        {"ReleaseFileRemovedDuringRecord", {{"JLI_DOUBLE_REMOVE_RECORD", kReleaseFile}},
         [](Self, const std::string&) { return format(MSG_AOT_IMAGE_CHANGED, "tool"); },
         {"record"}, 1},
        {"ArgumentsFileChangedDuringRecord", {{"JLI_DOUBLE_APPEND_RECORD", kArgsFile}},
         [](Self, const std::string&) { return format(MSG_AOT_IMAGE_CHANGED, "tool"); },
         {"record"}, 1},
        // A VM that refused to start left an empty file: no configuration,
        // removed, and not passed on to an assembly.
        {"RecordLeavesAnEmptyConfiguration",
         {{"JLI_DOUBLE_EXIT_RECORD", "1"}, {"JLI_DOUBLE_EMPTY", "config"}},
         [](Self, const std::string&) { return warmup_failed(1); }, {"record"}, 1},
        {"EmptyConfigurationWithStatus0",
         {{"JLI_DOUBLE_EMPTY", "config"}},
         [](Self t, const std::string& id) {
             return format(MSG_AOT_NO_CONFIGURATION, "tool",
                           t.image_text("." + id + ".aot.tmp.config").c_str());
         },
         {"record"}, 1},
        {"NoConfigurationRecorded", {{"JLI_DOUBLE_SKIP", "config"}},
         [](Self t, const std::string& id) {
             return format(MSG_AOT_NO_CONFIGURATION, "tool",
                           t.image_text("." + id + ".aot.tmp.config").c_str());
         },
         {"record"}, 1},
        {"CreateExits3", {{"JLI_DOUBLE_EXIT_CREATE", "3"}},
         [](Self t, const std::string& id) {
             return format(MSG_AOT_ASSEMBLY_FAILED, "tool",
                           t.image_text("." + id + ".aot.tmp.config").c_str());
         },
         {"record", "create"}, 3, Kept::configuration},
        {"CreateLeavesNoCache", {{"JLI_DOUBLE_SKIP", "cache"}},
         [](Self t, const std::string& id) {
             return format(MSG_AOT_NO_CACHE_ASSEMBLED, "tool",
                           t.image_text("." + id + ".aot.tmp").c_str()) +
                    format(MSG_AOT_ASSEMBLY_FAILED, "tool",
                           t.image_text("." + id + ".aot.tmp.config").c_str());
         },
         {"record", "create"}, 1, Kept::configuration},
        // The cache cannot be moved to its name: a directory stands there.
        {"CacheNotPublished", {{"JLI_DOUBLE_MKDIR_CREATE", kAotEntry}}, none, {"record", "create"}, 1},
    };
}

TEST_P(TrainingFailures, ReportOnceKeepTheMarkerAndNeverFailAnAutoLaunch) {
    const FailureCase& c = std::get<0>(GetParam());
    const bool create = std::get<1>(GetParam());
    Launch launch = server_launch();
    launch.args = {create ? "-L-aot=create" : "-L-aot=auto", "x"};
    for (const auto& [name, value] : c.env) {
        std::string v = value;
        if (v == kReleaseFile) v = target_path(at("jdk/release"));
        if (v == kArgsFile) v = args_file_of(at("inst"), "tool");
        if (v == kAotEntry) v = image_text("aot");
        launch.env[name] = v;
    }
    RunResult result = run(launch);

    const std::string id = training_id();
    const std::string messages = announcement() + c.messages(*this, id) + creation_failed();
    const std::string children_output = child_output() + (c.phases.size() == 2 ? child_output() : "");
    std::vector<std::string> expected_phases = c.phases;
    if (create) {
        EXPECT_EQ(result.status, c.create_status);
        EXPECT_EQ(result.err, stream_text(messages));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read(image("out")), children_output);
    } else {
        // The tool ran at once, without a cache, and with the user's streams;
        // the training after its end said what happened in its output.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(result.out, stream_text(double_stdout()));
        expected_phases.insert(expected_phases.begin(), "");
        std::vector<JliCall> all = calls();
        ASSERT_FALSE(all.empty());
        expect_launch_call(all.front(), {received_argv0(launch), "x"}, tool_vector(false),
                           "tool");
        EXPECT_EQ(read(image("out")),
                  stream_text(announcement()) + children_output +
                      stream_text(c.messages(*this, id) + creation_failed()));
    }
    EXPECT_EQ(phases(), expected_phases);

    // Log and output are published, the marker stays, no cache stands; of
    // the temporaries only a configuration that failed to assemble is kept.
    std::vector<std::string> entries = {"attempted", "log", "out"};
    if (std::string(c.name) == "CacheNotPublished") {
        entries.insert(entries.begin(), "aot");
        EXPECT_TRUE(fs::is_directory(image("aot")));
    }
    if (c.kept == Kept::configuration) {
        entries.insert(entries.begin(), "." + id + ".aot.tmp.config");
    }
    EXPECT_EQ(image_entries(), entries);
    EXPECT_EQ(read(image("log")), kVmLog + kUnifiedLog);
}

INSTANTIATE_TEST_SUITE_P(
    AotCache, TrainingFailures,
    testing::Combine(testing::ValuesIn(failure_cases()), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FailureCase, bool>>& param_info) {
        return std::string(std::get<0>(param_info.param).name) +
               (std::get<1>(param_info.param) ? "_Create" : "_Auto");
    });

// The record child's status is the tool's: a tool whose normal status is not
// 0 (a linter with findings, a grep-like tool without a match, a
// System.exit(-1)'s 255, a 130 of its own) still gets its cache when the VM
// recorded a configuration, and no word says that anything failed. Mode auto uses it; mode create
// publishes it and ends with the tool's status, since the tool already ran.
class RecordStatus : public AotCacheTest,
                     public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(RecordStatus, NonZeroWithAConfigurationStillAssemblesAndPublishes) {
    const int status = std::get<0>(GetParam());
    const bool create = std::get<1>(GetParam());
    Launch launch = server_launch();
    launch.args = {create ? "-L-aot=create" : "-L-aot=auto", "x"};
    launch.env["JLI_DOUBLE_EXIT_RECORD"] = std::to_string(status);
    RunResult result = run(launch);

    const std::string messages = announcement() + format(MSG_AOT_TRAINING_STATUS, "tool", status);
    if (create) {
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.err, stream_text(messages));
        EXPECT_EQ(phases(), (std::vector<std::string>{"record", "create"}));
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(phases(), (std::vector<std::string>{"", "record", "create"}));
        EXPECT_EQ(calls().front().jargv, tool_vector(false));
    }
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
    EXPECT_EQ(read(image("aot")), kCache);

    // Later launches in mode auto use it without a word.
    fs::remove(record_path());
    launch.args[0] = "-L-aot=auto";
    launch.env.erase("JLI_DOUBLE_EXIT_RECORD");
    RunResult later = run(launch);
    EXPECT_EQ(later.err, stream_text(double_stderr()));
    EXPECT_EQ(calls().back().jargv, tool_vector(true));
}

INSTANTIATE_TEST_SUITE_P(AotCache, RecordStatus,
                         testing::Combine(testing::Values(1, 4, 130, 255), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& param_info) {
                             return "Status" + std::to_string(std::get<0>(param_info.param)) +
                                    (std::get<1>(param_info.param) ? "_Create" : "_Auto");
                         });

TEST_F(AotCacheTest, AfterAFailedTrainingAutoLaunchesRunSilentlyUntilTheMarkerIsRemoved) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=auto"};
    launch.env["JLI_DOUBLE_EXIT_RECORD"] = "1";
    launch.env["JLI_DOUBLE_SKIP"] = "config";
    RunResult first = run(launch);
    EXPECT_EQ(first.err, stream_text(double_stderr()));
    EXPECT_TRUE(exists(image("attempted")));

    fs::remove(record_path());
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(false));
    EXPECT_EQ(changed_paths(), no_changes);

    fs::remove(image("attempted"));
    launch.env.erase("JLI_DOUBLE_EXIT_RECORD");
    launch.env.erase("JLI_DOUBLE_SKIP");
    fs::remove(record_path());
    RunResult retried = run(launch);
    EXPECT_EQ(retried.err, stream_text(double_stderr()));
    EXPECT_EQ(phases(), (std::vector<std::string>{"", "record", "create"}));
    EXPECT_FALSE(exists(image("attempted")));
    fs::remove(record_path());
    EXPECT_EQ(expect_one_call(run(launch)).jargv, tool_vector(true));
}

TEST_F(AotCacheTest, LogAndOutputOfAnEarlierTrainingStayWhenATrainingLeavesNone) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=create"};
    write(image("log"), "earlier log\n");
    write(image("out"), "earlier out\n");
    launch.env["JLI_DOUBLE_SKIP"] = "log,xlog,config";
    launch.env["JLI_DOUBLE_EXIT_RECORD"] = "4";
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(read(image("log")), "earlier log\n");
    EXPECT_EQ(read(image("out")), child_output());

    // Only the unified log: it becomes the log on its own.
    launch.env["JLI_DOUBLE_SKIP"] = "log";
    launch.env.erase("JLI_DOUBLE_EXIT_RECORD");
    result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read(image("log")), kUnifiedLog);
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
}

// ----- The directory and the marker cannot be made -------------------------------

struct SetupFailure {
    const char* name;
    const char* blocked;  // "root": the cache root is a file; "image": the image cache directory
};

class SetupFailures : public AotCacheTest, public testing::WithParamInterface<SetupFailure> {};

TEST_P(SetupFailures, StopCreateAndLetAutoRunWithoutACacheSilently) {
    const SetupFailure& c = GetParam();
    Launch launch = server_launch();
    const bool at_root = std::string(c.blocked) == "root";
    write(at_root ? cache_root() : image(), "a file in the way\n");

    launch.args = {"-L-aot=auto"};
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(false));
    EXPECT_EQ(changed_paths(), no_changes);

    fs::remove(record_path());
    launch.args = {"-L-aot=create"};
    // A file where a directory of the tree belongs makes no cache tree.
    const std::string message =
        format(MSG_AOT_CANNOT_CREATE_DIRECTORY, "tool",
               target_path(user_cache() + "/com.corvane.tools.launcher/" + dir_name_).c_str());
    expect_failure(run(launch), message);
    EXPECT_EQ(changed_paths(), no_changes);
}

const SetupFailure kSetupFailures[] = {
    {"CacheRootIsAFile", "root"},
    {"ImageCacheDirectoryIsAFile", "image"},
};
INSTANTIATE_TEST_SUITE_P(AotCache, SetupFailures, testing::ValuesIn(kSetupFailures),
                         CaseName());

TEST_F(AotCacheTest, ADirectoryCreatedForTheFirstTrainingIsMadeWithItsAncestors) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=create"};
    launch.env[windows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME"] = target_path(at("deep/er/cache"));
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_regular_file(at("deep/er/cache/com.corvane.tools.launcher/" + dir_name_ +
                                       "/aot")));
}

// ----- Many launchers at once ------------------------------------------------------

TEST_F(AotCacheTest, ManyLaunchersOnAFreshCacheTrainOnce) {
    Launch launch = server_launch();
    launch.args = {"-L-aot=auto", "x"};
    // Children slow enough that the other launchers start while one trains.
    launch.env["JLI_DOUBLE_SLEEP_MS"] = "300";
    const int count = 16;
    std::vector<Launch> launches;
    for (int i = 0; i < count; ++i) {
        Launch l = launch;
        // One record file per launcher: appends of several processes to one
        // file do not interleave safely everywhere.
        l.env["JLI_DOUBLE_RECORD"] = target_path(at("record-" + std::to_string(i) + ".txt"));
        launches.push_back(l);
    }
    std::vector<RunResult> results = run_together(launches);

    int trained = 0;
    for (int i = 0; i < count; ++i) {
        const RunResult& r = results[static_cast<size_t>(i)];
        EXPECT_EQ(r.status, 0) << "launcher " << i;
        EXPECT_EQ(r.out, stream_text(double_stdout())) << "launcher " << i;
        EXPECT_EQ(r.err, stream_text(double_stderr())) << "launcher " << i;
        // The elected launcher's helper trained after it, with the
        // launcher's environment (its record file too).
        std::vector<std::string> training = training_phases(
            calls_in(at("record-" + std::to_string(i) + ".txt")));
        if (std::count(training.begin(), training.end(), "record") > 0) {
            ++trained;
        }
        // Every launcher ends in exactly one launch of the tool, with the
        // cache or without it.
        std::vector<JliCall> own;
        for (const Block& b : parse_record(read(at("record-" + std::to_string(i) + ".txt")))) {
            if (b.kind == "call" && !b.get("env._ORVEL_LAUNCHER_AOT_PHASE")) {
                std::vector<std::string> jargv;
                int jargc = std::stoi(b.text("jargc"));
                for (int j = 0; j < jargc; ++j) {
                    jargv.push_back(b.text("jargv." + std::to_string(j)));
                }
                EXPECT_TRUE(jargv == tool_vector(true) || jargv == tool_vector(false))
                    << "launcher " << i;
                own.push_back(JliCall{});
            }
        }
        EXPECT_EQ(own.size(), 1u) << "launcher " << i;
    }
    EXPECT_EQ(trained, 1);
    EXPECT_EQ(read(image("aot")), kCache);
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"aot", "aot.inputs", "aot.size", "log", "out"}));
}

}  // namespace
