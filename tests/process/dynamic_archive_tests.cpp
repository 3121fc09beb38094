// The dynamic class-data archive of a server VM from 13 to 24, through the
// JDK launcher library double playing the VM: which cache the version in the
// release file selects, the training child's vector and what the training
// publishes, the record that keeps a damaged archive from the VM, and how a
// failed training is reported and what it leaves.
#include "cache_messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

const char kJdk17[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"17.0.15\"\n";
// What the double leaves as a VM.
const std::string kArchive = "jli-double class-data archive\n";

class ArchiveTest : public ServerCacheTest {
public:
    using ProcessTest::write;

    // A separate server-VM runtime "jdk" with the given release file and the
    // installation "inst" with the tool "tool", launched with
    // `-L-aot=<mode> x`.
    Launch archive_launch(const std::string& mode, const char* release = kJdk17,
                          bool base_archive = true) {
        ImageOptions options{true, Jli::double_library, Vm::server};
        options.release = release;
        options.base_archive = base_archive;
        return server_launch(mode, options);
    }

    std::string archive_announcement() const {
        return format(MSG_ARCHIVE_TRAINING_RUN, "tool", image_text("cds").c_str(),
                      image_text("log").c_str(), image_text("out").c_str());
    }

    std::string creation_failed() const {
        return format(MSG_ARCHIVE_CREATION_FAILED, "tool", image_text("attempted").c_str());
    }

    // The vector of the tool's own launch, with or without the archive.
    std::vector<std::string> tool_vector(bool with_archive) const {
        std::vector<std::string> v;
        if (with_archive) {
            v.push_back("-J-XX:SharedArchiveFile=" + image_text("cds"));
            v.push_back("-J-Xlog:cds*=off");
        }
        v.push_back("--module-path");
        v.push_back(target_path(at("inst") + "/app/modules"));
        for (const std::string& entry : fixed_tail("tool")) {
            v.push_back(entry);
        }
        return v;
    }

    std::string record_of(const std::string& archive) const {
        return std::to_string(archive.size()) + "\n";
    }

    // A launch that trained the archive: in mode auto after the tool ran at
    // once, in mode create before the tool runs with it. The archive and its
    // record are published and the marker is gone.
    RunResult expect_archive_training(const Launch& launch) {
        write(record_path(), "");
        RunResult result = run(launch);
        EXPECT_EQ(result.status, 0);
        if (launch.args[0] == "-L-aot=auto") {
            EXPECT_EQ(result.err, stream_text(double_stderr()));
            EXPECT_EQ(phases(), (std::vector<std::string>{"", "archive"}));
            EXPECT_EQ(calls().front().jargv, tool_vector(false));
            EXPECT_EQ(read(image("out")).rfind(stream_text(archive_announcement()), 0), 0u);
        } else {
            EXPECT_EQ(result.err, stream_text(archive_announcement() + double_stderr()));
            EXPECT_EQ(phases(), (std::vector<std::string>{"archive", ""}));
            EXPECT_EQ(calls().back().jargv, tool_vector(true));
        }
        EXPECT_EQ(read(image("cds")), kArchive);
        EXPECT_EQ(read(image("cds.size")), record_of(kArchive));
        EXPECT_FALSE(exists(image("attempted")));
        return result;
    }
};

// ----- Which cache: the version in the release file ---------------------------------

struct VersionCase {
    const char* name;
    const char* release;
    std::vector<std::string> phases;  // of a training
    int refused_version;              // mode create refused, naming this; 0: trains
};

class Versions : public ArchiveTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(Versions, PickTheAotCacheTheArchiveOrNone) {
    const VersionCase& c = GetParam();
    Launch launch = archive_launch("auto", c.release);
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, stream_text(double_stdout()));
    EXPECT_EQ(result.err, stream_text(double_stderr()));
    // The tool runs at once, without a cache; a training follows its end.
    std::vector<std::string> in_background = c.phases;
    in_background.insert(in_background.begin(), "");
    EXPECT_EQ(phases(), in_background);
    EXPECT_EQ(calls().front().jargv, tool_vector(false));
    if (c.phases.empty()) {
        // No cache: silent, and nothing on disk.
        EXPECT_EQ(changed_paths(), no_changes);
    } else {
        fs::remove(record_path());
        JliCall later = expect_one_call(run(launch));
        if (c.phases[0] == "archive") {
            EXPECT_EQ(later.jargv, tool_vector(true));
        } else {
            EXPECT_EQ(later.jargv[0], "-J-XX:AOTCache=" + image_text("aot"));
        }
    }

    fs::remove(record_path());
    launch.args = {"-L-aot=create", "x"};
    result = run(launch);
    if (c.refused_version != 0) {
        expect_failure(result, format(MSG_NO_CACHE_FOR_VERSION, "tool", c.refused_version));
        EXPECT_EQ(changed_paths(), no_changes);
    } else {
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> trained = c.phases;
        trained.push_back("");
        EXPECT_EQ(phases(), trained);
    }
}

