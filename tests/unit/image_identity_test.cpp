// The image identity and the names it gives the image cache directory.
#include "cache.h"
#include "platform.h"
#include "test_support.h"

#include <cstdio>
#include <cstring>
#include <string>

using test_support::formed;
using test_support::fresh_context;
using test_support::make_dirs;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The identity computed here independently: djb2 in its additive form over
// the bytes the launcher folds, in its order.
uint32_t folded(const std::string& bytes) {
    uint32_t h = 5381;
    for (unsigned char c : bytes) {
        h = h * 33u + c;
    }
    return h;
}

// The user cache directory the launcher reads on this platform.
const char* user_cache_variable() {
    return platform_separator == '\\' ? "LOCALAPPDATA" : "XDG_CACHE_HOME";
}

TEST(ImageIdentity, WorkedExampleNamesItsDirectory) {
    TempDir dir;
    write_file(dir.sub("abc"), "abc");
    uint32_t h = 5381;
    ASSERT_EQ(hash_file(&h, dir.sub("abc").c_str()), 1);
    EXPECT_EQ(h, 193485963u);

    ASSERT_TRUE(platform_set_environment(user_cache_variable(), dir.str().c_str()));
    CacheNames names;
    name_cache_directory(&names, h);
    EXPECT_EQ(names.user_cache_present, 1);
    const std::string root = dir.str() + formed("/com.corvane.tools.launcher");
    EXPECT_EQ(std::string(names.cache_root), root);
    EXPECT_EQ(std::string(names.image_cache_dir), root + formed("/000000000b885c8b"));
    EXPECT_EQ(std::string(names.aot_cache_file), root + formed("/000000000b885c8b/aot"));
    EXPECT_EQ(std::string(names.attempt_marker), root + formed("/000000000b885c8b/attempted"));

    // Always sixteen digits, the first eight of them 0.
    name_cache_directory(&names, 0xffffffffu);
    EXPECT_EQ(std::string(names.image_cache_dir).substr(std::strlen(names.image_cache_dir) - 17),
              formed("/00000000ffffffff"));
    platform_set_environment(user_cache_variable(), NULL);
}

// An unset or empty user cache directory forms no names at all.
TEST(ImageIdentity, NoUserCacheDirectoryFormsNoNames) {
    const char* home = platform_get_environment("HOME");
    std::string saved_home = home != NULL ? home : "";
    for (const char* value : {static_cast<const char*>(NULL), ""}) {
        platform_set_environment(user_cache_variable(), value);
        if (platform_separator == '/') {
            platform_set_environment("HOME", NULL);
        }
        CacheNames names;
        std::memset(&names, 'x', sizeof names);
        name_cache_directory(&names, 1);
        EXPECT_EQ(names.user_cache_present, 0);
        EXPECT_STREQ(names.cache_root, "");
        EXPECT_STREQ(names.image_cache_dir, "");
        EXPECT_STREQ(names.aot_cache_file, "");
        EXPECT_STREQ(names.attempt_marker, "");
    }
    platform_set_environment(user_cache_variable(), NULL);
    if (home != NULL) {
        platform_set_environment("HOME", saved_home.c_str());
    }
}

// A fake runtime image and installation: the files the identity reads.
struct Fixture {
    std::string release = "JAVA_VERSION=\"25\"\n";
    size_t modules_size = 7;
    bool modules_is_directory = false;
    std::string tool = "tool";
    bool args_present = true;
    bool args_file_exists = true;
    std::string args = "--enable-preview\n";
    bool app_modules = true;
    bool modules_hash_exists = true;
    std::string modules_hash = "abc123\n";
    bool release_exists = true;
    bool release_is_directory = false;
};

// Lays the fixture out below `root` and fills the paths the identity reads.
void lay_out(const Fixture& f, const std::string& root, LauncherPaths* paths) {
    const std::string runtime = root + "/runtime";
    const std::string home = root + "/home";
    make_dirs(runtime + "/lib");
    make_dirs(home + "/app/modules");
    if (f.release_is_directory) {
        make_dirs(runtime + "/release");
    } else if (f.release_exists) {
        write_file(runtime + "/release", f.release);
    }
    if (f.modules_is_directory) {
        make_dirs(runtime + "/lib/modules");
    } else {
        write_file(runtime + "/lib/modules", std::string(f.modules_size, 'm'));
    }
    if (f.args_file_exists) {
        write_file(home + "/tool.args", f.args);
    }
    if (f.modules_hash_exists) {
        write_file(home + "/app/modules.hash", f.modules_hash);
    }
    std::snprintf(paths->release_file, PATH_TEXT_SIZE, "%s/release", runtime.c_str());
    std::snprintf(paths->modules_image, PATH_TEXT_SIZE, "%s/lib/modules", runtime.c_str());
    std::snprintf(paths->args_file, PATH_TEXT_SIZE, "%s/tool.args", home.c_str());
    std::snprintf(paths->app_modules_dir, PATH_TEXT_SIZE, "%s/app/modules", home.c_str());
    std::snprintf(paths->modules_hash_file, PATH_TEXT_SIZE, "%s/app/modules.hash", home.c_str());
}

// 1 and the identity, or 0.
int identity_of(const Fixture& f, const std::string& root, uint32_t* identity) {
    LauncherContext* context = fresh_context();
    lay_out(f, root, &context->paths);
    return image_identity(identity, f.tool.c_str(), f.args_present, f.app_modules,
                          &context->paths);
}

