// A main-class tool's class-list archive when things go wrong: a first
// launch interrupted or killed while it records, an archive made unusable,
// a dump child killed or crashed, a helper killed after its archive stood,
// and a class path jar touched after the archive was made. A list from a
// run that did not end by itself is never assembled, a kill is no failure
// (the next launch records again), a failure by the VM itself is one (its
// marker stops mode auto for a day), and an archive is passed only while
// the jars it was made from are as they were.
#include "cache_messages.h"
#include "class_list_fixture.h"
#include "harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace harness;

namespace fs = std::filesystem;

namespace {

class ClassListFault : public ClassListFixture {
public:
    // Waits until the record holds `count` calls. False only after a guard
    // against a hang.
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

    // Starts the launch with the first call held in the tool's run, in a
    // process group of its own as a shell's foreground job is.
    int start_held_launch(Launch launch) {
        launch.env["JLI_DOUBLE_SLEEP_MS"] = "20000";
        Command command = command_of(launch);
        int pid = start_command(command, [] { ::setpgid(0, 0); });
        EXPECT_TRUE(wait_for_calls(1));
        return pid;
    }

    // After a run that left no archive and no failure: the next launch
    // records, its archive is published, and the launch after passes it.
    void expect_recovery(const Launch& launch) {
        EXPECT_FALSE(exists(image("jsa")));
        EXPECT_FALSE(failed_marker()) << "a marker says the training failed";
        JliCall next = run_to_quiet(launch);
        EXPECT_TRUE(records(next)) << "the next launch did not record";
        expect_published();
        JliCall later = run_to_quiet(launch);
        EXPECT_TRUE(passes_archive(later));
        EXPECT_FALSE(records(later));
    }

    // The archive and its record as a helper publishes them.
    void publish_by_hand(const std::string& list = kListOfInput) {
        write(image("jsa"), kStaticArchive + list);
        fs::permissions(image("jsa"), fs::perms::owner_read | fs::perms::owner_write);
        write(image("jsa.size"), std::to_string(kStaticArchive.size() + list.size()) + "\n");
        // Its count of the tool's classes: the archive was looked at today.
        write(image("jsa.classes"), "3\n");
    }
};

// ----- A first launch that does not end by itself ----------------------------------

// The recording launch ended by Ctrl-C, a kill or the system: its list is
// not assembled, since the classes of a run cut short are not the tool's;
// nothing says "failed", and the next launch records again. On Windows the
// end from outside is TerminateProcess (`taskkill /F`), whose exit code says
// nothing: only the launch's own exit path tells its helper that it ended by
// itself.
TEST_F(ClassListFault, AnInterruptedRecordingLaunchLeavesNoArchiveAndNoFailure) {
    struct Case {
        const char* name;
        int signal_number;  // 0: taskkill /F (Windows)
        bool to_group;
    };
    const Case cases[] = {
        {"SIGINT to the group", SIGINT, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGKILL", SIGKILL, false},
        {"taskkill /F", 0, false},
    };
    const Launch installed = tool_launch("auto");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.signal_number != 0) == windows()) {
            continue;  // a POSIX signal reaches Wine's loader, not the launcher
        }
        fs::remove_all(cache_root());
        write(record_path(), "");
        int pid = start_held_launch(installed);
        ASSERT_GT(pid, 0);
        if (c.signal_number != 0) {
            ::kill(c.to_group ? -pid : pid, c.signal_number);
            int status = wait_status(pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
        } else {
            // The launch's Windows process id, as its call recorded it.
            Command kill = command_of(installed);
            kill.argv = config().runner;
            for (const char* word : {"taskkill", "/F", "/PID"}) {
                kill.argv.push_back(word);
            }
            kill.argv.push_back(calls().at(0).block.text("pid"));
            EXPECT_EQ(wait_status(start_command(kill)), 0) << "taskkill failed";
            wait_status(pid);
        }
        ASSERT_TRUE(wait_for_quiet());
        EXPECT_TRUE(records(only_launch()));
        expect_recovery(installed);
    }
}