const VersionCase kVersionCases[] = {
    {"Jdk25GetsTheAotCache", "JAVA_VERSION=\"25.0.3\"\n", {"record", "create"}, 0},
    {"NoVersionLineGetsTheAotCache", "IMPLEMENTOR=\"x\"\n", {"record", "create"}, 0},
    {"Jdk24GetsTheArchive", "JAVA_VERSION=\"24\"\n", {"archive"}, 0},
    {"Jdk17GetsTheArchive", kJdk17, {"archive"}, 0},
    {"Jdk13GetsTheArchive", "JAVA_VERSION=\"13.0.2\"\r\n", {"archive"}, 0},
    {"Jdk12GetsNone", "JAVA_VERSION=\"12.0.2\"\n", {}, 12},
    {"Jdk8GetsNone", "JAVA_VERSION=\"1.8.0_412\"\n", {}, 8},
};
INSTANTIATE_TEST_SUITE_P(DynamicArchive, Versions, testing::ValuesIn(kVersionCases), CaseName());

// OpenJ9 is told by its VM library, before any version: an OpenJ9 runtime of
// Java 8 still warms up its shared class cache.
TEST_F(ArchiveTest, OpenJ9IsDetectedBeforeTheVersion) {
    ImageOptions options{true, Jli::double_library, Vm::openj9};
    options.release = "JAVA_VERSION=\"1.8.0_412\"\n";
    Launch launch = server_launch("auto", options);
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(phases(), (std::vector<std::string>{"openj9", ""}));
}

// ----- The lifecycle ------------------------------------------------------------------

TEST_F(ArchiveTest, FirstLaunchTrainsOnceAndLaterLaunchesPassTheArchive) {
    Launch launch = archive_launch("auto");
    RunResult first = expect_archive_training(launch);
    EXPECT_EQ(first.out, stream_text(double_stdout()));

    // The tool at once, without the archive; then one child, with the
    // archive option, the VM logs in the cds tag and the training property.
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    expect_launch_call(all[0], {received_argv0(launch), "x"}, tool_vector(false), "tool");
    EXPECT_EQ(all[0].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"), std::nullopt);
    std::optional<std::string> id = all[1].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(all[1].block.get("env._ORVEL_LAUNCHER_AOT_PHASE"),
              std::optional<std::string>("archive"));
    const std::string tmp = image_text("." + *id);
    std::vector<std::string> child = {
        "-J-XX:ArchiveClassesAtExit=" + tmp + ".cds.tmp",
        "-J-XX:+UnlockDiagnosticVMOptions",
        "-J-XX:+LogVMOutput",
        "-J-XX:-DisplayVMOutput",
        "-J-XX:LogFile=" + tmp + ".log.tmp",
        "-J-Xlog:cds=off",
        "-J-Xlog:cds=info:file=\"" + tmp + ".xlog.tmp\"::filecount=0",
        "-J-XX:ErrorFile=" + tmp + ".err.tmp",
        "-J-XX:ReplayDataFile=" + tmp + ".replay.tmp",
        "-J-Dcom.corvane.tools.launcher.aot.training=true"};
    std::vector<std::string> tail = tool_vector(false);
    child.insert(child.end(), tail.begin(), tail.end());
    EXPECT_EQ(all[1].jargv, child);
    EXPECT_EQ(all[1].argv, (std::vector<std::string>{received_argv0(launch), "x"}));

    // Archive, its record, log and output; the marker is gone.
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"cds", "cds.inputs", "cds.size", "log", "out"}));
    EXPECT_EQ(read(image("log")), kVmLog + kUnifiedLog);
    EXPECT_EQ(read(image("out")), stream_text(archive_announcement() + double_stdout() +
                                              double_stderr()));

    // Later launches pass the archive at once and touch nothing.
    write(record_path(), "");
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(true));
    EXPECT_EQ(changed_paths(), no_changes);

    // Mode off passes nothing.
    write(record_path(), "");
    launch.args = {"-L-aot=off", "x"};
    call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(false));
    EXPECT_EQ(changed_paths(), no_changes);

    // Mode create trains again and replaces archive and record.
    write(image("cds"), "older archive\n");
    write(image("cds.size"), record_of("older archive\n"));
    launch.args = {"-L-aot=create", "x"};
    expect_archive_training(launch);
}

