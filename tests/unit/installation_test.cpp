// The installed application: completeness checks and the launcher arguments
// file, on real files in a temporary directory.
#include "launcher.h"
#include "messages.h"
#include "platform.h"
#include "test_support.h"

#include <cstring>
#include <string>
#include <vector>

using test_support::capture_stderr;
using test_support::formed;
using test_support::fresh_context;
using test_support::TempDir;
using test_support::write_file;

namespace {


// Every copy ends with a line feed, the last one too. A case that needs a last line without one
// appends that line itself.
std::string repeat_lines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += line + "\n";
    return text;
}

// One file the reader must accept. mode_in is the mode before the read, and mode_given is 1 when
// that mode came from the command line. With mode_in Auto and mode_given 1, a line -L-aot=off is
// still accepted but leaves the mode at Auto.
struct FileCase {
    const char* label;
    std::string content;
    int mode_in;
    int mode_given;
    int count;                      // -1: refused
    int mode_out;
    // The expected options from slot 0 on. The list may be shorter than count, since just the
    // listed slots are compared: the case with 22 options names its first 11, and the cases with
    // 256 options name none.
    std::vector<std::string> first_slots;
};

// Runs the reader on `content` and checks count, mode, message and slots.
void check_accepted_file(const FileCase& c) {
    TempDir dir;
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::string path = dir.sub("tool.args");
    write_file(path, c.content);
    std::snprintf(context->paths.args_file, PATH_TEXT_SIZE, "%s", path.c_str());
    int mode = c.mode_in;
    int count = 0;
    // The reader reports on standard error, so the call runs inside the capture and hands its
    // count out by reference.
    std::string err = capture_stderr([&] {
        count = read_runtime_options(&context->paths, &context->options, &mode, c.mode_given);
    });
    EXPECT_EQ(count, c.count) << c.label;
    // An accepted file is silent, also where the command line overrides its mode line.
    EXPECT_EQ(err, "") << c.label;
    if (c.count >= 0) {
        EXPECT_EQ(mode, c.mode_out) << c.label;
        for (size_t i = 0; i < c.first_slots.size(); i++) {
            EXPECT_STREQ(context->options.slot[i], c.first_slots[i].c_str()) << c.label;
        }
    }
}