// A tool's own status, whatever it is (System.exit(-1) gives 255; a 130 of
// the tool's own is no Ctrl-C), is no failure of its cache: the run's list is
// assembled and published in both modes, and mode create ends with it.
TEST_F(ClassListFault, AToolsOwnExitStatusPublishesItsArchive) {
    const Launch installed = tool_launch("auto");
    for (const char* mode : {"auto", "create"}) {
        for (int status : {1, 130, 255}) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(status));
            fs::remove_all(cache_root());
            Launch launch = installed;
            launch.args[0] = std::string("-L-aot=") + mode;
            launch.env["JLI_DOUBLE_EXIT"] = std::to_string(status);
            RunResult result;
            EXPECT_TRUE(records(run_to_quiet(launch, &result)));
            EXPECT_EQ(result.status, status);
            expect_published();
            EXPECT_TRUE(passes_archive(run_to_quiet(installed)));
        }
    }
}

// ----- An archive that cannot be used ------------------------------------------------

// A directory, a link (to a file of the very content and size) or a file of
// another size than its record at the archive's name: it is never passed;
// mode auto's next launch records and publishes a real one without a
// failure, and mode create records, publishes and ends with the tool's 0.
TEST_F(ClassListFault, AnUnusableArchiveIsReplaced) {
    struct Case {
        const char* name;
        bool posix;  // Wine shows a host link as what it leads to
        void (*spoil)(ClassListFault&);
    };
    const Case cases[] = {
        {"a directory", false,
         [](ClassListFault& t) {
             fs::remove(t.image("jsa"));
             t.make_dirs(t.image("jsa"));
             t.write(t.image("jsa/inside"), "x");
         }},
        {"a link", true,
         [](ClassListFault& t) {
             t.write(t.at("elsewhere.jsa"), t.read(t.image("jsa")));
             fs::remove(t.image("jsa"));
             fs::create_symlink(t.at("elsewhere.jsa"), t.image("jsa"));
         }},
        {"another size", false,
         [](ClassListFault& t) {
             std::string archive = t.read(t.image("jsa"));
             fs::remove(t.image("jsa"));
             t.write(t.image("jsa"), archive + "x");
         }},
    };
    const Launch installed = tool_launch("auto");
    for (const Case& c : cases) {
        if (c.posix && windows()) {
            continue;
        }
        for (const char* mode : {"auto", "create"}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + mode);
            fs::remove_all(cache_root());
            fs::remove(at("elsewhere.jsa"));
            run_to_quiet(installed);
            ASSERT_TRUE(exists(image("jsa")));
            c.spoil(*this);
            const std::string elsewhere =
                exists(at("elsewhere.jsa")) ? read(at("elsewhere.jsa")) : "";
            Launch launch = installed;
            launch.args[0] = std::string("-L-aot=") + mode;
            write(record_path(), "");
            RunResult result = run(launch);
            ASSERT_TRUE(wait_for_quiet());
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, stream_text(double_stdout()));
            JliCall own = only_launch();
            EXPECT_TRUE(records(own));
            EXPECT_FALSE(has_prefix(own, "-J-XX:SharedArchiveFile="));
            EXPECT_FALSE(failed_marker());
            expect_published();
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(image("jsa"))));
            if (!elsewhere.empty()) {
                EXPECT_EQ(read(at("elsewhere.jsa")), elsewhere);
            }
            EXPECT_TRUE(passes_archive(run_to_quiet(installed)));
        }
    }
}

// ----- The dump child's end ----------------------------------------------------------

// A dump child killed (the out-of-memory killer, a user), on its retry without
// lambda proxies too, is no failure: nothing is published and the next launch
// records again. A dump that fails by itself, with a status or by crashing on
// both tries, is one: its marker stops mode auto for a day, as today.
TEST_F(ClassListFault, AKilledDumpIsNoFailureButAFailedDumpIsOne) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        bool failure;
        bool posix;  // Windows ends the double by one code for every signal
    };
    const Case cases[] = {
        {"killed on both tries", "JLI_DOUBLE_SIGNAL_DUMP", "9", false, true},
        {"exits with 1", "JLI_DOUBLE_EXIT_DUMP", "1", true, false},
        {"crashes on both tries", "JLI_DOUBLE_SIGNAL_DUMP", "11", true, false},
    };
    const Launch installed = tool_launch("auto");
    for (const Case& c : cases) {
        if (c.posix && windows()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        fs::remove_all(cache_root());
        Launch launch = installed;
        launch.env["JLI_DOUBLE_LAMBDA"] = "1";
        launch.env[c.variable] = c.value;
        RunResult result;
        JliCall own = run_to_quiet(launch, &result);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(records(own));
        EXPECT_NE(training_phases(calls()), std::vector<std::string>{""}) << "no dump ran";
        EXPECT_FALSE(exists(image("jsa")));
        if (c.failure) {
            EXPECT_TRUE(failed_marker());
            JliCall next = run_to_quiet(installed);
            EXPECT_FALSE(records(next));
            EXPECT_FALSE(passes_archive(next));
        } else {
            expect_recovery(installed);
        }
    }
}

