// A main-class tool's start-up cache, through the JDK launcher library
// double playing the VM: the first launch is the tool's only run and records
// a class list, a detached helper (mode auto) or the launcher itself (mode
// create) assembles it into an archive, and later launches pass that
// archive. Covers the tool's one run, its streams and status, the hand-over
// of the claim, interruptions and kills, concurrent first launches and a
// dump that crashes on a list's lambda proxies.
#include "cache_messages.h"
#include "harness.h"
#include "class_list_fixture.h"
#include "server_cache_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace harness;

namespace {

struct Runtime {
    const char* name;
    const char* release;
    bool class_linking;
};

class ClassListTest : public ClassListFixture, public testing::WithParamInterface<Runtime> {
public:
    // The fixture's tool on the runtime of the parameter, unless told.
    Launch tool_launch(const std::string& mode, const char* release = nullptr) {
        return ClassListFixture::tool_launch(mode,
                                             release != nullptr ? release : GetParam().release);
    }

    // Waits until no training holds the image cache directory's marker:
    // the assembly is over. False only after a guard against a hang.
    bool wait_for_assembly() const {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (!exists(image("attempted"))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the record holds `count` calls.
    bool wait_for_calls(size_t count) const {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (exists(record_path()) && calls().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string list_option() const { return "-J-XX:DumpLoadedClassList="; }
    std::string archive_option() const {
        return "-J-XX:SharedArchiveFile=" + image_text("jsa");
    }
    std::string list_of_input() const { return kListOfInput; }
};

const Runtime kRuntimes[] = {
    {"jdk17", kClassListJdk17, false},
    {"jdk25", kClassListJdk25, true},
};

// JDK_JAVA_OPTIONS of a main-class tool: first in the tool's own launch,
// before its class path and class, with java's note, an @file of the
// launch's directory expanded; the helper and the dump run no tool and leave
// them out, as they leave out the command line's -J options (and they work
// from the root directory, where that @file names nothing).
TEST_P(ClassListTest, JdkJavaOptionsGoWithTheToolsRunNotWithTheDump) {
    Launch launch = tool_launch("auto");
    write(at("options.txt"), "-Dfoo=bar\n");
    launch.env["JDK_JAVA_OPTIONS"] = "@options.txt";
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, stream_text("NOTE: Picked up JDK_JAVA_OPTIONS: @options.txt\n" +
                                     double_stderr()));
    ASSERT_TRUE(wait_for_assembly());
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(training_phases(all), (std::vector<std::string>{"", "dump"}));
    ASSERT_FALSE(all[0].jargv.empty());
    EXPECT_EQ(all[0].jargv.front(), "-J-Dfoo=bar");
    EXPECT_EQ(all[0].jargv.back(), "a.Main");
    EXPECT_FALSE(has(all[1], "-J-Dfoo=bar"));
    EXPECT_TRUE(has(all[1], "-J-Xshare:dump"));
    EXPECT_TRUE(exists(image("jsa")));
}

// Mode auto: the first launch is the tool's one run, with its own input,
// output and status and nothing else; the archive comes afterwards from what
// that run loaded (its input included), and the second launch passes it.
TEST_P(ClassListTest, AutoRecordsInTheLaunchAndAssemblesAfterIt) {
    Launch launch = tool_launch("auto");
    launch.env["JLI_DOUBLE_EXIT"] = "3";
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 3);
    EXPECT_EQ(first.out, stream_text(double_stdout()));
    EXPECT_EQ(first.err, stream_text(double_stderr()));
    EXPECT_EQ(effects(), 1u);
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_EQ(effects(), 1u);

    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(training_phases(all), (std::vector<std::string>{"", "dump"}));
    const JliCall& own = all[0];
    EXPECT_EQ(own.block.text("stdin"), "a\nb\n");
    const std::string id = own.block.text("pid");
    EXPECT_TRUE(has(own, list_option() + image_text("." + id + ".classlist.tmp")));
    EXPECT_FALSE(has_prefix(own, "-J-Dcom.corvane.tools.launcher.aot.training"));
    EXPECT_FALSE(has_prefix(own, "-J-XX:LogFile="));
    EXPECT_EQ(own.argv.size(), 2u);  // the user's argument reaches the tool
    // Started as java -cp starts it: the class path and the class last.
    const std::vector<std::string> tail = {"-cp", target_path(at("inst") + "/app/classpath/a.jar"),
                                           "a.Main"};
    ASSERT_GE(own.jargv.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(own.jargv.end() - 3, own.jargv.end()), tail);

    // The dump: the launch's entries up to its main class, the dump options.
    const JliCall& dump = all[1];
    EXPECT_EQ(dump.argv.size(), 1u);
    EXPECT_TRUE(has(dump, "-J-Xshare:dump"));
    EXPECT_TRUE(has(dump, "-cp"));
    EXPECT_TRUE(has(dump, tail[1]));
    EXPECT_FALSE(has(dump, "a.Main"));
    EXPECT_FALSE(has(dump, "-m"));
    EXPECT_FALSE(has(dump, "tool"));
    EXPECT_FALSE(has(dump, "x"));
    EXPECT_FALSE(has_prefix(dump, list_option()));
    EXPECT_TRUE(has(dump, "-J-XX:SharedClassListFile=" + image_text("." + id + ".classlist2.tmp")));
    EXPECT_TRUE(has(dump, "-J-XX:SharedArchiveFile=" + image_text("." + id + ".jsa.tmp")));
    EXPECT_EQ(has(dump, "-J-XX:+AOTClassLinking"), GetParam().class_linking);
    expect_published(list_of_input());

    write(record_path(), "");
    RunResult second = run(launch);
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, stream_text(double_stderr()));
    all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(has(all[0], archive_option()));
    EXPECT_TRUE(has(all[0], "-J-Xlog:cds*=off"));
    EXPECT_EQ(std::vector<std::string>(all[0].jargv.end() - 3, all[0].jargv.end()), tail);
    EXPECT_FALSE(has_prefix(all[0], list_option()));
    EXPECT_EQ(effects(), 2u);

    // Mode off: nothing but the class path and the class.
    write(record_path(), "");
    launch.args = {"-L-aot=off", "x"};
    run(launch);
    all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].jargv, tail);
}