TEST(ReadRuntimeOptions, AcceptedFiles) {
    // The option's name with its equals sign is 14 characters, so the whole line has 4094. With
    // its line feed that makes 4095 bytes, the longest line the reader takes.
    const std::string long_ok = "--add-modules=" + std::string(4094 - 14, 'm');
    // The count covers options alone. Blank lines and the mode line add nothing to it, so a mode
    // line, a blank line and 256 options still pass with count 256. A repeated option is kept each
    // time: -Xmx stands three times in one case and fills three slots. Options keep the order of
    // the file, and a carriage return before the line feed is not part of the option.
    const FileCase cases[] = {
        {"empty file", "", AotMode_Off, 0, 0, AotMode_Off, {}},
        {"blank lines only", "\n\r\n\n", AotMode_Auto, 0, 0, AotMode_Auto, {}},
        {"mode line only", "-L-aot=create\n", AotMode_Off, 0, 0, AotMode_Create, {}},
        {"command line wins", "-L-aot=off\n", AotMode_Auto, 1, 0, AotMode_Auto, {}},
        {"options in order",
         "--enable-preview\n--add-exports=java.base/sun.nio.ch=ALL-UNNAMED\n"
         "--add-opens=java.base/java.lang=x\n--add-modules=a,b\n"
         "--enable-native-access=ALL-UNNAMED\n--enable-final-field-mutation=m\n",
         AotMode_Off, 0, 6, AotMode_Off,
         {"--enable-preview", "--add-exports=java.base/sun.nio.ch=ALL-UNNAMED",
          "--add-opens=java.base/java.lang=x", "--add-modules=a,b",
          "--enable-native-access=ALL-UNNAMED", "--enable-final-field-mutation=m"}},
        {"heap, stack and properties",
         "-Xmx512m\n-Xss4M\n-Xmx2G\n-Xss1024\n-Xmx8k\n-Dpmd.home=/opt/pmd\n"
         "-Da.b=c=d,e/f\n-Dx=\xc3\xa9\n",
         AotMode_Off, 0, 8, AotMode_Off,
         {"-Xmx512m", "-Xss4M", "-Xmx2G", "-Xss1024", "-Xmx8k", "-Dpmd.home=/opt/pmd",
          "-Da.b=c=d,e/f", "-Dx=\xc3\xa9"}},
        {"initial heap, assertions and VM flags",
         "-Xms64m\n-ea\n-da\n-esa\n-dsa\n-ea:...\n-ea:org.example...\n-da:org.example.Main\n"
         "-ea:a.b.C$D\n-ea:_$x9.y\n-da:caf\xc3\xa9...\n-XX:+UseSerialGC\n-XX:+UseParallelGC\n"
         "-XX:+UseG1GC\n-XX:+UseZGC\n-XX:TieredStopAtLevel=0\n-XX:TieredStopAtLevel=4\n"
         "-XX:MaxRAMPercentage=75\n-XX:MaxRAMPercentage=100\n-XX:MaxRAMPercentage=100.000\n"
         "-XX:InitialRAMPercentage=0\n-XX:InitialRAMPercentage=1.5625\n",
         AotMode_Off, 0, 22, AotMode_Off,
         {"-Xms64m", "-ea", "-da", "-esa", "-dsa", "-ea:...", "-ea:org.example...",
          "-da:org.example.Main", "-ea:a.b.C$D", "-ea:_$x9.y", "-da:caf\xc3\xa9..."}},
        {"main arguments with their main class, in any order",
         "-Dcom.corvane.tools.launcher.main-arg=--first\n"
         "-Dcom.corvane.tools.launcher.main-class=org.example.Main\n"
         "-Dcom.corvane.tools.launcher.main-arg=@file=x\n",
         AotMode_Off, 0, 3, AotMode_Off,
         {"-Dcom.corvane.tools.launcher.main-arg=--first",
          "-Dcom.corvane.tools.launcher.main-class=org.example.Main",
          "-Dcom.corvane.tools.launcher.main-arg=@file=x"}},
        {"CR LF and no final line end", "--enable-preview\r\n-L-aot=auto\r\n--add-modules=x",
         AotMode_Off, 0, 2, AotMode_Auto, {"--enable-preview", "--add-modules=x"}},
        {"blank lines between", "\n--enable-preview\n\n\n--add-modules=x\n", AotMode_Off, 0, 2,
         AotMode_Off, {"--enable-preview", "--add-modules=x"}},
        {"bytes above 0x7f are no white space", "--add-modules=caf\xc3\xa9\xa0\n", AotMode_Off, 0,
         1, AotMode_Off, {"--add-modules=caf\xc3\xa9\xa0"}},
        {"256 options", repeat_lines("--enable-preview", 256), AotMode_Off, 0, 256, AotMode_Off, {}},
        {"256 options without final line end",
         repeat_lines("--enable-preview", 255) + "--add-modules=last", AotMode_Off, 0, 256,
         AotMode_Off, {}},
        {"mode line and blank lines do not count",
         "-L-aot=auto\n\n" + repeat_lines("--enable-preview", 256), AotMode_Off, 0, 256,
         AotMode_Auto, {}},
        {"4094-character line", long_ok + "\n", AotMode_Off, 0, 1, AotMode_Off, {long_ok}},
        {"4094-character last line without LF", long_ok, AotMode_Off, 0, 1, AotMode_Off,
         {long_ok}},
    };
    for (const FileCase& c : cases) check_accepted_file(c);
}