// A dump that outlasts its time limit (shortened here, as only a test build
// allows) is ended with a message that names the limit: nothing is
// published and nothing marks a failure, so the next launch records again.
TEST_F(ClassListFault, ADumpPastItsTimeLimitIsEndedWithItsMessage) {
    const Launch installed = tool_launch("create");
    Launch launch = installed;
    launch.env["_ORVEL_LAUNCHER_TEST_DUMP_TIME_LIMIT"] = "1";
    launch.env["JLI_DOUBLE_SLEEP_MS_DUMP"] = "60000";
    RunResult result = run(launch);
    EXPECT_TRUE(wait_for_quiet());
    EXPECT_NE(result.err.find(stream_text(format(MSG_CLASS_LIST_DUMP_TIMED_OUT, "tool", 1))),
              std::string::npos)
        << result.err;
    EXPECT_EQ(training_phases(calls()), (std::vector<std::string>{"classlist", "dump"}))
        << "the ended dump ran again";
    Launch auto_launch = tool_launch("auto");
    expect_recovery(auto_launch);
}

// A dump child's VM that crashes writes its report among the training's
// temporaries; the report ends in jsa.log, and neither it nor a temporary
// stays in the image cache directory or the current directory.
TEST_F(ClassListFault, ADumpsCrashReportEndsInTheArchivesLog) {
    Launch launch = tool_launch("auto");
    launch.env["JLI_DOUBLE_CRASH_DUMP"] = "1";
    make_dirs(at("work"));
    launch.cwd = at("work");
    RunResult result;
    run_to_quiet(launch, &result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(directory_entries(at("work")), std::vector<std::string>{});
    ASSERT_TRUE(exists(image("jsa.log")));
    const std::string log = read(image("jsa.log"));
    EXPECT_NE(log.find("jli-double fatal error report\n"), std::string::npos) << log;
    for (const std::string& entry : image_entries()) {
        EXPECT_NE(entry.rfind("hs_err_pid", 0), 0u) << entry;
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    }
}

// ----- A helper killed after its archive stood ------------------------------------

#if !defined(_WIN32)

// The helper killed once `jsa` stood, before its marker was removed: the
// marker reads as abandoned beside a usable archive. The next launch that
// sees it unlocked removes it and every temporary of that training, on any
// day (not only on the day's first use of the directory), and passes the
// archive.
TEST_F(ClassListFault, AHelperKilledAfterItsPublishIsCleanedUpByTheNextLaunch) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the helper is found as the dump child's parent";
    }
    struct Case {
        const char* name;
        int days_since_use;
    };
    const Case cases[] = {{"used today", 0}, {"used two days ago", 2}};
    const Launch installed = tool_launch("auto");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache_root());
        fs::remove(at("gate"));
        write(record_path(), "");
        Launch launch = installed;
        launch.env["JLI_DOUBLE_WAIT_DUMP"] = target_path(at("gate"));
        run(launch);
        ASSERT_TRUE(wait_for_phase("dump"));
        ASSERT_TRUE(wait_for_calls(2));
        const std::string id = calls()[0].block.text("pid");
        pid_t dump = static_cast<pid_t>(std::stol(calls()[1].block.text("pid")));
        std::string stat = read("/proc/" + std::to_string(dump) + "/stat");
        pid_t helper = static_cast<pid_t>(std::stol(stat.substr(stat.rfind(')') + 4)));
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        write(at("gate"), "");
        ASSERT_TRUE(wait_for_quiet());
        // What the helper would have published before it was killed.
        publish_by_hand();
        EXPECT_EQ(read(image("attempted")), "training " + id + "\n");
        bool temporaries = false;
        for (const std::string& entry : image_entries()) {
            temporaries |= entry.rfind("." + id + ".", 0) == 0;
        }
        EXPECT_TRUE(temporaries) << "the killed training left no temporary to clean up";
        if (c.days_since_use > 0) {
            fs::last_write_time(image(), fs::file_time_type::clock::now() -
                                             std::chrono::hours(24 * c.days_since_use));
        }

        JliCall next = run_to_quiet(installed);
        EXPECT_TRUE(passes_archive(next));
        EXPECT_FALSE(records(next));
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"jsa", "jsa.classes", "jsa.size"}));
    }
}

