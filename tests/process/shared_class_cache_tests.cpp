// The OpenJ9 shared class cache, seen from outside: when a launch uses,
// builds or leaves alone the cache, where it lives (the image cache directory
// for a separate runtime, lib/ja inside a launcher's own image), the warmup
// child with its vector and output file, the messages and exit statuses of
// every outcome, the three states on disk, and many launchers at once.
//
// The double of the JDK launcher library plays the VM: a writable
// -Xshareclasses option makes it create cacheDir and cacheDir/ja.cache.
#include "cache_messages.h"
#include "harness.h"
#include "messages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace harness;
namespace fs = std::filesystem;

namespace {

const char TRAINING_PROPERTY[] = "-J-Dcom.corvane.tools.launcher.aot.training=true";
const char CACHE_FILE[] = "sharedclasses/ja.cache";
const char OLD_CACHE[] = "cache of an earlier warmup\n";
const char DOUBLE_CACHE[] = "jli-double shared class cache\n";

enum class Base { separate, own_image };

// A shared class cache base as the test sees it and as the launcher names it.
struct BaseNames {
    std::string host;  // host path of the base
    std::string text;  // the base as the launcher forms it
    std::string directory() const { return text + separator() + "sharedclasses"; }
    std::string marker() const { return text + separator() + "sharedclasses.attempted"; }
    std::string read_only_option() const {
        return "-J-Xshareclasses:name=ja,cacheDir=" + directory() + ",readonly,nonfatal";
    }
    std::string writable_option() const {
        return "-J-Xshareclasses:name=ja,cacheDir=" + directory() + ",nonfatal";
    }
};

// What a warmup child leaves in its output file: the double's two lines,
// both streams appended to the one file.
std::string child_output() {
    return stream_text(double_stdout()) + stream_text(double_stderr());
}

class SharedClassCache : public ProcessTest {
protected:
    // The runtime image "jdk" (OpenJ9) apart from the installation "inst".
    Launch separate(const std::string& mode, InstallOptions install = {},
                    const std::string& tool = "tool") {
        if (!install.args) {
            install.args = "";
        }
        Launch launch = separate_launch(install, tool);
        ImageOptions image;
        image.vm = Vm::openj9;
        make_image(at("jdk"), image);
        if (!mode.empty()) {
            launch.args = {"-L-aot=" + mode};
        }
        return launch;
    }

    // The launcher inside its own OpenJ9 image "img" as <tool>.
    Launch own_image(const std::string& mode, const std::string& tool = "tool") {
        ImageOptions image;
        image.vm = Vm::openj9;
        Launch launch;
        if (exists(at("img"))) {
            launch.program = install_launcher(at("img/bin"), exe(tool));
        } else {
            launch = self_contained_launch(tool, image);
        }
        if (!mode.empty()) {
            launch.args = {"-L-aot=" + mode};
        }
        return launch;
    }

    BaseNames own_image_base() const {
        return {at("img/lib/ja"), target_path(at("img") + "/lib/ja")};
    }

    // The image cache directory of a separate launch. Found by a warmup in
    // mode create that leaves no cache, then removed again, so that the test
    // starts from nothing at a known place.
    BaseNames find_separate_base(const Launch& launch) {
        Launch probe = launch;
        probe.args = {"-L-aot=create"};
        probe.env["JLI_DOUBLE_SKIP"] = "shareclasses";
        EXPECT_EQ(run(probe).status, 1);
        std::string dir = only_image_cache_dir();
        std::string name = fs::path(dir).filename().string();
        fs::remove_all(dir);
        fs::remove(record_path());
        return {dir, target_path(user_cache() + "/com.corvane.tools.launcher/" + name)};
    }

    // The java argument vector of a launch of this setup with that
    // shared-classes option (none when empty).
    std::vector<std::string> vector_of(Base base, const std::string& shared_option,
                                       const std::string& tool = "tool") const {
        std::vector<std::string> v;
        if (!shared_option.empty()) {
            v.push_back(shared_option);
        }
        if (base == Base::separate) {
            v.push_back("--module-path");
            v.push_back(target_path(at("inst") + "/app/modules"));
        }
        for (const std::string& entry : fixed_tail(tool)) {
            v.push_back(entry);
        }
        return v;
    }

    // The vector of a warmup child: the writable option and the training
    // property in front of the rest.
    std::vector<std::string> warmup_vector(Base base, const BaseNames& names,
                                           const std::string& tool = "tool") const {
        std::vector<std::string> v = vector_of(base, names.writable_option(), tool);
        v.insert(v.begin() + 1, TRAINING_PROPERTY);
        return v;
    }

    // A call of a warmup child of the parent with that process id.
    void expect_warmup_call(const JliCall& call, const std::string& parent_pid,
                            const std::vector<std::string>& jargv) const {
        EXPECT_EQ(call.jargv, jargv);
        EXPECT_EQ(call.block.get("env._ORVEL_LAUNCHER_AOT_TRAINING"),
                  std::optional<std::string>(parent_pid));
        EXPECT_EQ(call.block.get("env._ORVEL_LAUNCHER_AOT_PHASE"),
                  std::optional<std::string>("openj9"));
    }

    // The relative path of a host path below the sandbox.
    std::string relative(const std::string& host) const {
        return host.substr(root.size() + 1);
    }

