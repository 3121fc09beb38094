// "-L-info": a launch that says what it would do, on standard output, and
// does none of it: no VM starts, nothing is written into the cache tree, and
// the status is the one the launch would end with.
#include "cache_messages.h"
#include "messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

const char kJdk11[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"11.0.2\"\n";
const char kJdk17[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"17.0.15\"\n";

class LaunchInfo : public ServerCacheTest {
public:
    using ProcessTest::write;
    using ServerCacheTest::at;
    using ProcessTest::install_fake_java;
    // The launch with -L-info in front of its arguments.
    RunResult info(Launch launch) {
        launch.args.insert(launch.args.begin(), "-L-info");
        write(record_path(), "");
        RunResult result = run(launch);
        // Nothing was handed to a VM.
        EXPECT_TRUE(calls().empty()) << "-L-info started the JDK launcher library";
        return result;
    }

    // Windows writes standard output in text mode: each line ends "\r\n".
    static bool says(const RunResult& result, const std::string& text) {
        std::string out;
        for (char c : result.out) {
            if (c != '\r') {
                out += c;
            }
        }
        return out.find(text) != std::string::npos;
    }

    // The lines that say what becomes of the cache: one in every answer.
    static size_t state_lines(const RunResult& result) {
        size_t count = 0;
        for (size_t at = result.out.find("  state: "); at != std::string::npos;
             at = result.out.find("  state: ", at + 1)) {
            count += at == 0 || result.out[at - 1] == '\n' ? 1 : 0;
        }
        return count;
    }
};

// What every launch says first: the tool, the homes and how the runtime was
// found, the arguments file and its options, the mode and its source, the
// image identity and the runtime's kind and version.
TEST_F(LaunchInfo, NamesWhatTheLaunchFoundAndWhere) {
    Launch launch = server_launch("auto");
    RunResult result = info(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(says(result, "tool: tool\n"));
    EXPECT_TRUE(says(result, "launcher home: " + target_path(at("inst")) + "\n"));
    EXPECT_TRUE(says(result, "runtime home: " + target_path(at("jdk")) + " (found by JAVA_HOME)"));
    EXPECT_TRUE(says(result, "AOT mode: auto (from the command line)"));
    EXPECT_TRUE(says(result, "image identity: " + dir_name_ + "\n")) << result.out;
    EXPECT_TRUE(says(result, "runtime: HotSpot server VM"));
    // Nothing of the cache tree was made.
    EXPECT_FALSE(exists(image()));

    launch.args = {"x"};
    result = info(launch);
    EXPECT_TRUE(says(result, "AOT mode: off (from the default)"));
    EXPECT_TRUE(says(result, "cache: none (AOT mode off)"));

    // A line the launcher refuses: its number and text on standard error,
    // the status the launch would end with.
    write(at("inst/conf/com.corvane.tools.launcher/tool.args"), "-L-aot=auto\n-Xmx1g \n");
    result = info(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(says(result, "tool: tool\n"));
    EXPECT_TRUE(says(result, "installation: refused"));
    EXPECT_NE(result.err.find("line 2: \"-Xmx1g \""), std::string::npos) << result.err;
}

// Every path the answer names, the ones the launcher forms by joining names
// to a home or to the user cache directory included, is written with the
// platform's own separator alone (Windows: no '/' after "Z:\...\inst").
TEST_F(LaunchInfo, NamesEveryPathWithThePlatformsSeparatorOnly) {
    Launch launch = server_launch("auto");
    expect_training(launch);
    RunResult result = info(launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(says(result, "arguments file: " +
                                 target_path(at("inst/conf/com.corvane.tools.launcher/tool.args")) +
                                 "\n"))
        << result.out;
    EXPECT_TRUE(says(result, "in the user cache directory: " + image_text() + "\n")) << result.out;
    EXPECT_TRUE(says(result, "state: published; this launch passes " + image_text("aot")))
        << result.out;
    // Each path below the test's directory, up to the blank, comma or
    // parenthesis that ends it.
    const char other = windows() ? '/' : '\\';
    const std::string top = target_path(at(""));
    size_t named = 0;
    for (size_t at_path = result.out.find(top); at_path != std::string::npos;
         at_path = result.out.find(top, at_path + 1)) {
        size_t end = result.out.find_first_of(" ,()\r\n", at_path);
        std::string path = result.out.substr(at_path, end - at_path);
        EXPECT_EQ(path.find(other), std::string::npos) << path;
        named++;
    }
    EXPECT_GE(named, 5u) << result.out;
}

// Each state of the user's cache, and each refusal, in one line a user can
// act on; the status is the one the launch would end with.
TEST_F(LaunchInfo, SaysWhichCacheALaunchWouldPassOrWhyNone) {
    struct Case {
        const char* name;
        const char* mode;
        std::function<void(LaunchInfo&, Launch&)> before;
        std::vector<std::string> said;
        int status;
        bool posix_only;
    };
    auto train = [](LaunchInfo& t, Launch& launch) { t.expect_training(launch); };
    const Case cases[] = {
        {"none yet", "auto", nullptr,
         {"state: none yet; the next launch trains in hidden runs of the tool"}, 0, false},
        {"published", "auto", train,
         {"state: published; this launch passes", "file: {dir}/aot ("}, 0, false},
        {"failed", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.expect_training(launch);
             fs::remove(t.image("aot"));
             t.write(t.image("attempted"), "");
         },
         {"state: the last training failed at", "mode auto trains again after",
          "log: {dir}/log"},
         0, false},
        {"abandoned", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.expect_training(launch);
             fs::remove(t.image("aot"));
             t.write(t.image("attempted"), "training 999999\n");
         },
         {"state: the training of process 999999 was abandoned"}, 0, false},
        {"size differs", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.expect_training(launch);
             t.write(t.image("aot.size"), "3\n");
         },
         {"refused: {dir}/aot: its size,", "differs from its record",
          "state: none yet"},
         0, false},
        {"a module's time lost", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.write(t.at("inst/app/modules/m.jar"), "a module");
             t.expect_training(launch);
             fs::path file = t.at("inst/app/modules/m.jar");
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
         },
         {"refused: {dir}/aot: the VM would refuse it: a class-path or module-path file "
          "changed since it was made (app/modules/m.jar has another modification time than "
          "it had (a copy that kept no times, or a change)); a training replaces it",
          "state: none yet"},
         0, false},
        {"a module added", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.expect_training(launch);
             t.write(t.at("inst/app/modules/added.jar"), "a module");
         },
         {"(app/modules holds other files than it did)"}, 0, false},
        {"a link", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.expect_training(launch);
             fs::rename(t.image("aot"), t.at("elsewhere"));
             fs::create_symlink(t.at("elsewhere"), t.image("aot"));
         },
         {"refused: {dir}/aot: it is a symbolic link"}, 0, true},
        {"a tree of others", "auto",
         [](LaunchInfo& t, Launch& launch) {
             t.expect_training(launch);
             fs::permissions(t.image(), fs::perms::group_write, fs::perm_options::add);
         },
         {"is not the user's own",
          "state: unusable; no launch passes or trains a cache until that tree is mended"},
         0, true},
        {"create with a tree of others", "create",
         [](LaunchInfo& t, Launch& launch) {
             Launch auto_launch = launch;
             auto_launch.args[0] = "-L-aot=auto";
             t.expect_training(auto_launch);
             fs::permissions(t.image(), fs::perms::group_write, fs::perm_options::add);
         },
         {"is not the user's own"}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.posix_only && windows()) {
            continue;
        }
        Launch launch = server_launch(c.mode);
        fs::remove_all(at("user-cache"));
        fs::remove_all(at("elsewhere"));
        fs::remove(at("inst/app/modules/m.jar"));
        fs::remove(at("inst/app/modules/added.jar"));
        if (c.before) {
            c.before(*this, launch);
        }
        std::vector<std::string> before = exists(image()) ? image_entries()
                                                          : std::vector<std::string>{};
        RunResult result = info(launch);
        EXPECT_EQ(result.status, c.status);
        for (const std::string& case_text : c.said) {
            std::string text = launcher_separators(case_text);
            size_t at_dir = text.find("{dir}");
            if (at_dir != std::string::npos) {
                text.replace(at_dir, 5, image_text());
            }
            EXPECT_TRUE(says(result, text)) << "missing: " << text << "\nin:\n" << result.out;
        }
        EXPECT_EQ(state_lines(result), 1u) << result.out;
        EXPECT_EQ(exists(image()) ? image_entries() : std::vector<std::string>{}, before);
        if (exists(image())) {
            fs::permissions(image(), fs::perms::group_write, fs::perm_options::remove);
        }
    }
}