#endif

// ----- A class path jar touched --------------------------------------------------------

// Sets a file's modification time `seconds` from its own, content untouched.
void shift_time(const std::string& path, int seconds) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

// The JDK's launcher library may start the executable again in the same
// process (Linux, for some LD_LIBRARY_PATH values), with the launcher
// options gone from the vector. That second run is the same launch: it
// records into the list its first run's helper waits for, elects and starts
// nothing of its own, and the one archive is published; later launches,
// started again too, pass it.
TEST_F(ClassListFault, AStartAgainByTheLibraryIsTheSameLaunch) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the Windows library never starts its program again";
    }
    Launch launch = tool_launch("auto");
    launch.env["JLI_DOUBLE_START_AGAIN"] = "1";
    JliCall first = run_to_quiet(launch);
    EXPECT_TRUE(first.block.has("started_again"));
    EXPECT_TRUE(records(first));
    expect_published();
    EXPECT_EQ(effects(), 1u);
    JliCall later = run_to_quiet(launch);
    EXPECT_TRUE(passes_archive(later));
    expect_published();
}

// The VM takes a class path jar whose time is not the one in the archive for
// another jar: a jar touched (rebuilt with the same content, restored from a
// backup) after the archive was made keeps that archive from the launch,
// which makes a new one. Alike for the dynamic archive of a tool of the
// launcher's interface on JDK 17 and its AOT cache on JDK 25.
TEST_F(ClassListFault, AClassPathJarTouchedAfterTheArchiveLeadsToANewOne) {
    const Launch launch = tool_launch("auto");
    EXPECT_TRUE(records(run_to_quiet(launch)));
    expect_published();
    EXPECT_TRUE(passes_archive(run_to_quiet(launch)));
    shift_time(at("inst/app/classpath.list"), -3600);
    JliCall next = run_to_quiet(launch);
    EXPECT_FALSE(has_prefix(next, "-J-XX:SharedArchiveFile=")) << "the archive of the old jar";
    EXPECT_TRUE(records(next));
    expect_published();
    EXPECT_TRUE(passes_archive(run_to_quiet(launch)));
}

TEST_F(ClassListFault, AClassPathJarTouchedAfterAToolsCacheLeadsToANewOne) {
    struct Case {
        const char* name;
        const char* release;
        std::vector<std::string> training;  // the launch, then its training after it
        const char* cache;                  // the published cache
        const char* option;                 // how a launch passes it
    };
    const Case cases[] = {
        {"dynamic archive", kClassListJdk17, {"", "archive"}, "cds", "-J-XX:SharedArchiveFile="},
        {"AOT cache", kClassListJdk25, {"", "record", "create"}, "aot", "-J-XX:AOTCache="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("inst"));
        fs::remove_all(at("jdk"));
        fs::remove_all(cache_root());
        ImageOptions options{true, Jli::double_library, Vm::server};
        options.release = c.release;
        Launch launch = server_launch("auto", options);
        write(at("inst/app/classpath.list"), "a.jar\n");
        program_ = launch.program;
        const std::string option = std::string(c.option) + image_text(c.cache);

        write(record_path(), "");
        run(launch);
        ASSERT_TRUE(wait_for_quiet());
        EXPECT_EQ(phases(), c.training);
        ASSERT_TRUE(exists(image(c.cache)));
        write(record_path(), "");
        run(launch);
        EXPECT_EQ(phases(), std::vector<std::string>{""});
        EXPECT_TRUE(has(calls().back(), option));

        shift_time(at("inst/app/classpath.list"), -3600);
        write(record_path(), "");
        run(launch);
        ASSERT_TRUE(wait_for_quiet());
        EXPECT_EQ(phases(), c.training) << "no new training after the jar was touched";
        for (const JliCall& call : calls()) {
            if (!training_phases({call})[0].empty()) {
                EXPECT_FALSE(has(call, option)) << "a training child got the old cache";
            }
        }
        write(record_path(), "");
        run(launch);
        EXPECT_EQ(phases(), std::vector<std::string>{""});
        EXPECT_TRUE(has(calls().back(), option));
    }
}

