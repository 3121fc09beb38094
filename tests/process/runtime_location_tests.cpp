// Finding the runtime home of a separate installation: JAVA_HOME, the java
// on PATH, and the settings probe of that java.
#include "harness.h"
#include "messages.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace harness;

namespace {

class RuntimeLocation : public ProcessTest {
protected:
    // The installation "inst" with an empty arguments file, and no JAVA_HOME.
    Launch installation() {
        InstallOptions install;
        install.args = "";
        Launch launch;
        launch.program = make_installation(at("inst"), "tool", install);
        return launch;
    }

    // Expects a launch that reached JLI_Launch with the library of image_text.
    void expect_runtime(const RunResult& result, const std::string& image_text) {
        JliCall call = expect_one_call(result);
        EXPECT_EQ(call.library, jli_path_of(image_text));
    }

    std::string run_log() const { return read(at("java-run.log")); }

    // The stand-in java in "probe/bin", whose parent is no image, so the
    // launcher has to ask it.
    Launch probe_launch(const std::string& output) {
        Launch launch = installation();
        make_image(at("jdk"));
        make_image(at("other"));
        install_fake_java(at("probe/bin"));
        write(at("probe-output.txt"), output);
        launch.path_dirs = std::vector<std::string>{at("probe/bin")};
        launch.env["FAKE_JAVA_OUTPUT"] = target_path(at("probe-output.txt"));
        launch.env["FAKE_JAVA_RUN_LOG"] = target_path(at("java-run.log"));
        return launch;
    }

    // The launch's message when the probe's java identifies no runtime.
    std::string probe_java_refused() const {
        return format(MSG_JAVA_NOT_RUNTIME, "tool",
                      target_path(at("probe/bin/" + exe("java"))).c_str());
    }

    void expect_probe_ran_to_end() {
        EXPECT_EQ(read(at("java-run.log")), "ran -XshowSettings:properties -version\nfinished\n");
    }
};

// ----- JAVA_HOME ----------------------------------------------------------------

TEST_F(RuntimeLocation, JavaHomeImageIsUsed) {
    Launch launch = installation();
    make_image(at("jdk"));
    make_image(at("other"));
    install_fake_java(at("other/bin"));
    launch.env["JAVA_HOME"] = target_path(at("jdk"));
    launch.path_dirs = std::vector<std::string>{at("other/bin")};
    expect_runtime(run(launch), target_path(at("jdk")));
}

// Unset and empty mean the same: the java on PATH is used.
TEST_F(RuntimeLocation, JavaHomeUnsetOrEmptyFallsBackToPath) {
    Launch launch = installation();
    make_image(at("jdk"));
    install_fake_java(at("jdk/bin"));
    launch.path_dirs = std::vector<std::string>{at("jdk/bin")};
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "unset");
        std::filesystem::remove(record_path());
        if (empty) {
            launch.env["JAVA_HOME"] = "";
        }
        expect_runtime(run(launch), target_path(at("jdk")));
    }
}

// A set JAVA_HOME decides alone, even when PATH has a usable java.
TEST_F(RuntimeLocation, JavaHomeNotAnImage) {
    Launch launch = installation();
    make_image(at("jdk"));
    install_fake_java(at("jdk/bin"));
    make_image(at("no-marker"), ImageOptions{false, Jli::double_library, Vm::none});
    launch.path_dirs = std::vector<std::string>{at("jdk/bin")};
    std::string long_text = target_path(at("missing/"));
    std::vector<std::string> values = {
        target_path(at("no-marker")),
        target_path(at("missing")),
        "relative-name",
        long_text + std::string(4095 - long_text.size(), 'a'),  // fits, but is no image
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        launch.env["JAVA_HOME"] = value;
        expect_failure(run(launch), format(MSG_JAVA_HOME_NOT_IMAGE, "tool", value.c_str()));
    }
    launch.env["JAVA_HOME"] = long_text + std::string(4096 - long_text.size(), 'a');
    SCOPED_TRACE(4096);
    expect_failure(run(launch), format(MSG_JAVA_HOME_TOO_LONG, "tool"));
}

