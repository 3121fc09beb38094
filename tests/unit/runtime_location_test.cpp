// Runtime location: the java.home search in probe output, and the JAVA_HOME
// rules of locate_runtime_home.
#include "launcher.h"
#include "messages.h"
#include "platform.h"
#include "test_support.h"

#include <cstring>
#include <string>

using test_support::capture_stderr;
using test_support::TempDir;

namespace {

// Each row is one probe output. The name must open its line after optional blanks or tabs and be
// followed by " = ", so "java.home=/j" does not match. The value runs to CR, LF or the end of the
// text and loses its trailing white space, while a second leading blank stays.
TEST(ProbeOutput, FindsAndTrimsJavaHome) {
    struct Case {
        const char* label;
        std::string output;
        int ok;
        std::string home;
    };
    // The first matching line decides: in "value empty" the result is 0 although a later line
    // holds /later.
    const Case cases[] = {
        {"ordinary line", "Property settings:\n    java.home = /opt/jdk\n    x = y\n", 1,
         "/opt/jdk"},
        {"last line without line end", "  java.home = /opt/jdk", 1, "/opt/jdk"},
        {"two blanks and CR LF", "java.home = C:\\jdk  \r\nnext = 1\r\n", 1, "C:\\jdk"},
        {"tabs and form feeds trimmed", "java.home = /j\t\f\v \n", 1, "/j"},
        {"leading white space kept", "java.home =  /j\n", 1, " /j"},
        {"inner blanks kept", "java.home = /Program Files/jdk 17\n", 1, "/Program Files/jdk 17"},
        {"tab indentation", "\tjava.home = /j\n", 1, "/j"},
        {"after a CR LF line", "a = b\r\n    java.home = /j\r\n", 1, "/j"},
        {"longer property name is another property",
         "    sun.java.home = /wrong\n    java.home = /right\n", 1, "/right"},
        {"name inside a line is no match", "xjava.home = /j\n", 0, ""},
        {"name inside a value is no match", "    x = a java.home = /wrong\n", 0, ""},
        {"value empty", "java.home = \njava.home = /later\n", 0, ""},
        {"value only blanks", "java.home =    \r\n", 0, ""},
        {"no match", "java.home=/j\njava.home: /j\n", 0, ""},
        {"CR ends the value", "java.home = /a\rb\n", 1, "/a"},
    };
    for (const Case& c : cases) {
        char home[PATH_TEXT_SIZE];
        // The buffer is new and empty for each row, so a home found by an earlier row cannot
        // satisfy a later one.
        home[0] = '\0';
        EXPECT_EQ(java_home_from_probe_output(c.output.c_str(), home, sizeof home), c.ok)
            << c.label;
        if (c.ok) {
            EXPECT_EQ(std::string(home), c.home) << c.label;
        }
    }
}

TEST(ProbeOutput, ValueLengthLimit) {
    char home[PATH_TEXT_SIZE];
    // The slash and 4094 letters make 4095 characters, 4096 bytes with the terminator. One letter
    // more is refused, not cut short.
    std::string fits = "java.home = /" + std::string(4094, 'j') + "\n";
    EXPECT_EQ(java_home_from_probe_output(fits.c_str(), home, sizeof home), 1);
    EXPECT_EQ(std::strlen(home), 4095u);
    std::string too_long = "java.home = /" + std::string(4095, 'j') + "\n";
    EXPECT_EQ(java_home_from_probe_output(too_long.c_str(), home, sizeof home), 0);
}

// Sets JAVA_HOME for one test and restores the previous state afterwards.
class JavaHomeTest : public testing::Test {
protected:
    void SetUp() override {
        const char* old = platform_get_environment("JAVA_HOME");
        // Unset and set-but-empty are kept apart, so TearDown can restore either; a null value
        // there removes the variable.
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
    }
    void TearDown() override {
        platform_set_environment("JAVA_HOME", had_old_ ? old_.c_str() : nullptr);
    }
    // All calls share one static record and zero it again, so a pointer from an earlier call sees
    // its results wiped.
    static LauncherPaths* paths() {
        static LauncherPaths p;
        std::memset(&p, 0, sizeof p);
        p.tool_name = "tool";
        return &p;
    }

private:
    bool had_old_ = false;
    std::string old_;
};

TEST_F(JavaHomeTest, UsedVerbatimWhenItIsAnImage) {
    TempDir dir;
    // The expected home keeps this separator, so a lookup that normalised the path would fail
    // here. An empty marker file is enough to make the directory an image.
    std::string image = dir.str() + std::string(1, platform_separator);  // trailing separator
    test_support::write_file(image + platform_runtime_marker, "");
    platform_set_environment("JAVA_HOME", image.c_str());
    LauncherPaths* p = paths();
    std::string err = capture_stderr([&] { EXPECT_EQ(locate_runtime_home(p), 1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::string(p->runtime_home), image);
}

// The directory exists but lacks the marker file. The lookup then fails with this message and does
// not go on to another source.
TEST_F(JavaHomeTest, NotAnImageDecidesAlone) {
    TempDir dir;
    platform_set_environment("JAVA_HOME", dir.str().c_str());
    LauncherPaths* p = paths();
    std::string err = capture_stderr([&] { EXPECT_EQ(locate_runtime_home(p), 0); });
    EXPECT_EQ(err, "tool: JAVA_HOME is not a Java runtime image: " + dir.str() + "\n");
}

// The two messages tell which check refused: 4095 characters pass the length check and fail as no
// image, 4096 fail on length.
TEST_F(JavaHomeTest, LengthLimit) {
    std::string at_limit(4095, 'j');
    platform_set_environment("JAVA_HOME", at_limit.c_str());
    std::string err = capture_stderr([&] { EXPECT_EQ(locate_runtime_home(paths()), 0); });
    EXPECT_EQ(err, "tool: JAVA_HOME is not a Java runtime image: " + at_limit + "\n");

    std::string over(4096, 'j');
    platform_set_environment("JAVA_HOME", over.c_str());
    err = capture_stderr([&] { EXPECT_EQ(locate_runtime_home(paths()), 0); });
    EXPECT_EQ(err, "tool: JAVA_HOME is too long\n");
}

}  // namespace