// ----- An archive that is not the one published ------------------------------------------

struct DamageCase {
    const char* name;
    std::function<void(ArchiveTest&)> damage;
};

class Damages : public ArchiveTest, public testing::WithParamInterface<DamageCase> {};

// Never passed to the VM; mode auto trains a whole one again, and a marker
// left by a failed training keeps the launch silent instead.
TEST_P(Damages, AreNeverPassedAndModeAutoTrainsAgain) {
    Launch launch = archive_launch("auto");
    ASSERT_EQ(run(launch).status, 0);
    GetParam().damage(*this);

    write(record_path(), "");
    write(image("attempted"), "");
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(false));
    EXPECT_EQ(changed_paths(), no_changes);

    fs::remove(image("attempted"));
    expect_archive_training(launch);
    write(record_path(), "");
    EXPECT_EQ(expect_one_call(run(launch)).jargv, tool_vector(true));
}

const DamageCase kDamageCases[] = {
    {"Truncated", [](ArchiveTest& t) { t.write(t.image("cds"), kArchive.substr(0, 10)); }},
    {"Emptied", [](ArchiveTest& t) { t.write(t.image("cds"), ""); }},
    {"Longer", [](ArchiveTest& t) { t.write(t.image("cds"), kArchive + "more"); }},
    {"RecordRemoved", [](ArchiveTest& t) { fs::remove(t.image("cds.size")); }},
    {"RecordGarbage", [](ArchiveTest& t) { t.write(t.image("cds.size"), "garbage\n"); }},
    // A name the training's archive cannot be moved over.
    {"ReplacedByADirectory",
     [](ArchiveTest& t) {
         fs::remove(t.image("cds"));
         t.write(t.image("cds/inside"), kArchive);
     }},
};
INSTANTIATE_TEST_SUITE_P(DynamicArchive, Damages, testing::ValuesIn(kDamageCases), CaseName());

// ----- Failed trainings -------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::map<std::string, std::string> env;
    // The messages between the announcement and the creation-failed message.
    std::function<std::string(const ArchiveTest&, const std::string& id)> messages;
    int create_status;
};

// The create status of a child ended by SIGABRT: 128 + 6 (not checked on
// Windows).
const int kSignalStatus = -1;

class ArchiveFailures : public ArchiveTest,
                        public testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

const char kReleaseFile[] = "@release";
const char kArchiveEntry[] = "@cds";