    // No temporary output file of any warmup is left in the base.
    void expect_no_temporary_files(const std::string& base_host) const {
        std::error_code error;
        for (fs::directory_iterator it(base_host, error), end; !error && it != end;
             it.increment(error)) {
            std::string name = it->path().filename().string();
            EXPECT_FALSE(name.size() > 8 && name.compare(name.size() - 8, 8, ".out.tmp") == 0)
                << "left behind: " << name;
        }
    }
};

// ----- Entry gates ------------------------------------------------------------

// Mode off (given or by default) touches nothing, even beside a cache and a
// marker, and passes no shared-classes option.
TEST_F(SharedClassCache, ModeOffTouchesNothing) {
    for (const char* mode : {"off", ""}) {
        SCOPED_TRACE(std::string("mode '") + mode + "'");
        Launch launch = own_image(mode);
        write(at("img/lib/ja/" + std::string(CACHE_FILE)), OLD_CACHE);
        write(at("img/lib/ja/sharedclasses.attempted"), "");
        JliCall call = expect_one_call(run(launch));
        EXPECT_EQ(call.jargv, vector_of(Base::own_image, ""));
        EXPECT_EQ(changed_paths(), no_changes);
        fs::remove(record_path());
    }
    Launch launch = separate("off");
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, vector_of(Base::separate, ""));
    EXPECT_EQ(changed_paths(), no_changes);
}

// Without a user cache directory a separate runtime gets no cache: mode auto
// runs without one and says nothing, mode create refuses. A launcher inside
// its own image needs none: its cache lives in the image.
TEST_F(SharedClassCache, UserCacheDirectory) {
    std::vector<std::string> no_user_cache =
        windows() ? std::vector<std::string>{"LOCALAPPDATA"}
                  : std::vector<std::string>{"XDG_CACHE_HOME", "HOME"};
    Launch launch = separate("auto");
    launch.unset = no_user_cache;
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.jargv, vector_of(Base::separate, ""));
    EXPECT_EQ(changed_paths(), no_changes);

    fs::remove(record_path());
    launch.args = {"-L-aot=create"};
    expect_failure(run(launch), format(MSG_SHARED_CLASSES_NO_USER_CACHE, "tool"));
    EXPECT_EQ(changed_paths(), no_changes);

    Launch inside = own_image("auto");
    inside.unset = no_user_cache;
    BaseNames base = own_image_base();
    RunResult result = run(inside);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, stream_text(format(MSG_SHARED_CLASSES_WARMUP, "tool",
                                             base.directory().c_str()) +
                                      double_stderr()));
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].jargv, vector_of(Base::own_image, base.read_only_option()));
    EXPECT_EQ(changed_paths(), (std::vector<std::string>{"+img/lib/ja", "+img/lib/ja/sharedclasses",
                                                         "+img/lib/ja/sharedclasses/ja.cache"}));
}

// ----- Outcomes of the parent side ----------------------------------------------

// What the base holds before the launch.
enum class Before {
    nothing,             // no base at all
    cache,               // a cache file
    cache_and_marker,    // a cache file and a stale marker
    marker,              // an empty directory and the marker
    subdirectories,      // only a subdirectory (with a file of its own)
    subdirs_and_marker,  // the same and the marker
    earlier_output,      // only the warmup output of an earlier failure
    base_is_file,        // a plain file where the base should be
    marker_unmakeable,   // the base, no directory, a dangling link as marker
    linked_directory,    // "sharedclasses" links to the base itself, which
                         // holds a file
};

enum class Msg { warmup, failed, no_cache, retry, no_directory };

struct Row {
    const char* name;
    const char* mode;
    Before before;
    int warmup = -1;  // the warmup child's status; -1: no warmup
    bool leaves_cache = true;
    std::vector<Msg> messages = {};
    bool read_only = false;
    int exit = -1;  // -1: the launch goes on; else the status it ends with
    // Paths of the base added (+) or removed (-) by the launch, relative to
    // the base ("" is the base itself).
    std::vector<std::string> changes = {};
    bool posix_only = false;
    bool windows_only = false;
};