TEST(ReadRuntimeOptions, RefusedFiles) {
    // One character more than the longest accepted line: 14 for the option's name and 4081 for its
    // value make 4095.
    const std::string long_bad = "--add-modules=" + std::string(4095 - 14, 'm');
    struct Refusal {
        const char* label;
        std::string content;
        // A mode from the command line does not excuse a second mode line: with 1 here, two equal
        // valid lines are still refused as a duplicate. A second mode line with an unknown value
        // is reported as invalid, not as a duplicate.
        int mode_given;
        const char* format;  // message format after "tool: ", path inserted
        // Blank lines and mode lines count here, unlike in the option count: a mode, a blank line
        // and a second mode give 3. For main arguments without a main class it is the line of the
        // first such argument, 2 in a file of 3 lines, though the missing class is certain only at
        // the end of the file.
        int line_number;     // of the refused line, from 1
        std::string line;    // the refused line, when the message shows it
    };
    const char* const INVALID = MSG_ARGS_INVALID_OPTION;
    // A refused line alone in its file is a case of the shared line table
    // (SharedLineTable); these are the refusals of whole files.
    const Refusal cases[] = {
        {"bad mode", "-L-aot=fast\n", 0, MSG_ARGS_INVALID_MODE, 1, "-L-aot=fast"},
        {"mode with trailing blank", "-L-aot=auto \n", 0, MSG_ARGS_INVALID_MODE, 1,
         "-L-aot=auto "},
        {"second mode invalid", "-L-aot=auto\n-L-aot=x\n", 0, MSG_ARGS_INVALID_MODE, 2,
         "-L-aot=x"},
        {"two valid modes", "-L-aot=auto\n\n-L-aot=off\n", 0, MSG_ARGS_DUPLICATE_MODE, 3,
         "-L-aot=off"},
        {"two valid modes, command line mode", "-L-aot=auto\n-L-aot=auto\n", 1,
         MSG_ARGS_DUPLICATE_MODE, 2, "-L-aot=auto"},
        {"heap size with a blank, after good lines", "-Xmx1g\n\n-Xmx1g \n", 0, INVALID, 3,
         "-Xmx1g "},
        {"main argument without its main class", "--enable-preview\n"
         "-Dcom.corvane.tools.launcher.main-arg=a\n-Dcom.corvane.tools.launcher.main-arg=b\n",
         0, INVALID, 2, "-Dcom.corvane.tools.launcher.main-arg=a"},
        {"main argument that the JDK would take as a VM option",
         "-Dcom.corvane.tools.launcher.main-class=a.B\n"
         "-Dcom.corvane.tools.launcher.main-arg=-J-Xmx1g\n",
         0, INVALID, 2, "-Dcom.corvane.tools.launcher.main-arg=-J-Xmx1g"},
        {"main argument empty", "-Dcom.corvane.tools.launcher.main-class=a.B\n"
         "-Dcom.corvane.tools.launcher.main-arg=\n",
         0, INVALID, 2, "-Dcom.corvane.tools.launcher.main-arg="},
        {"value on its own line", "--add-modules\nm\n", 0, INVALID, 1, "--add-modules"},
        {"CR inside line", "--add-opens=a\rb\n", 0, INVALID, 1, "--add-opens=a\rb"},
        {"CR LF line ends count lines", "--enable-preview\r\n\r\nbad\r\n", 0, INVALID, 3, "bad"},
        {"257 options", repeat_lines("--enable-preview", 257), 0, MSG_ARGS_TOO_MANY, 257, ""},
        {"256 options then empty line", repeat_lines("--enable-preview", 256) + "\n", 0,
         MSG_ARGS_TOO_MANY, 257, ""},
        {"256 options then mode line", repeat_lines("--enable-preview", 256) + "-L-aot=auto\n", 0,
         MSG_ARGS_TOO_MANY, 257, ""},
        {"4095-character line", "\n" + long_bad + "\n--enable-preview\n", 0,
         MSG_ARGS_LINE_TOO_LONG, 2, ""},
        {"4095-character last line without LF", long_bad, 0, MSG_ARGS_LINE_TOO_LONG, 1, ""},
        // The message shows the line's text up to the zero byte.
        {"zero byte in a line", std::string("--enable-preview\0garbage\n", 25), 0, INVALID, 1,
         "--enable-preview"},
    };
    for (const Refusal& c : cases) {
        TempDir dir;
        std::string path = dir.sub("tool.args");
        // Must hold the path and the refused line together. snprintf cuts silently, and a cut
        // expectation would not equal the real message.
        char expected[16384];
        // The formats for too many options and for a line too long take three arguments; the
        // others take the refused line as a fourth. An empty line in the table selects the shorter
        // call, so a case whose format shows the line must fill it in.
        if (c.line.empty()) {
            std::snprintf(expected, sizeof expected, c.format, "tool", path.c_str(),
                          c.line_number);
        } else {
            std::snprintf(expected, sizeof expected, c.format, "tool", path.c_str(),
                          c.line_number, c.line.c_str());
        }
        LauncherContext* context = fresh_context();
        context->paths.tool_name = "tool";
        write_file(path, c.content);
        std::snprintf(context->paths.args_file, PATH_TEXT_SIZE, "%s", path.c_str());
        int mode = AotMode_Off;
        int count = 0;
        std::string err = capture_stderr([&] {
            count = read_runtime_options(&context->paths, &context->options, &mode, c.mode_given);
        });
        EXPECT_EQ(count, -1) << c.label;
        // The whole error output is compared, so a second message after the first would fail the
        // case.
        EXPECT_EQ(err, expected) << c.label;
    }
}

// One case of the line table shared with the packaging tool's tests.
struct LineCase {
    // The verdict, the line with its escapes resolved, and for a refused line the words the
    // message must have between the tool name and the place.
    bool accepted;
    std::string line;
    std::string message;
};

