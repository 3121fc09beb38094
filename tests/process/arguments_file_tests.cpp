// The installed application and the tool's launcher arguments file: the
// completeness checks, the file's line rules, and where accepted lines end
// up in the java argument vector. A file that is missing, unreadable or
// malformed never reaches JLI_Launch.
#include "harness.h"
#include "cache_messages.h"
#include "messages.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harness;

namespace {

enum class FileError { none, too_long, file_mode, duplicate, invalid_option, too_many };

enum class Only { both, posix, windows };

struct FileCase {
    const char* name;
    std::string content;
    std::vector<std::string> options;  // accepted lines, in order
    FileError error = FileError::none;
    std::string line = "";                 // the line a message names
    std::vector<std::string> args = {};    // command line of the launch
    Only only = Only::both;
    int number = 1;                        // of the refused line, from 1
};

std::string option_of_length(size_t length) {
    return "--add-modules=" + std::string(length - 14, 'a');
}

std::string numbered_options(int count, const std::string& line_end = "\n") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "--add-modules=m" + std::to_string(i) + line_end;
    }
    return text;
}

std::vector<std::string> numbered_list(int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        list.push_back("--add-modules=m" + std::to_string(i));
    }
    return list;
}

std::vector<FileCase> file_cases() {
    const std::string nul(1, '\0');
    std::vector<FileCase> cases = {
        // Accepted files.
        {"Empty", "", {}},
        {"OnlyBlankLines", "\n\n\r\n\r\r\n", {}},
        {"OnlyModeLine", "-L-aot=auto\n", {}},
        {"ModeLineBesideCommandLineMode", "-L-aot=off\r\n", {}, FileError::none, "",
         {"-L-aot=auto"}},
        {"EveryKind",
         "--enable-preview\n--add-modules=a,b\n--enable-native-access=ALL-UNNAMED\n"
         "--enable-final-field-mutation=m\n--add-exports=java.base/sun.nio.ch=ALL-UNNAMED\n"
         "--add-opens=java.base/java.lang=m\n",
         {"--enable-preview", "--add-modules=a,b", "--enable-native-access=ALL-UNNAMED",
          "--enable-final-field-mutation=m", "--add-exports=java.base/sun.nio.ch=ALL-UNNAMED",
          "--add-opens=java.base/java.lang=m"}},
        {"CrLfAndLastLineWithoutLineEnd", "--enable-preview\r\n--add-modules=x",
         {"--enable-preview", "--add-modules=x"}},
        {"EveryTrailingCrRemoved", "--enable-preview\r\r\n", {"--enable-preview"}},
        {"BlankAndModeLinesBetween", "\n--enable-preview\n\n-L-aot=auto\n\n--add-modules=y\n\n",
         {"--enable-preview", "--add-modules=y"}},
        {"BytesFrom0x80AreNoWhiteSpace", "--add-modules=\xc3\xa9\xa0\x85\n",
         {"--add-modules=\xc3\xa9\xa0\x85"}},
        // A line that holds a zero byte is refused whole; the message shows
        // its text up to that byte. Cut there, the rest would pass unseen.
        {"NulInTheLastLine", "--enable-preview" + nul + "ignored", {},
         FileError::invalid_option, "--enable-preview"},
        {"NulFirst", nul + "ignored\n--enable-preview\n", {}, FileError::invalid_option, ""},
        {"NulBeforeLineEnd", "--enable-preview" + nul + "x\n--add-modules=y\n", {},
         FileError::invalid_option, "--enable-preview"},
        // Read as text, the first 4095 bytes were an empty line and the
        // option behind them a line of its own.
        {"NulAndAFullLineBeforeAnOption",
         nul + std::string(4094, 'a') + "--add-opens=java.base/java.lang=ALL-UNNAMED\n", {},
         FileError::invalid_option, ""},
        // Invalid lines; the message names the line without its CR and LF.
        {"TrailingBlank", "--enable-preview \n", {}, FileError::invalid_option,
         "--enable-preview "},
        {"TrailingTab", "--enable-preview\t\r\n", {}, FileError::invalid_option,
         "--enable-preview\t"},
        {"NoEqualsSign", "--add-modules\n", {}, FileError::invalid_option, "--add-modules"},
        {"LeadingBlank", " --enable-preview\n", {}, FileError::invalid_option,
         " --enable-preview"},
        {"OnlyBlanks", "   \n", {}, FileError::invalid_option, "   "},
        {"Comment", "# comment\r\n", {}, FileError::invalid_option, "# comment"},
        {"BlankInValue", "--add-opens=a b\n", {}, FileError::invalid_option, "--add-opens=a b"},
        {"VerticalTabInValue", "--add-opens=a\vb\n", {}, FileError::invalid_option,
         "--add-opens=a\vb"},
        {"FormFeedAtEnd", "--add-modules=x\f\n", {}, FileError::invalid_option,
         "--add-modules=x\f"},
        {"OtherJavaOption", "-J-Xmx1g\n", {}, FileError::invalid_option, "-J-Xmx1g"},
        {"OtherLauncherOption", "--module-path=x\n", {}, FileError::invalid_option,
         "--module-path=x"},
        {"LongerThanEnablePreview", "--enable-previewx\n", {}, FileError::invalid_option,
         "--enable-previewx"},
        {"CaseMatters", "--ENABLE-PREVIEW\n", {}, FileError::invalid_option,
         "--ENABLE-PREVIEW"},
        {"AfterValidLines", "--enable-preview\n\n-x\n--add-modules=y\n", {},
         FileError::invalid_option, "-x", {}, Only::both, 3},
        {"ModeLineWithoutEquals", "-L-aot\n", {}, FileError::invalid_option, "-L-aot"},
        // AOT mode lines.
        {"ModeTrailingBlank", "-L-aot=auto \n", {}, FileError::file_mode, "-L-aot=auto "},
        {"ModeEmpty", "-L-aot=\n", {}, FileError::file_mode, "-L-aot="},
        {"ModeCaseMatters", "-L-aot=Create\n", {}, FileError::file_mode, "-L-aot=Create"},
        {"ModeInvalidDespiteCommandLine", "-L-aot=bad\n", {}, FileError::file_mode, "-L-aot=bad",
         {"-L-aot=auto"}},
        {"SecondModeInvalidBeforeDuplicate", "-L-aot=auto\n-L-aot=bad\n", {},
         FileError::file_mode, "-L-aot=bad", {}, Only::both, 2},
        {"DuplicateMode", "-L-aot=auto\r\n--enable-preview\n-L-aot=off\r\n", {},
         FileError::duplicate, "-L-aot=off", {}, Only::both, 3},
        {"DuplicateCreateMode", "-L-aot=create\n-L-aot=off\n", {}, FileError::duplicate,
         "-L-aot=off", {}, Only::both, 2},
        {"DuplicateDespiteCommandLine", "-L-aot=auto\n-L-aot=auto\n", {}, FileError::duplicate,
         "-L-aot=auto", {"-L-aot=off"}, Only::both, 2},
        // Line lengths: 4094 characters and the LF fill the 4095 bytes.
        {"Line4094", option_of_length(4094) + "\n--enable-preview\n",
         {option_of_length(4094), "--enable-preview"}},
        {"Line4094Last", "--enable-preview\n" + option_of_length(4094),
         {"--enable-preview", option_of_length(4094)}},
        {"Line4093CrLf", option_of_length(4093) + "\r\n", {option_of_length(4093)}},
        {"Line4095", option_of_length(4095) + "\n", {}, FileError::too_long},
        {"Line4095Last", "--enable-preview\n" + option_of_length(4095), {}, FileError::too_long,
         "", {}, Only::both, 2},
        {"LongBlankLine", std::string(5000, ' ') + "\n", {}, FileError::too_long},
        // Without text-mode translation the CR takes the last byte; the
        // Windows C runtime reads CR LF as LF.
        {"Line4094CrLf", option_of_length(4094) + "\r\n", {}, FileError::too_long, "", {},
         Only::posix},
        {"Line4094CrLfTextMode", option_of_length(4094) + "\r\n", {option_of_length(4094)},
         FileError::none, "", {}, Only::windows},
        // Counts: 256 option lines, then nothing more.
        {"Options256", numbered_options(256), numbered_list(256)},
        {"Options256WithoutLastLineEnd",
         numbered_options(255) + "--add-modules=m255", numbered_list(256)},
        {"Options256CrLf", numbered_options(256, "\r\n"), numbered_list(256)},
        {"Options256AfterBlankAndModeLines", "\n-L-aot=auto\n\r\n" + numbered_options(256),
         numbered_list(256)},
        {"Options257", numbered_options(257), {}, FileError::too_many, "", {}, Only::both, 257},
        {"Options256ThenEmptyLine", numbered_options(256) + "\n", {}, FileError::too_many, "", {},
         Only::both, 257},
        {"Options256ThenModeLine", numbered_options(256) + "-L-aot=auto\n", {},
         FileError::too_many, "", {}, Only::both, 257},
        {"Options256ThenOneByte", numbered_options(256) + " ", {}, FileError::too_many, "", {},
         Only::both, 257},
        // Initial heap, assertions and the VM flags of start scripts.
        {"StartScriptOptions",
         "-Xmx1g\n-Xss2m\n-ea\n-da:org.example...\n-ea:org.example.Main$Inner\n-esa\n-dsa\n"
         "-XX:+UseParallelGC\n-XX:TieredStopAtLevel=1\n-XX:MaxRAMPercentage=80.5\n"
         "-XX:InitialRAMPercentage=2\n",
         {"-Xmx1g", "-Xss2m", "-ea", "-da:org.example...", "-ea:org.example.Main$Inner", "-esa",
          "-dsa", "-XX:+UseParallelGC", "-XX:TieredStopAtLevel=1", "-XX:MaxRAMPercentage=80.5",
          "-XX:InitialRAMPercentage=2"}},
        {"CollectorOffTheList", "-XX:+UseG1GC\n-XX:+UseEpsilonGC\n", {},
         FileError::invalid_option, "-XX:+UseEpsilonGC", {}, Only::both, 2},
        {"TierOutOfRange", "-XX:TieredStopAtLevel=9\n", {}, FileError::invalid_option,
         "-XX:TieredStopAtLevel=9"},
        {"PercentageOutOfRange", "-XX:MaxRAMPercentage=101\n", {}, FileError::invalid_option,
         "-XX:MaxRAMPercentage=101"},
        {"AssertionTargetMalformed", "-ea:org..example\n", {}, FileError::invalid_option,
         "-ea:org..example"},
        {"MainArgumentWithoutMainClass", "\n-Dcom.corvane.tools.launcher.main-arg=x\n", {},
         FileError::invalid_option, "-Dcom.corvane.tools.launcher.main-arg=x", {}, Only::both,
         2},
    };
    // Each prefix needs a value.
    const char* prefixes[] = {"--add-modules=", "--enable-native-access=",
                              "--enable-final-field-mutation=", "--add-exports=", "--add-opens="};
    const char* names[] = {"EmptyAddModules", "EmptyEnableNativeAccess",
                           "EmptyEnableFinalFieldMutation", "EmptyAddExports", "EmptyAddOpens"};
    for (size_t i = 0; i < 5; ++i) {
        cases.push_back({names[i], std::string(prefixes[i]) + "\n", {},
                         FileError::invalid_option, prefixes[i]});
    }
    return cases;
}

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class ArgumentsFile : public ProcessTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ArgumentsFile, Lines) {
    const FileCase& c = GetParam();
    if (c.only == Only::posix && windows()) {
        GTEST_SKIP() << "posix only: the Windows C runtime reads CR LF as LF in text mode";
    }
    if (c.only == Only::windows && !windows()) {
        GTEST_SKIP() << "windows only: the C runtime reads CR LF as LF in text mode";
    }
    InstallOptions install;
    install.args = c.content;
    Launch launch = separate_launch(install);
    launch.args = c.args;
    RunResult result = run(launch);
    EXPECT_EQ(changed_paths(), no_changes);
    std::string file = args_file_of(at("inst"), "tool");
    switch (c.error) {
    case FileError::none: {
        std::vector<std::string> jargv = c.options;
        jargv.push_back("--module-path");
        jargv.push_back(target_path(at("inst") + "/app/modules"));
        for (const std::string& entry : fixed_tail("tool")) {
            jargv.push_back(entry);
        }
        expect_launch_call(expect_one_call(result), {received_argv0(launch)}, jargv, "tool");
        return;
    }
    case FileError::too_long:
        expect_failure(result, format(MSG_ARGS_LINE_TOO_LONG, "tool", file.c_str(), c.number));
        return;
    case FileError::file_mode:
        expect_failure(result, format(MSG_ARGS_INVALID_MODE, "tool", file.c_str(), c.number,
                                      c.line.c_str()));
        return;
    case FileError::duplicate:
        expect_failure(result, format(MSG_ARGS_DUPLICATE_MODE, "tool", file.c_str(), c.number,
                                      c.line.c_str()));
        return;
    case FileError::invalid_option:
        expect_failure(result, format(MSG_ARGS_INVALID_OPTION, "tool", file.c_str(), c.number,
                                      c.line.c_str()));
        return;
    case FileError::too_many:
        expect_failure(result, format(MSG_ARGS_TOO_MANY, "tool", file.c_str(), c.number));
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsFile, testing::ValuesIn(file_cases()), CaseName());

// ----- Only a regular file is read ---------------------------------------------

namespace fs = std::filesystem;

class ArgumentsFileKind : public ProcessTest {};

// A FIFO would hold the launch in the open, a device such as /dev/zero would
// feed it for ever: anything but a regular file (also through a link) is
// refused with the open message; a link to a regular file is read.
TEST_F(ArgumentsFileKind, OnlyARegularFileIsRead) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: FIFOs and device files in the installation";
    }
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
        bool read;
    };
    const Case cases[] = {
        {"Fifo", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         false},
        {"LinkToADevice",
         [](const std::string& file) { fs::create_symlink("/dev/zero", file); }, false},
        {"LinkToAFifo",
         [this](const std::string& file) {
             ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
             fs::create_symlink(at("fifo"), file);
         },
         false},
        {"LinkToARegularFile",
         [this](const std::string& file) {
             write(at("options.args"), "--enable-preview\n");
             fs::create_symlink(at("options.args"), file);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("inst"));
        fs::remove(at("fifo"));
        InstallOptions install;
        install.args = std::nullopt;
        Launch launch = separate_launch(install);
        const std::string file = at("inst/conf/com.corvane.tools.launcher/tool.args");
        make_dirs(fs::path(file).parent_path().string());
        c.make(file);
        fs::remove(record_path());
        RunResult result = run(launch);
        if (c.read) {
            JliCall call = expect_one_call(result);
            ASSERT_FALSE(call.jargv.empty());
            EXPECT_EQ(call.jargv[0], "--enable-preview");
        } else {
            expect_failure(result, format(MSG_ARGS_OPEN, "tool",
                                          args_file_of(at("inst"), "tool").c_str(),
                                          ARGS_NOT_REGULAR_FILE));
        }
    }
}