const Row rows[] = {
    // Mode auto without a warmup.
    {"AutoCacheAndStaleMarker", "auto", Before::cache_and_marker, -1, true, {}, true, -1,
     {"-sharedclasses.attempted"}},
    {"AutoCache", "auto", Before::cache, -1, true, {}, true},
    {"AutoMarkerNoCache", "auto", Before::marker},
    {"AutoMarkerOnlySubdirectories", "auto", Before::subdirs_and_marker},
    {"AutoDirectoryCannotBeMade", "auto", Before::base_is_file},
    // A dangling link at the marker's name is no marker: it goes, and the
    // warmup runs as on a first launch.
    {"AutoDanglingMarkerIsReplaced", "auto", Before::marker_unmakeable, 0, true, {Msg::warmup},
     true, -1, {"+sharedclasses", "+sharedclasses/ja.cache", "-sharedclasses.attempted"}, true},
    // Wine shows a dangling host link as no entry at all while its name
    // still cannot be created: the marker cannot be made, and the launch
    // runs without a cache.
    {"AutoMarkerCannotBeMade", "auto", Before::marker_unmakeable, -1, true, {}, false, -1,
     {"+sharedclasses"}, false, true},
    // A linked directory is not the user's cache: neither used nor touched.
    {"AutoLinkedCacheDirectory", "auto", Before::linked_directory},
    // Mode auto with a warmup.
    {"AutoWarmup", "auto", Before::nothing, 0, true, {Msg::warmup}, true, -1,
     {"+", "+sharedclasses", "+sharedclasses/ja.cache"}},
    {"AutoWarmupOverSubdirectories", "auto", Before::subdirectories, 0, true, {Msg::warmup},
     true, -1, {"+sharedclasses/ja.cache"}},
    {"AutoWarmupKeepsEarlierOutput", "auto", Before::earlier_output, 0, true, {Msg::warmup},
     true, -1, {"+sharedclasses", "+sharedclasses/ja.cache"}},
    {"AutoFailedWarmupWithCache", "auto", Before::nothing, 5, true, {Msg::warmup, Msg::failed},
     true, -1, {"+", "+sharedclasses", "+sharedclasses/ja.cache", "+tool.out"}},
    {"AutoWarmupWithoutCache", "auto", Before::nothing, 0, false,
     {Msg::warmup, Msg::no_cache, Msg::retry}, false, -1,
     {"+", "+sharedclasses", "+sharedclasses.attempted"}},
    {"AutoFailedWarmupWithoutCache", "auto", Before::nothing, 7, false,
     {Msg::warmup, Msg::failed, Msg::no_cache, Msg::retry}, false, -1,
     {"+", "+sharedclasses", "+sharedclasses.attempted", "+tool.out"}},
    // A Windows status of 2^31 or more (here 0xC0000005) prints as negative.
    {"AutoWarmupStatusPrintsSigned", "auto", Before::nothing, -1073741819, false,
     {Msg::warmup, Msg::failed, Msg::no_cache, Msg::retry}, false, -1,
     {"+", "+sharedclasses", "+sharedclasses.attempted", "+tool.out"}, false, true},
    // Mode create.
    {"CreateDirectoryCannotBeMade", "create", Before::base_is_file, -1, true,
     {Msg::no_directory}, false, 1},
    {"CreateWarmup", "create", Before::nothing, 0, true, {Msg::warmup}, true, -1,
     {"+", "+sharedclasses", "+sharedclasses/ja.cache"}},
    {"CreateWarmupOverCacheAndMarker", "create", Before::cache_and_marker, 0, true,
     {Msg::warmup}, true, -1, {"-sharedclasses.attempted"}},
    {"CreateWarmupOverMarker", "create", Before::marker, 0, true, {Msg::warmup}, true, -1,
     {"+sharedclasses/ja.cache", "-sharedclasses.attempted"}},
    {"CreateFailedWarmupWithCache", "create", Before::nothing, 3, true,
     {Msg::warmup, Msg::failed}, false, 3,
     {"+", "+sharedclasses", "+sharedclasses/ja.cache", "+tool.out"}},
    {"CreateFailedWarmupKeepsMarker", "create", Before::cache_and_marker, 3, true,
     {Msg::warmup, Msg::failed}, false, 3, {"+tool.out"}},
    {"CreateWarmupWithoutCache", "create", Before::nothing, 0, false,
     {Msg::warmup, Msg::no_cache}, false, 1, {"+", "+sharedclasses"}},
    {"CreateFailedWarmupWithoutCache", "create", Before::nothing, 3, false,
     {Msg::warmup, Msg::failed, Msg::no_cache}, false, 3,
     {"+", "+sharedclasses", "+tool.out"}},
};

struct OutcomeCase {
    Row row;
    Base base;
    std::string name;
};

std::vector<OutcomeCase> outcome_cases() {
    std::vector<OutcomeCase> cases;
    for (const Row& row : rows) {
        cases.push_back({row, Base::separate, std::string("Separate") + row.name});
        cases.push_back({row, Base::own_image, std::string("OwnImage") + row.name});
    }
    return cases;
}

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class SharedClassOutcome : public SharedClassCache,
                           public testing::WithParamInterface<OutcomeCase> {
protected:
    void prepare(Before before, const std::string& base) {
        switch (before) {
        case Before::nothing:
            break;
        case Before::cache:
            write(base + "/" + CACHE_FILE, OLD_CACHE);
            break;
        case Before::cache_and_marker:
            write(base + "/" + CACHE_FILE, OLD_CACHE);
            write(base + "/sharedclasses.attempted", "");
            break;
        case Before::marker:
            make_dirs(base + "/sharedclasses");
            write(base + "/sharedclasses.attempted", "");
            break;
        case Before::subdirs_and_marker:
            write(base + "/sharedclasses.attempted", "");
            [[fallthrough]];
        case Before::subdirectories:
            write(base + "/sharedclasses/older/ja.cache", OLD_CACHE);
            break;
        case Before::earlier_output:
            write(base + "/tool.out", "earlier output\n");
            break;
        case Before::base_is_file:
            write(base, "not a directory\n");
            break;
        case Before::marker_unmakeable:
            make_dirs(base);
            fs::create_symlink(base + "/nowhere/marker", base + "/sharedclasses.attempted");
            break;
        case Before::linked_directory:
            make_dirs(base);
            write(base + "/ja.cache", "");
            fs::create_directory_symlink(".", base + "/sharedclasses");
            break;
        }
    }
};

