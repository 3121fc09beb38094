// JDK_JAVA_OPTIONS as the JDK's java launcher reads it: the arguments it
// yields and the launches it refuses, each case checked against the JDK 25's
// java with the same variable (and argument files).
#include "launcher.h"
#include "messages.h"
#include "test_support.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using test_support::capture_stderr;
using test_support::TempDir;
using test_support::write_file;

namespace {

struct JavaOptionsRead {
    int ok;
    std::vector<std::string> arguments;  // without their -J
    std::string err;
};

JavaOptions* fresh_options() {
    static JavaOptions options;
    options = JavaOptions{};
    return &options;
}

JavaOptionsRead read(const std::string& value) {
    JavaOptions* options = fresh_options();
    JavaOptionsRead r{0, {}, ""};
    r.err = capture_stderr([&] { r.ok = read_java_options("tool", value.c_str(), options); });
    for (int i = 0; i < options->count; i++) {
        std::string argument = options->argument[i];
        EXPECT_EQ(argument.substr(0, 2), "-J") << value;
        r.arguments.push_back(argument.substr(2));
    }
    return r;
}

std::string note(const std::string& value) {
    return "NOTE: Picked up JDK_JAVA_OPTIONS: " + value + "\n";
}

std::string message(const char* format, const std::string& first = "",
                    const std::string& second = "") {
    char text[8192];
    if (second.empty() && first.empty()) {
        std::snprintf(text, sizeof text, format, "tool", JAVA_OPTIONS_VARIABLE);
    } else if (second.empty()) {
        std::snprintf(text, sizeof text, format, "tool", first.c_str(), JAVA_OPTIONS_VARIABLE);
    } else {
        std::snprintf(text, sizeof text, format, "tool", first.c_str(), second.c_str(),
                      JAVA_OPTIONS_VARIABLE);
    }
    return text;
}

// Argument files are named relative to the working directory, as java
// names them; each test works in a directory of its own.
class JavaOptionsFiles : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        // The quirks of java's argument-file grammar, as the JDK 25 reads them.
        write_file("quirks", "-Da=x#y\n-Db=z\n\"-Dc=q\"#c\n-Dd=w -De=\"a b\" -Df=\"x\\ty\\\\z\" "
                             "-Dg=\"one \\\n   two\"\n-Dh=\"open\n-Di=j\n");
        write_file("plain", "-Dp=1\n# a comment\n  --add-opens java.base/java.lang=ALL-UNNAMED\n");
        write_file("version", "-version\n");
        write_file("class-then-version", "Main -version\n");
        write_file("nested", "-Da=1 @plain\n");
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(JavaOptionsFiles, ArgumentsAsJavaReadsThem) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"-Dfoo=bar", {"-Dfoo=bar"}},
        // Set but empty, or only white space: the note and no argument.
        {"", {}},
        {" \t ", {}},
        // Quotes join what they enclose, also inside a word; white space is
        // the C locale's, the vertical tab included.
        {"-Dfoo='a b'c", {"-Dfoo=a bc"}},
        {"  -Da=\"x y\"z\t-Db=1\v-Dc=2 ", {"-Da=x yz", "-Db=1", "-Dc=2"}},
        // The word behind a white-space option is its value, no main class.
        {"--add-opens java.base/java.lang=ALL-UNNAMED -cp /x -p m",
         {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "-cp", "/x", "-p", "m"}},
        // An argument file's arguments stand in its place.
        {"-Dx=0 @plain -Dy=2",
         {"-Dx=0", "-Dp=1", "--add-opens", "java.base/java.lang=ALL-UNNAMED", "-Dy=2"}},
        {"@quirks",
         {"-Db=z", "-Dc=q-Dd=w", "-De=a b", "-Df=x\ty\\z", "-Dg=one two", "-Dh=open", "-Di=j"}},
        // No expansion after --disable-@files; "-J..." is not stripped (the VM
        // refuses it, as under java).
        {"--disable-@files -Da=1", {"--disable-@files", "-Da=1"}},
        {"-J-Dfoo=bar", {"-J-Dfoo=bar"}},
    };
    for (const auto& c : cases) {
        JavaOptionsRead r = read(c.first);
        EXPECT_EQ(r.ok, 1) << c.first << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.first;
        EXPECT_EQ(r.arguments, c.second) << c.first;
    }
}

