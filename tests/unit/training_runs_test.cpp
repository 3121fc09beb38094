// The training protocol: the identifier and phase a child reads, the start
// of a child with the two variables set only around its creation, its exit
// status, its standard input, and the election of one process by the
// attempt marker under load.
//
// The children are this test program itself: started with the environment
// variable LAUNCHER_UNIT_CHILD, it plays the role named there before any
// test runs and exits.
#include "cache.h"
#include "cache_messages.h"
#include "platform.h"
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using test_support::capture_stderr;
using test_support::read_file;
using test_support::TempDir;

namespace {

const char CHILD_ROLE[] = "LAUNCHER_UNIT_CHILD";

bool windows() {
    return platform_separator == '\\';
}

std::string variable_or_unset(const char* name) {
    const char* value = platform_get_environment(name);
    return value != NULL ? "[" + std::string(value) + "]" : "unset";
}

bool exists(const std::string& path) {
    return platform_path_exists(path.c_str()) != 0;
}

// "report <file> <status>": writes what it received (the two variables and
// its standard input) to <file>, exits with <status>.
// "kill": ends itself with SIGKILL (POSIX).
// "marker <marker> <go>": waits for <go> to exist, then tries to create
// <marker>; exits 10 when it did, 11 when not.
int play_child_role() {
    const char* role = std::getenv(CHILD_ROLE);
    if (role == NULL) {
        return 0;
    }
    char what[32] = "";
    char first[4096] = "";
    char second[4096] = "";
    unsigned long status = 0;
    std::string text = role;
    size_t a = text.find('|');
    size_t b = a == std::string::npos ? a : text.find('|', a + 1);
    std::snprintf(what, sizeof what, "%s", text.substr(0, a).c_str());
    if (b != std::string::npos) {
        std::snprintf(first, sizeof first, "%s", text.substr(a + 1, b - a - 1).c_str());
        std::snprintf(second, sizeof second, "%s", text.substr(b + 1).c_str());
        status = std::strtoul(second, NULL, 10);
    }
    if (std::string(what) == "report") {
        std::string input;
        int c;
        while ((c = std::fgetc(stdin)) != EOF) {
            input += static_cast<char>(c);
        }
        std::string report = variable_or_unset(TRAINING_ID_VARIABLE) + " " +
                             variable_or_unset(TRAINING_PHASE_VARIABLE) + " [" + input + "]";
        test_support::write_file(first, report);
        std::exit(static_cast<int>(status));
    }
#ifdef SIGKILL
    if (std::string(what) == "kill") {
        std::raise(SIGKILL);
    }
#endif
    if (std::string(what) == "marker") {
        for (int waited = 0; !exists(second) && waited < 120000; waited++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::exit(create_marker(first) ? 10 : 11);
    }
    std::exit(99);
}

[[maybe_unused]] const int child_role_played = play_child_role();

// Makes this program the executable that training children are started
// from, with a command line of its own (Windows uses the program's real one).
void use_this_program_for_children() {
    static char program[] = "unit_tests";
    static char* argv[] = {program, NULL};
    platform_save_command_line(1, argv);
}

// Runs spawn_training_run with the child playing `role`.
unsigned long spawn_with_role(const std::string& role, const char* id, const char* phase,
                              int null_input) {
    use_this_program_for_children();
    platform_set_environment(CHILD_ROLE, role.c_str());
    unsigned long status = spawn_training_run(id, phase, null_input);
    platform_set_environment(CHILD_ROLE, NULL);
    return status;
}

// ----- Identifier and phase --------------------------------------------------------

TEST(ParseTrainingIdentifier, StrtoulRulesWithThirtyTwoBits) {
    struct Case {
        const char* text;
        int accepted;
        unsigned long value;
    };
    const Case cases[] = {
        {"12", 1, 12},
        {" 12", 1, 12},
        {"\t\n 7", 1, 7},
        {"+12", 1, 12},
        {"0", 1, 0},
        {"007", 1, 7},
        {"4294967295", 1, 4294967295ul},
        {"4294967296", 1, 4294967295ul},
        {"99999999999999999999999999", 1, 4294967295ul},
        {"-1", 1, 4294967295ul},
        {"-4294967295", 1, 1},
        {"-4294967296", 1, 4294967295ul},
        {"", 0, 0},
        {" ", 0, 0},
        {"+", 0, 0},
        {"-", 0, 0},
        {"12a", 0, 0},
        {"12 ", 0, 0},
        {"0x10", 0, 0},
        {"1 2", 0, 0},
        {"- 1", 0, 0},
    };
    for (const Case& c : cases) {
        unsigned long value = 12345;
        EXPECT_EQ(parse_training_identifier(c.text, &value), c.accepted) << "'" << c.text << "'";
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        }
    }
}

TEST(ReadTrainingPhase, ExactNamesOnly) {
    struct Case {
        const char* value;  // null: unset
        int phase;
    };
    const Case cases[] = {
        {NULL, TrainingPhase_None},       {"record", TrainingPhase_Record},
        {"create", TrainingPhase_Create}, {"openj9", TrainingPhase_OpenJ9},
        {"Record", TrainingPhase_Other},  {"record ", TrainingPhase_Other},
        {"OPENJ9", TrainingPhase_Other},  {"other", TrainingPhase_Other},
        {"archive", TrainingPhase_Archive}, {"Archive", TrainingPhase_Other},
    };
    for (const Case& c : cases) {
        platform_set_environment(TRAINING_PHASE_VARIABLE, c.value);
        EXPECT_EQ(read_training_phase(), c.phase) << (c.value ? c.value : "unset");
    }
    platform_set_environment(TRAINING_PHASE_VARIABLE, NULL);
}

// The identifier is checked before the phase; each branch accepts its own
// phases only.
TEST(CheckTrainingChild, IdentifierFirstThenThePhaseOfTheBranch) {
    struct Case {
        const char* id;
        int phase;
        int openj9_branch;
        const char* message;  // null: accepted
    };
    const Case cases[] = {
        {"1", TrainingPhase_Record, 0, nullptr},
        {"1", TrainingPhase_Create, 0, nullptr},
        {"1", TrainingPhase_OpenJ9, 1, nullptr},
        {"1", TrainingPhase_OpenJ9, 0, MSG_INVALID_TRAINING_PHASE},
        {"1", TrainingPhase_Record, 1, MSG_INVALID_TRAINING_PHASE},
        {"1", TrainingPhase_None, 0, MSG_INVALID_TRAINING_PHASE},
        {"1", TrainingPhase_Other, 1, MSG_INVALID_TRAINING_PHASE},
        {"1", TrainingPhase_Archive, TrainingBranch_Archive, nullptr},
        {"1", TrainingPhase_Record, TrainingBranch_Archive, MSG_INVALID_TRAINING_PHASE},
        {"1", TrainingPhase_Archive, TrainingBranch_ServerVm, MSG_INVALID_TRAINING_PHASE},
        {"1", TrainingPhase_Archive, TrainingBranch_OpenJ9, MSG_INVALID_TRAINING_PHASE},
        {"x", TrainingPhase_Archive, TrainingBranch_Archive, MSG_INVALID_TRAINING_ID},
        {"", TrainingPhase_Record, 0, MSG_INVALID_TRAINING_ID},
        {"x", TrainingPhase_Other, 1, MSG_INVALID_TRAINING_ID},
    };
    for (const Case& c : cases) {
        TrainingState training = {c.id, c.phase};
        unsigned long id = 0;
        int result = -1;
        std::string err = capture_stderr(
            [&] { result = check_training_child("tool", &training, c.openj9_branch, &id); });
        char expected[128] = "";
        if (c.message != nullptr) {
            std::snprintf(expected, sizeof expected, c.message, "tool");
        }
        EXPECT_EQ(result, c.message == nullptr ? 1 : 0) << c.id << " " << c.phase;
        EXPECT_EQ(test_support::without_cr(err), expected) << c.id << " " << c.phase;
    }
}

// ----- Starting a child --------------------------------------------------------------

// The child gets the identifier and the phase; the parent holds them only
// while the child is created; the child's status comes back unchanged.
TEST(SpawnTrainingRun, VariablesOnlyAroundTheCreationAndTheStatusComesBack) {
    struct Case {
        unsigned long status;
        bool windows_only;
    };
    const Case cases[] = {{0, false}, {3, false}, {255, false}, {70000, true}};
    for (const Case& c : cases) {
        if (c.windows_only && !windows()) {
            continue;
        }
        TempDir dir;
        std::string report = dir.sub("report");
        unsigned long status = spawn_with_role(
            "report|" + report + "|" + std::to_string(c.status), "4711", "record", 1);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read_file(report), "[4711] [record] []");
        EXPECT_EQ(platform_get_environment(TRAINING_ID_VARIABLE), nullptr);
        EXPECT_EQ(platform_get_environment(TRAINING_PHASE_VARIABLE), nullptr);
    }
}