// The runtime's release file and the installation's modules hash, which
// every launch reads, are taken only as regular files too: a FIFO or a
// link to a device ends the launch at once with the file's name, and
// -L-info says that the launch would end there, instead of either waiting
// for ever.
TEST_F(ArgumentsFileKind, ReleaseFileAndModulesHashOnlyAsRegularFiles) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: FIFOs and device files in the installation";
    }
    struct Case {
        const char* name;
        const char* file;  // relative to the sandbox
        std::function<void(const std::string& file)> make;
    };
    auto fifo = [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); };
    auto device = [](const std::string& file) { fs::create_symlink("/dev/zero", file); };
    auto link_to_fifo = [this](const std::string& file) {
        ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
        fs::create_symlink(at("fifo"), file);
    };
    const Case cases[] = {
        {"ReleaseFifo", "jdk/release", fifo},
        {"ReleaseLinkToADevice", "jdk/release", device},
        {"ReleaseLinkToAFifo", "jdk/release", link_to_fifo},
        {"ModulesHashFifo", "inst/app/modules.hash", fifo},
        {"ModulesHashLinkToADevice", "inst/app/modules.hash", device},
    };
    for (const Case& c : cases) {
        for (bool info : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (info ? " with -L-info" : ""));
            fs::remove_all(at("inst"));
            fs::remove_all(at("jdk"));
            fs::remove(at("fifo"));
            InstallOptions install;
            install.args = "";
            Launch launch = separate_launch(install);
            if (info) {
                launch.args.insert(launch.args.begin(), "-L-info");
            }
            fs::remove(at(c.file));
            c.make(at(c.file));
            fs::remove(record_path());
            RunResult result = run(launch);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, format(MSG_CANNOT_INSPECT_FILE, "tool", at(c.file).c_str(),
                                         INSTALLED_NOT_REGULAR_FILE));
            EXPECT_TRUE(calls().empty());
            if (info) {
                EXPECT_NE(result.out.find("runtime: cannot be inspected"), std::string::npos)
                    << result.out;
            } else {
                EXPECT_EQ(result.out, "");
            }
        }
    }
}