// The table's cases; a malformed case line fails the test.
std::vector<LineCase> shared_line_cases() {
    std::vector<LineCase> cases;
    // Binary mode keeps the bytes as they are on every platform. The line ends are taken off by
    // hand below, so the table may have either kind.
    FILE* file = std::fopen(ARGUMENTS_FILE_LINES, "rb");
    if (file == nullptr) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one. ADD_FAILURE marks the test as failed, and the function goes on to its own return.
        ADD_FAILURE() << "cannot read " << ARGUMENTS_FILE_LINES;
        return cases;
    }
    // A row has to fit in one read, 8191 bytes with its line end. The rest of a longer one would
    // come back as a row of its own.
    char text[8192];
    while (std::fgets(text, sizeof text, file) != nullptr) {
        std::string row = text;
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
        if (row.empty() || row[0] == '#') continue;
        // The first and the last bar are the borders, so the line between them may hold bars
        // itself, but the message may not. In refuse|a|b|text the bars at 6 and 10 count: the line
        // is a|b and the message is text.
        size_t first = row.find('|');
        size_t last = row.rfind('|');
        // A row without a bar, or with a single one, which is then both first and last, has no
        // three parts. It fails the test and is left out, and the rows after it are still read.
        if (first == std::string::npos || first == last) {
            ADD_FAILURE() << "not a case: " << row;
            continue;
        }
        LineCase c;
        std::string verdict = row.substr(0, first);
        c.accepted = verdict == "accept";
        // An unknown verdict fails the test here. The row is kept all the same and runs as a
        // refusal.
        if (!c.accepted && verdict != "refuse") ADD_FAILURE() << "no verdict: " << row;
        std::string raw = row.substr(first + 1, last - first - 1);
        for (size_t i = 0; i < raw.size(); i++) {
            // A backslash followed by t or v gives a tab or a vertical tab, and before any other
            // character it gives that character, so two backslashes give one. A backslash at the
            // very end stands for itself. The bars were located before this step, so a backslash
            // does not hide a bar from the split.
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                char next = raw[++i];
                c.line += next == 't' ? '\t' : next == 'v' ? '\v' : next;
            } else {
                c.line += raw[i];
            }
        }
        c.message = row.substr(last + 1);
        cases.push_back(c);
    }
    std::fclose(file);
    return cases;
}

// Each line of the shared table as a file of its own: accepted as the one
// option, or refused with the message that names line 1 and the line.
TEST(ReadRuntimeOptions, SharedLineTable) {
    std::vector<LineCase> cases = shared_line_cases();
    // Without this check a table with no cases would pass, since the loop below would have nothing
    // to compare.
    EXPECT_FALSE(cases.empty());
    for (const LineCase& c : cases) {
        // The quotes make blanks at either end of the line visible when a case fails.
        SCOPED_TRACE("\"" + c.line + "\"");
        TempDir dir;
        std::string path = dir.sub("tool.args");
        write_file(path, c.line + "\n");
        LauncherContext* context = fresh_context();
        context->paths.tool_name = "tool";
        std::snprintf(context->paths.args_file, PATH_TEXT_SIZE, "%s", path.c_str());
        int mode = AotMode_Off;
        int count = 0;
        std::string err = capture_stderr([&] {
            count = read_runtime_options(&context->paths, &context->options, &mode, 0);
        });
        if (c.accepted) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(err, "");
            // The slot holds the line byte for byte, without the line feed that was added when the
            // file was written.
            EXPECT_EQ(std::string(context->options.slot[0]), c.line);
        } else {
            char expected[16384];
            std::snprintf(expected, sizeof expected, MSG_ARGS_INVALID_OPTION, "tool", path.c_str(),
                          1, c.line.c_str());
            EXPECT_EQ(count, -1);
            EXPECT_EQ(err, expected);
            // The comparison above takes its wording from the launcher's own constant and would
            // follow any change to it. This one ties the wording to the table, which the packaging
            // tool's tests share.
            EXPECT_NE(err.find("tool: " + c.message + " in "), std::string::npos) << c.message;
        }
    }
}

TEST(ReadRuntimeOptions, CarriageReturnCountsTowardTheLineLimit) {
    // Without text-mode translation the CR is part of the 4095 bytes read.
    if (platform_separator == '\\') {
        GTEST_SKIP() << "POSIX only: Windows text mode turns CR LF into LF before the read";
    }
    TempDir dir;
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::string path = dir.sub("tool.args");
    // 4094 characters, a carriage return and a line feed are 4096 bytes, one more than the limit.
    // The same option with a bare line feed is among the accepted files.
    write_file(path, "--add-modules=" + std::string(4094 - 14, 'm') + "\r\n");
    std::snprintf(context->paths.args_file, PATH_TEXT_SIZE, "%s", path.c_str());
    int mode = AotMode_Off;
    std::string err = capture_stderr([&] {
        EXPECT_EQ(read_runtime_options(&context->paths, &context->options, &mode, 0), -1);
    });
    EXPECT_EQ(err, "tool: launcher runtime option is too long: " + path + ": line 1\n");
}

TEST(ReadRuntimeOptions, UnopenableFileNamesTheSystemError) {
    TempDir dir;
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::string path = dir.sub("missing.args");
    // The path is formed but no file is written, so the open itself fails.
    std::snprintf(context->paths.args_file, PATH_TEXT_SIZE, "%s", path.c_str());
    int mode = AotMode_Off;
    std::string err = capture_stderr([&] {
        EXPECT_EQ(read_runtime_options(&context->paths, &context->options, &mode, 0), -1);
    });
    // The text must be that of the failed open, so the reader has to use the error number before
    // another call can change it.
    EXPECT_EQ(err, "tool: cannot read launcher runtime options: " + path + ": " +
                       std::strerror(ENOENT) + "\n");
}

// ----- check_installation ---------------------------------------------------