TEST_P(SharedClassOutcome, Row) {
    const Row& row = GetParam().row;
    const Base base_kind = GetParam().base;
    if (row.windows_only && !windows()) {
        GTEST_SKIP() << "Windows only (an exit status of more than 8 bits, Wine's view of a "
                        "dangling link)";
    }
    if (row.posix_only && windows()) {
        GTEST_SKIP() << "POSIX only: a dangling link that the launcher sees";
    }
    Launch launch;
    BaseNames base;
    if (base_kind == Base::separate) {
        launch = separate(row.mode);
        base = find_separate_base(launch);
    } else {
        launch = own_image(row.mode);
        base = own_image_base();
    }
    prepare(row.before, base.host);
    if (row.warmup >= 0 || row.warmup < -1) {
        launch.env["JLI_DOUBLE_EXIT_OPENJ9"] = std::to_string(row.warmup);
    }
    if (!row.leaves_cache) {
        launch.env["JLI_DOUBLE_SKIP"] = "shareclasses";
    }

    RunResult result = run(launch);

    std::string expected_err;
    for (Msg m : row.messages) {
        switch (m) {
        case Msg::warmup:
            expected_err += format(MSG_SHARED_CLASSES_WARMUP, "tool", base.directory().c_str());
            break;
        case Msg::failed:
            expected_err += format(MSG_SHARED_CLASSES_WARMUP_FAILED, "tool", row.warmup);
            break;
        case Msg::no_cache:
            expected_err += format(MSG_SHARED_CLASSES_NO_CACHE, "tool", base.directory().c_str());
            break;
        case Msg::retry:
            expected_err += format(MSG_SHARED_CLASSES_RETRY, "tool", base.marker().c_str());
            break;
        case Msg::no_directory:
            expected_err +=
                format(MSG_SHARED_CLASSES_NO_DIRECTORY, "tool", base.directory().c_str());
            break;
        }
    }
    std::vector<JliCall> all = calls();
    size_t visible = row.warmup == -1 ? 0 : 1;
    if (row.exit == -1) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, stream_text(double_stdout()));
        EXPECT_EQ(result.err, stream_text(expected_err + double_stderr()));
        ASSERT_EQ(all.size(), visible + 1) << "JLI_Launch calls";
        expect_launch_call(all[visible], {received_argv0(launch)},
                           vector_of(base_kind, row.read_only ? base.read_only_option() : ""),
                           "tool");
    } else {
        EXPECT_EQ(result.status, row.exit);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, stream_text(expected_err));
        ASSERT_EQ(all.size(), visible) << "JLI_Launch calls";
    }
    if (visible == 1) {
        EXPECT_EQ(all[0].argv, std::vector<std::string>{received_argv0(launch)});
        // The child's identifier is its parent's process id, which the
        // parent's own call shows when there is one.
        std::string parent_pid =
            all.size() > 1 ? all[1].block.text("pid")
                           : all[0].block.get("env._ORVEL_LAUNCHER_AOT_TRAINING").value_or("");
        expect_warmup_call(all[0], parent_pid, warmup_vector(base_kind, base));
    }

    std::vector<std::string> expected_changes;
    for (const std::string& change : row.changes) {
        std::string path = change.substr(1);
        expected_changes.push_back(change.substr(0, 1) + relative(base.host) +
                                   (path.empty() ? "" : "/" + path));
    }
    std::vector<std::string> changes = changed_paths();
    std::sort(expected_changes.begin(), expected_changes.end());
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(changes, expected_changes);

    // A warmup that leaves a cache has written it; else an earlier cache is
    // as it was.
    std::string cache = base.host + "/" + CACHE_FILE;
    if (row.warmup != -1 && row.leaves_cache) {
        EXPECT_EQ(read(cache), DOUBLE_CACHE);
    } else if (row.before == Before::cache || row.before == Before::cache_and_marker) {
        EXPECT_EQ(read(cache), OLD_CACHE);
    }
    // The output of a failed warmup is kept; a successful one leaves an
    // earlier output as it was.
    if (row.warmup != -1 && row.warmup != 0) {
        EXPECT_EQ(read(base.host + "/tool.out"), child_output());
    } else if (row.before == Before::earlier_output) {
        EXPECT_EQ(read(base.host + "/tool.out"), "earlier output\n");
    }
    if (row.before != Before::base_is_file) {
        expect_no_temporary_files(base.host);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SharedClassOutcome, testing::ValuesIn(outcome_cases()),
                         CaseName());

// ----- The warmup child --------------------------------------------------------

// The child gets the parent's whole command line, so it carries the same
// launcher runtime options and user arguments; it adds the writable option
// and the training property and appends its output to a temporary file in
// the base, which a failed warmup leaves as the tool's warmup output.
TEST_F(SharedClassCache, WarmupChildVectorAndOutput) {
    InstallOptions install;
    install.args = "--enable-preview\n";
    Launch launch = separate("auto", install);
    BaseNames base = find_separate_base(launch);
    launch.args = {"-L-aot=auto", "--", "first", "-L-not-an-option"};
    launch.env["JLI_DOUBLE_EXIT_OPENJ9"] = "9";
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    std::vector<JliCall> all = calls();
    ASSERT_EQ(all.size(), 2u);
    std::vector<std::string> argv = {received_argv0(launch), "first", "-L-not-an-option"};
    EXPECT_EQ(all[0].argv, argv);
    std::vector<std::string> child = warmup_vector(Base::separate, base);
    child.insert(child.begin(), "--enable-preview");
    expect_warmup_call(all[0], all[1].block.text("pid"), child);
    std::vector<std::string> visible = vector_of(Base::separate, base.read_only_option());
    visible.insert(visible.begin(), "--enable-preview");
    expect_launch_call(all[1], argv, visible, "tool");
    EXPECT_EQ(read(base.host + "/tool.out"), child_output());
    // The parent's own run prints to the console as usual.
    EXPECT_EQ(result.out, stream_text(double_stdout()));
}