// A release file that is a link to a regular file is read as before: the
// launch hands off.
TEST_F(ArgumentsFileKind, ReleaseFileThroughALinkIsRead) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: a symbolic link in the runtime image";
    }
    InstallOptions install;
    install.args = "";
    Launch launch = separate_launch(install);
    fs::rename(at("jdk/release"), at("release.real"));
    fs::create_symlink(at("release.real"), at("jdk/release"));
    expect_one_call(run(launch));
}

// ----- The installation around the file ---------------------------------------

enum class Damage {
    no_modules_directory,
    modules_directory_is_file,
    no_modules_hash,
    modules_hash_is_directory,
    nothing_but_bin,
    no_args_file,
    args_file_is_directory,
};

struct InstallationCase {
    const char* name;
    Damage damage;
    bool incomplete;  // else the no-arguments message
};

const InstallationCase installation_cases[] = {
    {"NoModulesDirectory", Damage::no_modules_directory, true},
    {"ModulesDirectoryIsAFile", Damage::modules_directory_is_file, true},
    {"NoModulesHash", Damage::no_modules_hash, true},
    {"ModulesHashIsADirectory", Damage::modules_hash_is_directory, true},
    {"NothingButBin", Damage::nothing_but_bin, true},
    {"NoArgumentsFile", Damage::no_args_file, false},
    {"ArgumentsFileIsADirectory", Damage::args_file_is_directory, false},
};

