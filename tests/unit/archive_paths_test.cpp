// Whether a runtime can archive an installation at its place: the versions
// whose archives keep escaped paths, and the bytes a file URI escapes.
#include "cache.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArchivePathsSupported, VersionsAndPaths) {
    struct Case {
        int version;
        std::string home;
        int supported;
    };
    const Case cases[] = {
        // Characters a file URI keeps as they are.
        {17, "/opt/tools-1.2_x", 1},
        {17, "/opt/a+b;c,d=e&f$g@h!i~j'k(l)m*n:o", 1},
        {17, "", 1},
        // What it escapes.
        {17, "/tmp/x/my tools", 0},
        {17, "/tmp/x/outils-\xc3\xa9", 0},
        {17, "/tmp/a%20b", 0},
        {17, "/tmp/a#b", 0},
        {17, "/tmp/a[b", 0},
        {17, "/tmp/a]b", 0},
        {17, "/tmp/a?b", 0},
        {17, "/tmp/a{b}", 0},
        {17, "/tmp/a|b", 0},
        {17, "/tmp/a^b", 0},
        {17, "/tmp/a`b", 0},
        {17, "/tmp/a<b>", 0},
        {17, "/tmp/a\"b", 0},
        {17, "/tmp/a\tb", 0},
        {17, "/tmp/a\x7f" "b", 0},
        // Every version whose archive keeps escaped paths, and none other.
        {13, "/tmp/x/my tools", 0},
        {21, "/tmp/x/my tools", 0},
        {23, "/tmp/x/outils-\xc3\xa9", 0},
        {24, "/tmp/x/my tools", 1},
        {25, "/tmp/x/my tools", 1},
        {26, "/tmp/x/outils-\xc3\xa9", 1},
        {12, "/tmp/x/my tools", 1},
        {0, "/tmp/x/my tools", 1},
    };
    for (const Case& c : cases) {
        char reason[256];
        int result = archive_paths_supported(c.version, c.home.c_str(), "/usr/lib/jvm/jdk",
                                             reason, sizeof reason);
        EXPECT_EQ(result, c.supported) << c.version << " " << c.home;
        if (c.supported) {
            EXPECT_STREQ(reason, "") << c.home;
        } else {
            EXPECT_NE(std::string(reason).find(c.home), std::string::npos) << reason;
            EXPECT_EQ(std::string(reason).find('\n'), std::string::npos) << reason;
        }
    }
}

// The separator of the platform is never escaped: a Windows home has
// backslashes, which the URI writes as slashes. On POSIX a backslash is a
// character of a name, and escaped.
TEST(ArchivePathsSupported, BackslashOnlyAsTheSeparator) {
    char reason[256];
    EXPECT_EQ(archive_paths_supported(17, "C:\\tools\\app", "C:\\jdk", reason, sizeof reason),
              platform_separator == '\\' ? 1 : 0);
}

TEST(ArchivePathsSupported, ReasonNamesWhatTheHomeHolds) {
    struct Case {
        std::string home;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/x/my tools",
         "Java 17 cannot archive the classes of an installation whose path holds a space: "
         "/tmp/x/my tools"},
        {"/tmp/x/outils-\xc3\xa9",
         "Java 17 cannot archive the classes of an installation whose path holds a non-ASCII "
         "character: /tmp/x/outils-\xc3\xa9"},
        {"/tmp/a#b",
         "Java 17 cannot archive the classes of an installation whose path holds the character "
         "'#': /tmp/a#b"},
        {"/tmp/a\tb",
         "Java 17 cannot archive the classes of an installation whose path holds a control "
         "character: /tmp/a\tb"},
    };
    for (const Case& c : cases) {
        char reason[256];
        EXPECT_EQ(archive_paths_supported(17, c.home.c_str(), "/jdk", reason, sizeof reason), 0);
        EXPECT_STREQ(reason, c.expected);
    }
    // A reason that does not fit is cut, never overrun.
    char small[16];
    EXPECT_EQ(archive_paths_supported(17, "/tmp/x/my tools", "/jdk", small, sizeof small), 0);
    EXPECT_STREQ(small, "Java 17 cannot ");
}

}  // namespace