TEST(SpawnTrainingRun, ChildEndedBySignalReportsItsNumber) {
#ifdef SIGKILL
    EXPECT_EQ(spawn_with_role("kill", "1", "create", 1), 128ul + SIGKILL);
#else
    GTEST_SKIP() << "no SIGKILL on this platform";
#endif
}

// With null input the child reads nothing of the launcher's standard input;
// without, it reads what the launcher was given.
TEST(SpawnTrainingRun, NullInputKeepsTheLaunchersInputAway) {
    TempDir dir;
    test_support::write_file(dir.sub("typed"), "typed by the user\n");
    ASSERT_NE(std::freopen(dir.sub("typed").c_str(), "r", stdin), nullptr);
    std::string report = dir.sub("report");
    EXPECT_EQ(spawn_with_role("report|" + report + "|0", "1", "record", 1), 0ul);
    EXPECT_EQ(read_file(report), "[1] [record] []");
    EXPECT_EQ(spawn_with_role("report|" + report + "|0", "1", "record", 0), 0ul);
    EXPECT_EQ(test_support::without_cr(read_file(report)), "[1] [record] [typed by the user\n]");
    std::freopen(windows() ? "NUL" : "/dev/null", "r", stdin);
}

// A child that the system refuses to start is reported with the system's
// reason under the tool name, and no status of a run is made up for it. One
// variable longer than Linux takes for a single one (128 KiB) makes execve
// fail with E2BIG, as a command line at the limit does once the training
// variables are added.
TEST(RunTrainingChild, AChildThatCannotStartIsReportedWithTheCause) {
    if (windows()) {
        GTEST_SKIP() << "POSIX only: the limit of execve on one variable";
    }
    use_this_program_for_children();
    std::string huge(200000, 'x');
    ASSERT_TRUE(platform_set_environment("LAUNCHER_UNIT_HUGE", huge.c_str()));
    int started = 1;
    unsigned long status = 0;
    std::string err = capture_stderr(
        [&] { status = run_training_child("tool", "1", "record", 1, &started); });
    platform_set_environment("LAUNCHER_UNIT_HUGE", NULL);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(status, 1ul);
    EXPECT_EQ(err, "tool: cannot start training run: Argument list too long\n");
    char reason[256];
    EXPECT_GT(platform_start_failure(reason, sizeof reason), 0u);

    // A child that starts clears the reason; spawn_training_run says nothing.
    TempDir dir;
    err = capture_stderr([&] {
        EXPECT_EQ(spawn_with_role("report|" + dir.sub("report") + "|3", "1", "record", 1), 3ul);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(platform_start_failure(reason, sizeof reason), 0u);
}

// ----- The election ---------------------------------------------------------------------

// Many processes create one fresh marker at the same moment; exactly one of
// them wins, every round.
TEST(CreateMarker, ExactlyOneOfManyProcessesWinsEveryRound) {
    const int processes = 32;
    const int rounds = windows() ? 6 : 25;
    use_this_program_for_children();
    char own[PATH_TEXT_SIZE];
    ASSERT_GT(platform_own_executable_path(own, PATH_TEXT_SIZE), 0ul);
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        TempDir dir;
        std::string marker = dir.sub("attempted");
        std::string go = dir.sub("go");
        platform_set_environment(CHILD_ROLE, ("marker|" + marker + "|" + go).c_str());
        std::vector<PlatformChild> children(processes);
        int started = 0;
        std::string reasons;
        for (PlatformChild& child : children) {
            if (platform_start_self(own, 1, &child)) {
                started++;
            } else {
                char reason[256];
                platform_start_failure(reason, sizeof reason);
                reasons += std::string(reason) + "; ";
            }
        }
        platform_set_environment(CHILD_ROLE, NULL);
        ASSERT_EQ(started, processes) << "the system's reasons: " << reasons;
        test_support::write_file(go, "");
        int won = 0;
        int lost = 0;
        for (PlatformChild& child : children) {
            unsigned long status = 0;
            platform_wait_child(&child, &status);
            won += status == 10;
            lost += status == 11;
        }
        EXPECT_EQ(won, 1);
        EXPECT_EQ(lost, processes - 1);
        EXPECT_TRUE(exists(marker));
    }
}

}  // namespace
