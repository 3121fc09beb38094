// The runtime kind and the decision which start-up cache a launch works with.
#include "cache.h"
#include "cache_messages.h"
#include "platform.h"
#include "test_support.h"

#include <cstdio>
#include <string>

using test_support::capture_stderr;
using test_support::fresh_context;
using test_support::make_dirs;
using test_support::TempDir;
using test_support::write_file;

namespace {

// ----- Decision table ---------------------------------------------------------

enum { ANY = -1 };
// Each constant is one bit at the position of its AotMode value, so a row can name a set of modes.
// A row with AUTO | OFF covers a launch when `modes & (1 << mode)` is not zero, which holds for
// those two modes and not for AotMode_Create.
enum {
    AUTO = 1 << AotMode_Auto,
    CREATE = 1 << AotMode_Create,
    OFF = 1 << AotMode_Off,
    ALL_MODES = AUTO | CREATE | OFF,
};

// One line of the expected decision table: the first five fields select launches, the last two say
// what select_cache_branch must do with them.
struct Row {
    int kind;
    int modes;        // set of AotMode bits
    int user_cache;   // 0, 1 or ANY
    int child;        // 0, 1 or ANY
    int separate;     // 0, 1 or ANY
    // Used as a printf format that takes the tool's name. Null means the launch is accepted:
    // result 1 and nothing on stderr.
    const char* refusal;  // message, or null
    // Compared only for accepted launches; the table test does not look at the branch of a refused
    // one.
    int branch;
};

// The rows are tried from the top; the first that matches decides.
const Row rows[] = {
    {RuntimeKind_None, CREATE, ANY, ANY, ANY, MSG_NO_AOT_SUPPORT, CacheBranch_None},
    {RuntimeKind_None, AUTO | OFF, ANY, ANY, ANY, nullptr, CacheBranch_None},
    {RuntimeKind_ServerVm, CREATE, 0, ANY, ANY, MSG_AOT_NO_USER_CACHE, CacheBranch_None},
    {RuntimeKind_ServerVm, AUTO | OFF, 0, ANY, ANY, nullptr, CacheBranch_None},
    {RuntimeKind_ServerVm, ALL_MODES, 1, 1, ANY, nullptr, CacheBranch_ServerVmChild},
    {RuntimeKind_ServerVm, OFF, 1, 0, ANY, nullptr, CacheBranch_None},
    {RuntimeKind_ServerVm, AUTO | CREATE, 1, 0, ANY, nullptr, CacheBranch_ServerVmParent},
    {RuntimeKind_OpenJ9, CREATE, 0, ANY, 1, MSG_SHARED_CLASSES_NO_USER_CACHE, CacheBranch_None},
    {RuntimeKind_OpenJ9, AUTO | OFF, 0, ANY, 1, nullptr, CacheBranch_None},
    {RuntimeKind_OpenJ9, OFF, ANY, 0, ANY, nullptr, CacheBranch_None},
    {RuntimeKind_OpenJ9, ALL_MODES, 1, ANY, 1, nullptr, CacheBranch_OpenJ9},
    {RuntimeKind_OpenJ9, ALL_MODES, ANY, ANY, 0, nullptr, CacheBranch_OpenJ9},
};

bool matches(int wanted, int value) {
    return wanted == ANY || wanted == value;
}

// Every combination of the five inputs is decided by the first row that
// matches it, and some row always does.
TEST(SelectCacheBranch, DecisionTable) {
    // The loops run 3 * 3 * 2 * 2 * 2 = 72 launches. A new runtime kind or mode has to be added to
    // these lists as well as to the rows, or it goes untested.
    for (int kind : {RuntimeKind_None, RuntimeKind_ServerVm, RuntimeKind_OpenJ9}) {
        for (int mode : {AotMode_Auto, AotMode_Create, AotMode_Off}) {
            for (int user_cache = 0; user_cache <= 1; user_cache++) {
                for (int child = 0; child <= 1; child++) {
                    for (int separate = 0; separate <= 1; separate++) {
                        SCOPED_TRACE(testing::Message()
                                     << "kind " << kind << " mode " << mode << " user cache "
                                     << user_cache << " child " << child << " separate "
                                     << separate);
                        const Row* row = nullptr;
                        // The order of the rows matters because they overlap. OpenJ9 with
                        // AotMode_Off, user cache 1, child 0 and separate 1 fits both the OFF row
                        // and the later ALL_MODES row; stopping at the first gives
                        // CacheBranch_None. With child 1 the OFF row no longer fits and
                        // CacheBranch_OpenJ9 is expected.
                        for (const Row& r : rows) {
                            if (r.kind == kind && (r.modes & (1 << mode)) != 0 &&
                                matches(r.user_cache, user_cache) && matches(r.child, child) &&
                                matches(r.separate, separate)) {
                                row = &r;
                                break;
                            }
                        }
                        // ASSERT leaves the test here, so the code below may dereference row.
                        ASSERT_NE(row, nullptr) << "no row decides this launch";
                        int branch = 99;
                        // Neither 0 nor 1, so a result that was never assigned cannot pass for an
                        // expected one.
                        int result = 99;
                        std::string err = capture_stderr([&] {
                            result = select_cache_branch("tool", mode, kind, ServerCache_Aot, 0,
                                                         user_cache, child, separate, &branch);
                        });
                        if (row->refusal != nullptr) {
                            char expected[256];
                            // The name filled in must be the one passed to select_cache_branch
                            // below the capture, since the whole text is compared. A message of
                            // 256 characters or more would be cut here and no longer match.
                            std::snprintf(expected, sizeof expected, row->refusal, "tool");
                            EXPECT_EQ(result, 0);
                            EXPECT_EQ(test_support::without_cr(err), expected);
                        } else {
                            EXPECT_EQ(result, 1);
                            EXPECT_EQ(err, "");
                            EXPECT_EQ(branch, row->branch);
                        }
                    }
                }
            }
        }
    }
}

// A server VM that gets the class-data archive takes the same rows; only the
// branches and the refusal name the archive.
TEST(CacheBranch, ArchiveTakesTheServerVmRows) {
    struct Case {
        int mode, user_cache, child;
        // A result of 0 goes with a refusal text, 1 with null.
        int result, branch;
        const char* refusal;
    };
    const Case cases[] = {
        {AotMode_Create, 0, 0, 0, CacheBranch_None, MSG_ARCHIVE_NO_USER_CACHE},
        {AotMode_Auto, 0, 0, 1, CacheBranch_None, nullptr},
        {AotMode_Auto, 1, 0, 1, CacheBranch_ArchiveParent, nullptr},
        {AotMode_Create, 1, 0, 1, CacheBranch_ArchiveParent, nullptr},
        {AotMode_Off, 1, 0, 1, CacheBranch_None, nullptr},
        {AotMode_Off, 1, 1, 1, CacheBranch_ArchiveChild, nullptr},
    };
    for (const Case& c : cases) {
        int branch = 99;
        int result = 99;
        std::string err = capture_stderr([&] {
            // Separate stays at 1 because every server VM row of the table has ANY there. Only
            // ServerCache_Archive differs from the call in the table test.
            result = select_cache_branch("tool", c.mode, RuntimeKind_ServerVm,
                                         ServerCache_Archive, 0, c.user_cache, c.child, 1,
                                         &branch);
        });
        // Starts out empty, so for an accepted launch the comparison below demands that nothing
        // was printed.
        char expected[256] = "";
        if (c.refusal != nullptr) std::snprintf(expected, sizeof expected, c.refusal, "tool");
        EXPECT_EQ(result, c.result) << "mode " << c.mode << " child " << c.child;
        // Checked for the refused launch too, unlike in the table test: branch must have been
        // changed from 99 to CacheBranch_None even when the result is 0.
        EXPECT_EQ(branch, c.branch) << "mode " << c.mode << " child " << c.child;
        EXPECT_EQ(test_support::without_cr(err), expected);
    }
}

// ----- Runtime kind -------------------------------------------------------------

// A path below the runtime home in the platform's own form.
std::string entry(const std::string& home, const std::string& relative) {
    // Adds a slash only when the relative path does not begin with a separator: "/h" with "lib"
    // and "/h" with "/lib" both give "/h/lib".
    return home + (relative[0] == '/' || relative[0] == '\\' ? "" : "/") + relative;
}

std::string server_vm(const std::string& home) {
    // Joined without a separator, so platform_server_vm has to begin with one, whereas the OpenJ9
    // directories go through entry(), which takes either form.
    return home + platform_server_vm;
}

std::string openj9_dir(const std::string& home, int i) {
    return entry(home, platform_openj9_dirs[i]);
}

const char* openj9_library() {
    // Chosen at run time from the platform's separator, so the same cases serve Windows and POSIX.
    return platform_separator == '\\' ? "j9vm.dll" : "libj9vm29.so";
}

TEST(DetectRuntimeKind, OpenJ9FirstThenTheServerVm) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; all they need comes in
        // through the home path.
        void (*lay_out)(const std::string& home);
        int kind;
    };
    const Case cases[] = {
        {"Nothing", [](const std::string&) {}, RuntimeKind_None},
        {"ServerVm", [](const std::string& h) { write_file(server_vm(h), ""); },
         RuntimeKind_ServerVm},
        {"ServerVmEntryIsADirectory", [](const std::string& h) { make_dirs(server_vm(h)); },
         RuntimeKind_None},
        {"OpenJ9BesideServerVm",
         [](const std::string& h) {
             // Both VMs are present here, which is what proves the precedence: OpenJ9 has to win
             // although the server VM's file would be enough by itself.
             write_file(server_vm(h), "");
             write_file(openj9_dir(h, 1) + "/" + openj9_library(), "");
         },
         RuntimeKind_OpenJ9},
        {"OpenJ9InDefault",
         [](const std::string& h) { write_file(openj9_dir(h, 0) + "/" + openj9_library(), ""); },
         RuntimeKind_OpenJ9},
        {"OpenJ9InJ9vm",
         [](const std::string& h) { write_file(openj9_dir(h, 2) + "/" + openj9_library(), ""); },
         RuntimeKind_OpenJ9},
        {"J9vmSubdirectoryOnly",
         [](const std::string& h) { make_dirs(openj9_dir(h, 1) + "/j9vm"); }, RuntimeKind_None},
        {"J9vmInCapitals",
         [](const std::string& h) {
             // The server VM is laid out as well, so that a library name in capitals not being
             // counted shows as RuntimeKind_ServerVm and not merely as nothing found.
             write_file(server_vm(h), "");
             write_file(openj9_dir(h, 1) + "/J9VM.DLL", "");
         },
         RuntimeKind_ServerVm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, since a file left from an earlier layout could change the
        // kind detected.
        TempDir dir;
        c.lay_out(dir.str());
        LauncherContext* context = fresh_context();
        // The home must be set before the call, as detect_runtime_kind gets nothing but the
        // context's paths.
        std::snprintf(context->paths.runtime_home, PATH_TEXT_SIZE, "%s", dir.str().c_str());
        EXPECT_EQ(detect_runtime_kind(&context->paths), c.kind);
    }
}

// A runtime home whose entries do not fit a path text has no VM the
// launcher can build a cache for.
TEST(DetectRuntimeKind, PathsThatDoNotFitCountAsNotFound) {
    LauncherContext* context = fresh_context();
    // The length has to stay below PATH_TEXT_SIZE, with less room left than the entries need. A
    // longer home would be cut silently by snprintf, and the test would no longer be about the
    // appended part; keep the two in step if the size changes.
    std::string home(4090, 'h');
    std::snprintf(context->paths.runtime_home, PATH_TEXT_SIZE, "%s", home.c_str());
    EXPECT_EQ(detect_runtime_kind(&context->paths), RuntimeKind_None);
}

}  // namespace