// The runtime decides the kind: a main-class tool records in its own run, a
// runtime before 13 has no cache (mode create would fail), and a launch
// without a user cache directory has none either.
TEST_F(LaunchInfo, TellsTheKindOfCacheOrWhyThereIsNone) {
    {
        SCOPED_TRACE("Java 17");
        ImageOptions options{true, Jli::double_library, Vm::server};
        options.release = kJdk17;
        Launch launch = server_launch("auto", options);
        RunResult result = info(launch);
        EXPECT_TRUE(says(result, "runtime: HotSpot server VM, Java 17"));
        EXPECT_TRUE(says(result, "cache: dynamic class-data archive (cds)"));
    }
    {
        SCOPED_TRACE("Java 11");
        ImageOptions options{true, Jli::double_library, Vm::server};
        options.release = kJdk11;
        Launch launch = server_launch("create", options);
        RunResult result = info(launch);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(says(result, "Java 11 has neither an AOT cache nor a class-data archive"));
    }
    {
        SCOPED_TRACE("a main-class tool");
        Launch launch = server_launch("auto");
        write(at("inst/conf/com.corvane.tools.launcher/tool.args"),
              "-Dcom.corvane.tools.launcher.main-class=a.Main\n");
        write(at("inst/app/classpath.list"), "a.jar\n");
        RunResult result = info(launch);
        EXPECT_TRUE(says(result, "class-data archive of the tool's class list (jsa)"));
        EXPECT_TRUE(says(result, "records the classes of the tool's own run"));
        EXPECT_TRUE(says(result, "  option: -Dcom.corvane.tools.launcher.main-class=a.Main"));
        EXPECT_TRUE(says(result, "AOT mode: auto (from the command line)"));
    }
    {
        SCOPED_TRACE("no user cache directory");
        Launch launch = server_launch("create");
        launch.env.erase("XDG_CACHE_HOME");
        launch.env.erase("LOCALAPPDATA");
        launch.env["HOME"] = "";
        launch.env["XDG_CACHE_HOME"] = "";
        launch.env["LOCALAPPDATA"] = "";
        RunResult result = info(launch);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(says(result, "cache: none: no user cache directory"));
    }
}