// A training child that its parent did not start as such: the checks of the
// OpenJ9 branch, and a valid child in mode off still acting as one (its
// redirect into the base fails when the base does not exist).
TEST_F(SharedClassCache, ChildChecks) {
    struct {
        const char* phase;  // null: unset
        const char* identifier;
        std::string message;  // empty: acts as a child
    } cases[] = {
        {"openj9", "12x", format(MSG_INVALID_TRAINING_ID, "tool")},
        {"create", "12", format(MSG_INVALID_TRAINING_PHASE, "tool")},
        {nullptr, "12", format(MSG_INVALID_TRAINING_PHASE, "tool")},
        {"openj9", "12", ""},
    };
    Launch launch = own_image("off");
    BaseNames base = own_image_base();
    make_dirs(base.host);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase ? c.phase : "(unset)") + " " + c.identifier);
        fs::remove(record_path());
        launch.env["_ORVEL_LAUNCHER_AOT_TRAINING"] = c.identifier;
        launch.env.erase("_ORVEL_LAUNCHER_AOT_PHASE");
        if (c.phase != nullptr) {
            launch.env["_ORVEL_LAUNCHER_AOT_PHASE"] = c.phase;
        }
        RunResult result = run(launch);
        if (!c.message.empty()) {
            expect_failure(result, c.message);
            EXPECT_EQ(changed_paths(), no_changes);
            continue;
        }
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        std::vector<JliCall> all = calls();
        ASSERT_EQ(all.size(), 1u);
        expect_warmup_call(all[0], "12", warmup_vector(Base::own_image, base));
        EXPECT_EQ(read(base.host + "/.12.out.tmp"), child_output());
    }
    // No base yet: the child says so and makes nothing.
    fs::remove_all(base.host);
    fs::remove(record_path());
    RunResult result = run(launch);
    expect_failure(result, format(MSG_TRAINING_DIRECTORY_MISSING, "tool", base.text.c_str()));
    EXPECT_EQ(changed_paths(), no_changes);
}