void PrintTo(const InstallationCase& c, std::ostream* out) {
    *out << c.name;
}

class Installation : public ProcessTest, public testing::WithParamInterface<InstallationCase> {};

// A separate runtime needs the whole application; the completeness check
// comes before the arguments file is looked at, even a broken one.
TEST_P(Installation, SeparateRuntimeNeedsTheWholeApplication) {
    const InstallationCase& c = GetParam();
    InstallOptions install;
    install.args = "this line is invalid\n";
    switch (c.damage) {
    case Damage::no_modules_directory:
        install.app_modules = false;
        break;
    case Damage::modules_directory_is_file:
        install.app_modules = false;
        write(at("inst/app/modules"), "");
        break;
    case Damage::no_modules_hash:
        install.modules_hash = false;
        break;
    case Damage::modules_hash_is_directory:
        install.modules_hash = false;
        make_dirs(at("inst/app/modules.hash"));
        break;
    case Damage::nothing_but_bin:
        install = InstallOptions{false, false, std::nullopt, false};
        break;
    case Damage::no_args_file:
        install.args = std::nullopt;
        break;
    case Damage::args_file_is_directory:
        install.args = std::nullopt;
        install.args_is_directory = true;
        break;
    }
    Launch launch = separate_launch(install);
    std::string message =
        c.incomplete
            ? format(MSG_INCOMPLETE, "tool", target_path(at("inst")).c_str())
            : format(MSG_NO_ARGS_FILE, "tool", args_file_of(at("inst"), "tool").c_str()) +
                  format(MSG_NO_INSTALLED_TOOLS, "tool",
                         (target_path(at("inst") + "/conf/com.corvane.tools.launcher")).c_str());
    expect_failure(run(launch), message);
    EXPECT_EQ(changed_paths(), no_changes);
}