// The value is used verbatim: a trailing separator stays and the formed
// library path has two separators in a row.
TEST_F(RuntimeLocation, JavaHomeTrailingSeparatorKept) {
    Launch launch = installation();
    make_image(at("nolib"), ImageOptions{true, Jli::none, Vm::none});
    std::string value = target_path(at("nolib")) + separator();
    launch.env["JAVA_HOME"] = value;
    RunResult result = run(launch);
    std::string prefix = format(MSG_CANNOT_LOAD_JLI, "tool", jli_path_of(value).c_str(), "");
    prefix.resize(prefix.size() - 1);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.compare(0, prefix.size(), prefix), 0) << result.err;
}

// A relative JAVA_HOME is used as it stands, from the current directory, on
// both platforms (the Windows loader's search flags need a full path).
TEST_F(RuntimeLocation, RelativeJavaHomeIsUsedFromTheCurrentDirectory) {
    Launch launch = installation();
    make_image(at("jdk"));
    launch.cwd = at("inst");
    launch.env["JAVA_HOME"] = ".." + separator() + "jdk";
    JliCall call = expect_one_call(run(launch));
    if (!windows()) {
        EXPECT_EQ(call.library, jli_path_of("../jdk"));
    }
}

TEST_F(RuntimeLocation, JavaHomeWithTrailingSeparatorIsAnImage) {
    Launch launch = installation();
    make_image(at("jdk"));
    launch.env["JAVA_HOME"] = target_path(at("jdk")) + separator();
    JliCall call = expect_one_call(run(launch));
    if (!windows()) {
        // dlopen keeps the name it was given.
        EXPECT_EQ(call.library, jli_path_of(target_path(at("jdk")) + "/"));
    }
}

// ----- java on PATH ---------------------------------------------------------------

// A java whose parent directory's parent is an image: that image, and no
// child process.
TEST_F(RuntimeLocation, JavaOnPathInImageNeedsNoProbe) {
    Launch launch = installation();
    make_image(at("jdk"));
    make_image(at("second"));
    install_fake_java(at("jdk/bin"));
    install_fake_java(at("second/bin"));
    launch.path_dirs = std::vector<std::string>{at("empty-path"), at("jdk/bin"), at("second/bin")};
    launch.env["FAKE_JAVA_RUN_LOG"] = target_path(at("java-run.log"));
    expect_runtime(run(launch), target_path(at("jdk")));
    EXPECT_FALSE(exists(at("java-run.log"))) << run_log();
}

// POSIX resolves the links of the found java first, as on a system whose
// java is a chain of alternatives links.
TEST_F(RuntimeLocation, JavaOnPathThroughSymbolicLinks) {
    if (windows()) {
        GTEST_SKIP() << "posix only: Windows has no link chain to resolve";
    }
    Launch launch = installation();
    make_image(at("jdk"));
    install_fake_java(at("jdk/bin"));
    make_dirs(at("alternatives"));
    make_dirs(at("usr/bin"));
    std::filesystem::create_symlink(at("jdk/bin/java"), at("alternatives/java"));
    std::filesystem::create_symlink("../../alternatives/java", at("usr/bin/java"));
    launch.path_dirs = std::vector<std::string>{at("usr/bin")};
    launch.env["FAKE_JAVA_RUN_LOG"] = at("java-run.log");
    expect_runtime(run(launch), at("jdk"));
    EXPECT_FALSE(exists(at("java-run.log"))) << run_log();
}