// In mode auto nobody asked for a warmup: its child reads the null device
// and leaves the user's standard input to the visible run. In mode create
// the user may feed the warmup a workload, so the child reads it.
TEST_F(SharedClassCache, WarmupChildInput) {
    write(at("workload"), "workload\n");
    for (const char* mode : {"auto", "create"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(at("img/lib/ja"));
        fs::remove(record_path());
        Launch launch = own_image(mode);
        launch.input = at("workload");
        launch.env["JLI_DOUBLE_STDIN"] = "1";
        EXPECT_EQ(run(launch).status, 0);
        std::vector<JliCall> all = calls();
        ASSERT_EQ(all.size(), 2u);
        bool create = std::string(mode) == "create";
        EXPECT_EQ(all[0].block.get("stdin"), std::optional<std::string>(create ? "workload\n" : ""));
        EXPECT_EQ(all[1].block.get("stdin"), std::optional<std::string>(create ? "" : "workload\n"));
    }
}

// ----- States on disk ------------------------------------------------------------

// No cache -> attempted (a warmup that leaves none) -> launches in mode auto
// skip the warmup -> a warmup in mode create ends the attempt -> ready: mode
// auto uses the cache, mode create warms up again; removing the marker by
// hand also ends an attempt.
TEST_F(SharedClassCache, ThreeStates) {
    Launch launch = own_image("auto");
    BaseNames base = own_image_base();
    std::string marker = base.host + "/sharedclasses.attempted";
    std::string cache = base.host + "/" + CACHE_FILE;
    auto launch_once = [&](const std::string& mode, bool leaves_cache) {
        fs::remove(record_path());
        Launch l = launch;
        l.args = {"-L-aot=" + mode};
        if (!leaves_cache) {
            l.env["JLI_DOUBLE_SKIP"] = "shareclasses";
        }
        RunResult result = run(l);
        EXPECT_EQ(result.status, 0);
        return result;
    };
    auto warmups = [&]() {
        int count = 0;
        for (const JliCall& call : calls()) {
            count += call.block.get("env._ORVEL_LAUNCHER_AOT_PHASE").has_value() ? 1 : 0;
        }
        return count;
    };
    auto last_vector = [&]() {
        std::vector<JliCall> all = calls();
        return all.empty() ? std::vector<std::string>{} : all.back().jargv;
    };

    // No cache: the launch warms up and leaves the marker.
    launch_once("auto", false);
    EXPECT_EQ(warmups(), 1);
    EXPECT_TRUE(exists(marker));
    // Attempted: no warmup, no message, no option, every time.
    for (int i = 0; i < 2; ++i) {
        RunResult result = launch_once("auto", true);
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        EXPECT_EQ(warmups(), 0);
        EXPECT_EQ(last_vector(), vector_of(Base::own_image, ""));
        EXPECT_EQ(changed_paths(), no_changes);
    }
    // Mode create ends the attempt.
    launch_once("create", true);
    EXPECT_EQ(warmups(), 1);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(last_vector(), vector_of(Base::own_image, base.read_only_option()));
    // Ready: mode auto uses the cache read-only and leaves it as it is.
    write(cache, OLD_CACHE);
    RunResult ready = launch_once("auto", true);
    EXPECT_EQ(ready.err, stream_text(double_stderr()));
    EXPECT_EQ(warmups(), 0);
    EXPECT_EQ(last_vector(), vector_of(Base::own_image, base.read_only_option()));
    EXPECT_EQ(read(cache), OLD_CACHE);
    // Ready: mode create warms up again.
    launch_once("create", true);
    EXPECT_EQ(warmups(), 1);
    EXPECT_EQ(read(cache), DOUBLE_CACHE);

    // Attempted again, then the user removes the marker: the next launch
    // warms up.
    fs::remove_all(base.host + "/sharedclasses");
    launch_once("auto", false);
    ASSERT_TRUE(exists(marker));
    fs::remove(marker);
    launch_once("auto", true);
    EXPECT_EQ(warmups(), 1);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(read(cache), DOUBLE_CACHE);
}

// Every tool of an image shares its one cache and marker; only the warmup
// output file carries the tool's name.
TEST_F(SharedClassCache, ToolsOfAnImageShareOneCache) {
    Launch alpha = own_image("auto", "alpha");
    Launch beta = own_image("auto", "beta");
    BaseNames base = own_image_base();
    std::string marker = base.host + "/sharedclasses.attempted";

    // alpha's warmup fails without a cache: its output and the marker stay.
    alpha.env["JLI_DOUBLE_EXIT_OPENJ9"] = "4";
    alpha.env["JLI_DOUBLE_SKIP"] = "shareclasses";
    EXPECT_EQ(run(alpha).status, 0);
    EXPECT_EQ(read(base.host + "/alpha.out"), child_output());
    EXPECT_TRUE(exists(marker));
    alpha.env.clear();

    // beta sees alpha's marker and runs without a cache.
    fs::remove(record_path());
    JliCall call = expect_one_call(run(beta));
    EXPECT_EQ(call.jargv, vector_of(Base::own_image, "", "beta"));

    // beta warms up in mode create and fails after leaving a cache: its own
    // output file, alpha's stays.
    fs::remove(record_path());
    beta.args = {"-L-aot=create"};
    beta.env["JLI_DOUBLE_EXIT_OPENJ9"] = "6";
    RunResult failed = run(beta);
    EXPECT_EQ(failed.status, 6);
    EXPECT_EQ(failed.err,
              stream_text(format(MSG_SHARED_CLASSES_WARMUP, "beta", base.directory().c_str()) +
                          format(MSG_SHARED_CLASSES_WARMUP_FAILED, "beta", 6)));
    EXPECT_EQ(read(base.host + "/beta.out"), child_output());
    EXPECT_EQ(read(base.host + "/alpha.out"), child_output());

    // alpha now finds beta's cache: it deletes the shared marker and uses the
    // one cache directory read-only.
    fs::remove(record_path());
    call = expect_one_call(run(alpha));
    EXPECT_EQ(call.jargv, vector_of(Base::own_image, base.read_only_option(), "alpha"));
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(changed_paths(), std::vector<std::string>{"-img/lib/ja/sharedclasses.attempted"});
}

// ----- An image installed by an administrator -----------------------------------

// An image that root installed and a user without write access to it runs
// (as uid 65534; under Wine with a prefix of that user's own).
// lib/ja is read-only for the user: a cache the administrator prepared there
// is used read-only (its stale marker cannot be deleted and stays); without
// one the user runs without a cache in mode auto, and mode create fails.
TEST_F(SharedClassCache, ReadOnlyImageOfAnAdministrator) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a launch as another user needs root";
    }
    if (windows() && fs::path(config().runner[0]).filename() == "wine-arm64") {
        GTEST_SKIP() << "windows ARM64: the arm64 runner needs root for its chroot and mount "
                        "namespace, so it cannot start a launch as another user";
    }
    Launch launch = own_image("auto");
    launch.user = kOtherUser;
    // Wine runs programs only for the owner of the prefix: the user gets a
    // prefix of its own, beside the sandbox so that its changes stay out of
    // the sandbox's listing.
    std::string prefix = root + ".wine-user";
    auto as_user = [&](std::vector<std::string> argv) {
        Command command;
        command.file = "/usr/bin/env";
        command.argv = {"env"};
        command.argv.insert(command.argv.end(), argv.begin(), argv.end());
        command.env = {"PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
                       "HOME=" + prefix, "WINEPREFIX=" + prefix + "/prefix", "WINEDEBUG=-all",
                       "WINEDLLOVERRIDES=mscoree,mshtml="};
        command.cwd = prefix;
        command.input = "/dev/null";
        command.user = kOtherUser;
        fflush(stdout);
        fflush(stderr);
        pid_t pid = ::fork();
        if (pid == 0) {
            exec_command(command, prefix + "/log.out", prefix + "/log.err");
        }
        int status = -1;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    struct PrefixCleanup {
        std::function<void()> done;
        ~PrefixCleanup() { done(); }
    } cleanup{[&]() {
        if (windows()) {
            as_user({"wineserver", "-k"});
            std::error_code ignored;
            fs::remove_all(prefix, ignored);
        }
    }};
    if (windows()) {
        make_dirs(prefix);
        ASSERT_EQ(::chown(prefix.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(as_user({config().runner[0], "wineboot", "-i"}), 0) << read(prefix + "/log.err");
        launch.env["WINEPREFIX"] = prefix + "/prefix";
        launch.env["HOME"] = prefix;
    }
    BaseNames base = own_image_base();
    // The sandbox readable for the user, the image not writable; the record
    // file writable, since the double runs as the user.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    auto reset_record = [&]() {
        fs::remove(record_path());
        write(record_path(), "");
        fs::permissions(record_path(), fs::perms::all & ~(fs::perms::owner_exec |
                                                          fs::perms::group_exec |
                                                          fs::perms::others_exec));
    };
    auto installed = [&](const std::string& path) {
        for (fs::path p = path; p.string().size() > root.size(); p = p.parent_path()) {
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        }
    };
    installed(at("img/lib"));
    // The child's one line about the output file it cannot open in lib/ja,
    // taken out of the text (it must be there).
    auto without_output_message = [&](std::string err) {
        std::string start = format(MSG_CANNOT_OPEN_TRAINING_OUTPUT, "tool",
                                   (base.text + separator() + ".").c_str());
        start.pop_back();  // the line end; the parent's id and ".out.tmp" follow
        size_t at_line = err.find(start);
        EXPECT_NE(at_line, std::string::npos) << err;
        if (at_line != std::string::npos) {
            size_t end = err.find('\n', at_line);
            err.erase(at_line, end == std::string::npos ? std::string::npos : end + 1 - at_line);
        }
        return err;
    };

    struct {
        const char* name;
        bool base = false;       // lib/ja exists
        bool directory = false;  // lib/ja/sharedclasses exists
        bool cache = false;      // with the administrator's cache and a stale marker
        std::string auto_option;
        std::string create_err;
        int create_status = 1;
    } cases[] = {
        {"NoLibJa", false, false, false, "",
         format(MSG_SHARED_CLASSES_NO_DIRECTORY, "tool", base.directory().c_str())},
        {"EmptyLibJa", true, false, false, "",
         format(MSG_SHARED_CLASSES_NO_DIRECTORY, "tool", base.directory().c_str())},
        // The child cannot open its output file in lib/ja: status 1 after
        // its message (taken out below: it names the parent's id), nothing
        // to publish.
        {"EmptyCacheDirectory", true, true, false, "",
         format(MSG_SHARED_CLASSES_WARMUP, "tool", base.directory().c_str()) +
             format(MSG_SHARED_CLASSES_WARMUP_FAILED, "tool", 1) +
             format(MSG_SHARED_CLASSES_NO_CACHE, "tool", base.directory().c_str())},
        {"PreparedCache", true, true, true, base.read_only_option(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base.host);
        if (c.base) {
            make_dirs(base.host);
        }
        if (c.directory) {
            make_dirs(base.host + "/sharedclasses");
        }
        if (c.cache) {
            write(base.host + "/" + CACHE_FILE, OLD_CACHE);
            write(base.host + "/sharedclasses.attempted", "");
            fs::permissions(base.host + "/" + CACHE_FILE,
                            fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read);
        }
        if (c.directory) {
            installed(base.host + "/sharedclasses");
        } else if (c.base) {
            installed(base.host);
        }

        reset_record();
        launch.args = {"-L-aot=auto"};
        RunResult result = run(launch);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, stream_text(double_stderr()));
        std::vector<JliCall> all = calls();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].jargv, vector_of(Base::own_image, c.auto_option));
        EXPECT_EQ(changed_paths(), no_changes);

        reset_record();
        launch.args = {"-L-aot=create"};
        result = run(launch);
        if (c.cache) {
            // The child cannot open its output file; the directory still
            // holds the administrator's file, so the launch ends with the
            // child's status.
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(without_output_message(result.err),
                      stream_text(format(MSG_SHARED_CLASSES_WARMUP, "tool",
                                                     base.directory().c_str()) +
                                              format(MSG_SHARED_CLASSES_WARMUP_FAILED, "tool", 1)));
        } else {
            EXPECT_EQ(result.status, c.create_status);
            EXPECT_EQ(c.directory ? without_output_message(result.err) : result.err,
                      stream_text(c.create_err));
        }
        EXPECT_EQ(calls().size(), 0u);
        EXPECT_EQ(changed_paths(), no_changes);
    }
}