struct Layout {
    // The defaults describe a complete installation, and a test switches off or swaps the one part
    // it is about. The two flags that turn a file into a directory take effect only while the flag
    // for that file's presence is still true.
    bool modules_dir = true;
    bool modules_hash = true;
    bool hash_is_dir = false;
    bool args_file = true;
    bool args_is_dir = false;
    std::string args = "--enable-preview\n";
};

// Builds the installation below home. No directory is made here for the hash file or the arguments
// file, so this relies on write_file creating missing parents. The arguments file is named for the
// tool called tool, and a test that starts another name therefore finds none for it.
void lay_out(const std::string& home, const Layout& l) {
    if (l.modules_dir) test_support::make_dirs(home + "/app/modules");
    if (l.modules_hash) {
        if (l.hash_is_dir) test_support::make_dirs(home + "/app/modules.hash");
        else write_file(home + "/app/modules.hash", "hash\n");
    }
    std::string args = home + "/conf/com.corvane.tools.launcher/tool.args";
    if (l.args_file) {
        if (l.args_is_dir) test_support::make_dirs(args);
        else write_file(args, l.args);
    }
}

// What a check left behind. The context is kept so that a test can look at the formed paths and
// the plan afterwards; mode holds the mode put in, or the one the arguments file set.
struct InstallResult {
    int ok;
    std::string err;
    LauncherContext* context;
    int mode;
};

// Runs the check with nothing but the tool name and the two homes filled in; the other paths are
// the check's own work. Two equal homes make a self-contained image, two different ones an
// installation with a separate runtime, and that decides which files are required.
InstallResult install_check(const std::string& launcher_home, const std::string& runtime_home,
                            const char* tool = "tool", int mode_in = AotMode_Off,
                            int mode_given = 0) {
    LauncherContext* context = fresh_context();
    context->paths.tool_name = tool;
    std::snprintf(context->paths.launcher_home, PATH_TEXT_SIZE, "%s", launcher_home.c_str());
    std::snprintf(context->paths.runtime_home, PATH_TEXT_SIZE, "%s", runtime_home.c_str());
    // Set up before the call because the check changes r.mode through its address.
    InstallResult r{0, "", context, mode_in};
    r.err = capture_stderr([&] {
        r.ok = check_installation(&context->paths, &context->options, &context->plan, &r.mode,
                                  mode_given);
    });
    return r;
}

TEST(CheckInstallation, SeparateRuntimeFormsPathsAndReadsOptions) {
    TempDir dir;
    std::string home = dir.sub("app");
    lay_out(home, Layout{});
    // On POSIX this runtime home is just a name with nothing behind it, and the check passes all
    // the same: it forms the names of the runtime's files without asking for the files.
    InstallResult r = install_check(home, "C:\\jdk\\", "tool", AotMode_Off, 0);
    // The paths and the plan are worth comparing only after a successful check, so a failure ends
    // the test here and shows the launcher's message.
    ASSERT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const LauncherPaths& p = r.context->paths;
    // The runtime home as received, its own trailing separator kept.
    EXPECT_EQ(std::string(p.release_file), "C:\\jdk\\" + formed("/release"));
    EXPECT_EQ(std::string(p.modules_image), "C:\\jdk\\" + formed("/lib/modules"));
    EXPECT_EQ(std::string(p.app_modules_dir), home + formed("/app/modules"));
    EXPECT_EQ(std::string(p.modules_hash_file), home + formed("/app/modules.hash"));
    EXPECT_EQ(std::string(p.args_file),
              home + formed("/conf/com.corvane.tools.launcher/tool.args"));
    EXPECT_EQ(p.separate_runtime, 1);
    EXPECT_EQ(p.app_modules_present, 1);
    EXPECT_EQ(p.args_file_present, 1);
    // The layout has no class path list. Its absence is no error when the modules are there.
    EXPECT_EQ(p.app_class_path_present, 0);
    EXPECT_EQ(r.context->plan.option_count, 1);
}

TEST(CheckInstallation, ClassPathListIsPresentOnlyAsAFile) {
    for (bool as_directory : {false, true}) {
        TempDir dir;
        std::string home = dir.sub("app");
        lay_out(home, Layout{});
        if (as_directory) test_support::make_dirs(home + "/app/classpath.list");
        else write_file(home + "/app/classpath.list", "a.jar\n");
        InstallResult r = install_check(home, "/jdk");
        ASSERT_EQ(r.ok, 1) << r.err;
        EXPECT_EQ(std::string(r.context->paths.app_class_path_list),
                  home + formed("/app/classpath.list"));
        // A directory under the list's name is no error either: the check succeeds and the list
        // just counts as absent.
        EXPECT_EQ(r.context->paths.app_class_path_present, as_directory ? 0 : 1);
    }
}

// The list names the entries of app/classpath/ in class-path order; the
// launcher joins their installed paths as java -cp takes them.
struct ClassPathRead {
    // The length of the joined text without its closing zero byte, or -1 when the list is refused.
    // The tests look at the text only after a success.
    int length;
    std::string text;
    std::string err;
};