INSTANTIATE_TEST_SUITE_P(Table, Installation, testing::ValuesIn(installation_cases), CaseName());

class InstallationRules : public ProcessTest {};

// A tool started through a link or a copy under another name reads that
// name's file; when there is none, the message says so and names the tools
// the installation has.
TEST_F(InstallationRules, AToolStartedByAnotherNameIsToldTheInstalledTools) {
    InstallOptions install;
    install.args = "";
    Launch launch = separate_launch(install, "jsonq");
    write(at("inst/conf/com.corvane.tools.launcher/yq.args"), "");
    if (windows()) {
        launch.program = install_launcher(at("inst/bin"), exe("jq"));
    } else {
        make_dirs(at("elsewhere"));
        std::filesystem::create_symlink(launch.program, at("elsewhere/jq"));
        launch.program = at("elsewhere/jq");
    }
    expect_failure(run(launch),
                   format(MSG_NO_ARGS_FILE, "jq", args_file_of(at("inst"), "jq").c_str()) +
                       format(MSG_TOOL_NAME_IS_START_NAME, "jq", "jsonq, yq"));
}

// In a self-contained image an arguments file that is a directory counts as
// absent: no options, no message.
TEST_F(InstallationRules, SelfContainedArgumentsDirectoryIsAbsent) {
    Launch launch = self_contained_launch();
    make_dirs(at("img/conf/com.corvane.tools.launcher/tool.args"));
    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch)},
                       fixed_tail("tool"), "tool");
}