// Mode create: the tool runs once, as the launcher's child with its input,
// and the launcher publishes before it exits with the tool's status; a
// failed assembly is reported with the archive's messages.
TEST_P(ClassListTest, CreateRecordsInAChildAndPublishesBeforeExit) {
    Launch launch = tool_launch("create");
    launch.env["JLI_DOUBLE_EXIT"] = "3";
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, stream_text(double_stdout()));
    EXPECT_EQ(result.err, stream_text(format(MSG_ARCHIVE_TRAINING_RUN, "tool",
                                             image_text("jsa").c_str(),
                                             image_text("jsa.log").c_str(),
                                             image_text("jsa.out").c_str()) +
                                      double_stderr()));
    EXPECT_EQ(effects(), 1u);
    EXPECT_EQ(phases(), (std::vector<std::string>{"classlist", "dump"}));
    EXPECT_EQ(calls()[0].block.text("stdin"), "a\nb\n");
    expect_published(list_of_input());
    EXPECT_FALSE(exists(image("attempted")));

    // An assembly that leaves no archive fails the launch.
    launch.env["JLI_DOUBLE_SKIP"] = "dump";
    launch.env.erase("JLI_DOUBLE_EXIT");
    write(record_path(), "");
    result = run(launch);
    EXPECT_EQ(result.status, 1);
    std::string temporary =
        image_text("." + calls()[0].block.text("env._ORVEL_LAUNCHER_AOT_TRAINING") + ".jsa.tmp");
    EXPECT_NE(result.err.find(stream_text(format(MSG_ARCHIVE_NOT_CREATED, "tool",
                                                 temporary.c_str()))),
              std::string::npos);
    EXPECT_NE(result.err.find(stream_text(format(MSG_ARCHIVE_CREATION_FAILED, "tool",
                                                 image_text("attempted").c_str()))),
              std::string::npos);
    EXPECT_EQ(effects(), 2u);
    EXPECT_EQ(read(image("attempted")), "");
}

