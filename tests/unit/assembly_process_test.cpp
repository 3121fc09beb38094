// The processes around a class list's assembly: the detached helper and what
// it learns from the launch (readiness, answer, exit status), its place and
// priority, the children it starts, time-limited waits, the hand-over of the
// identifier lock, and the longest cache names the layer takes.
//
// The launches, helpers and children are this test program itself: started
// with LAUNCHER_UNIT_ASSEMBLY_ROLE set, it plays the role named there before
// any test runs and exits.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "win32/win32_layer.h"  // the creation flags of the last child
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using test_support::read_file;
using test_support::TempDir;

namespace {

const char ROLE[] = "LAUNCHER_UNIT_ASSEMBLY_ROLE";
const char HANDLES[] = "LAUNCHER_UNIT_ASSEMBLY_HANDLES";

bool windows() {
    return platform_separator == '\\';
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

// Written whole under a second name and renamed, so a reader that polls
// for the file never sees half of it.
void write_record(const std::string& path, const std::string& text) {
    test_support::write_file(path + ".part", text);
    std::error_code ignored;
    std::filesystem::rename(path + ".part", path, ignored);
}

// Waits until the file stands and opens for reading: Windows keeps a file
// that was just renamed into place open for a moment in the renaming process
// (its handle for the rename, with delete access), and an open that does not
// share deletion fails until that handle is closed.
bool wait_for_file(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 100; i++) {
        if (std::filesystem::exists(path) && std::ifstream(path, std::ios::binary).is_open()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// This program as the executable that the layer starts, with a command line
// of its own (Windows uses the program's real one).
void use_this_program() {
    static char program[] = "unit_tests";
    static char* argv[] = {program, NULL};
    platform_save_command_line(1, argv);
}

std::string own_path() {
    char own[PATH_TEXT_SIZE];
    unsigned long length = platform_own_executable_path(own, PATH_TEXT_SIZE);
    return length > 0 && length < PATH_TEXT_SIZE ? std::string(own) : std::string();
}

// The priority the process runs at: POSIX its niceness; Windows its
// priority class, by name.
std::string own_priority() {
#ifdef _WIN32
    switch (::GetPriorityClass(::GetCurrentProcess())) {
    case IDLE_PRIORITY_CLASS: return "idle";
    case BELOW_NORMAL_PRIORITY_CLASS: return "below-normal";
    case NORMAL_PRIORITY_CLASS: return "normal";
    default: return "other";
    }
#else
    errno = 0;
    return std::to_string(::getpriority(PRIO_PROCESS, 0));
#endif
}

// Sets the process's priority: POSIX a niceness; Windows "idle" or "normal".
void set_own_priority(const std::string& priority) {
#ifdef _WIN32
    ::SetPriorityClass(::GetCurrentProcess(),
                       priority == "idle" ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
#else
    ::setpriority(PRIO_PROCESS, 0, std::atoi(priority.c_str()));
#endif
}

// 1 when the process has a console window (Windows), else 0.
int has_console_window() {
#ifdef _WIN32
    return ::GetConsoleWindow() != NULL ? 1 : 0;
#else
    return 0;
#endif
}

// "helper|<record>|<go>|<interrupt>|<console>": the assembly helper. Notes
// its working directory and priority; sends SIGINT to process <interrupt>
// when that is not 0 (POSIX) and reports a second later; waits for <go>
// when it is named; reports readiness; once answered, waits for the
// launch's end; with <console> named, starts a child that notes there
// whether it has a console window. Writes all of it to <record>.
void play_helper(const std::vector<std::string>& part) {
    std::string record = "cwd=" + std::filesystem::current_path().string() + "\n" +
                         "priority=" + own_priority() + "\n";
#ifdef _WIN32
    BOOL in_job = FALSE;
    ::IsProcessInJob(::GetCurrentProcess(), NULL, &in_job);
    record += std::string("in-job=") + (in_job ? "1" : "0") + "\n";
#endif
    const char* handles_value = platform_get_environment(HANDLES);
    std::string handles = handles_value != NULL ? handles_value : "";
    unsigned long interrupt = std::strtoul(part[3].c_str(), NULL, 10);
    if (interrupt != 0) {
#ifndef _WIN32
        ::kill(static_cast<pid_t>(interrupt), SIGINT);
#endif
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!part[2].empty()) {
        wait_for_file(part[2], 30);
    }
    int ready = platform_assembly_ready(handles.c_str());
    record += "ready=" + std::to_string(ready) + "\n";
    // POSIX: the helper lowers itself once its report was taken.
    record += "priority-when-ready=" + own_priority() + "\n";
    if (!part[4].empty()) {
        use_this_program();
        std::string own = own_path();
        platform_set_environment(HANDLES, NULL);
        platform_set_environment(ROLE, ("console|" + part[4]).c_str());
        PlatformChild child;
        unsigned long status = 1;
        if (platform_start_self(own.c_str(), 1, &child)) {
            platform_wait_child(&child, &status);
        }
        record += "console-child=" + std::to_string(status) + "\n";
#ifdef _WIN32
        record += std::string("child-window=") +
                  ((child.creation_flags & CREATE_NO_WINDOW) != 0 ? "none" : "console") + "\n";
#endif
    }
    if (ready) {
        unsigned long status = 0;
        int known = 0;
        int ended = platform_wait_for_launch_end(handles.c_str(), &status, &known);
        record += "ended=" + std::to_string(ended) + " known=" + std::to_string(known) +
                  " status=" + std::to_string(status) + "\n";
    }
    write_record(part[1], record);
}

// "launch|<priority>|<end>|<helper role...>": a launch that sets its own
// priority, starts the helper with the rest of the role text as the
// helper's role and ends as <end> says: "exit<N>" through exit(N), whose
// exit path answers the helper's report; "kill" killed (POSIX SIGKILL;
// Windows TerminateProcess with 9) once it answered the report itself.
// When the helper could not be started or was refused it exits 50.
[[noreturn]] void play_launch(const std::string& text) {
    std::vector<std::string> part = split(text);
    set_own_priority(part[1]);
    std::string helper_role = text.substr(part[0].size() + part[1].size() + part[2].size() + 3);
    use_this_program();
    std::string own = own_path();
    platform_set_environment(ROLE, helper_role.c_str());
    unsigned long created_flags = 0;
    int answered = platform_start_assembly_helper(own.c_str(), HANDLES, &created_flags);
    platform_set_environment(ROLE, NULL);
#ifdef _WIN32
    // Wine starts every child at normal priority: what the helper was
    // created with are the flags of the call that created it.
    DWORD priority = created_flags & (IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS);
    write_record(split(helper_role)[1] + ".launch",
                 std::string("helper-priority=") +
                     (priority == IDLE_PRIORITY_CLASS ? "idle"
                      : priority == BELOW_NORMAL_PRIORITY_CLASS ? "below-normal"
                                                                : "other") +
                     "\n");
#endif
    if (!answered) {
        std::_Exit(50);
    }
    if (part[2] == "kill") {
        if (!platform_answer_assembly_helper()) {
            std::_Exit(50);
        }
#ifdef _WIN32
        ::TerminateProcess(::GetCurrentProcess(), 9);
#else
        std::raise(SIGKILL);
#endif
    }
    // A helper held back until now reports while the exit path waits.
    std::string go = split(helper_role)[2];
    if (!go.empty()) {
        test_support::write_file(go, "");
    }
    // "exit<N>": through exit(N), whatever N (a System.exit(-1) is 255).
    std::exit(part[2].compare(0, 4, "exit") == 0 ? std::atoi(part[2].c_str() + 4) : 7);
}

// "hold|<marker>|<held>|<milliseconds>": claims a training of identifier 42
// on <marker>, notes <held>, and ends after <milliseconds>, its locks going
// with it.
[[noreturn]] void play_hold(const std::vector<std::string>& part) {
    TrainingClaim claim;
    if (claim_training(part[1].c_str(), AotMode_Create, 42, &claim) != TrainingClaim_Train) {
        std::_Exit(3);
    }
    write_record(part[2], "held\n");
    platform_sleep_milliseconds(std::strtoul(part[3].c_str(), NULL, 10));
    std::_Exit(0);
}

#ifdef _WIN32
// "interrupted|<helper role...>": a launch whose console handler records a
// Ctrl-C while it waits for the helper (Wine gives a test run from a pipe
// no console to send one to: the handler's record is set as it sets it).
// Exits 0 when the helper was refused and the interruption stands.
[[noreturn]] void play_interrupted_launch(const std::string& text) {
    use_this_program();
    std::string own = own_path();
    platform_catch_interrupts(1);
    platform_set_environment(ROLE, text.substr(std::strlen("interrupted|")).c_str());
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::InterlockedCompareExchange(&win_interruption, CTRL_C_EVENT + 1, 0);
    });
    int answered = platform_start_assembly_helper(own.c_str(), HANDLES, NULL) &&
                   platform_answer_assembly_helper();
    interrupter.join();
    std::_Exit(answered == 0 && platform_interruption() == CTRL_C_EVENT + 1 ? 0 : 1);
}
#endif

int play_role() {
    const char* value = std::getenv(ROLE);
    if (value == NULL) {
        return 0;
    }
    std::string text = value;
    std::vector<std::string> part = split(text);
    if (part[0] == "helper" && part.size() == 5) {
        play_helper(part);
        std::_Exit(0);
    }
    if (part[0] == "launch") {
        play_launch(text);
    }
#ifdef _WIN32
    if (part[0] == "interrupted") {
        play_interrupted_launch(text);
    }
#endif
    if (part[0] == "hold" && part.size() == 4) {
        play_hold(part);
    }
#ifdef _WIN32
    // "injob|<record>": whether this process runs inside a job.
    if (part[0] == "injob" && part.size() == 2) {
        BOOL in_job = FALSE;
        ::IsProcessInJob(::GetCurrentProcess(), NULL, &in_job);
        write_record(part[1], std::string("in-job=") + (in_job ? "1" : "0") + "\n");
        std::_Exit(0);
    }
#endif
    if (part[0] == "console" && part.size() == 2) {
        write_record(part[1], std::to_string(has_console_window()) + "\n");
        std::_Exit(0);
    }
    if (part[0] == "sleep" && part.size() == 2) {
        platform_sleep_milliseconds(std::strtoul(part[1].c_str(), NULL, 10));
        std::_Exit(0);
    }
    if (part[0] == "exit" && part.size() == 2) {
        std::exit(std::atoi(part[1].c_str()));
    }
    std::_Exit(99);
}

[[maybe_unused]] const int role_played = play_role();

// Starts this program in a role; 0 when it could not be started.
int start_in_role(const std::string& role, PlatformChild* child) {
    use_this_program();
    std::string own = own_path();
    platform_set_environment(ROLE, role.c_str());
    int started = platform_start_self(own.c_str(), 1, child);
    platform_set_environment(ROLE, NULL);
    return started;
}

std::string helper_role(const TempDir& dir, const std::string& go, unsigned long interrupt,
                        const std::string& console) {
    return "helper|" + dir.sub("record") + "|" + go + "|" + std::to_string(interrupt) + "|" +
           console;
}

// A launch in a child process with its helper; the helper's record once it
// wrote one (empty after a minute).
std::string launch_and_read_record(const TempDir& dir, const std::string& priority,
                                   const std::string& end, unsigned long* launch_status,
                                   const std::string& go = "") {
    PlatformChild child;
    std::string role = "launch|" + priority + "|" + end + "|" + helper_role(dir, go, 0, "");
    if (!start_in_role(role, &child)) {
        return "";
    }
    platform_wait_child(&child, launch_status);
    wait_for_file(dir.sub("record"), 60);
    return read_file(dir.sub("record"));
}

std::string expected_helper_directory() {
#ifdef _WIN32
    char system_directory[MAX_PATH];
    UINT length = ::GetSystemDirectoryA(system_directory, MAX_PATH);
    return std::filesystem::path(std::string(system_directory, length)).string();
#else
    return "/";
#endif
}

// ----- The helper and the launch ---------------------------------------------------------

// The helper learns how the launch ended; it runs outside every cache tree.
// The launch went on at once and answered the report only from its exit
// path, also for a helper that reports only once the launch is exiting.
TEST(AssemblyHelper, LearnsTheLaunchStatusAndStandsOutsideTheCacheTree) {
    struct Case {
        const char* end;
        unsigned long launch_status;
        const char* ended;
        bool late;  // the helper reports only once the launch is exiting
    };
    std::vector<Case> cases = {{"exit7", 7, "ended=1 known=1 status=7", false},
                               {"exit7", 7, "ended=1 known=1 status=7", true},
                               {"exit255", 255, "ended=1 known=1 status=255", false}};
    if (windows()) {
        // TerminateProcess gives any code it is given (9 here), but it skips
        // the launch's exit path: the end is not the launch's own.
        cases.push_back({"kill", 9, "ended=1 known=0 status=0", false});
    } else {
        // Killed outright: no exit-time handler wrote a status.
        cases.push_back({"kill", 128 + 9, "ended=1 known=0 status=0", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.end) + (c.late ? " late" : ""));
        TempDir dir;
        unsigned long launch_status = 0;
        std::string record = launch_and_read_record(dir, windows() ? "normal" : "0", c.end,
                                                    &launch_status,
                                                    c.late ? dir.sub("go") : "");
        EXPECT_EQ(launch_status, c.launch_status);
        EXPECT_NE(record.find("ready=1\n"), std::string::npos) << record;
        EXPECT_NE(record.find(std::string(c.ended) + "\n"), std::string::npos) << record;
        EXPECT_NE(record.find("cwd=" + expected_helper_directory() + "\n"), std::string::npos)
            << record;
#ifdef _WIN32
        // Created inside a job whose last handle, once the launch is gone,
        // is the helper's own: a launch ended while it created the helper
        // ends it with the job; one ended later (the "kill" case) does not.
        EXPECT_NE(record.find("in-job=1\n"), std::string::npos) << record;
#endif
    }
}

#ifdef _WIN32
// A training child runs inside the launcher's job from its creation on, and
// is never created suspended to be put there afterwards: a launcher ended in
// between would leave it suspended for good.
TEST(TrainingChild, IsCreatedInsideTheJobAndNeverSuspended) {
    TempDir dir;
    PlatformChild child;
    ASSERT_TRUE(start_in_role("injob|" + dir.sub("record"), &child));
    EXPECT_EQ(child.creation_flags & CREATE_SUSPENDED, 0ul);
    unsigned long status = 1;
    platform_wait_child(&child, &status);
    EXPECT_EQ(status, 0ul);
    ASSERT_TRUE(wait_for_file(dir.sub("record"), 60));
    EXPECT_EQ(read_file(dir.sub("record")), "in-job=1\n");
}
#endif

// Lower than its caller, never raised above it, never below the lowest; on
// POSIX only once it has reported, so that the exit path waiting for the
// report is not held back by a helper of low priority on a busy machine.
TEST(AssemblyHelper, RunsBelowItsCallersPriority) {
    struct Case {
        const char* caller;
        const char* helper;
    };
    const Case windows_cases[] = {{"normal", "below-normal"}, {"idle", "idle"}};
    const Case posix_cases[] = {{"0", "10"}, {"3", "13"}, {"15", "19"}, {"19", "19"}};
    std::vector<Case> cases(windows() ? std::begin(windows_cases) : std::begin(posix_cases),
                            windows() ? std::end(windows_cases) : std::end(posix_cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        TempDir dir;
        unsigned long launch_status = 0;
        std::string record = launch_and_read_record(dir, c.caller, "exit7", &launch_status);
        EXPECT_EQ(launch_status, 7ul);
        if (windows()) {
            record = read_file(dir.sub("record.launch"));
            EXPECT_EQ(record, std::string("helper-priority=") + c.helper + "\n");
        } else {
            // At the caller's priority until it has reported, lower after.
            EXPECT_NE(record.find(std::string("priority=") + c.caller + "\n"), std::string::npos)
                << record;
            EXPECT_NE(record.find(std::string("priority-when-ready=") + c.helper + "\n"),
                      std::string::npos)
                << record;
        }
    }
}

// Starting the helper waits for nothing; a helper that has not reported
// within the limit of the wait for its answer is refused: the launch goes
// on, and the helper's late report finds no answer.
TEST(AssemblyHelper, ALateReportIsRefused) {
    TempDir dir;
    use_this_program();
    std::string own = own_path();
    std::string go = dir.sub("go");
    platform_set_environment(ROLE, helper_role(dir, go, 0, "").c_str());
    int started = platform_start_assembly_helper(own.c_str(), HANDLES, NULL);
    platform_set_environment(ROLE, NULL);
    EXPECT_EQ(started, 1);
    int answered = platform_answer_assembly_helper();
    test_support::write_file(go, "");
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(platform_answer_assembly_helper(), 0) << "refused once, refused for good";
    ASSERT_TRUE(wait_for_file(dir.sub("record"), 60));
    std::string record = read_file(dir.sub("record"));
    EXPECT_NE(record.find("ready=0\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("ended="), std::string::npos) << record;
}

// An interruption during the wait ends it at once: the helper, which
// reports a second after it started (POSIX: after it interrupted the
// launch), well within the limit, is refused.
#ifdef _WIN32
TEST(AssemblyHelper, AnInterruptionEndsTheWait) {
    TempDir dir;
    PlatformChild child;
    std::string role = "interrupted|" + helper_role(dir, "", 1, "");
    ASSERT_TRUE(start_in_role(role, &child));
    unsigned long status = 1;
    platform_wait_child(&child, &status);
    EXPECT_EQ(status, 0ul);
    ASSERT_TRUE(wait_for_file(dir.sub("record"), 60));
    std::string record = read_file(dir.sub("record"));
    EXPECT_NE(record.find("ready=0\n"), std::string::npos) << record;
}
#else
TEST(AssemblyHelper, AnInterruptionEndsTheWait) {
    TempDir dir("assembly-interruption");
    EXPECT_EXIT(
        {
            use_this_program();
            std::string own = own_path();
            platform_catch_interrupts(1);
            std::string role = helper_role(dir, "", static_cast<unsigned long>(::getpid()), "");
            platform_set_environment(ROLE, role.c_str());
            int answered = platform_start_assembly_helper(own.c_str(), HANDLES, NULL) &&
                           platform_answer_assembly_helper();
            std::_Exit(answered == 0 && platform_interruption() == SIGINT ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    ASSERT_TRUE(wait_for_file(dir.sub("record"), 60));
    std::string record = read_file(dir.sub("record"));
    EXPECT_NE(record.find("ready=0\n"), std::string::npos) << record;
}
#endif

// The helper has no console; the dump child it starts must get none either,
// or Windows opens a console window on the user's desktop for it.
TEST(AssemblyHelper, ItsChildrenOpenNoConsoleWindow) {
    if (!windows()) GTEST_SKIP() << "Windows only: consoles and their windows";
    TempDir dir;
    PlatformChild child;
    std::string console = dir.sub("console");
    std::string role = "launch|" + std::string(windows() ? "normal" : "0") + "|exit7|" +
                       helper_role(dir, "", 0, console);
    ASSERT_TRUE(start_in_role(role, &child));
    unsigned long status = 0;
    platform_wait_child(&child, &status);
    EXPECT_EQ(status, 7ul);
    ASSERT_TRUE(wait_for_file(dir.sub("record"), 60));
    std::string record = read_file(dir.sub("record"));
    EXPECT_NE(record.find("console-child=0\n"), std::string::npos) << record;
    EXPECT_EQ(read_file(console), "0\n");
#ifdef _WIN32
    // Wine shows no console window either way: the flags tell.
    EXPECT_NE(record.find("child-window=none\n"), std::string::npos) << record;
    // A process with a console passes it on: its children get no flag. (A
    // test run under Wine from a pipe has none.)
    DWORD one = 0;
    bool own_console = ::GetConsoleProcessList(&one, 1) != 0;
    ASSERT_TRUE(start_in_role("exit|0", &child));
    EXPECT_EQ((child.creation_flags & CREATE_NO_WINDOW) != 0, !own_console);
    platform_wait_child(&child, &status);
#endif
}

// ----- The hand-over of the identifier lock ---------------------------------------------

// Held by a launcher that ends a moment later: the hand-over waits for the
// lock to go (Windows releases a dead process's locks after a delay). Held
// by a live launcher: refused once the bound has passed.
TEST(CompleteHandOver, WaitsForAnEndingLauncherAndRefusesALiveOne) {
    struct Case {
        const char* hold_milliseconds;
        int completed;
    };
    const Case cases[] = {{"300", 1}, {"120000", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold_milliseconds);
        TempDir dir;
        std::string marker = dir.sub("attempted");
        std::string held = dir.sub("held");
        PlatformChild holder;
        ASSERT_TRUE(start_in_role("hold|" + marker + "|" + held + "|" + c.hold_milliseconds,
                                  &holder));
        ASSERT_TRUE(wait_for_file(held, 60));
        TrainingClaim claim;
        ASSERT_EQ(take_hand_over(marker.c_str(), 42, &claim), 1);
        EXPECT_EQ(complete_hand_over(&claim), c.completed);
        release_training(&claim, marker.c_str(), TrainingEnd_Refused);
        unsigned long status = 0;
        int timed_out = 0;
        platform_wait_child_for(&holder, 0, &status, &timed_out);
    }
}

// ----- Time-limited waits and external ends ---------------------------------------------

TEST(WaitChildFor, KillsAChildPastTheLimitAndKeepsAnEndedOnesStatus) {
    const unsigned long killed = windows() ? (unsigned long)PLATFORM_TIME_LIMIT_EXIT : 128 + 9;
    struct Case {
        const char* role;
        unsigned long limit;
        unsigned long status;
        int timed_out;
    };
    const Case cases[] = {
        {"sleep|120000", 200, killed, 1},
        {"sleep|120000", 0, killed, 1},
        {"exit|3", 120000, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.limit));
        PlatformChild child;
        ASSERT_TRUE(start_in_role(c.role, &child));
        unsigned long status = 0;
        int timed_out = -1;
        EXPECT_EQ(platform_wait_child_for(&child, c.limit, &status, &timed_out), 1);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(timed_out, c.timed_out);
        EXPECT_EQ(platform_child_end(child.signalled, status) == PlatformEnd_External,
                  c.timed_out != 0);
    }
}

// The end is what the system says: on POSIX the wait status's signal, so a
// tool's own exit with 130 or 255 is its own; Windows, without signals, by
// the code.
TEST(ChildEnd, TheSignalDecidesNotTheStatus) {
    struct Case {
        int signalled;
        unsigned long status;
        int end;
    };
    const Case windows_cases[] = {
        {0, 0xC000013Aul, PlatformEnd_External}, {0, (unsigned long)PLATFORM_TIME_LIMIT_EXIT, PlatformEnd_External},
        {0, 0xC0000005ul, PlatformEnd_Crash},    {0, 0xC0000409ul, PlatformEnd_Crash},
        {0, 0, PlatformEnd_Own},                 {0, 1, PlatformEnd_Own},
        {0, 137, PlatformEnd_Own},               {0, 255, PlatformEnd_Own},
    };
    const Case posix_cases[] = {
        // KILL, TERM, INT, HUP
        {1, 128 + 9, PlatformEnd_External}, {1, 128 + 15, PlatformEnd_External},
        {1, 128 + 2, PlatformEnd_External},  {1, 128 + 1, PlatformEnd_External},
        // SEGV, ABRT, BUS
        {1, 128 + 11, PlatformEnd_Crash}, {1, 128 + 6, PlatformEnd_Crash},
        {1, 128 + 7, PlatformEnd_Crash},
        // The tool's own exit, whatever the number
        {0, 0, PlatformEnd_Own}, {0, 1, PlatformEnd_Own}, {0, 128 + 9, PlatformEnd_Own},
        {0, 128 + 11, PlatformEnd_Own}, {0, 255, PlatformEnd_Own},
    };
    std::vector<Case> cases(windows() ? std::begin(windows_cases) : std::begin(posix_cases),
                            windows() ? std::end(windows_cases) : std::end(posix_cases));
    for (const Case& c : cases) {
        EXPECT_EQ(platform_child_end(c.signalled, c.status), c.end) << c.signalled << " " << c.status;
    }
}

#ifndef _WIN32
// The interruption handler passes the signal on to the running child with
// kill; a kill that fails (the child was reaped elsewhere) must not change
// the errno of the code it interrupted.
TEST(Interruptions, TheHandlerKeepsErrno) {
    EXPECT_EXIT(
        {
            PlatformChild child;
            if (!start_in_role("exit|0", &child)) std::_Exit(2);
            int status = 0;
            ::waitpid(static_cast<pid_t>(child.process), &status, 0);
            platform_catch_interrupts(1);
            errno = EDOM;
            std::raise(SIGINT);
            int kept = errno;
            std::_Exit(kept == EDOM && platform_interruption() == SIGINT ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif

// ----- The longest cache names ----------------------------------------------------------

// The training names of an image cache directory fit up to the layer's
// limit and not beyond it, and a cache home too long for them gives no
// cache in mode auto (nothing made) and the missing-directory path in mode
// create.
TEST(PathLimit, CacheNamesBeyondTheLimitAreRefused) {
    size_t limit = platform_path_limit();
    EXPECT_EQ(limit, windows() ? 259u : 4095u);
    static TrainingNames names;
    ASSERT_EQ(form_training_names(&names, "d", 4294967295UL), 1);
    size_t longest = 0;
    for (const char* name : {names.cache, names.configuration, names.vm_log, names.output,
                             names.unified_log, names.archive, names.archive_record,
                             names.error_report, names.replay_data, names.cache_record,
                             names.marker, names.class_list, names.dump_list,
                             names.static_archive, names.static_record}) {
        longest = std::max(longest, std::strlen(name) - 1);
    }
    std::string fitting(limit - longest, 'd');
    EXPECT_EQ(form_training_names(&names, fitting.c_str(), 4294967295UL), 1);
    EXPECT_EQ(form_training_names(&names, (fitting + "d").c_str(), 4294967295UL), 0);

    // A cache home whose image cache directory is one character too long.
    TempDir dir;
    const char* variable = windows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME";
    const char* old = platform_get_environment(variable);
    std::string saved = old != NULL ? old : "";
    static CacheNames cache;
    platform_set_environment(variable, dir.str().c_str());
    name_cache_directory(&cache, 0x1234);
    size_t directory_extra = std::strlen(cache.image_cache_dir) - dir.str().size();
    // Components short enough for any file system, so that only the check
    // keeps the tree from being made.
    std::string home = dir.str();
    size_t wanted = limit - longest - directory_extra + 1;
    while (home.size() + 1 < wanted) {
        home += "/" + std::string(std::min<size_t>(100, wanted - home.size() - 1), 'h');
    }
    home += std::string(wanted - home.size(), 'h');
    platform_set_environment(variable, home.c_str());
    name_cache_directory(&cache, 0x1234);
    ASSERT_EQ(std::strlen(cache.image_cache_dir), limit - longest + 1);
    for (int mode : {AotMode_Auto, AotMode_Create}) {
        SCOPED_TRACE(mode);
        TrainingClaim claim;
        int exit_status = -1;
        LauncherPaths paths;
        std::memset(&paths, 0, sizeof paths);
        paths.tool_name = "tool";
        int decision = begin_training(
            cache_kind(CacheKind_Aot), &paths, &cache, mode,
            [](const CacheKind*, const CacheNames*, const LauncherPaths*) { return 0; }, &claim,
            &exit_status);
        EXPECT_EQ(decision, mode == AotMode_Auto ? Training_NoCache : Training_NoDirectory);
        EXPECT_EQ(exit_status, mode == AotMode_Auto ? 0 : 1);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    platform_set_environment(variable, old != NULL ? saved.c_str() : NULL);
}

}  // namespace
