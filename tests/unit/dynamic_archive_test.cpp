// Which cache a server VM gets by the version in its release file, and the
// check that lets only the archive that was published reach the VM.
#include "cache.h"
#include "launcher_types.h"
#include "test_support.h"

#include <string>

using test_support::formed;
using test_support::TempDir;
using test_support::write_file;

namespace {

// ----- The feature version of a release file -------------------------------------

TEST(ReadFeatureVersion, ReleaseFiles) {
    struct Case {
        const char* release;  // null: no release file
        int version;
    };
    const Case cases[] = {
        {"IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.15\"\nJAVA_VERSION_DATE=\"2025-04-15\"\n",
         17},
        {"JAVA_VERSION=\"25.0.3\"\n", 25},
        {"JAVA_VERSION=\"21\"", 21},           // no line end
        {"JAVA_VERSION=\"24-ea\"\r\n", 24},
        {"JAVA_VERSION=13\n", 13},             // no quotes
        {"JAVA_VERSION=\"1.8.0_412\"\n", 8},   // the old scheme
        {"JAVA_VERSION=\"1.7.0\"\n", 7},
        {"JAVA_VERSION=\"1\"\n", 1},
        {"JAVA_VERSION=\"12.0.2\"\n", 12},
        {"JAVA_VERSION=\"99999999999999999999\"\n", 100000},  // no overflow
        // The first JAVA_VERSION line counts; similar keys do not.
        {"JAVA_VERSION_DATE=\"2025\"\nJAVA_VERSION=\"17\"\nJAVA_VERSION=\"25\"\n", 17},
        {"JAVA_RUNTIME_VERSION=\"17.0.15+6\"\n", 0},
        {" JAVA_VERSION=\"17\"\n", 0},
        {"java_version=\"17\"\n", 0},
        // Unknown: no line, no number, or 0.
        {"", 0},
        {"IMPLEMENTOR=\"x\"\n", 0},
        {"JAVA_VERSION=\"\"\n", 0},
        {"JAVA_VERSION=\"x17\"\n", 0},
        {"JAVA_VERSION=\"0\"\n", 0},
        {"JAVA_VERSION=\"1.x\"\n", 0},
        {nullptr, 0},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a file name of its own, release-0 to release-20. The last case writes
        // nothing, and under a shared name it would find the file of the case before it.
        std::string path = dir.sub("release-" + std::to_string(n++));
        if (c.release != nullptr) {
            write_file(path, c.release);
        }
        EXPECT_EQ(read_feature_version(path.c_str()), c.version)
            << (c.release ? c.release : "(no file)");
    }
}

// The key counts only at the start of a line: not behind a long line's
// first 4095 bytes, and a zero byte does not end a line.
TEST(ReadFeatureVersion, OnlyAtTheStartOfALine) {
    TempDir dir;
    // The 4095 bytes put the first key exactly where a reader that takes lines in pieces of 4095
    // bytes starts its second piece. It still stands in the middle of a line, so 17 must be passed
    // over and the 21 of the next line returned.
    std::string long_line(4095, 'x');
    write_file(dir.sub("long"), long_line + "JAVA_VERSION=\"17\"\nJAVA_VERSION=\"21\"\n");
    EXPECT_EQ(read_feature_version(dir.sub("long").c_str()), 21);
    // The length is given because a string built from the literal alone would end at the zero
    // byte: 7 bytes for the first line and 18 for the second make 25.
    write_file(dir.sub("zero"), std::string("A=\"x\0\"\nJAVA_VERSION=\"17\"\n", 25));
    EXPECT_EQ(read_feature_version(dir.sub("zero").c_str()), 17);
    // The zero byte is not skipped either: the halves on its two sides must not join into the key.
    write_file(dir.sub("zero-key"), std::string("JAVA_\0VERSION=\"17\"\n", 19));
    EXPECT_EQ(read_feature_version(dir.sub("zero-key").c_str()), 0);
    // A value of one hundred zeros and 17 gives 0, unknown, and not 17.
    write_file(dir.sub("long-value"), "JAVA_VERSION=\"" + std::string(100, '0') + "17\"\n");
    EXPECT_EQ(read_feature_version(dir.sub("long-value").c_str()), 0);
}

TEST(ServerCacheForVersion, AotFrom25ArchiveFrom13) {
    struct Case {
        int version;
        int cache;
    };
    // Both sides of each border are here: 24 and 25, 12 and 13. The unknown version 0 goes with
    // the newest ones, so it must be told apart before a comparison with 13 would leave it without
    // a cache. 100000 is what the reader returns for a number too large.
    const Case cases[] = {
        {0, ServerCache_Aot},      {25, ServerCache_Aot},     {26, ServerCache_Aot},
        {100000, ServerCache_Aot}, {24, ServerCache_Archive}, {17, ServerCache_Archive},
        {13, ServerCache_Archive}, {12, ServerCache_None},    {8, ServerCache_None},
        {1, ServerCache_None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_cache_for_version(c.version), c.cache) << c.version;
    }
}

// ----- The record of the published archive ------------------------------------------

TEST(ArchiveMatchesRecord, OnlyTheSizeThatWasPublished) {
    struct Case {
        const char* name;
        const char* archive;  // null: none
        const char* record;   // null: none
        bool matches;
    };
    // The size is compared as a number, so 010 matches ten bytes. The text must still be digits
    // and one line feed, and of bounded length: the long row of zeros before 10 is refused though
    // its value is right. An empty archive is refused even when its record says 0.
    const Case cases[] = {
        {"match", "0123456789", "10\n", true},
        {"truncated", "01234", "10\n", false},
        {"longer", "0123456789ab", "10\n", false},
        {"emptied", "", "0\n", false},
        {"no record", "0123456789", nullptr, false},
        {"no archive", nullptr, "10\n", false},
        {"record without line end", "0123456789", "10", false},
        {"record with more", "0123456789", "10\n10\n", false},
        {"record with blank", "0123456789", " 10\n", false},
        {"record with sign", "0123456789", "+10\n", false},
        {"empty record", "0123456789", "", false},
        {"record too long", "0123456789", "0000000000000000000000000000010\n", false},
        {"record beyond 64 bits", "0123456789", "99999999999999999999\n", false},
        {"leading zeros", "0123456789", "010\n", true},
    };
    for (const Case& c : cases) {
        // A directory for each case, so that a case with a null archive or record does not find
        // the file of an earlier one.
        TempDir dir;
        CacheNames names = {};
        std::snprintf(names.image_cache_dir, sizeof names.image_cache_dir, "%s",
                      dir.str().c_str());
        PublishedNames archive;
        ASSERT_TRUE(form_published_names(&archive, cache_kind(CacheKind_Archive),
                                         names.image_cache_dir));
        EXPECT_EQ(std::string(archive.file), dir.str() + formed("/cds"));
        EXPECT_EQ(std::string(archive.record), dir.str() + formed("/cds.size"));
        if (c.archive != nullptr) write_file(archive.file, c.archive);
        if (c.record != nullptr) write_file(archive.record, c.record);
        EXPECT_EQ(file_matches_record(archive.file, archive.record) != 0, c.matches) << c.name;
    }
}

TEST(ArchiveMatchesRecord, ADirectoryIsNoArchive) {
    TempDir dir;
    CacheNames names = {};
    std::snprintf(names.image_cache_dir, sizeof names.image_cache_dir, "%s", dir.str().c_str());
    PublishedNames archive;
    ASSERT_TRUE(form_published_names(&archive, cache_kind(CacheKind_Archive),
                                     names.image_cache_dir));
    std::filesystem::create_directories(archive.file);
    // 4096 is a size that Linux file systems commonly report for a directory. A comparison of
    // sizes alone could accept this one, so the kind of file has to count as well.
    write_file(archive.record, "4096\n");
    EXPECT_EQ(file_matches_record(archive.file, archive.record), 0);
}

}  // namespace
