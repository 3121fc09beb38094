// The fixture of the tests that put the server-VM AOT cache under faults and
// load: a separate server-VM runtime and one installation, with the names of
// its image cache directory and the checks of a silent and a training launch.
#ifndef PROCESS_SERVER_CACHE_FIXTURE_H
#define PROCESS_SERVER_CACHE_FIXTURE_H

#include "cache_messages.h"
#include "harness.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// What the double leaves as a VM: its log files, and the cache in phase
// create.
inline const std::string kVmLog = "jli-double VM log\n";
inline const std::string kUnifiedLog = "jli-double unified log\n";
inline const std::string kCache = "jli-double AOT cache\n";

class ServerCacheTest : public ProcessTest {
public:
    // For the cases' own preparations.
    using ProcessTest::at;
    using ProcessTest::cache_root;
    using ProcessTest::exists;
    using ProcessTest::make_dirs;
    using ProcessTest::read;
    using ProcessTest::record_path;

    // A separate runtime "jdk", a server VM unless the options say otherwise,
    // and the installation "inst" with the tool "tool", launched with
    // `-L-aot=<mode> x`.
    Launch server_launch(const std::string& mode,
                         const ImageOptions& image_options = ImageOptions{
                             true, Jli::double_library, Vm::server}) {
        make_image(at("jdk"), image_options);
        Launch launch;
        InstallOptions install;
        install.args = "";
        launch.program = make_installation(at("inst"), "tool", install);
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        launch.args = {"-L-aot=" + mode, "x"};
        dir_name_ = std::filesystem::path(expected_image_cache_dir(at("jdk"), at("inst"), "tool"))
                        .filename()
                        .string();
        return launch;
    }

    // Points the launch at another user cache directory (a host path).
    void use_user_cache(Launch& launch, const std::string& host_path) {
        launch.env[windows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME"] = target_path(host_path);
        user_cache_ = host_path;
    }

    std::string user_cache_dir() const { return user_cache_.empty() ? user_cache() : user_cache_; }

    // An entry of the image cache directory as a host path, and as the
    // launcher names it in messages and options.
    std::string image(const std::string& entry = "") const {
        return user_cache_dir() + "/com.corvane.tools.launcher/" + dir_name_ +
               (entry.empty() ? "" : "/" + entry);
    }
    std::string image_text(const std::string& entry = "") const {
        return target_path(user_cache_dir() + "/com.corvane.tools.launcher/" + dir_name_ +
                           (entry.empty() ? "" : "/" + entry));
    }

    // Every entry of the image cache directory, sorted.
    std::vector<std::string> image_entries() const { return directory_entries(image()); }

    // The phase of each recorded call, "" for the tool's own launch.
    std::vector<std::string> phases() const { return training_phases(calls()); }

    // The training identifier the children of the last training received.
    std::string training_id() const {
        for (const JliCall& call : calls()) {
            std::optional<std::string> id = call.block.get("env._ORVEL_LAUNCHER_AOT_TRAINING");
            if (id) {
                return *id;
            }
        }
        ADD_FAILURE() << "no training child was recorded";
        return "";
    }

    std::string announcement() const {
        return format(MSG_AOT_TRAINING_RUN, "tool", image_text("aot").c_str(),
                      image_text("log").c_str(), image_text("out").c_str());
    }

    bool has_cache_option(const JliCall& call) const {
        for (const std::string& entry : call.jargv) {
            if (entry == "-J-XX:AOTCache=" + image_text("aot")) {
                return true;
            }
        }
        return false;
    }

    // A launch that found no usable cache and said nothing about it: the
    // tool ran once, without a cache option.
    void expect_silent_launch(const Launch& launch, bool with_cache) {
        // Emptied rather than removed: a launch as another user cannot
        // create it in the sandbox.
        write(record_path(), "");
        JliCall call = expect_one_call(run(launch));
        EXPECT_EQ(has_cache_option(call), with_cache);
    }

    // A launch that trained: in mode auto the tool ran at once, without a
    // cache, and was trained after its end in the background; in mode create
    // it trained first and went on with the new cache. The cache at its
    // final name is whole and the marker is gone.
    void expect_training(const Launch& launch) {
        write(record_path(), "");
        RunResult result = run(launch);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, stream_text(double_stdout()));
        std::vector<JliCall> all = calls();
        ASSERT_EQ(all.size(), 3u);
        if (!launch.args.empty() && launch.args[0] == "-L-aot=create") {
            EXPECT_EQ(result.err, stream_text(announcement() + double_stderr()));
            EXPECT_TRUE(has_cache_option(all.back()));
        } else {
            EXPECT_EQ(result.err, stream_text(double_stderr()));
            EXPECT_FALSE(has_cache_option(all.front()));
            EXPECT_EQ(phases(), (std::vector<std::string>{"", "record", "create"}));
        }
        EXPECT_EQ(read(image("aot")), kCache);
        EXPECT_FALSE(exists(image("attempted")));
    }

    // Lets the launch run as kOtherUser (POSIX, as root): the user reads the
    // sandbox and writes the double's record, and the user cache directory
    // and what is in it are the user's own, as they must be to be used at
    // all, so that only the modes a test set there keep the user out.
    void run_as_other_user(Launch& launch) {
        launch.user = kOtherUser;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_directory() && entry.path().string().rfind(cache_root(), 0) != 0) {
                std::filesystem::permissions(entry.path(),
                                             std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec,
                                             std::filesystem::perm_options::add);
            }
        }
        std::filesystem::permissions(
            root, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
            std::filesystem::perm_options::add);
        give_to_other_user(user_cache());
        write(record_path(), "");
        std::filesystem::permissions(record_path(), std::filesystem::perms::all);
    }

    std::string dir_name_;
    std::string user_cache_;
};

}  // namespace harness

#endif