std::vector<FailureCase> archive_failure_cases() {
    using Self = const ArchiveTest&;
    return {
        // A VM ended by a signal or a crash may have left part of an archive
        // (SIGABRT; Windows: an access violation's code, whose exit status
        // the runner does not give whole). A tool's own 134 is no signal.
        {"ChildEndsBySignal", {{"JLI_DOUBLE_SIGNAL_ARCHIVE", "6"}},
         [](Self, const std::string&) {
             return format(MSG_ARCHIVE_TRAINING_FAILED, "tool",
                           windows() ? static_cast<int>(0xC0000005u) : 128 + 6);
         },
         kSignalStatus},
        {"NoArchiveWritten", {{"JLI_DOUBLE_SKIP", "archive"}},
         [](Self t, const std::string& id) {
             return format(MSG_ARCHIVE_NOT_CREATED, "tool",
                           t.image_text("." + id + ".cds.tmp").c_str());
         },
         1},
        {"ReleaseFileRemovedDuringTraining", {{"JLI_DOUBLE_REMOVE_ARCHIVE", kReleaseFile}},
         [](Self, const std::string&) { return format(MSG_ARCHIVE_IMAGE_CHANGED, "tool"); }, 1},
        // The archive cannot be moved to its name: a directory stands there.
        {"ArchiveNotPublished", {{"JLI_DOUBLE_MKDIR_ARCHIVE", kArchiveEntry}},
         [](Self, const std::string&) { return std::string(); }, 1},
    };
}

TEST_P(ArchiveFailures, ReportOnceKeepTheMarkerAndNeverFailAnAutoLaunch) {
    const FailureCase& c = std::get<0>(GetParam());
    const bool create = std::get<1>(GetParam());
    Launch launch = archive_launch(create ? "create" : "auto");
    for (const auto& [name, value] : c.env) {
        std::string v = value;
        if (v == kReleaseFile) v = target_path(at("jdk/release"));
        if (v == kArchiveEntry) v = image_text("cds");
        launch.env[name] = v;
    }
    RunResult result = run(launch);

    const std::string id = training_id();
    const std::string messages = archive_announcement() + c.messages(*this, id) + creation_failed();
    if (create) {
        if (c.create_status != kSignalStatus) {
            EXPECT_EQ(result.status, c.create_status);
        } else if (!windows()) {
            EXPECT_EQ(result.status, 128 + 6);
        }
        EXPECT_EQ(result.err, stream_text(messages));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(phases(), (std::vector<std::string>{"archive"}));
    } else {
        // The tool ran at once; what the training after it said is in its
        // output.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(phases(), (std::vector<std::string>{"", "archive"}));
        EXPECT_EQ(calls().front().jargv, tool_vector(false));
        EXPECT_EQ(read(image("out")),
                  stream_text(archive_announcement() + double_stdout() + double_stderr() +
                              c.messages(*this, id) + creation_failed()));
    }
    // Log and output are published, the marker stays, no archive, no
    // temporaries.
    std::vector<std::string> entries = {"attempted", "log", "out"};
    if (std::string(c.name) == "ArchiveNotPublished") {
        entries.insert(entries.begin() + 1, "cds");
    }
    EXPECT_EQ(image_entries(), entries);
    EXPECT_EQ(read(image("log")), kVmLog + kUnifiedLog);

    // Later launches in mode auto run without training, silently.
    launch.args = {"-L-aot=auto", "x"};
    launch.env.clear();
    launch.env["JAVA_HOME"] = target_path(at("jdk"));
    if (std::string(c.name) == "ReleaseFileRemovedDuringTraining") {
        return;  // the runtime can no longer be inspected
    }
    expect_silent_launch(launch, false);
}

INSTANTIATE_TEST_SUITE_P(
    DynamicArchive, ArchiveFailures,
    testing::Combine(testing::ValuesIn(archive_failure_cases()), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FailureCase, bool>>& param_info) {
        return std::string(std::get<0>(param_info.param).name) +
               (std::get<1>(param_info.param) ? "_Create" : "_Auto");
    });

// A tool whose normal status is not 0 (a linter's 4 on findings): the VM
// wrote its archive at the tool's exit, so the archive is published and used;
// mode create ends with the tool's status, as the run already happened.
TEST_F(ArchiveTest, AToolsOwnNonZeroStatusStillPublishesTheArchive) {
    for (const int status : {4, 255}) {
    for (const bool create : {false, true}) {
        SCOPED_TRACE(std::to_string(status) + (create ? " create" : " auto"));
        fs::remove_all(image());
        Launch launch = archive_launch(create ? "create" : "auto");
        launch.env["JLI_DOUBLE_EXIT_ARCHIVE"] = std::to_string(status);
        RunResult result = run(launch);
        const std::string messages =
            archive_announcement() + format(MSG_ARCHIVE_TRAINING_STATUS, "tool", status);
        if (create) {
            EXPECT_EQ(result.status, status);
            EXPECT_EQ(result.err, stream_text(messages));
            EXPECT_EQ(phases(), (std::vector<std::string>{"archive"}));
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, stream_text(double_stderr()));
            EXPECT_EQ(phases(), (std::vector<std::string>{"", "archive"}));
            EXPECT_EQ(calls().front().jargv, tool_vector(false));
        }
        EXPECT_EQ(image_entries(), (std::vector<std::string>{"cds", "cds.inputs", "cds.size", "log", "out"}));
        EXPECT_EQ(read(image("cds.size")), record_of(kArchive));
        fs::remove(record_path());
    }
    }
}