// A run that recorded nothing leaves nothing, and the next launch records;
// an archive that no longer has its recorded size is not passed, and the
// launch records again.
TEST_P(ClassListTest, EmptyListAndDamagedArchiveLeadToARecordingLaunch) {
    Launch launch = tool_launch("auto");
    launch.env["JLI_DOUBLE_SKIP"] = "classlist";
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 0);
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_EQ(phases(), (std::vector<std::string>{""}));
    EXPECT_EQ(image_entries(), std::vector<std::string>{});

    launch.env.erase("JLI_DOUBLE_SKIP");
    write(record_path(), "");
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_TRUE(has_prefix(calls()[0], list_option()));
    expect_published(list_of_input());

    write(image("jsa"), read(image("jsa")) + "x");
    write(record_path(), "");
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_FALSE(has(calls()[0], archive_option()));
    EXPECT_TRUE(has_prefix(calls()[0], list_option()));
    expect_published(list_of_input());
}

// A dump ended by a signal is tried once more without the list's lambda
// proxies.
// An archive from a thin first run (a --help, an early error) is refreshed
// from a later, richer run of the user's own: once a day a launch that uses
// the archive also records, and only a list with clearly more of the tool's
// classes replaces it; a poorer one only marks the day's look.
TEST_P(ClassListTest, AThinArchiveIsRefreshedFromALaterRicherRun) {
    Launch launch = tool_launch("auto");
    write(at("input.txt"), "");
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    // The classes the archive was made from, by name.
    EXPECT_EQ(read(image("jsa.classes")), "java/lang/Object\njli/double/Tool\n");
    const std::string thin = read(image("jsa"));

    // Within the day: the archive is passed, nothing is recorded.
    std::string rich;
    for (int i = 0; i < 30; i++) {
        rich += "line" + std::to_string(i) + "\n";
    }
    write(at("input.txt"), rich);
    write(record_path(), "");
    run(launch);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_TRUE(has(calls()[0], archive_option()));
    EXPECT_FALSE(has_prefix(calls()[0], list_option()));

    // A day later a richer run records beside the archive and replaces it.
    auto age = [&] {
        std::filesystem::last_write_time(image("jsa.classes"),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(25));
    };
    age();
    write(record_path(), "");
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(has(all[0], archive_option()));
    EXPECT_TRUE(has_prefix(all[0], list_option()));
    std::string rich_names = "java/lang/Object\njli/double/Tool\n";
    for (int i = 0; i < 30; i++) {
        rich_names += "jli/double/input/line" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(read(image("jsa.classes")), rich_names);
    EXPECT_NE(read(image("jsa")), thin);
    const std::string refreshed = read(image("jsa"));

    // Another day, a thin run: recorded, compared, and the archive stays.
    age();
    write(at("input.txt"), "one\n");
    write(record_path(), "");
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    all = calls();
    ASSERT_EQ(all.size(), 1u);  // no dump
    EXPECT_TRUE(has_prefix(all[0], list_option()));
    EXPECT_EQ(read(image("jsa")), refreshed);
    EXPECT_EQ(read(image("jsa.classes")), rich_names);
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"jsa", "jsa.classes", "jsa.inputs",
                                                         "jsa.log", "jsa.out", "jsa.size"}));
    // The look was taken today: the next launch records nothing.
    write(record_path(), "");
    run(launch);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_FALSE(has_prefix(calls()[0], list_option()));
}