// Another name of the same launcher reads the file of that name.
TEST_F(InstallationRules, FileIsNamedAfterTheTool) {
    InstallOptions install;
    install.args = "--enable-preview\n";
    Launch launch = separate_launch(install);
    write(at("inst/conf/com.corvane.tools.launcher/other.args"), "--add-modules=other\n");
    launch.program = install_launcher(at("inst/bin"), exe("other"));
    std::vector<std::string> jargv = {"--add-modules=other", "--module-path",
                                      target_path(at("inst") + "/app/modules")};
    for (const std::string& entry : fixed_tail("other")) {
        jargv.push_back(entry);
    }
    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch)}, jargv, "other");
}

// An installation with a class path jar, shared by a main-class tool and a
// tool of the launcher's interface: the Tool tool gets the module path, the
// jar, the fixed heap and the runner; the main-class tool starts as java -cp
// starts it, with the module path only when its file adds modules, and the
// user's arguments behind the class.
TEST_F(InstallationRules, ClassPathInstallationWithBothKindsOfTool) {
    InstallOptions install;
    install.args = "-Dcom.corvane.tools.launcher.main-class=a.Main\n-Xmx64m\n";
    Launch launch = separate_launch(install);
    launch.args = {"-v", "a b"};
    write(at("inst/app/classpath.list"), "a.jar\n");
    write(at("inst/conf/com.corvane.tools.launcher/other.args"), "--add-modules=other\n");
    write(at("inst/conf/com.corvane.tools.launcher/mixed.args"),
          "--add-modules=m\n-Dcom.corvane.tools.launcher.main-class=b.Main\n");
    const std::string modules = target_path(at("inst/app/modules"));
    const std::string jar = target_path(at("inst/app/classpath/a.jar"));

    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch), "-v", "a b"},
                       {"-Xmx64m", "-cp", jar, "a.Main"}, "tool");

    std::filesystem::remove(record_path());
    launch.program = install_launcher(at("inst/bin"), exe("mixed"));
    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch), "-v", "a b"},
                       {"--add-modules=m", "--module-path", modules, "-cp", jar, "b.Main"},
                       "mixed");

    std::filesystem::remove(record_path());
    launch.program = install_launcher(at("inst/bin"), exe("other"));
    std::vector<std::string> jargv = {"--add-modules=other", "--module-path", modules, "-cp", jar};
    std::vector<std::string> tail = fixed_tail("other");
    jargv.insert(jargv.end(), tail.begin(), tail.end());
    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch), "-v", "a b"}, jargv,
                       "other");
}