// Empty PATH entries are skipped (they do not mean the current directory),
// and so are relative ones, which name the current directory or one near
// it; a java in the current directory that is not on PATH is never used.
TEST_F(RuntimeLocation, CurrentDirectoryIsNeverSearched) {
    Launch launch = installation();
    make_image(at("cwd-jdk"));
    install_fake_java(at("cwd-jdk/bin"));
    launch.cwd = at("cwd-jdk/bin");
    launch.env["FAKE_JAVA_RUN_LOG"] = target_path(at("java-run.log"));
    std::string list(1, path_list_separator());
    std::vector<std::string> values = {
        target_path(at("empty-path")),
        list + target_path(at("empty-path")) + list,
        list + list,
        ".",
        "." + list + target_path(at("empty-path")),
        ".." + separator() + "bin",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        launch.path_value = value;
        expect_failure(run(launch), format(MSG_NO_RUNTIME, "tool"));
        EXPECT_FALSE(exists(at("java-run.log"))) << run_log();
    }

    make_image(at("jdk"));
    install_fake_java(at("jdk/bin"));
    launch.path_value = list + target_path(at("jdk/bin")) + list;
    SCOPED_TRACE(*launch.path_value);
    expect_runtime(run(launch), target_path(at("jdk")));
}

TEST_F(RuntimeLocation, NonExecutableJavaIsPassedOver) {
    if (windows()) {
        GTEST_SKIP() << "posix only: Windows has no execute permission bit";
    }
    Launch launch = installation();
    make_image(at("plain"));
    write(at("plain/bin/java"), "not a program\n");
    make_image(at("jdk"));
    install_fake_java(at("jdk/bin"));
    launch.path_dirs = std::vector<std::string>{at("plain/bin"), at("jdk/bin")};
    expect_runtime(run(launch), at("jdk"));
}

// ----- Settings probe ---------------------------------------------------------------

struct ProbeCase {
    const char* name;
    // Output of the stand-in java; "@jdk@" stands for the image's path and
    // "@other@" for a second image's.
    std::string output;
    const char* chosen;  // "jdk", "other", or null: the search failure message
    int exit_status = 0;
    bool split = false;
};

const std::string filler_65535 = std::string(65535, 'x');

std::vector<ProbeCase> probe_cases() {
    std::vector<ProbeCase> cases = {
        {"AmongOtherProperties",
         "Property settings:\n    file.encoding = UTF-8\n    java.home = @jdk@\n"
         "    java.version = 25\nopenjdk version \"25\"\n",
         "jdk"},
        {"LastLineWithoutLineEnd", "    java.home = @jdk@", "jdk"},
        {"TrailingBlanksAndCrLf", "    java.home = @jdk@  \r\n    x = y\r\n", "jdk"},
        {"TrailingTabAndFormFeed", "java.home = @jdk@\t\f\n", "jdk"},
        {"NotAtLineStart", "xjava.home = @jdk@\n", nullptr},
        {"LongerNameIsAnotherProperty",
         "    com.example.java.home = @other@\n    java.home = @jdk@\n", "jdk"},
        {"FirstMatchEmpty", "    java.home = \n    java.home = @jdk@\n", nullptr},
        {"LeadingBlankKept", "    java.home =  @jdk@\n", nullptr},
        {"NoSpaceBeforeEquals", "    java.home= @jdk@\n", nullptr},
        {"NoJavaHome", "    java.version = 25\n", nullptr},
        {"NotAnImage", "    java.home = @jdk@-missing\n", nullptr},
        {"NonZeroExit", "    java.home = @jdk@\n", nullptr, 3},
        {"JoinedStandardStreams", "Property settings:\n    java.home = @jdk@\nend\n", "jdk", 0,
         true},
        {"EmptyOutput", "", nullptr},
    };
    return cases;
}

void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

class Probe : public RuntimeLocation, public testing::WithParamInterface<ProbeCase> {
protected:
    std::string substitute(std::string text) {
        for (const auto& [token, dir] : {std::pair<std::string, std::string>{"@jdk@", "jdk"},
                                         {"@other@", "other"}}) {
            size_t at_index;
            while ((at_index = text.find(token)) != std::string::npos) {
                text.replace(at_index, token.size(), target_path(at(dir)));
            }
        }
        return text;
    }
};

TEST_P(Probe, ReadsJavaHome) {
    const ProbeCase& c = GetParam();
    Launch launch = probe_launch(substitute(c.output));
    if (c.exit_status != 0) {
        launch.env["FAKE_JAVA_EXIT"] = std::to_string(c.exit_status);
    }
    if (c.split) {
        launch.env["FAKE_JAVA_SPLIT"] = "1";
    }
    RunResult result = run(launch);
    if (c.chosen == nullptr) {
        expect_failure(result, probe_java_refused());
    } else {
        expect_runtime(result, target_path(at(c.chosen)));
    }
    expect_probe_ran_to_end();
}

