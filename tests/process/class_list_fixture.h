// The fixture of the tests that put a main-class tool's class-list archive
// under interruptions, faults and attacks: a separate server-VM runtime and
// an installation whose tool has a main class and a class path jar, and the
// checks of a launch that records, one that passes the archive, and of a
// published archive.
#ifndef PROCESS_CLASS_LIST_FIXTURE_H
#define PROCESS_CLASS_LIST_FIXTURE_H

#include "harness.h"
#include "server_cache_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

inline const char kClassListJdk17[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"17.0.15\"\n";
inline const char kClassListJdk25[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"25.0.1\"\n";
inline const std::string kStaticArchive = "jli-double static archive\n";
// What the double's VM lists for a run that read "a" and "b".
inline const std::string kListOfInput =
    "java/lang/Object id: 0\njli/double/Tool\njli/double/input/a\njli/double/input/b\n";

class ClassListFixture : public ServerCacheTest {
public:
    using ProcessTest::write;

    // A separate server-VM runtime (JDK 17 unless told) and a main-class tool
    // with a class path jar, launched with `-L-aot=<mode> x`; its side effect
    // appends a line to effects.txt and it reads "a" and "b" as its input.
    Launch tool_launch(const std::string& mode, const char* release = kClassListJdk17) {
        ImageOptions options{true, Jli::double_library, Vm::server};
        options.release = release;
        make_image(at("jdk"), options);
        InstallOptions install;
        install.args = "-Dcom.corvane.tools.launcher.main-class=a.Main\n";
        Launch launch;
        launch.program = make_installation(at("inst"), "tool", install);
        write(at("inst/app/classpath.list"), "a.jar\n");
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        launch.env["JLI_DOUBLE_APPEND"] = target_path(at("effects.txt"));
        launch.env["JLI_DOUBLE_STDIN"] = "1";
        launch.args = {"-L-aot=" + mode, "x"};
        // These tests hold and watch the helper, and wait for it themselves.
        launch.wait_for_helpers = false;
        write(at("input.txt"), "a\nb\n");
        launch.input = at("input.txt");
        program_ = launch.program;
        dir_name_ = std::filesystem::path(expected_image_cache_dir(at("jdk"), at("inst"), "tool"))
                        .filename()
                        .string();
        return launch;
    }

    // Waits until no process runs the tool's executable: the launch, its
    // helper and the dump children are all gone. False only after a guard
    // against a hang.
    bool wait_for_quiet() const { return wait_until_none_runs(program_); }

    size_t effects() const {
        if (!exists(at("effects.txt"))) {
            return 0;
        }
        std::string text = read(at("effects.txt"));
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static bool has(const JliCall& call, const std::string& entry) {
        return std::find(call.jargv.begin(), call.jargv.end(), entry) != call.jargv.end();
    }
    static bool has_prefix(const JliCall& call, const std::string& prefix) {
        for (const std::string& entry : call.jargv) {
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    // The launch recorded a class list, or passed the published archive.
    static bool records(const JliCall& call) {
        return has_prefix(call, "-J-XX:DumpLoadedClassList=");
    }
    bool passes_archive(const JliCall& call) const {
        return has(call, "-J-XX:SharedArchiveFile=" + image_text("jsa"));
    }
    static bool is_dump(const JliCall& call) { return has(call, "-J-Xshare:dump"); }

    // A failed training's marker: it stands, empty.
    bool failed_marker() const { return exists(image("attempted")) && read(image("attempted")).empty(); }

    // The one launch of the record (the tool's own run, not a dump).
    JliCall only_launch() const {
        std::vector<JliCall> runs;
        for (const JliCall& call : calls()) {
            if (!is_dump(call)) {
                runs.push_back(call);
            }
        }
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? JliCall{} : runs[0];
    }

    // Runs the launch quietly to its end (helper included) and returns its
    // one run of the tool.
    JliCall run_to_quiet(const Launch& launch, RunResult* result = nullptr) {
        write(record_path(), "");
        RunResult r = run(launch);
        EXPECT_TRUE(wait_for_quiet());
        if (result != nullptr) {
            *result = r;
        }
        return only_launch();
    }

    // The published archive of `list` with its record, log and output, and
    // nothing of a training left beside them.
    void expect_published(const std::string& list = kListOfInput) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(image("jsa"), error))) {
            ADD_FAILURE() << "no archive file was published";
            return;
        }
        EXPECT_EQ(read(image("jsa")), kStaticArchive + list);
        EXPECT_EQ(read(image("jsa.size")),
                  std::to_string(kStaticArchive.size() + list.size()) + "\n");
        std::vector<std::string> expected = {"jsa",     "jsa.classes", "jsa.inputs",
                                             "jsa.log", "jsa.out",     "jsa.size"};
        EXPECT_EQ(image_entries(), expected);
    }

    std::string program_;
};

}  // namespace harness

#endif