// The class path a tool sees is the one java -cp would give it: every entry
// the list names, by its installed path, in the list's order, joined by the
// target's list separator, however many there are. A list that names
// anything but a file of app/classpath/ never reaches JLI_Launch.
TEST_F(InstallationRules, ClassPathIsEveryListedEntryByItsInstalledPath) {
    InstallOptions install;
    install.args = "-Dcom.corvane.tools.launcher.main-class=a.Main\n";
    Launch launch = separate_launch(install);
    const std::string entries = target_path(at("inst") + "/app/classpath/");
    std::string list;
    std::string joined;
    for (int i = 0; i < 320; i++) {
        const std::string name = "lib-" + std::to_string(320 - i) + ".jar";
        list += name + "\n";
        joined += (i == 0 ? "" : std::string(1, path_list_separator())) + entries + name;
    }
    write(at("inst/app/classpath.list"), list);
    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch)},
                       {"-cp", joined, "a.Main"}, "tool");

    const std::string list_path = target_path(at("inst") + "/app/classpath.list");
    for (const std::string& bad : {std::string("a.jar\n../b.jar\n"), std::string("a.jar\n\n")}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove(record_path());
        write(at("inst/app/classpath.list"), bad);
        expect_failure(run(launch), format(MSG_CLASS_PATH_INVALID, "tool", list_path.c_str(), 2,
                                           bad == "a.jar\n\n" ? "" : "../b.jar"));
    }
}

// A main class's fixed arguments come right behind it, in the order of the
// file, before the user's; they never reach the VM as properties. The runner
// gets them behind the tool name. An -Xms line of a Tool tool replaces the
// fixed initial heap, which, later in the vector, would undo it.
TEST_F(InstallationRules, MainArgumentsAndTheInitialHeap) {
    const std::string first = "-Dcom.corvane.tools.launcher.main-arg=--config";
    const std::string second = "-Dcom.corvane.tools.launcher.main-arg=x=y";
    InstallOptions install;
    install.args = first + "\n-Dcom.corvane.tools.launcher.main-class=a.Main\n" + second +
                   "\n-Xms16m\n";
    Launch launch = separate_launch(install);
    launch.args = {"-v", "a b"};
    write(at("inst/conf/com.corvane.tools.launcher/other.args"), "-Xms32m\n-Xmx1g\n");
    const std::string modules = target_path(at("inst/app/modules"));
    const std::string jar = target_path(at("inst/app/classpath/a.jar"));
    const std::vector<std::string> user = {received_argv0(launch), "-v", "a b"};
    {
        SCOPED_TRACE("runner: no class path");
        std::vector<std::string> jargv = {"-Dcom.corvane.tools.launcher.main-class=a.Main",
                                          "-Xms16m", "--module-path", modules};
        std::vector<std::string> tail = fixed_tail("tool");
        jargv.insert(jargv.end(), tail.begin() + 1, tail.end());
        jargv.push_back("--config");
        jargv.push_back("x=y");
        expect_launch_call(expect_one_call(run(launch)), user, jargv, "tool");
    }
    write(at("inst/app/classpath.list"), "a.jar\n");
    {
        SCOPED_TRACE("java -cp");
        std::filesystem::remove(record_path());
        expect_launch_call(expect_one_call(run(launch)), user,
                           {"-Xms16m", "-cp", jar, "a.Main", "--config", "x=y"}, "tool");
    }
    {
        SCOPED_TRACE("Tool tool with its own initial heap");
        std::filesystem::remove(record_path());
        launch.program = install_launcher(at("inst/bin"), exe("other"));
        std::vector<std::string> jargv = {"-Xms32m", "-Xmx1g", "--module-path", modules, "-cp",
                                          jar};
        std::vector<std::string> tail = fixed_tail("other");
        ASSERT_EQ(tail.front(), "-J-Xms8m");
        jargv.insert(jargv.end(), tail.begin() + 1, tail.end());
        expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch), "-v", "a b"},
                           jargv, "other");
    }
}