INSTANTIATE_TEST_SUITE_P(Table, Probe, testing::ValuesIn(probe_cases()), CaseName());

// Only the first 65535 bytes are searched. A value that runs exactly to the
// end of them is whole; one byte further and it is cut; a line beyond them
// is not seen, while the child still writes everything and finishes. The
// filler's one line end is counted as it reaches the pipe (CR LF from a
// text-mode Windows stream).
class ProbeWindow : public Probe {
protected:
    const std::string line_end = stream_text("\n");
};

TEST_F(ProbeWindow, ValueEndingAtTheLastKeptByte) {
    std::string line = "java.home = " + target_path(at("jdk"));
    std::string output =
        std::string(65535 - line.size() - line_end.size(), 'x') + "\n" + line + "tail\n";
    expect_runtime(run(probe_launch(output)), target_path(at("jdk")));
    expect_probe_ran_to_end();
}

TEST_F(ProbeWindow, ValueCutByTheWindow) {
    std::string line = "java.home = " + target_path(at("jdk"));
    std::string output =
        std::string(65536 - line.size() - line_end.size(), 'x') + "\n" + line + "\n";
    expect_failure(run(probe_launch(output)), probe_java_refused());
    expect_probe_ran_to_end();
}

TEST_F(ProbeWindow, LineBeyondTheWindowNotSeen) {
    std::string output = filler_65535 + std::string(200000, 'y') + "\njava.home = " +
                         target_path(at("jdk")) + "\n";
    expect_failure(run(probe_launch(output)), probe_java_refused());
    expect_probe_ran_to_end();
}

// Started with standard descriptors closed, the launcher gets them back
// from pipe(); the probe child must still have both streams on the pipe.
struct ClosedStreamsCase {
    const char* name;
    std::vector<int> closed;
    bool settings_on_stderr;  // where the stand-in writes, as a real JVM does
};

void PrintTo(const ClosedStreamsCase& c, std::ostream* out) {
    *out << c.name;
}

class ClosedStreams : public RuntimeLocation,
                      public testing::WithParamInterface<ClosedStreamsCase> {};

TEST_P(ClosedStreams, ProbeStillSeesJavaHome) {
    if (windows()) {
        GTEST_SKIP() << "POSIX descriptors: under Wine a Windows program gets its own "
                        "standard handles";
    }
    const ClosedStreamsCase& c = GetParam();
    Launch launch = probe_launch("Property settings:\n    java.home = " +
                                 target_path(at("jdk")) + "\n");
    launch.closed_streams = c.closed;
    if (c.settings_on_stderr) {
        launch.env["FAKE_JAVA_STDERR"] = "1";
    }
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 1u) << "JLI_Launch calls";
    EXPECT_EQ(all[0].library, jli_path_of(target_path(at("jdk"))));
    expect_probe_ran_to_end();
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStreams,
                         testing::Values(
                             ClosedStreamsCase{"OutputAndError", {1, 2}, true},
                             ClosedStreamsCase{"InputAndOutput", {0, 1}, false},
                             ClosedStreamsCase{"AllThreeSettingsOnOutput", {0, 1, 2}, false},
                             ClosedStreamsCase{"AllThreeSettingsOnError", {0, 1, 2}, true},
                             ClosedStreamsCase{"Error", {2}, true},
                             ClosedStreamsCase{"Input", {0}, false}),
                         CaseName());

// Without JAVA_HOME and without a java on PATH the search fails at once.
TEST_F(RuntimeLocation, NoJavaAnywhere) {
    Launch launch = installation();
    launch.env["FAKE_JAVA_RUN_LOG"] = target_path(at("java-run.log"));
    expect_failure(run(launch), format(MSG_NO_RUNTIME, "tool"));
    EXPECT_FALSE(exists(at("java-run.log")));
}

}  // namespace