// A self-contained image (whose cache names no path) copied with its times
// (cp -a) and moved (mv): its jars are as they were, so the archive made
// before stays in use, from the copy too; touching the copy's jar then
// keeps it from the copy.
TEST_F(ClassListFault, AnImageCopiedAndMovedWithItsTimesKeepsItsArchive) {
    if (windows()) {
        GTEST_SKIP() << "cp -a and mv of the host";
    }
    ImageOptions options{true, Jli::double_library, Vm::server};
    options.release = kClassListJdk17;
    Launch launch = self_contained_launch("tool", options);
    write(at("img/conf/com.corvane.tools.launcher/tool.args"),
          "-Dcom.corvane.tools.launcher.main-class=a.Main\n");
    write(at("img/app/classpath.list"), "a.jar\n");
    launch.args = {"-L-aot=auto", "x"};
    launch.env["JLI_DOUBLE_STDIN"] = "1";
    write(at("input.txt"), "a\nb\n");
    launch.input = at("input.txt");
    program_ = launch.program;
    EXPECT_TRUE(records(run_to_quiet(launch)));
    dir_name_ = fs::path(only_image_cache_dir()).filename().string();
    expect_published();

    // Copied a minute later, so that a copy without -a would differ.
    shift_time(at("img/app/classpath.list"), -60);
    EXPECT_TRUE(records(run_to_quiet(launch)));  // the jar itself was touched
    ASSERT_EQ(std::system(("cp -a '" + at("img") + "' '" + at("copy") + "' && mv '" +
                           at("copy") + "' '" + at("moved") + "'")
                              .c_str()),
              0);
    Launch moved = launch;
    moved.program = at("moved/bin/tool");
    program_ = moved.program;
    JliCall from_copy = run_to_quiet(moved);
    EXPECT_TRUE(passes_archive(from_copy));
    EXPECT_FALSE(records(from_copy));
    program_ = launch.program;
    EXPECT_TRUE(passes_archive(run_to_quiet(launch)));

    shift_time(at("moved/app/classpath.list"), 60);
    program_ = moved.program;
    JliCall touched = run_to_quiet(moved);
    EXPECT_FALSE(passes_archive(touched));
    EXPECT_TRUE(records(touched));
}

// ----- A recording child that cannot start ---------------------------------------

// Mode create's recording child beyond the system's limit on arguments and
// environment: the tool never ran, and the launcher says why with the
// system's reason; the training failed (its marker says so), no archive.
TEST_F(ClassListFault, ARecordingChildThatCannotStartIsReportedWithTheCause) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the limit of execve on arguments and environment";
    }
    auto pad = [](Launch& launch, size_t bytes) {
        for (int i = 0; bytes > 0; i++) {
            size_t n = bytes < 100000 ? bytes : 100000;
            launch.env["PAD" + std::to_string(i)] = std::string(n, 'p');
            bytes -= n;
        }
    };
    Launch launch = tool_launch("create");
    Launch probe = launch;
    probe.args[0] = "-L-aot=xxxxxx";  // as long as -L-aot=create, refused once it runs
    size_t starts = 0;
    size_t fails = size_t{64} << 20;
    Launch last = probe;
    pad(last, fails);
    if (run(last).status != 127) {
        GTEST_SKIP() << "no limit on arguments and environment below 64 MiB here";
    }
    while (fails - starts > 1) {
        size_t middle = starts + (fails - starts) / 2;
        Launch l = probe;
        pad(l, middle);
        (run(l).status == 127 ? fails : starts) = middle;
    }
    pad(launch, starts);
    write(record_path(), "");
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot start training run: Argument list too long"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(effects(), 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(read(image("attempted")), "");
    EXPECT_FALSE(exists(image("jsa")));
}

}  // namespace