// A main-class tool without a class path has its class in a module: the
// runner starts it, with the module path and without the fixed heap.
TEST_F(InstallationRules, MainClassToolWithoutClassPathKeepsTheRunner) {
    InstallOptions install;
    install.args = "-Dcom.corvane.tools.launcher.main-class=a.Main\n";
    Launch launch = separate_launch(install);
    std::vector<std::string> jargv = {"-Dcom.corvane.tools.launcher.main-class=a.Main",
                                      "--module-path", target_path(at("inst") + "/app/modules")};
    std::vector<std::string> tail = fixed_tail("tool");
    jargv.insert(jargv.end(), tail.begin() + 1, tail.end());
    expect_launch_call(expect_one_call(run(launch)), {received_argv0(launch)}, jargv, "tool");
}

// The arguments file path may have 4095 characters; 4096 are refused, but
// only after the completeness check.
TEST_F(InstallationRules, ArgumentsPathLength) {
    if (windows()) {
        GTEST_SKIP() << "windows: argv[0] cannot be chosen under Wine";
    }
    InstallOptions install;
    install.args = "";
    Launch launch = separate_launch(install);
    size_t fixed = args_file_of(at("inst"), "").size();
    std::string fits(4095 - fixed, 't');
    std::string too_long(4096 - fixed, 't');

    {
        SCOPED_TRACE("4095");
        launch.argv0 = fits;
        expect_failure(run(launch), format(MSG_NO_ARGS_FILE, fits.c_str(),
                                           args_file_of(at("inst"), fits).c_str()) +
                                        format(MSG_TOOL_NAME_IS_START_NAME, fits.c_str(), "tool"));
    }
    {
        SCOPED_TRACE("4096");
        launch.argv0 = too_long;
        expect_failure(run(launch), format(MSG_ARGS_PATH_TOO_LONG, too_long.c_str()));
    }
    SCOPED_TRACE("4096 and incomplete");
    std::filesystem::remove(at("inst/app/modules.hash"));
    expect_failure(run(launch),
                   format(MSG_INCOMPLETE, too_long.c_str(), at("inst").c_str()));
}

// A file that exists but cannot be opened: the open message with the
// system's error text.
TEST_F(InstallationRules, ArgumentsFileCannotBeOpened) {
    if (windows()) {
        GTEST_SKIP() << "posix only: made unreadable as a socket or by its mode";
    }
    InstallOptions install;
    Launch launch = separate_launch(install);
    std::string dir = at("inst/conf/com.corvane.tools.launcher");
    make_dirs(dir);
    std::string file = dir + "/tool.args";

    // A socket is no directory, yet fopen refuses it, even for root.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    strcpy(address.sun_path, "tool.args");
    int bound = ::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    std::filesystem::current_path(cwd);
    ::close(sock);
    ASSERT_EQ(bound, 0) << strerror(errno);
    expect_failure(run(launch), format(MSG_ARGS_OPEN, "tool", file.c_str(), strerror(ENXIO)));

    if (::geteuid() != 0) {
        std::filesystem::remove(file);
        write(file, "--enable-preview\n");
        ::chmod(file.c_str(), 0);
        expect_failure(run(launch), format(MSG_ARGS_OPEN, "tool", file.c_str(), strerror(EACCES)));
    }
}

// A file that opens but fails while it is read: the read message. The
// launcher's own memory file fails with EIO at offset 0, which no mapping
// covers.
TEST_F(InstallationRules, ArgumentsFileReadError) {
    if (windows() || !exists("/proc/self/mem")) {
        GTEST_SKIP() << "linux only: needs /proc/self/mem as a file that fails to read";
    }
    InstallOptions install;
    Launch launch = separate_launch(install);
    std::string dir = at("inst/conf/com.corvane.tools.launcher");
    make_dirs(dir);
    std::filesystem::create_symlink("/proc/self/mem", dir + "/tool.args");
    expect_failure(run(launch), format(MSG_ARGS_READ, "tool", (dir + "/tool.args").c_str()));
}

}  // namespace