// Writes the list and reads it back with the two paths set by hand, without check_installation.
// Each call replaces the list of the call before, so one directory serves all cases of a test.
// size is the room the reader is told it has, which lets a test set the limit to the byte.
ClassPathRead read_class_path(const std::string& home, const std::string& content,
                              size_t size = CLASS_PATH_TEXT_SIZE) {
    write_file(home + "/app/classpath.list", content);
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::snprintf(context->paths.launcher_home, PATH_TEXT_SIZE, "%s", home.c_str());
    std::snprintf(context->paths.app_class_path_list, PATH_TEXT_SIZE, "%s/app/classpath.list",
                  home.c_str());
    ClassPathRead r{0, "", ""};
    r.err = capture_stderr([&] {
        r.length = read_installed_class_path(&context->paths, context->class_path, size);
    });
    r.text = context->class_path;
    return r;
}

TEST(ReadInstalledClassPath, JoinsEveryEntryInTheOrderOfTheList) {
    TempDir dir;
    const std::string home = dir.sub("inst");
    const std::string entry = home + formed("/app/classpath/");
    const std::string sep(1, platform_path_list_separator);
    std::string many;
    std::string many_joined;
    // 320 entries are more than the 256 options an arguments file may have; no such limit holds
    // for the class path. The names run from lib-319.jar down to lib-0.jar.
    for (int i = 0; i < 320; i++) {
        // Not in name order: the list's order is the class path's.
        std::string name = "lib-" + std::to_string(319 - i) + ".jar";
        many += name + "\n";
        // The separator stands between entries only. An empty element at the start would mean the
        // current directory to java.
        many_joined += (i == 0 ? "" : sep) + entry + name;
    }
    struct Case {
        const char* label;
        std::string content;
        std::string joined;
    } cases[] = {
        {"one", "app.jar\n", entry + "app.jar"},
        {"order kept", "z.jar\na.jar\nm.jar\n",
         entry + "z.jar" + sep + entry + "a.jar" + sep + entry + "m.jar"},
        {"CR LF and no last line end", "b.jar\r\nc d.jar", entry + "b.jar" + sep + entry + "c d.jar"},
        {"320 entries", many, many_joined},
    };
    for (const Case& c : cases) {
        ClassPathRead r = read_class_path(home, c.content);
        EXPECT_EQ(r.err, "") << c.label;
        EXPECT_EQ(r.text, c.joined) << c.label;
        // The length must agree with the text, so a caller can rely on it without measuring again.
        EXPECT_EQ(r.length, (int)c.joined.size()) << c.label;
    }
}

TEST(ReadInstalledClassPath, RefusesWhatIsNoEntryOfTheDirectory) {
    TempDir dir;
    const std::string home = dir.sub("inst");
    const std::string list = home + "/app/classpath.list";
    const std::string sep(1, platform_path_list_separator);
    struct Case {
        const char* label;
        std::string content;
        int line_number;
        std::string line;
    } cases[] = {
        {"empty line: the directory itself", "a.jar\n\nb.jar\n", 2, ""},
        {"no entry at all", "", 1, ""},
        {"a path out of the directory", "../../x.jar\n", 1, "../../x.jar"},
        {"a path into a subdirectory", "a.jar\nsub/b.jar\n", 2, "sub/b.jar"},
        {"a backslash", "sub\\b.jar\n", 1, "sub\\b.jar"},
        {"the directory by name", ".\n", 1, "."},
        {"its parent", "..\n", 1, ".."},
        {"the list separator would split it", "a" + sep + "b.jar\n", 1, "a" + sep + "b.jar"},
        {"a control character", "a\tb.jar\n", 1, "a\tb.jar"},
        {"a zero byte", std::string("a.jar\0x\n", 8), 1, "a.jar"},
    };
    for (const Case& c : cases) {
        ClassPathRead r = read_class_path(home, c.content);
        char expected[8192];
        std::snprintf(expected, sizeof expected, MSG_CLASS_PATH_INVALID, "tool", list.c_str(),
                      c.line_number, c.line.c_str());
        EXPECT_EQ(r.length, -1) << c.label;
        EXPECT_EQ(r.err, expected) << c.label;
    }

    // The name alone is as long as a whole path may be with its zero byte, so the line is refused
    // for its length, with a message of its own that does not repeat the text.
    ClassPathRead r = read_class_path(home, std::string(PATH_TEXT_SIZE, 'n') + ".jar\n");
    char expected[8192];
    std::snprintf(expected, sizeof expected, MSG_CLASS_PATH_LINE_TOO_LONG, "tool", list.c_str(), 1);
    EXPECT_EQ(r.length, -1);
    EXPECT_EQ(r.err, expected);
}