TEST_F(JavaOptionsFiles, RefusalsAsJavaRefuses) {
    const std::string not_allowed = MSG_JAVA_OPTIONS_NOT_ALLOWED;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-Dfoo=\"x", message(MSG_JAVA_OPTIONS_UNMATCHED_QUOTE)},
        {"P", message(MSG_JAVA_OPTIONS_MAIN_CLASS)},
        {"-cp . P", message(MSG_JAVA_OPTIONS_MAIN_CLASS)},
        {"-version", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-version")},
        {"--version", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--version")},
        {"-fullversion", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-fullversion")},
        {"--full-version", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--full-version")},
        {"--dry-run", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--dry-run")},
        {"-jar x.jar", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-jar")},
        {"-m a/b", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-m")},
        {"--module a", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--module")},
        {"--module=a/b", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--module=a/b")},
        {"-h", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-h")},
        {"-?", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-?")},
        {"-help", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-help")},
        {"--help", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--help")},
        {"-X", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "-X")},
        {"--help-extra", message(MSG_JAVA_OPTIONS_NOT_ALLOWED, "--help-extra")},
        // From an argument file: named with the file; every argument of the
        // file is looked at first, so an option beats a class before it.
        {"@version", message(MSG_JAVA_OPTIONS_NOT_ALLOWED_IN_FILE, "-version", "@version")},
        {"@class-then-version",
         message(MSG_JAVA_OPTIONS_NOT_ALLOWED_IN_FILE, "-version", "@class-then-version")},
        // No argument file inside one: "@plain" there is a main class.
        {"@nested", message(MSG_JAVA_OPTIONS_MAIN_CLASS)},
        {"@@x", message(MSG_JAVA_OPTIONS_MAIN_CLASS)},
        {"@", message(MSG_JAVA_OPTIONS_MAIN_CLASS)},
        {"--disable-@files @plain", message(MSG_JAVA_OPTIONS_MAIN_CLASS)},
        {"@missing", ""},
    };
    for (const auto& c : cases) {
        JavaOptionsRead r = read(c.first);
        EXPECT_EQ(r.ok, 0) << c.first;
        EXPECT_TRUE(r.arguments.empty()) << c.first;
        if (c.first == "@missing") {
            // The system's reason ends the line.
            EXPECT_EQ(r.err.rfind(note(c.first) + "tool: cannot read the argument file missing of "
                                  "environment variable JDK_JAVA_OPTIONS: ", 0),
                      0u)
                << r.err;
            continue;
        }
        EXPECT_EQ(r.err, note(c.first) + c.second) << c.first;
    }
}

// The arguments fill their table and text to the limits and are refused,
// with the limit named, one past them.
TEST(JavaOptions, AtTheLimitsAndOnePast) {
    std::string at_count;
    for (int i = 0; i < JAVA_OPTIONS_ARGUMENT_COUNT; i++) at_count += "-Da" + std::to_string(i) + " ";
    JavaOptionsRead r = read(at_count);
    EXPECT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.arguments.size(), (size_t)JAVA_OPTIONS_ARGUMENT_COUNT);
    r = read(at_count + "-Dlast");
    EXPECT_EQ(r.ok, 0);
    char expected[256];
    std::snprintf(expected, sizeof expected, MSG_JAVA_OPTIONS_TOO_MANY, "tool",
                  JAVA_OPTIONS_VARIABLE, JAVA_OPTIONS_ARGUMENT_COUNT);
    EXPECT_EQ(r.err, note(at_count + "-Dlast") + expected);

    // One argument whose "-J", text and zero take the whole text, and one
    // byte more.
    const std::string fits = "-D" + std::string(JAVA_OPTIONS_TEXT_SIZE - 2 - 2 - 1, 'v');
    r = read(fits);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.arguments, std::vector<std::string>{fits});
    r = read(fits + "v");
    EXPECT_EQ(r.ok, 0);
    std::snprintf(expected, sizeof expected, MSG_JAVA_OPTIONS_TOO_LONG, "tool",
                  JAVA_OPTIONS_VARIABLE, JAVA_OPTIONS_TEXT_SIZE);
    EXPECT_EQ(r.err, note(fits + "v") + expected);
}

TEST(JavaOptions, UnsetIsNothingAtAll) {
    JavaOptions* options = fresh_options();
    std::string err = capture_stderr([&] { EXPECT_EQ(read_java_options("tool", nullptr, options), 1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(options->count, 0);
    err = capture_stderr([&] { print_java_options_note(options); });
    EXPECT_EQ(err, "");
}

}  // namespace