// A cache directory no launch can make or write: each says why and that no
// launch trains until it is mended (a launch in mode auto runs without a
// cache, one in mode create fails), where a launch would otherwise say that
// the next one trains.
TEST_F(LaunchInfo, NamesACacheDirectoryNoLaunchCanUse) {
    struct Case {
        const char* name;
        bool as_other_user;  // the modes bind only a user other than root
        std::function<void(LaunchInfo&, Launch&)> arrange;
        std::function<std::string(LaunchInfo&)> said;
    };
    const std::string unusable =
        "state: unusable; no launch trains a cache until the directory is mended";
    auto read_only = [](const std::string& directory) {
        fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    };
    const Case cases[] = {
        {"a file where a directory goes", false,
         [](LaunchInfo& t, Launch& launch) {
             t.write(t.at("plain-file"), "");
             t.use_user_cache(launch, t.at("plain-file/cache"));
         },
         [](LaunchInfo& t) {
             return "refused: " + t.image_text() + " cannot be made: " +
                    target_path(t.at("plain-file")) + " is not a directory";
         }},
        {"a read-only cache root", true,
         [&](LaunchInfo& t, Launch&) {
             t.make_dirs(t.cache_root());
             read_only(t.cache_root());
         },
         [](LaunchInfo& t) {
             return "refused: " + t.image_text() + " cannot be made: " +
                    target_path(t.cache_root()) + " is not writable (Permission denied)";
         }},
        {"a read-only image cache directory", true,
         [&](LaunchInfo& t, Launch&) {
             t.make_dirs(t.image());
             read_only(t.cache_root());
             read_only(t.image());
         },
         [](LaunchInfo& t) {
             return "refused: " + t.image_text() + " is not writable (Permission denied)";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_other_user && (windows() || ::geteuid() != 0)) {
            continue;
        }
        fs::remove_all(at("user-cache"));
        user_cache_.clear();
        Launch launch = server_launch("auto");
        c.arrange(*this, launch);
        if (c.as_other_user) {
            run_as_other_user(launch);
        }
        for (const char* mode : {"auto", "create"}) {
            launch.args[0] = std::string("-L-aot=") + mode;
            RunResult result = info(launch);
            EXPECT_EQ(result.status, std::string(mode) == "create" ? 1 : 0);
            EXPECT_TRUE(says(result, c.said(*this))) << c.said(*this) << "\nin:\n" << result.out;
            EXPECT_TRUE(says(result, unusable)) << result.out;
            EXPECT_EQ(state_lines(result), 1u) << result.out;
            EXPECT_EQ(changed_paths(), no_changes);
        }
        for (const std::string& directory : {cache_root(), image()}) {
            if (fs::is_directory(directory)) {
                fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add);
            }
        }
    }
}

