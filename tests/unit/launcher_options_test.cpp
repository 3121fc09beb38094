// Launcher options: the whole table of command lines, and the mode parser.
#include "launcher.h"
#include "messages.h"
#include "test_support.h"

#include <string>
#include <vector>

using test_support::capture_stderr;

namespace {

// Checks the mode parser on its own, then the parser of whole command lines, both by tables of
// input and expected result. One loop builds a fresh writable argv for each row, calls
// parse_launcher_options with standard error captured, and compares return value, outputs,
// remaining arguments and message. A refused row must leave argc and argv as they were, while an
// accepted one loses its leading launcher option and one "--" behind it. The last test checks that
// the array is closed up by moving pointers.
TEST(ParseAotMode, OnlyExactLowerCaseModes) {
    struct Case {
        const char* text;
        int mode;
    };
    const Case cases[] = {
        {"-L-aot=auto", AotMode_Auto},    {"-L-aot=create", AotMode_Create},
        {"-L-aot=off", AotMode_Off},      {"-L-aot=", AotMode_Invalid},
        {"-L-aot=Auto", AotMode_Invalid}, {"-L-aot=auto ", AotMode_Invalid},
        {"-L-aot=autox", AotMode_Invalid}, {"-L-aot", AotMode_Invalid},
        {"auto", AotMode_Invalid},        {"-l-aot=auto", AotMode_Invalid},
        {"", AotMode_Invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_aot_mode(c.text), c.mode) << c.text;
}

// One command line with its expected outcome. When ok is 0 the loop stops after the message and
// the unchanged argc and argv, so mode, given and left are mere fillers in those rows.
struct OptionsCase {
    std::vector<std::string> args;  // behind argv[0]
    int ok;
    int mode;
    // Separates an explicit "-L-aot=off" (1) from no option at all (0), since both give
    // AotMode_Off.
    int given;
    std::vector<std::string> left;  // behind argv[0]
    std::string message;            // exact standard error
};

std::string refusal(const std::string& arg) {
    return "tool: unknown launcher option: " + arg + "\n";
}

// Takes precedence over ONCE: "-L-aot=auto" followed by "-L-aot=bad" reports the bad mode, not the
// repetition.
const std::string INVALID = "tool: invalid -L-aot mode; expected auto, create, or off\n";
const std::string ONCE = "tool: -L-aot may only be specified once\n";

TEST(ParseLauncherOptions, CommandLineTable) {
    // Scanning ends at the first argument that is not a launcher option, so "x -L-aot=auto" passes
    // through whole with the mode still off.
    const OptionsCase cases[] = {
        {{}, 1, AotMode_Off, 0, {}, ""},
        {{"--"}, 1, AotMode_Off, 0, {}, ""},
        {{"--", "x"}, 1, AotMode_Off, 0, {"x"}, ""},
        {{"--", "--"}, 1, AotMode_Off, 0, {"--"}, ""},
        {{"--", "-L-aot=auto"}, 1, AotMode_Off, 0, {"-L-aot=auto"}, ""},
        {{"--", "-Lx"}, 1, AotMode_Off, 0, {"-Lx"}, ""},
        {{"-L-aot=auto"}, 1, AotMode_Auto, 1, {}, ""},
        {{"-L-aot=create", "x"}, 1, AotMode_Create, 1, {"x"}, ""},
        {{"-L-aot=off", "--", "x"}, 1, AotMode_Off, 1, {"x"}, ""},
        {{"-L-aot=auto", "--", "-L-aot=off"}, 1, AotMode_Auto, 1, {"-L-aot=off"}, ""},
        {{"-L-aot=auto", "-"}, 1, AotMode_Auto, 1, {"-"}, ""},
        {{"-L-aot=auto", "--help"}, 1, AotMode_Auto, 1, {"--help"}, ""},
        {{"-L-aot=auto", "x", "-L-aot=off"}, 1, AotMode_Auto, 1, {"x", "-L-aot=off"}, ""},
        {{"-L-aot=auto", "", "y"}, 1, AotMode_Auto, 1, {"", "y"}, ""},
        {{"-L-aot=auto", "-L-aot=off"}, 0, 0, 0, {}, ONCE},
        {{"-L-aot=auto", "-L-aot=bad"}, 0, 0, 0, {}, INVALID},
        {{"-L-aot=bad"}, 0, 0, 0, {}, INVALID},
        {{"-L-aot=bad", "-L-aot=auto"}, 0, 0, 0, {}, INVALID},
        {{"-L-aot="}, 0, 0, 0, {}, INVALID},
        {{"-L-aot=Auto"}, 0, 0, 0, {}, INVALID},
        {{"-Lx"}, 0, 0, 0, {}, refusal("-Lx")},
        {{"-L"}, 0, 0, 0, {}, refusal("-L")},
        {{"-L-aot"}, 0, 0, 0, {}, refusal("-L-aot")},
        {{"-L-aot=auto", "-Lx"}, 0, 0, 0, {}, refusal("-Lx")},
        {{"-L-aot=auto", "-L"}, 0, 0, 0, {}, refusal("-L")},
        {{"x", "-L-aot=auto"}, 1, AotMode_Off, 0, {"x", "-L-aot=auto"}, ""},
        {{"-lx"}, 1, AotMode_Off, 0, {"-lx"}, ""},
        {{"--help"}, 1, AotMode_Off, 0, {"--help"}, ""},
        {{""}, 1, AotMode_Off, 0, {""}, ""},
    };
    for (const OptionsCase& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += "[" + a + "]";
        std::vector<std::string> storage = {"tool"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // Pointers are taken only once storage is complete, because a growing vector would move
        // its strings and leave them dangling.
        for (std::string& s : storage) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        std::vector<char*> before = argv;
        int argc = static_cast<int>(storage.size());
        int mode = -1, given = -1;

        std::string err = capture_stderr([&] {
            EXPECT_EQ(parse_launcher_options("tool", &argc, argv.data(), &mode, &given), c.ok)
                << label;
        });
        EXPECT_EQ(err, c.message) << label;
        if (!c.ok) {
            // Nothing is consumed or changed when a refusal is reported.
            EXPECT_EQ(argc, static_cast<int>(storage.size())) << label;
            // Compares addresses, not texts, and includes the closing null.
            EXPECT_EQ(argv, before) << label;
            continue;
        }
        EXPECT_EQ(mode, c.mode) << label;
        EXPECT_EQ(given, c.given) << label;
        // Must be fatal, because argc and the size of left index argv below.
        ASSERT_EQ(argc, static_cast<int>(c.left.size()) + 1) << label;
        EXPECT_STREQ(argv[0], "tool");
        for (size_t i = 0; i < c.left.size(); i++) EXPECT_EQ(argv[i + 1], c.left[i]) << label;
        // The null has to move down too: for "-L-aot=off -- x" argc drops from 4 to 2, so argv[2]
        // must be null.
        EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr) << label;
        if (argc == static_cast<int>(storage.size())) {
            EXPECT_EQ(argv, before) << "untouched vector changed: " << label;
        }
    }
}

TEST(ParseLauncherOptions, MovesPointersNotTexts) {
    char a0[] = "tool", a1[] = "-L-aot=off", a2[] = "--", a3[] = "x", a4[] = "y";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    int argc = 5, mode = -1, given = -1;
    ASSERT_EQ(parse_launcher_options("tool", &argc, argv, &mode, &given), 1);
    EXPECT_EQ(argc, 3);
    // Comparing char pointers compares addresses, so an equal copy of the text would fail.
    EXPECT_EQ(argv[1], a3);
    EXPECT_EQ(argv[2], a4);
    // This slot held a3 before the call; the original null sits at index 5.
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_STREQ(a1, "-L-aot=off");
}

}  // namespace