// The joined text fills its buffer exactly, or the launch is refused with
// the limit named: a class path is never cut.
TEST(ReadInstalledClassPath, TextAtItsLimitAndOneBytePast) {
    TempDir dir;
    const std::string home = dir.sub("inst");
    const std::string joined = home + formed("/app/classpath/a.jar") +
                               std::string(1, platform_path_list_separator) + home +
                               formed("/app/classpath/b.jar");
    // The size includes the closing zero byte, so the text's length and one more is the smallest
    // buffer that works.
    ClassPathRead fits = read_class_path(home, "a.jar\nb.jar\n", joined.size() + 1);
    EXPECT_EQ(fits.err, "");
    EXPECT_EQ(fits.text, joined);
    // One byte less. The limit named in the message leaves out the zero byte: a text of 60
    // characters fits in 61 bytes, and with 60 bytes it is refused with the limit 59.
    ClassPathRead past = read_class_path(home, "a.jar\nb.jar\n", joined.size());
    char expected[8192];
    std::snprintf(expected, sizeof expected, MSG_CLASS_PATH_TOO_LONG, "tool",
                  (int)joined.size() - 1, (home + "/app/classpath.list").c_str());
    EXPECT_EQ(past.length, -1);
    EXPECT_EQ(past.err, expected);
}

TEST(CheckInstallation, SeparateRuntimeRefusals) {
    struct Case {
        const char* label;
        Layout layout;
        const char* format;
        // True when the message names the arguments file and a second line about the installed
        // tools follows. Otherwise the message names the installation's home and stands alone.
        bool names_args_file;
    };
    // Each layout breaks one part and keeps the rest complete, so the refusal can have no other
    // cause. A directory in the place of a file counts as a missing file.
    Layout no_modules;
    no_modules.modules_dir = false;
    Layout no_hash;
    no_hash.modules_hash = false;
    Layout hash_dir;
    hash_dir.hash_is_dir = true;
    Layout no_args;
    no_args.args_file = false;
    Layout args_dir;
    args_dir.args_is_dir = true;
    const Case cases[] = {
        {"no modules directory", no_modules, MSG_INCOMPLETE, false},
        {"no modules hash", no_hash, MSG_INCOMPLETE, false},
        {"modules hash is a directory", hash_dir, MSG_INCOMPLETE, false},
        {"no arguments file", no_args, MSG_NO_ARGS_FILE, true},
        {"arguments file is a directory", args_dir, MSG_NO_ARGS_FILE, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string home = dir.sub("app");
        test_support::make_dirs(home);
        lay_out(home, c.layout);
        // The runtime's directory is not created. It only has to differ from home, which makes the
        // runtime a separate one and the files required.
        InstallResult r = install_check(home, dir.sub("jdk"));
        std::string arg =
            c.names_args_file ? home + formed("/conf/com.corvane.tools.launcher/tool.args") : home;
        char expected[8192];
        std::snprintf(expected, sizeof expected, c.format, "tool", arg.c_str());
        std::string all = expected;
        if (c.names_args_file) {
            // No other tool's file either: the installation has none.
            std::snprintf(expected, sizeof expected, MSG_NO_INSTALLED_TOOLS, "tool",
                          (home + formed("/conf/com.corvane.tools.launcher")).c_str());
            all += expected;
        }
        EXPECT_EQ(r.ok, 0) << c.label;
        EXPECT_EQ(r.err, all) << c.label;
    }
}

// A launcher started under a name the installation has no file for says
// that the name it was started by is the tool name, and which tools there
// are: by name, in byte order, without directories or other files.
TEST(CheckInstallation, NoArgumentsFileNamesTheInstalledTools) {
    TempDir dir;
    std::string home = dir.sub("app");
    Layout l;
    l.args_file = false;
    lay_out(home, l);
    const std::string conf = home + formed("/conf/com.corvane.tools.launcher/");
    // The files are empty because the list of tools goes by name and kind alone. yq is written
    // before jsonq, and the message must still give them in byte order.
    write_file(conf + "yq.args", "");
    write_file(conf + "jsonq.args", "");
    write_file(conf + "notes.txt", "");
    // The name has the right ending, but a directory is no tool, so it must not appear in the
    // list.
    test_support::make_dirs(conf + "dir.args");
    InstallResult r = install_check(home, dir.sub("jdk"), "jq");
    char first[8192];
    std::snprintf(first, sizeof first, MSG_NO_ARGS_FILE, "jq", (conf + "jq.args").c_str());
    char second[8192];
    // The names are listed without their .args ending, since that is how a tool is started.
    std::snprintf(second, sizeof second, MSG_TOOL_NAME_IS_START_NAME, "jq", "jsonq, yq");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, std::string(first) + second);

    // Names beyond the line's room are counted, not cut.
    for (int i = 0; i < 200; i++) write_file(conf + "tool-" + std::to_string(1000 + i) + ".args", "");
    r = install_check(home, dir.sub("jdk"), "jq");
    EXPECT_EQ(r.ok, 0);
    EXPECT_NE(r.err.find("jsonq, tool-1000, tool-1001, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" more\n"), std::string::npos) << r.err;
    // The 200 added names take 11 bytes each with their comma and blank, 2200 in all. Staying
    // below 1200 after the first line shows that the list was shortened.
    EXPECT_LT(r.err.size(), std::strlen(first) + 1200);
}

TEST(CheckInstallation, ModulesDirectoryMustBeADirectory) {
    TempDir dir;
    std::string home = dir.sub("app");
    Layout l;
    // Keeps the layout from making the directory, so that a plain file can take its name. The hash
    // file is still there, which leaves the kind of app/modules as the sole reason for the
    // refusal.
    l.modules_dir = false;
    lay_out(home, l);
    write_file(home + "/app/modules", "not a directory");
    InstallResult r = install_check(home, dir.sub("jdk"));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, "tool: installed application is incomplete: " + home + "\n");
}

TEST(CheckInstallation, SelfContainedImageNeedsNothing) {
    TempDir dir;
    std::string home = dir.sub("image");
    test_support::make_dirs(home);
    // The same path as launcher home and runtime home marks a self-contained image, for which even
    // an empty directory is complete.
    InstallResult r = install_check(home, home);
    ASSERT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.context->paths.separate_runtime, 0);
    EXPECT_EQ(r.context->paths.app_modules_present, 0);
    EXPECT_EQ(r.context->paths.args_file_present, 0);
    EXPECT_EQ(r.context->plan.option_count, 0);
    EXPECT_EQ(r.mode, AotMode_Off);

    // An arguments file that is a directory counts as absent, silently; a
    // modules directory without a hash file passes here.
    test_support::make_dirs(home + "/conf/com.corvane.tools.launcher/tool.args");
    test_support::make_dirs(home + "/app/modules");
    // Run with a mode from the command line, which must come back unchanged.
    r = install_check(home, home, "tool", AotMode_Auto, 1);
    ASSERT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.context->paths.args_file_present, 0);
    EXPECT_EQ(r.context->paths.app_modules_present, 1);
    EXPECT_EQ(r.mode, AotMode_Auto);
}