// An archive that is not the user's own file (a link, or one others may
// write) is never given to the VM, even with a matching record: mode auto
// trains and puts an archive of its own in its place, the link's target
// untouched.
TEST_F(ArchiveTest, AnArchiveThatIsNotTheUsersOwnFileIsNotPassed) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: file modes; Wine reports no link to a file as a reparse point";
    }
    const std::string planted = "planted archive\n";
    const std::vector<std::pair<const char*, std::function<void(ArchiveTest&)>>> cases = {
        {"link", [&](ArchiveTest& t) {
             t.write(t.at("elsewhere.jsa"), planted);
             fs::create_symlink(t.at("elsewhere.jsa"), t.image("cds"));
         }},
        {"writable by others", [&](ArchiveTest& t) {
             t.write(t.image("cds"), planted);
             fs::permissions(t.image("cds"), fs::perms::all);
         }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(image());
        fs::remove(at("elsewhere.jsa"));
        Launch launch = archive_launch("auto");
        fs::create_directories(image());
        fs::permissions(image(), fs::perms::owner_all);
        arrange(*this);
        write(image("cds.size"), record_of(planted));
        expect_archive_training(launch);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(image("cds"))));
        if (std::string(name) == "link") {
            EXPECT_EQ(read(at("elsewhere.jsa")), planted);
        }
    }
}

// A runtime without the base archive (a jlink image made without
// --generate-cds-archive): its VM would refuse to start with the archive
// option, so no child runs; the marker stops later tries.
TEST_F(ArchiveTest, NoBaseArchiveFailsOnceWithoutAChild) {
    Launch launch = archive_launch("auto", kJdk17, false);
    RunResult result = run(launch);
    const std::string message =
        format(MSG_ARCHIVE_NO_BASE_ARCHIVE, "tool",
               (target_path(at("jdk")) + (windows() ? "\\bin\\server\\" : "/lib/server/") +
                "classes.jsa")
                   .c_str()) +
        creation_failed();
    // The launch ran at once; the training after it said why in its output.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, stream_text(double_stderr()));
    EXPECT_EQ(phases(), (std::vector<std::string>{""}));
    EXPECT_EQ(image_entries(), (std::vector<std::string>{"attempted", "out"}));
    EXPECT_EQ(read(image("out")), stream_text(message));
    expect_silent_launch(launch, false);

    fs::remove(record_path());
    launch.args = {"-L-aot=create", "x"};
    expect_failure(run(launch), message);
}

// Mode create without a user cache directory, or where its directory cannot
// be made, stops with the archive's message; mode auto runs without one.
TEST_F(ArchiveTest, CreateRefusesWhereNoArchiveCanBeMade) {
    Launch launch = archive_launch("create");
    // An empty value counts as none (Wine itself needs the host's HOME).
    launch.env[windows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME"] = "";
    if (!windows()) {
        launch.unset.push_back("HOME");
    }
    expect_failure(run(launch), format(MSG_ARCHIVE_NO_USER_CACHE, "tool"));

    launch = archive_launch("create");
    write(cache_root(), "a file in the way\n");
    expect_failure(run(launch),
                   format(MSG_ARCHIVE_CANNOT_CREATE_DIRECTORY, "tool", image_text().c_str()));
    fs::remove(record_path());
    launch.args = {"-L-aot=auto", "x"};
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, tool_vector(false));
}

}  // namespace