// ----- Many launchers at once ---------------------------------------------------

class SharedClassConcurrency : public SharedClassCache,
                               public testing::WithParamInterface<Base> {
protected:
    // Starts every launch at the same moment: each is forked and waits on
    // one pipe until the last one is forked. With a gate, creates that file
    // once all but `held` launches have ended, then waits for the rest; a
    // wrong election that holds more would otherwise hang, so after two
    // minutes the gate opens anyway and the test fails.
    std::vector<RunResult> run_together(const std::vector<Launch>& launches,
                                        const std::string& gate = "", size_t held = 0) {
        ++wave_;
        std::vector<Command> commands;
        for (const Launch& launch : launches) {
            commands.push_back(command_of(launch));
        }
        int barrier[2];
        if (::pipe(barrier) != 0) {
            ADD_FAILURE() << "pipe failed";
            return {};
        }
        fflush(stdout);
        fflush(stderr);
        std::vector<pid_t> pids;
        std::vector<std::string> outputs;
        for (size_t i = 0; i < commands.size(); ++i) {
            std::string base = at("run-together-" + std::to_string(wave_) + "-" + std::to_string(i));
            outputs.push_back(base);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(barrier[1]);
                char byte;
                while (::read(barrier[0], &byte, 1) < 0 && errno == EINTR) {
                }
                exec_command(commands[i], base + ".out", base + ".err");
            }
            if (pid < 0) {
                ADD_FAILURE() << "fork failed";
                break;
            }
            pids.push_back(pid);
        }
        ::close(barrier[0]);
        ::close(barrier[1]);  // end of file: every child goes

        std::vector<RunResult> results(pids.size());
        std::vector<bool> done(pids.size(), false);
        size_t remaining = pids.size();
        auto reap = [&](size_t i, int options) {
            int status = 0;
            pid_t r;
            while ((r = ::waitpid(pids[i], &status, options)) < 0 && errno == EINTR) {
            }
            if (r != pids[i]) {
                return;
            }
            done[i] = true;
            --remaining;
            results[i].status = WIFEXITED(status)     ? WEXITSTATUS(status)
                                : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                      : -1;
        };
        if (!gate.empty()) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (remaining > held && std::chrono::steady_clock::now() < deadline) {
                for (size_t i = 0; i < pids.size(); ++i) {
                    if (!done[i]) {
                        reap(i, WNOHANG);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(remaining, held) << "launches still running when the gate opened";
            write(gate, "");
        }
        for (size_t i = 0; i < pids.size(); ++i) {
            if (!done[i]) {
                reap(i, 0);
            }
        }
        for (size_t i = 0; i < pids.size(); ++i) {
            results[i].out = read(outputs[i] + ".out");
            results[i].err = read(outputs[i] + ".err");
        }
        return results;
    }

    int wave_ = 0;
};

// Launchers started together on a fresh base elect exactly one to warm up;
// the others run at once without a cache (the warmup child is held until
// they have ended). Afterwards every launcher uses the cache read-only.
TEST_P(SharedClassConcurrency, OneWarmupThenAllReadOnly) {
    const Base base_kind = GetParam();
    const size_t count = 6;
    Launch launch = base_kind == Base::separate ? separate("auto") : own_image("auto");
    std::string gate = at("gate");
    std::vector<Launch> launches;
    for (size_t i = 0; i < count; ++i) {
        Launch l = launch;
        l.env["JLI_DOUBLE_RECORD"] = target_path(at("record-1-" + std::to_string(i)));
        l.env["JLI_DOUBLE_WAIT_OPENJ9"] = target_path(gate);
        launches.push_back(l);
    }
    std::vector<RunResult> first = run_together(launches, gate, 1);
    ASSERT_EQ(first.size(), count);
    BaseNames base;
    if (base_kind == Base::separate) {
        std::string dir = only_image_cache_dir();
        base = {dir, target_path(user_cache() + "/com.corvane.tools.launcher/" +
                                 fs::path(dir).filename().string())};
    } else {
        base = own_image_base();
    }

    size_t warmed_up = 0;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("launcher " + std::to_string(i));
        const RunResult& r = first[i];
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, stream_text(double_stdout()));
        std::vector<JliCall> all = calls_in(at("record-1-" + std::to_string(i)));
        ASSERT_FALSE(all.empty());
        if (all.size() == 2) {
            ++warmed_up;
            EXPECT_EQ(r.err, stream_text(format(MSG_SHARED_CLASSES_WARMUP, "tool",
                                                base.directory().c_str()) +
                                         double_stderr()));
            expect_warmup_call(all[0], all[1].block.text("pid"), warmup_vector(base_kind, base));
            EXPECT_EQ(all[1].jargv, vector_of(base_kind, base.read_only_option()));
        } else {
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(r.err, stream_text(double_stderr()));
            EXPECT_EQ(all[0].jargv, vector_of(base_kind, ""));
        }
    }
    EXPECT_EQ(warmed_up, 1u);
    EXPECT_FALSE(exists(base.host + "/sharedclasses.attempted"));
    EXPECT_EQ(read(base.host + "/" + CACHE_FILE), DOUBLE_CACHE);
    expect_no_temporary_files(base.host);

    for (size_t i = 0; i < count; ++i) {
        launches[i].env["JLI_DOUBLE_RECORD"] = target_path(at("record-2-" + std::to_string(i)));
    }
    std::vector<RunResult> second = run_together(launches);
    ASSERT_EQ(second.size(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("second launcher " + std::to_string(i));
        EXPECT_EQ(second[i].status, 0);
        EXPECT_EQ(second[i].err, stream_text(double_stderr()));
        std::vector<JliCall> all = calls_in(at("record-2-" + std::to_string(i)));
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].jargv, vector_of(base_kind, base.read_only_option()));
    }
    EXPECT_FALSE(exists(base.host + "/sharedclasses.attempted"));
    expect_no_temporary_files(base.host);
}