// A self-contained image needs no arguments file, but one that is there is read in full: its mode
// line turns Off into Auto, because no mode was given on the command line, and its one option is
// counted.
TEST(CheckInstallation, SelfContainedImageFileSetsTheMode) {
    TempDir dir;
    std::string home = dir.sub("image");
    write_file(home + "/conf/com.corvane.tools.launcher/tool.args",
               "-L-aot=auto\n--enable-preview\n");
    InstallResult r = install_check(home, home);
    ASSERT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.mode, AotMode_Auto);
    EXPECT_EQ(r.context->plan.option_count, 1);
}

TEST(CheckInstallation, BadFileFailsWithTheReadersMessageOnly) {
    TempDir dir;
    std::string home = dir.sub("image");
    std::string args = home + formed("/conf/com.corvane.tools.launcher/tool.args");
    write_file(args, "--enable-preview\n\n-Xms1g \n");
    InstallResult r = install_check(home, home);
    EXPECT_EQ(r.ok, 0);
    // The quotes show the trailing blank.
    EXPECT_EQ(r.err,
              "tool: invalid launcher runtime option in " + args + ": line 3: \"-Xms1g \"\n");
}

TEST(CheckInstallation, ArgumentsPathLengthComesAfterCompleteness) {
    TempDir dir;
    std::string home = dir.sub("app");
    lay_out(home, Layout{});
    // The part of the path that does not depend on the tool name; the 5 is the length of the .args
    // ending. With a home of 20 characters it is 20 + 33 + 5 = 58, so the longest tool name that
    // fits has 4037 characters.
    size_t fixed = home.size() + std::strlen("/conf/com.corvane.tools.launcher/") + 5;
    std::string fits(4095 - fixed, 't');
    // One character more brings the path to 4096, past the longest path accepted.
    std::string too_long(4096 - fixed, 't');

    // Self-contained, so no file is required: the length decides alone.
    InstallResult r = install_check(home, home, fits.c_str());
    EXPECT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(std::strlen(r.context->paths.args_file), 4095u);
    r = install_check(home, home, too_long.c_str());
    EXPECT_EQ(r.ok, 0);
    // The message begins with the tool name, which is the overlong name itself.
    EXPECT_EQ(r.err, std::string(too_long) + ": launcher runtime options path is too long\n");

    // An incomplete separate installation reports that first.
    std::filesystem::remove(home + "/app/modules.hash");
    // The name is still too long, but the runtime is now separate and the hash file is gone.
    // Completeness has to be checked before the path's length for this message to come out, and it
    // comes alone.
    r = install_check(home, dir.sub("jdk"), too_long.c_str());
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, too_long + ": installed application is incomplete: " + home + "\n");
}

}  // namespace
