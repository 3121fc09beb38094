// The cache a self-contained image ships in lib/launcher-cache/<image identity>/,
// through the JDK launcher library double playing the VM: mode auto passes it
// before anything of the user cache directory and then writes nothing there;
// a shipped file that is not the image's own, or not of its recorded size, is
// never passed and the launch goes on as without one; modes off and create
// and a separate runtime never use it; nothing is written into the image.
#include "cache_messages.h"
#include "harness.h"
#include "server_cache_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harness;

namespace fs = std::filesystem;

namespace {

const char kJdk17[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"17.0.15\"\n";
const char kJdk25[] = "IMPLEMENTOR=\"launcher tests\"\nJAVA_VERSION=\"25.0.1\"\n";
const std::string kShipped = "a cache shipped in the image\n";

std::string size_record(const std::string& content) {
    return std::to_string(content.size()) + "\n";
}

class ShippedCache : public ServerCacheTest {
public:
    using ProcessTest::write;

    // A self-contained server-VM image "img" with the launcher as bin/tool,
    // launched with `-L-aot=<mode> x`; image() names the user's image cache
    // directory of the same identity.
    Launch shipped_launch(const char* release, const std::string& mode = "auto") {
        ImageOptions options{true, Jli::double_library, Vm::server};
        options.release = release;
        Launch launch = self_contained_launch("tool", options);
        launch.args = {"-L-aot=" + mode, "x"};
        dir_name_ = fs::path(expected_image_cache_dir(at("img"), at("img"), "tool")).filename().string();
        return launch;
    }

    std::string shipped(const std::string& entry = "") const {
        return at("img/lib/launcher-cache/" + dir_name_) + (entry.empty() ? "" : "/" + entry);
    }
    std::string shipped_text(const std::string& entry) const {
        return target_path(at("img/lib/launcher-cache/" + dir_name_ + "/" + entry));
    }

    // Writes a shipped file and, when given, its record.
    void ship(const std::string& file, const std::string& content = kShipped,
              const std::string& record = "") {
        make_dirs(shipped());
        write(shipped(file), content);
        if (!record.empty()) {
            write(shipped(record), size_record(content));
        }
    }

    static bool names_shipped_cache(const JliCall& call) {
        for (const std::string& entry : call.jargv) {
            if (entry.find("launcher-cache") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // What the last run changed inside the image.
    std::vector<std::string> image_changes() const {
        std::vector<std::string> inside;
        for (const std::string& path : changed_paths()) {
            if (path.rfind("+img", 0) == 0 || path.rfind("-img", 0) == 0) {
                inside.push_back(path);
            }
        }
        return inside;
    }
};

// ----- Used --------------------------------------------------------------------------

struct UseCase {
    std::string name;
    const char* release;
    std::function<void(ShippedCache&)> arrange;
    std::string file;  // the shipped file the launch passes
    std::string option;
    std::string log_off;
};

class ShippedCacheUse : public ShippedCache, public testing::WithParamInterface<UseCase> {};

std::vector<UseCase> use_cases() {
    const std::string aot = "-J-XX:AOTCache=";
    const std::string archive = "-J-XX:SharedArchiveFile=";
    return {
        {"AotCache", kJdk25, [](ShippedCache& t) { t.ship("aot"); }, "aot", aot, "-J-Xlog:aot*=off"},
        {"AotCacheOfItsRecordedSize", kJdk25, [](ShippedCache& t) { t.ship("aot", kShipped, "aot.size"); },
         "aot", aot, "-J-Xlog:aot*=off"},
        {"ArchiveOnJdk17", kJdk17, [](ShippedCache& t) { t.ship("cds", kShipped, "cds.size"); }, "cds",
         archive, "-J-Xlog:cds*=off"},
        {"ClassListArchiveOnJdk25", kJdk25, [](ShippedCache& t) { t.ship("jsa", kShipped, "jsa.size"); },
         "jsa", archive, "-J-Xlog:cds*=off"},
        // The archive of a class list comes first wherever both stand.
        {"ClassListArchiveBeforeTheDynamicOne", kJdk17,
         [](ShippedCache& t) {
             t.ship("cds", kShipped, "cds.size");
             t.ship("jsa", kShipped, "jsa.size");
         },
         "jsa", archive, "-J-Xlog:cds*=off"},
        // A cache the user's own tree already holds is not looked at.
        {"BeforeTheUsersPublishedCache", kJdk25,
         [](ShippedCache& t) {
             t.ship("aot");
             t.make_dirs(t.image());
             t.write(t.image("aot"), kCache);
         },
         "aot", aot, "-J-Xlog:aot*=off"},
    };
}

TEST_P(ShippedCacheUse, IsPassedAndNothingIsWritten) {
    const UseCase& c = GetParam();
    Launch launch = shipped_launch(c.release);
    c.arrange(*this);
    // Remembered after the arrangement, so that the launch's changes alone count.
    write(record_path(), "");
    RunResult result = run(launch);
    JliCall call = expect_one_call(result);
    std::vector<std::string> vector = {c.option + shipped_text(c.file), c.log_off};
    for (const std::string& entry : fixed_tail("tool")) {
        vector.push_back(entry);
    }
    EXPECT_EQ(call.jargv, vector);
    EXPECT_EQ(changed_paths(), no_changes);
    EXPECT_EQ(read(shipped(c.file)), kShipped);
}

INSTANTIATE_TEST_SUITE_P(ShippedCache, ShippedCacheUse, testing::ValuesIn(use_cases()), CaseName());

// With no user cache directory at all, the shipped cache is still passed.
TEST_F(ShippedCache, IsPassedWithoutAUserCacheDirectory) {
    Launch launch = shipped_launch(kJdk25);
    ship("aot");
    launch.unset = {"XDG_CACHE_HOME", "HOME", "LOCALAPPDATA"};
    JliCall call = expect_one_call(run(launch));
    EXPECT_TRUE(names_shipped_cache(call));
}

// ----- Refused: the launch goes on as without one -----------------------------------

struct RefusedCase {
    std::string name;
    const char* release;
    std::function<void(ShippedCache&)> arrange;
    bool posix_only = false;  // owners, modes, links and FIFOs
    bool needs_root = false;
    // What -L-info says of the shipped file that is not passed, after
    // "shipped cache: <file> is not passed: "; empty: not told here.
    std::string file = "";
    std::string info = "";
};

class ShippedCacheRefused : public ShippedCache, public testing::WithParamInterface<RefusedCase> {};

void set_mode(const std::string& path, unsigned mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::vector<RefusedCase> refused_cases() {
    return {
        // An archive is passed only at its recorded size: a VM may crash on a truncated one.
        {"TruncatedArchive", kJdk17,
         [](ShippedCache& t) {
             t.ship("cds", kShipped, "cds.size");
             t.write(t.shipped("cds"), kShipped.substr(0, 10));
         },
         false, false, "cds", "its size, 10 bytes, differs from its record"},
        {"ArchiveWithoutRecord", kJdk17, [](ShippedCache& t) { t.ship("cds"); }, false, false,
         "cds", "its size record {dir}/cds.size is missing"},
        {"ClassListArchiveWithoutRecord", kJdk25, [](ShippedCache& t) { t.ship("jsa"); }},
        {"AotCacheNotOfItsRecordedSize", kJdk25,
         [](ShippedCache& t) {
             t.ship("aot", kShipped, "aot.size");
             t.write(t.shipped("aot.size"), "3\n");
         },
         false, false, "aot", "its size, 29 bytes, differs from its record"},
        // A copy that kept no times (cp -r): the VM would refuse the cache.
        {"AotCacheWhoseClassPathLostItsTime", kJdk25,
         [](ShippedCache& t) {
             t.ship("aot", kShipped, "aot.size");
             t.write(t.at("img/app/classpath.list"), "a.jar");
             t.write(t.shipped("aot.inputs"), "1 5 " + launcher_separators("app/classpath.list\n"));
         },
         false, false, "aot",
         "the VM would refuse it: a class-path or module-path file changed since it was made "
         "(app/classpath.list has another modification time than it had (a copy that kept no "
         "times, or a change))"},
        {"EmptyArchiveAndRecord", kJdk17,
         [](ShippedCache& t) {
             t.ship("cds", "", "");
             t.write(t.shipped("cds.size"), "0\n");
         }},
        // A VM before 25 would not even start with the AOT cache option.
        {"AotCacheOnJdk17", kJdk17, [](ShippedCache& t) { t.ship("aot"); }},
        {"AotCacheThatIsADirectory", kJdk25, [](ShippedCache& t) { t.make_dirs(t.shipped("aot")); }},
        {"LinkToAFileOfTheImage", kJdk25,
         [](ShippedCache& t) {
             t.ship("real.aot");
             fs::create_symlink(t.shipped("real.aot"), t.shipped("aot"));
         },
         true, false, "aot", "it is a symbolic link"},
        {"LinkedDirectory", kJdk25,
         [](ShippedCache& t) {
             t.make_dirs(t.at("elsewhere"));
             t.write(t.at("elsewhere/aot"), kShipped);
             t.make_dirs(t.at("img/lib/launcher-cache"));
             fs::create_directory_symlink(t.at("elsewhere"), t.shipped());
         },
         true},
        // Opening a FIFO as the record would wait for a writer for ever.
        {"RecordThatIsAFifo", kJdk17,
         [](ShippedCache& t) {
             t.ship("cds");
             ASSERT_EQ(::mkfifo(t.shipped("cds.size").c_str(), 0644), 0);
         },
         true},
        {"GroupWritableCache", kJdk25,
         [](ShippedCache& t) {
             t.ship("aot");
             set_mode(t.shipped("aot"), 0664);
         },
         true, false, "aot", "it is writable by group or others"},
        {"GroupWritableRecord", kJdk17,
         [](ShippedCache& t) {
             t.ship("cds", kShipped, "cds.size");
             set_mode(t.shipped("cds.size"), 0664);
         },
         true},
        {"WritableByOthersDirectory", kJdk25,
         [](ShippedCache& t) {
             t.ship("aot");
             set_mode(t.at("img/lib/launcher-cache"), 0777);
         },
         true},
        {"CacheOfAnotherUser", kJdk25,
         [](ShippedCache& t) {
             t.ship("aot");
             give_to_other_user(t.shipped("aot"));
         },
         true, true, "aot", "it is owned by another user"},
        {"RecordOfAnotherUser", kJdk17,
         [](ShippedCache& t) {
             t.ship("cds", kShipped, "cds.size");
             give_to_other_user(t.shipped("cds.size"));
         },
         true, true, "cds", "its size record is owned by another user"},
    };
}

// The launch trains and uses the user's own cache, as it does for an image
// that ships none, and the image is left as it was.
TEST_P(ShippedCacheRefused, IsNotPassedAndTheUsersCacheIsTrained) {
    const RefusedCase& c = GetParam();
    if (c.posix_only && windows()) {
        GTEST_SKIP() << "POSIX only: owners, modes, links and FIFOs";
    }
    if (c.needs_root && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    Launch launch = shipped_launch(c.release);
    c.arrange(*this);
    if (!c.info.empty()) {
        // -L-info names the file and why it is not passed.
        Launch info = launch;
        info.args.insert(info.args.begin(), "-L-info");
        RunResult told = run(info);
        std::string said = launcher_separators(c.info);
        if (said.find("{dir}") != std::string::npos) {
            said.replace(said.find("{dir}"), 5, shipped_text("").substr(0, shipped_text("").size() - 1));
        }
        std::string out = told.out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_NE(out.find("shipped cache: " + shipped_text(c.file) + " is not passed: " + said +
                           "\n"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(exists(image())) << "-L-info made the user's cache directory";
    }
    write(record_path(), "");
    RunResult result = run(launch);
    EXPECT_EQ(result.status, 0);
    std::vector<JliCall> all = calls();
    ASSERT_FALSE(all.empty());
    for (const JliCall& call : all) {
        EXPECT_FALSE(names_shipped_cache(call));
    }
    const std::string user_cache = c.release == kJdk17 ? "-J-XX:SharedArchiveFile=" + image_text("cds")
                                                       : "-J-XX:AOTCache=" + image_text("aot");
    EXPECT_TRUE(exists(image()));
    EXPECT_EQ(image_changes(), no_changes);
    // The training followed the launch; the next launch passes its cache.
    write(record_path(), "");
    JliCall later = expect_one_call(run(launch));
    EXPECT_EQ(later.jargv.front(), user_cache);
    EXPECT_FALSE(names_shipped_cache(later));
}

INSTANTIATE_TEST_SUITE_P(ShippedCache, ShippedCacheRefused, testing::ValuesIn(refused_cases()),
                         CaseName());

// ----- Modes and layouts that never use it ------------------------------------------

TEST_F(ShippedCache, ModeOffUsesNoneAndModeCreateTrainsTheUsersCache) {
    Launch off = shipped_launch(kJdk25, "off");
    ship("aot");
    write(record_path(), "");
    JliCall call = expect_one_call(run(off));
    EXPECT_FALSE(names_shipped_cache(call));
    EXPECT_EQ(changed_paths(), no_changes);

    Launch create = off;
    create.args[0] = "-L-aot=create";
    expect_training(create);
    for (const JliCall& c : calls()) {
        EXPECT_FALSE(names_shipped_cache(c));
    }
    EXPECT_EQ(image_changes(), no_changes);
    EXPECT_EQ(read(shipped("aot")), kShipped);
}

// A separate runtime is shared by every installation that finds it; a cache
// planted in it is no installation's own.
TEST_F(ShippedCache, ACacheInASeparateRuntimeIsNotUsed) {
    Launch launch = server_launch("auto");
    make_dirs(at("jdk/lib/launcher-cache/" + dir_name_));
    write(at("jdk/lib/launcher-cache/" + dir_name_ + "/aot"), kShipped);
    expect_training(launch);
    for (const JliCall& c : calls()) {
        EXPECT_FALSE(names_shipped_cache(c));
    }
}

}  // namespace