INSTANTIATE_TEST_SUITE_P(Bases, SharedClassConcurrency,
                         testing::Values(Base::separate, Base::own_image),
                         [](const testing::TestParamInfo<Base>& base_info) {
                             return base_info.param == Base::separate ? std::string("Separate")
                                                                 : std::string("OwnImage");
                         });

// ----- A warmup interrupted or killed ----------------------------------------------

// A warmup parent interrupted (SIGTERM) or killed outright (SIGKILL) while
// its child runs: the child goes with it, and the next launch in mode auto
// warms up again instead of finding a marker that stops it for good.
TEST_F(SharedClassCache, AnInterruptedOrKilledWarmupIsWarmedUpAgain) {
    if (windows()) {
        GTEST_SKIP() << "POSIX signals; under Wine the host process is Wine's loader";
    }
    for (int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        fs::remove_all(at("img"));
        Launch launch = own_image("auto");
        const BaseNames base = own_image_base();
        Launch held = launch;
        const std::string gate = at("gate");
        fs::remove(gate);
        held.env["JLI_DOUBLE_WAIT_OPENJ9"] = gate;
        write(record_path(), "");
        Command command = command_of(held);
        pid_t pid = start_command(command);
        ASSERT_GE(pid, 0);
        // The child is held at its gate once its call is recorded.
        const bool arrived = wait_for_phase("openj9");
        ::kill(pid, signal_number);
        int status = wait_status(pid);
        if (!arrived) {
            write(gate, "");
        }
        ASSERT_TRUE(arrived) << "the warmup child was not started: " << read(at("parent.err"));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        // The child (the double records its process id) ends with its
        // parent; the gate opens only afterwards. A guard against a hang only.
        std::vector<Block> recorded = blocks();
        ASSERT_FALSE(recorded.empty());
        const pid_t child = (pid_t)std::stol(recorded[0].text("pid"));
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(::kill(child, 0), 0) << "the warmup child outlived its parent";
        write(gate, "");
        EXPECT_FALSE(exists(base.host + "/" + CACHE_FILE));
        EXPECT_EQ(exists(base.host + "/sharedclasses.attempted"), signal_number == SIGKILL);

        fs::remove(record_path());
        RunResult again = run(launch);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, stream_text(format(MSG_SHARED_CLASSES_WARMUP, "tool",
                                                base.directory().c_str())) +
                                 stream_text(double_stderr()));
        EXPECT_TRUE(exists(base.host + "/" + CACHE_FILE));
        EXPECT_FALSE(exists(base.host + "/sharedclasses.attempted"));
    }
}

}  // namespace