// What decides a refresh is what the archive lacks: classes of the later
// run that are not among those it was made from, the runtime's as much as
// the tool's (at least 8, and a tenth of the archive's). A run that lists the
// same classes in more lines (a VM with the archive mapped writes more
// attribute lines and lists some classes again) rebuilds nothing.
TEST_P(ClassListTest, ARefreshReplacesTheArchiveOnlyForClassesItLacks) {
    auto lines = [](const std::string& prefix, int count) {
        std::string text;
        for (int i = 0; i < count; i++) {
            text += prefix + std::to_string(i) + "\n";
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string first;  // the input of the first run, one class a line
        std::string later;  // the input of the run a day later
        bool rebuilt;
    };
    const std::string usage = lines("t", 3);
    const std::string same = lines("t", 30);
    const Case cases[] = {
        // A usage run, then real runs that load one more class of the tool's
        // and the runtime's XML parser.
        {"many more of the runtime's classes", usage,
         usage + "u\n" + lines("=javax/xml/parsers/Part", 40), true},
        // The same classes, each listed again with its attributes, and the
        // VM's own attribute lines.
        {"the same classes in more lines", same,
         same + lines("=jli/double/input/t", 30) + lines("=@lambda-form-invoker [LF_RESOLVE] x", 10),
         false},
        // Fewer classes never rebuild.
        {"fewer classes", same, lines("t", 5), false},
        // Some new classes, but fewer than 8.
        {"a few new classes", usage, usage + lines("new", 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache_root());
        Launch launch = tool_launch("auto");
        write(at("input.txt"), c.first);
        write(record_path(), "");
        run(launch);
        ASSERT_TRUE(wait_for_assembly());
        ASSERT_TRUE(exists(image("jsa")));
        const std::string first = read(image("jsa"));
        std::filesystem::last_write_time(image("jsa.classes"),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(25));
        write(at("input.txt"), c.later);
        write(record_path(), "");
        run(launch);
        ASSERT_TRUE(wait_for_assembly());
        std::vector<JliCall> all = calls();
        EXPECT_TRUE(has_prefix(all.at(0), list_option())) << "the day's run did not record";
        EXPECT_EQ(all.size(), c.rebuilt ? 2u : 1u) << "a dump ran, or did not";
        EXPECT_EQ(read(image("jsa")) != first, c.rebuilt);
        // Either way the day's look was taken.
        write(record_path(), "");
        run(launch);
        EXPECT_FALSE(has_prefix(calls().at(0), list_option()));
    }
}

// A first launch that lasts (a watch mode, a server) does not hold the cache
// back from the tool's other launches: once it has run a few seconds and its
// list stopped growing, what it loaded so far is assembled and published,
// and another launch passes it while the first still runs; the first one's
// end by itself, with more of the tool's classes, replaces it.
TEST_P(ClassListTest, ALongFirstLaunchPublishesWhileItRuns) {
    if (windows()) {
        GTEST_SKIP() << "windows: a launch held in the background is POSIX process control here";
    }
    Launch launch = tool_launch("auto");
    Launch held = launch;
    held.env["JLI_DOUBLE_HOLD"] = target_path(at("gate"));
    Command command = command_of(held);
    int pid = start_command(command);
    ASSERT_GE(pid, 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(image("jsa.size")) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(exists(image("jsa.size"))) << "nothing was published while the launch ran";
    EXPECT_EQ(read(image("jsa")), kStaticArchive + "java/lang/Object id: 0\n");

    // Another launch meanwhile: the archive of the snapshot, no recording.
    Launch other = launch;
    other.args = {"-L-aot=auto", "y"};
    RunResult second = run(other);
    EXPECT_EQ(second.status, 0);
    bool found = false;
    for (const JliCall& call : calls()) {
        if (!call.argv.empty() && call.argv.back() == "y") {
            found = true;
            EXPECT_TRUE(has(call, archive_option()));
            EXPECT_FALSE(has_prefix(call, list_option()));
        }
    }
    EXPECT_TRUE(found) << "the other launch was not recorded";

    write(at("gate"), "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(wait_for_assembly());
    expect_published(list_of_input());
}

// A long first launch that still loads classes gets no archive of what it
// has loaded so far: only once its list stops growing is it assembled, and
// then with everything the run had loaded.
TEST_P(ClassListTest, ALongFirstLaunchStillLoadingClassesIsNotAssembledYet) {
    if (windows()) {
        GTEST_SKIP() << "windows: a launch held in the background is POSIX process control here";
    }
    Launch held = tool_launch("auto");
    held.env["JLI_DOUBLE_GROW"] = target_path(at("grown"));
    held.env["JLI_DOUBLE_HOLD"] = target_path(at("gate"));
    Command command = command_of(held);
    int pid = start_command(command);
    ASSERT_GE(pid, 0);
    const std::string list = image("." + std::to_string(pid) + ".classlist.tmp");
    // 120 lines at one each 100 ms: the run has lasted well past the time
    // after which a quiet list is assembled.
    auto lines = [&] {
        std::string text = exists(list) ? read(list) : "";
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (lines() < 121 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(lines(), 121u) << "the run's list did not grow";
    EXPECT_FALSE(exists(image("jsa"))) << "a list still growing was assembled";

    write(at("grown"), "");
    while (!exists(image("jsa.size")) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(exists(image("jsa.size"))) << "nothing was published once the list was quiet";
    EXPECT_EQ(read(image("jsa")), kStaticArchive + read(list));

    write(at("gate"), "");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(wait_for_assembly());
}

TEST_P(ClassListTest, CrashedDumpIsRetriedWithoutLambdaProxies) {
    Launch launch = tool_launch("auto");
    launch.env["JLI_DOUBLE_LAMBDA"] = "1";
    launch.env["JLI_DOUBLE_DUMP_CRASH"] = "1";
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_EQ(phases(), (std::vector<std::string>{"", "dump", "dump"}));
    expect_published(list_of_input());
}

// The launch returns while its assembly is still held; meanwhile the marker
// reads as a training under way, so another launch neither records nor
// takes it over.
TEST_P(ClassListTest, LaunchReturnsBeforeTheAssemblyWhichKeepsTheClaim) {
    Launch launch = tool_launch("auto");
    const std::string gate = at("gate");
    launch.env["JLI_DOUBLE_WAIT_DUMP"] = target_path(gate);
    RunResult first = run(launch);
    EXPECT_EQ(first.status, 0);
    ASSERT_TRUE(wait_for_phase("dump"));
    EXPECT_FALSE(exists(image("jsa")));

    RunResult other = run(launch);
    EXPECT_EQ(other.status, 0);
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(has_prefix(all[2], list_option()));
    EXPECT_TRUE(exists(image("attempted")));

    write(gate, "");
    ASSERT_TRUE(wait_for_assembly());
    expect_published(list_of_input());
}

// Sixteen first launches at once: each is the tool's own run with its own
// output and status, one of them records, one archive is published.
TEST_P(ClassListTest, ConcurrentFirstLaunchesRecordOnce) {
    Launch launch = tool_launch("auto");
    launch.env["JLI_DOUBLE_EXIT"] = "5";
    std::vector<Launch> launches(16, launch);
    std::vector<RunResult> results = run_together(launches);
    for (const RunResult& result : results) {
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(result.out, stream_text(double_stdout()));
        EXPECT_EQ(result.err, stream_text(double_stderr()));
    }
    ASSERT_TRUE(wait_for_assembly());
    // One run of the tool per launch (the effects file is not counted:
    // Windows appends from many processes are not atomic).
    int runs = 0;
    int recording = 0;
    int dumps = 0;
    for (const JliCall& call : calls()) {
        recording += has_prefix(call, list_option()) ? 1 : 0;
        dumps += has(call, "-J-Xshare:dump") ? 1 : 0;
        runs += has(call, "-J-Xshare:dump") ? 0 : 1;
    }
    EXPECT_EQ(runs, 16);
    EXPECT_EQ(recording, 1);
    EXPECT_EQ(dumps, 1);
    expect_published(list_of_input());
}

INSTANTIATE_TEST_SUITE_P(Runtimes, ClassListTest, testing::ValuesIn(kRuntimes), CaseName());

#if !defined(_WIN32)

// Signals and kills need POSIX process control of the launcher.
class ClassListSignalTest : public ClassListTest {
public:
    // Starts the first launch, held in the tool's run, in a process group
    // of its own as a shell's foreground job is.
    int start_held_launch(Launch& launch) {
        launch.env["JLI_DOUBLE_SLEEP_MS"] = "20000";
        Command command = command_of(launch);
        int pid = start_command(command, [] { ::setpgid(0, 0); });
        EXPECT_TRUE(wait_for_calls(1));
        return pid;
    }
};

// Ctrl-C at the terminal or a kill of the tool ends the launch at once, as
// java ends; what that run loaded until then is not what the tool loads, so
// no archive comes of it and nothing counts as failed: the next launch, which
// ends by itself, records again and its archive is published.
TEST_P(ClassListSignalTest, AnInterruptedOrKilledLaunchLeavesNoArchiveAndTheNextRecords) {
    if (windows()) {
        GTEST_SKIP() << "windows: signals";
    }
    // Installed once: the helper of a round may still be on its way out
    // (its executable busy) when the round's archive stands.
    const Launch installed = tool_launch("auto");
    for (int signal_number : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        std::filesystem::remove_all(cache_root());
        write(record_path(), "");
        Launch launch = installed;
        int pid = start_held_launch(launch);
        ::kill(signal_number == SIGINT ? -pid : pid, signal_number);
        int status = wait_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        ASSERT_TRUE(wait_for_assembly());
        EXPECT_FALSE(exists(image("jsa")));
        EXPECT_FALSE(exists(image("attempted")));

        write(record_path(), "");
        run(installed);
        ASSERT_TRUE(wait_for_assembly());
        EXPECT_TRUE(has_prefix(calls()[0], list_option()));
        expect_published(list_of_input());
    }
}

// The assembling process killed: its dump goes with it, the marker reads as
// abandoned, and the next launch takes it over and records.
TEST_P(ClassListSignalTest, KilledAssemblyIsTakenOverByTheNextLaunch) {
    if (windows()) {
        GTEST_SKIP() << "windows: signals";
    }
    Launch launch = tool_launch("auto");
    const std::string gate = at("gate");
    launch.env["JLI_DOUBLE_WAIT_DUMP"] = target_path(gate);
    run(launch);
    ASSERT_TRUE(wait_for_phase("dump"));
    pid_t dump = static_cast<pid_t>(std::stol(calls()[1].block.text("pid")));
    std::string stat = read("/proc/" + std::to_string(dump) + "/stat");
    pid_t helper = static_cast<pid_t>(std::stol(stat.substr(stat.rfind(')') + 4)));
    ::kill(helper, SIGKILL);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::kill(dump, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(exists(image("attempted")));

    write(gate, "");
    write(record_path(), "");
    run(launch);
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_TRUE(has_prefix(calls()[0], list_option()));
    expect_published(list_of_input());
}

// `$(tool)` and `tool | head -1` return while the assembly is held: the
// helper holds none of the shell's pipes.
TEST_P(ClassListSignalTest, CommandSubstitutionAndPipeDoNotWaitForTheAssembly) {
    if (windows()) {
        GTEST_SKIP() << "windows: a POSIX shell";
    }
    Launch launch = tool_launch("auto");
    const std::string gate = at("gate");
    launch.env["JLI_DOUBLE_WAIT_DUMP"] = target_path(gate);
    Command command = command_of(launch);
    const std::string head = exists("/usr/bin/head") ? "/usr/bin/head" : "/bin/head";
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "out=$(\"$0\" \"$@\"); printf '%s\\n' \"$out\"; "
                                     "\"$0\" \"$@\" | " + head + " -n 1"};
    argv.insert(argv.end(), command.argv.begin(), command.argv.end());
    command.file = "/bin/sh";
    command.argv = argv;
    int status = wait_status(start_command(command));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read(at("parent.out")), "jli-double: stdout\njli-double: stdout\n");
    EXPECT_FALSE(exists(image("jsa")));
    write(gate, "");
    ASSERT_TRUE(wait_for_assembly());
    EXPECT_TRUE(exists(image("jsa")));
}

INSTANTIATE_TEST_SUITE_P(Runtimes, ClassListSignalTest, testing::ValuesIn(kRuntimes),
                         CaseName());

#endif

}  // namespace
