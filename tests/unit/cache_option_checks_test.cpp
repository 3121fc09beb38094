// Which of a launch's own VM options give the VM another object layout than
// the installation's, which every start-up cache is checked for.
#include "cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string changing(const std::vector<const char*>& installed,
                     const std::vector<const char*>& own) {
    const char* option = option_changing_cache_checks(installed.data(), (int)installed.size(),
                                                      own.data(), (int)own.size());
    return option == nullptr ? "" : option;
}

TEST(OptionChangingCacheChecks, OnlyTheObjectLayoutCounts) {
    struct Case {
        std::vector<const char*> installed;
        std::vector<const char*> own;
        const char* expected;  // "" when the cache is kept
    };
    const Case cases[] = {
        // Kept: other heap sizes, collectors that keep compressed pointers,
        // the compilers' options, the same layout said again.
        {{}, {}, ""},
        {{}, {"-Xmx2g"}, ""},
        {{}, {"-Xmx32000m"}, ""},
        {{}, {"-XX:MaxHeapSize=8g"}, ""},
        {{}, {"-XX:+UseSerialGC", "-XX:+UseParallelGC", "-XX:+UseShenandoahGC"}, ""},
        {{}, {"-XX:TieredStopAtLevel=1", "-Xint", "-ea", "-Xss4m"}, ""},
        {{}, {"-XX:+UseCompressedOops", "-XX:ObjectAlignmentInBytes=8"}, ""},
        // A heap of 32 GB or more, and next to it, where the collector's
        // alignment decides, which no option tells.
        {{}, {"-Xmx40g"}, "-Xmx40g"},
        {{}, {"-Xmx32g"}, "-Xmx32g"},
        {{}, {"-Xmx32740m"}, "-Xmx32740m"},
        {{}, {"-XX:MaxHeapSize=34359738368"}, "-XX:MaxHeapSize=34359738368"},
        // A size the VM cannot read: it refuses to start whatever the cache.
        {{}, {"-Xmxlots"}, ""},
        {{}, {"-Xmx1q"}, ""},
        // The pointers and the layout said outright.
        {{}, {"-XX:-UseCompressedOops"}, "-XX:-UseCompressedOops"},
        {{}, {"-XX:+UseZGC"}, "-XX:+UseZGC"},
        {{}, {"-XX:ObjectAlignmentInBytes=16"}, "-XX:ObjectAlignmentInBytes=16"},
        {{}, {"-XX:-UseCompressedClassPointers"}, "-XX:-UseCompressedClassPointers"},
        {{}, {"-XX:+UseCompactObjectHeaders"}, "-XX:+UseCompactObjectHeaders"},
        // The last one decides.
        {{}, {"-Xmx40g", "-Xmx1g"}, ""},
        {{}, {"-Xmx1g", "-Xmx40g"}, "-Xmx40g"},
        // Against what the installation's own options give.
        {{"-Xmx40g"}, {"-Xmx48g"}, ""},
        {{"-Xmx40g"}, {"-Xmx1g"}, "-Xmx1g"},
        {{"-XX:+UseZGC"}, {"-Xmx40g"}, ""},
        {{"-XX:ObjectAlignmentInBytes=16"}, {"-Xmx40g"}, ""},
        {{"-XX:ObjectAlignmentInBytes=16"}, {"-Xmx64g"}, "-Xmx64g"},
        {{"-Dcom.corvane.tools.launcher.main-class=a.Main", "-Xmx1g"}, {"-Xmx2g"}, ""},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const char* option : c.installed) trace += std::string(option) + " ";
        trace += "|";
        for (const char* option : c.own) trace += std::string(" ") + option;
        SCOPED_TRACE(trace);
        EXPECT_EQ(changing(c.installed, c.own), c.expected);
    }
}

}  // namespace