// Without a runtime the launch still says what it is and where it looked:
// the tool, the launcher home, each place searched with what it held, and
// the arguments file; the message on standard error says what was missing.
TEST_F(LaunchInfo, NamesEachPlaceSearchedWhenNoRuntimeIsFound) {
    const std::string marker = windows() ? "bin\\java.dll" : "lib/libjava.so";
    const std::string java = target_path(at("probe/bin/" + exe("java")));
    struct Case {
        const char* name;
        std::function<void(LaunchInfo&, Launch&)> arrange;
        std::vector<std::string> said;
        std::string message;
    };
    const Case cases[] = {
        {"no java anywhere", [](LaunchInfo&, Launch&) {},
         {"  JAVA_HOME: not set\n", "  PATH: no " + exe("java") + " in any of its directories (PATH=",
          target_path(at("empty-path"))},
         format(MSG_NO_RUNTIME, "tool")},
        {"JAVA_HOME not an image",
         [](LaunchInfo& t, Launch& launch) {
             t.make_dirs(t.at("not-a-jdk"));
             launch.env["JAVA_HOME"] = target_path(t.at("not-a-jdk"));
         },
         {"  JAVA_HOME: " + target_path(at("not-a-jdk")) + ", which is no Java runtime image (no " +
          marker + "); it decides alone, PATH is not searched\n"},
         format(MSG_JAVA_HOME_NOT_IMAGE, "tool", target_path(at("not-a-jdk")).c_str())},
        {"a java whose probe ends with status 3",
         [](LaunchInfo& t, Launch& launch) {
             t.install_fake_java(t.at("probe/bin"));
             launch.path_dirs = std::vector<std::string>{t.at("probe/bin")};
             launch.env["FAKE_JAVA_EXIT"] = "3";
         },
         {"  JAVA_HOME: not set\n", "  PATH: " + java + "\n",
          "  " + target_path(at("probe")) +
              ": the directory above that java's, no Java runtime image (no " + marker + ")\n",
          "  settings probe of " + java + ": ended with status 3\n"},
         format(MSG_JAVA_NOT_RUNTIME, "tool", java.c_str())},
        {"a java that reports another java.home",
         [](LaunchInfo& t, Launch& launch) {
             t.install_fake_java(t.at("probe/bin"));
             t.make_dirs(t.at("elsewhere"));
             t.write(t.at("probe-output.txt"), "    java.home = " + target_path(t.at("elsewhere")) + "\n");
             launch.path_dirs = std::vector<std::string>{t.at("probe/bin")};
             launch.env["FAKE_JAVA_OUTPUT"] = target_path(t.at("probe-output.txt"));
         },
         {"  settings probe of " + java + ": reported the java.home " +
          target_path(at("elsewhere")) + ", no Java runtime image (no " + marker + ")\n"},
         format(MSG_JAVA_NOT_RUNTIME, "tool", java.c_str())},
    };
    InstallOptions install;
    install.args = "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.program = make_installation(at("inst"), "tool", install);
        launch.args = {"x"};
        c.arrange(*this, launch);
        RunResult result = info(launch);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, stream_text(c.message));
        std::vector<std::string> said = {
            "tool: tool\n",
            "launcher home: " + target_path(at("inst")) + "\n",
            "runtime home: none found; searched:\n",
            "arguments file: " +
                target_path(at("inst") + "/conf/com.corvane.tools.launcher/tool.args") + "\n",
            "runtime: none; the launch would end with status 1",
        };
        said.insert(said.end(), c.said.begin(), c.said.end());
        for (const std::string& text : said) {
            EXPECT_TRUE(says(result, text)) << "missing: " << text << "\nin:\n" << result.out;
        }
    }
}

}  // namespace