TEST(ImageIdentity, FoldsTheInputsInOrder) {
    TempDir dir;
    Fixture f;
    uint32_t identity = 0;
    ASSERT_EQ(identity_of(f, dir.str(), &identity), 1);
    EXPECT_EQ(identity, folded(f.release + "7" + "tool" + f.args + dir.str() +
                               "/home/app/modules" + f.modules_hash));

    // Without modules and arguments file: release, size text, tool name. An
    // empty release and a modules image of size 0 are no failure.
    f.release = "";
    f.modules_size = 0;
    f.app_modules = false;
    f.args_present = false;
    TempDir other;
    ASSERT_EQ(identity_of(f, other.str(), &identity), 1);
    EXPECT_EQ(identity, folded("0tool"));
}

TEST(ImageIdentity, WhatChangesTheIdentityAndWhatDoesNot) {
    struct Case {
        const char* name;
        void (*change)(Fixture& f);
        bool same;  // the identity stays the same at another place
    };
    const Case cases[] = {
        // The runtime's own path is never folded: the same runtime at two
        // places gives one identity when there are no application modules.
        {"ImageMovedNoModules", [](Fixture& f) { f.app_modules = false; }, true},
        // With modules the installation's path is folded: moved, it starts anew.
        {"InstallationMovedWithModules", [](Fixture&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(f);
        TempDir first;
        TempDir second;
        uint32_t a = 0;
        uint32_t b = 0;
        ASSERT_EQ(identity_of(f, first.str(), &a), 1);
        ASSERT_EQ(identity_of(f, second.str(), &b), 1);
        EXPECT_EQ(a == b, c.same);
    }

    // Changes at one place.
    struct Edit {
        const char* name;
        void (*change)(Fixture& f);
        bool same;
    };
    const Edit edits[] = {
        {"ToolNameCase", [](Fixture& f) { f.tool = "TOOL"; }, false},
        {"ArgumentsFileChanged", [](Fixture& f) { f.args = "--enable-preview\n\n"; }, false},
        {"ModulesHashChanged", [](Fixture& f) { f.modules_hash = "abc124\n"; }, false},
        {"ModulesImageSize", [](Fixture& f) { f.modules_size = 8; }, false},
        {"ReleaseChanged", [](Fixture& f) { f.release += "X"; }, false},
    };
    TempDir dir;
    Fixture base;
    uint32_t before = 0;
    ASSERT_EQ(identity_of(base, dir.str(), &before), 1);
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        Fixture f;
        e.change(f);
        // The same place as the base: only the edit differs.
        uint32_t after = 0;
        ASSERT_EQ(identity_of(f, dir.str(), &after), 1);
        EXPECT_EQ(after == before, e.same);
    }

    // An empty arguments file folds nothing: the same as none at all.
    Fixture empty_args;
    empty_args.args = "";
    Fixture no_args;
    no_args.args_present = false;
    no_args.args_file_exists = false;
    uint32_t with_empty = 0;
    uint32_t without = 1;
    ASSERT_EQ(identity_of(empty_args, dir.str(), &with_empty), 1);
    ASSERT_EQ(identity_of(no_args, dir.str(), &without), 1);
    EXPECT_EQ(with_empty, without);
}

TEST(ImageIdentity, FailsWhenTheRuntimeOrTheApplicationCannotBeRead) {
    struct Case {
        const char* name;
        void (*change)(Fixture& f);
    };
    const Case cases[] = {
        {"NoReleaseFile", [](Fixture& f) { f.release_exists = false; }},
        {"ReleaseFileIsADirectory", [](Fixture& f) { f.release_is_directory = true; }},
        {"ModulesImageIsADirectory", [](Fixture& f) { f.modules_is_directory = true; }},
        {"ArgumentsFilePresentButUnreadable", [](Fixture& f) { f.args_file_exists = false; }},
        {"NoModulesHashFile", [](Fixture& f) { f.modules_hash_exists = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(f);
        TempDir dir;
        uint32_t identity = 42;
        EXPECT_EQ(identity_of(f, dir.str(), &identity), 0);
    }

    // No modules image at all.
    TempDir dir;
    LauncherContext* context = fresh_context();
    lay_out(Fixture(), dir.str(), &context->paths);
    std::remove(context->paths.modules_image);
    uint32_t identity = 0;
    EXPECT_EQ(image_identity(&identity, "tool", 1, 1, &context->paths), 0);
}

// A file that cannot be read leaves the identity as it was.
TEST(HashFile, MissingFileLeavesTheIdentity) {
    TempDir dir;
    uint32_t h = 77;
    EXPECT_EQ(hash_file(&h, dir.sub("missing").c_str()), 0);
    EXPECT_EQ(h, 77u);
    make_dirs(dir.sub("a-directory"));
    EXPECT_EQ(hash_file(&h, dir.sub("a-directory").c_str()), 0);
    EXPECT_EQ(h, 77u);
    // Bytes of 0x80 and above count as 128 to 255, and a file longer than
    // one read buffer is folded whole.
    std::string big(20000, '\xff');
    big += "\x80";
    write_file(dir.sub("big"), big);
    h = 5381;
    ASSERT_EQ(hash_file(&h, dir.sub("big").c_str()), 1);
    EXPECT_EQ(h, folded(big));
}

}  // namespace
