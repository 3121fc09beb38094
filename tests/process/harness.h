// The one place that knows how to run the built launcher as a real process,
// natively or as a Windows program under a runner such as Wine, inside fake
// installations and fake runtime images that each test builds in a fresh
// temporary directory.
//
// Configuration, read once from the environment (compiled-in defaults are the
// native build's targets):
//   LAUNCHER_UNDER_TEST        the launcher executable
//   JLI_DOUBLE_LIBRARY         the JDK launcher library double
//   JLI_WITHOUT_ENTRY_LIBRARY  a library that loads but lacks JLI_Launch
//   JLI_WITH_DEPENDENCY_LIBRARY  a double that needs the library below
//   JLI_DEPENDENCY_LIBRARY     that library, meant to lie beside it
//   FAKE_JAVA_PROGRAM          the stand-in java of the settings probe
//   LAUNCHER_TARGET            "posix" (default) or "windows"
//   LAUNCHER_RUNNER            command prefix, e.g. "wine", split at blanks and
//                              resolved on the host PATH
//   KEEP_PROCESS_TEST_DIRS     set: a failed test keeps its sandbox
//
// Divisions: configuration and target forms; fixtures on disk; running;
// reading the double's record.
#ifndef PROCESS_HARNESS_H
#define PROCESS_HARNESS_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// ----- Configuration and target forms ---------------------------------------

struct Config {
    std::string launcher;
    std::string jli_library;
    std::string jli_without_entry;
    std::string jli_with_dependency;
    std::string jli_dependency;
    std::string fake_java;
    bool windows = false;
    std::vector<std::string> runner;  // absolute program path first
};

const Config& config();
bool windows();

// Name of an executable file of the target ("tool" -> "tool.exe").
std::string exe(const std::string& name);

// A host path as the launcher sees it: unchanged on POSIX; under Wine
// "Z:" + the path with '/' turned into '\'.
std::string target_path(const std::string& host_path);

// A relative path, or a text whose every '/' joins a path, with each '/' as
// the target's separator: as the launcher forms it ("app/modules" is
// "app\\modules" under Wine).
std::string launcher_separators(const std::string& text);

// The target's directory separator as text, and its PATH list separator.
std::string separator();
char path_list_separator();

// Text as the launcher writes it to a standard stream: the Windows C runtime
// writes LF as CR LF in text mode.
std::string stream_text(const std::string& text);

// printf into a string, for the message constants of messages.h.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Entries of a fake runtime image, relative, in the target's form.
std::string marker_entry();       // lib/libjava.so   | bin/java.dll
std::string jli_entry();          // lib/libjli.so    | bin/jli.dll
std::string server_vm_entry();    // lib/server/libjvm.so | bin/server/jvm.dll
std::string base_archive_entry(); // lib/server/classes.jsa | bin/server/classes.jsa
std::string vm_directory_prefix(); // lib | bin  (OpenJ9: <prefix>/default ...)

// The JDK launcher library path the launcher forms from a runtime home text
// (the home as given, then the library entry with the target's separator).
std::string jli_path_of(const std::string& runtime_home_text);

// "<home>/conf/com.corvane.tools.launcher/<tool>.args" as the launcher forms
// it from a launcher home given as a host path.
std::string args_file_of(const std::string& launcher_home, const std::string& tool);

// The four entries that end every java argument vector.
std::vector<std::string> fixed_tail(const std::string& tool);

// Names the cases of a parameterised test after their `name` member.
struct CaseName {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& param_info) const {
        return param_info.param.name;
    }
};

// ----- Running ----------------------------------------------------------------

struct RunResult {
    int status = -1;  // exit status; 128 + N for a child ended by signal N
    std::string out;
    std::string err;
};

struct Launch {
    std::string program;                // host path of the executable to run
    std::optional<std::string> argv0;   // POSIX only: argv[0] other than program
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to the controlled environment
    std::vector<std::string> unset;     // removed after that
    // PATH of the launcher: host directories, translated and joined; or a
    // value given verbatim in the target's form. Default: one empty directory.
    // Under Wine it goes to WINEPATH, which Wine (8.0) puts in front of the
    // PATH of its registry.
    std::optional<std::vector<std::string>> path_dirs;
    std::optional<std::string> path_value;
    std::string cwd;                    // host directory; default: the sandbox
    // POSIX user and group id to run as (privileges dropped in the child
    // before exec; the test process must be root). Default: the test's own.
    std::optional<unsigned> user;
    // Host file the launcher reads as standard input. Default: /dev/null.
    std::string input;
    // Standard descriptors (0 to 2) that the launcher starts with closed, as
    // some service managers start programs; what it writes there is lost.
    std::vector<int> closed_streams;
    // run() and run_together() return only once no helper of the program
    // runs; false: at the launch's own end (a test that holds or watches
    // the helper waits for it itself).
    bool wait_for_helpers = true;
};

// What running a launch executes: the program (the runner, when there is
// one), its argument vector, its whole environment ("NAME=value"), its
// working directory, standard input and user.
struct Command {
    std::string file;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;
    std::string input;  // host file for standard input
    std::optional<unsigned> user;
    std::vector<int> closed_streams;  // closed right before exec
};

// In a forked child: standard input from the command's input, output and
// error into the two files, the working directory and user of the command,
// then exec. Never returns (126: the set-up failed, 125: the user could not
// be taken, 127: exec failed).
[[noreturn]] void exec_command(Command& command, const std::string& out_path,
                               const std::string& err_path);

// ----- The double's record ---------------------------------------------------

struct Field {
    std::string key;
    std::optional<std::string> value;  // nullopt: a null pointer / unset variable
};

struct Block {
    std::string kind;  // "call" or "reentry"
    std::vector<Field> fields;
    bool has(const std::string& key) const;
    // Value of a key; nullopt when the key stands alone. Fails the test when
    // the key is missing.
    std::optional<std::string> get(const std::string& key) const;
    std::string text(const std::string& key) const;  // get(), must be set
};

// One JLI_Launch call, decoded.
struct JliCall {
    Block block;
    int depth = 0;
    std::string library;
    std::vector<std::string> argv;
    bool argv_terminated = false;  // the entry behind argv[argc] is null
    std::vector<std::string> jargv;
};

std::vector<Block> parse_record(const std::string& content);
std::string unescape(const std::string& text);

// ----- Fixtures ---------------------------------------------------------------

enum class Jli { double_library, without_entry, none };
enum class Vm { none, server, openj9 };

struct ImageOptions {
    bool marker = true;
    Jli jli = Jli::double_library;
    Vm vm = Vm::none;
    // The release file's content; null: a JAVA_VERSION of 0, which names no
    // version (the server VM then gets the AOT cache).
    const char* release = nullptr;
    // A server VM's base class-data archive beside its library, as a JDK has.
    bool base_archive = true;
};

struct InstallOptions {
    bool app_modules = true;
    bool modules_hash = true;
    std::optional<std::string> args;  // content of the tool's arguments file; nullopt: no file
    bool args_is_directory = false;
};

// The sandbox of one test: a fresh temporary directory (its real path, since
// the launcher derives its homes from the resolved executable path).
class ProcessTest : public testing::Test {
protected:
    ProcessTest();
    ~ProcessTest() override;

    std::string root;  // real path of the sandbox

    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void make_dirs(const std::string& path) const;
    void write(const std::string& path, const std::string& content) const;
    std::string read(const std::string& path) const;
    bool exists(const std::string& path) const;

    // A fake runtime image at dir (a host path).
    void make_image(const std::string& dir, const ImageOptions& options = {}) const;
    // Copies the launcher into <bin_dir>/<file_name>; returns its path.
    std::string install_launcher(const std::string& bin_dir, const std::string& file_name) const;
    // A fake installation at home: bin/<tool>[.exe], app/modules/,
    // app/modules.hash, conf/com.corvane.tools.launcher/<tool>.args.
    // Returns the launcher's path.
    std::string make_installation(const std::string& home, const std::string& tool,
                                  const InstallOptions& options) const;
    // Copies a file of the test's programs to `to` (a host path), making its
    // directory and keeping it executable.
    void copy_program(const std::string& from, const std::string& to) const;
    // A stand-in java at <dir>/java[.exe]; returns its path.
    std::string install_fake_java(const std::string& dir) const;

    // The separate-runtime setup most tests share: the runtime image "jdk"
    // and the installation "inst" with the tool "tool", found through
    // JAVA_HOME (set in `launch`). Returns the launch of that tool.
    Launch separate_launch(const InstallOptions& options, const std::string& tool = "tool");
    // A self-contained runtime image "img" with the launcher in its bin as
    // <tool>; returns the launch of that tool.
    Launch self_contained_launch(const std::string& tool = "tool",
                                 const ImageOptions& options = {});

    // Runs a launch to its end and then waits until no helper of its
    // executable runs any more (processes_in_phase "assembly"): a training
    // or an assembly in the background after the launch is over too, and
    // what it published or left is on disk.
    RunResult run(const Launch& launch);
    // Starts every launch before waiting for any, for races between
    // launchers; the results in the order of the launches. changed_paths()
    // then spans the whole group.
    std::vector<RunResult> run_together(const std::vector<Launch>& launches);
    // run_together with each launch the leader of a process group of its
    // own, and `meanwhile` called with their process ids once every launch
    // has started, before any is waited for (to signal them while they run).
    std::vector<RunResult> run_together(const std::vector<Launch>& launches,
                                        const std::function<void(const std::vector<int>&)>& meanwhile);
    // The command run() executes for a launch, for tests that start launches
    // themselves (an empty file after a failed check).
    Command command_of(const Launch& launch) const;

    // Starts a command as a child of the test, its standard output and error
    // in the sandbox's parent.out and parent.err; before_exec runs in the
    // child first (a signal disposition, a request to be traced). Returns the
    // child's process id, negative when fork failed.
    int start_command(Command& command, const std::function<void()>& before_exec = nullptr);
    // The wait status of a child of the test.
    static int wait_status(int pid);
    // Waits until the record file holds a call of the phase: a training or
    // warmup child is then held at its gate, before it acts as the VM. False
    // after a guard against a hang only; the child normally arrives at once.
    bool wait_for_phase(const std::string& phase) const;

    // A launch that reached JLI_Launch once: status 0, the double's lines on
    // the standard streams and nothing else. Returns the call (an empty one
    // after a failed check).
    JliCall expect_one_call(const RunResult& result) const;
    // A launch that failed before the hand-off: status 1, exactly `message`
    // on standard error, nothing on standard output, no JLI_Launch call.
    void expect_failure(const RunResult& result, const std::string& message) const;

    // Paths below the sandbox that the last run added or removed, each with
    // a leading "+" or "-" (the run's own output files, the record and the
    // stand-in java's run log left out).
    std::vector<std::string> changed_paths() const;

    std::string record_path() const { return at("jli-record.txt"); }

    // The user cache directory every launch gets (XDG_CACHE_HOME, under Wine
    // LOCALAPPDATA), and the launcher's cache root in it.
    std::string user_cache() const { return at("user-cache"); }
    std::string cache_root() const { return at("user-cache/com.corvane.tools.launcher"); }
    // The one image cache directory under the cache root (host path); fails
    // the test and returns an empty text unless there is exactly one.
    std::string only_image_cache_dir() const;
    // The image cache directory (host path) that a launch of `tool` from
    // launcher_home on the runtime image runtime_dir names, computed from the
    // files on disk the way the launcher computes its image identity.
    std::string expected_image_cache_dir(const std::string& runtime_dir,
                                         const std::string& launcher_home,
                                         const std::string& tool) const;
    std::vector<JliCall> calls() const;
    // The calls recorded in another record file (a launch given its own
    // JLI_DOUBLE_RECORD).
    std::vector<JliCall> calls_in(const std::string& record_file) const;
    std::vector<Block> blocks() const;

private:
    void settle(const std::vector<Launch>& launches);
    struct Started {
        int pid = -1;
        std::string out_path;
        std::string err_path;
    };
    Started start(const Launch& launch, bool own_process_group = false);
    RunResult finish(const Started& started);
    std::vector<std::string> sandbox_listing() const;

    int run_counter_ = 0;
    std::vector<std::string> listing_before_;
    std::vector<std::string> listing_after_;
};

// What changed_paths() gives for a launch that left nothing behind.
inline const std::vector<std::string> no_changes;

// What one JLI_Launch call of the double writes to the standard streams.
std::string double_stdout();
std::string double_stderr();

// argv[0] as the launcher receives it for a launch.
std::string received_argv0(const Launch& launch);

// The POSIX user (nobody) that tests as root give files to, or run a launch
// as, when they need a user other than the test's own.
inline constexpr unsigned kOtherUser = 65534;

// Gives a path, and everything below it when it is a directory, to kOtherUser
// (links themselves, not what they lead to). POSIX, as root.
void give_to_other_user(const std::string& path);

// The names of a directory's entries, sorted; none for a missing directory.
std::vector<std::string> directory_entries(const std::string& directory);

// The training phase each call was made in, "" for a launch that was no
// training child.
std::vector<std::string> training_phases(const std::vector<JliCall>& calls);

// The process ids of the live processes (zombies left out) that run the
// executable at `program` (a host path): natively by their executable, under
// a runner by an argument that names it in the host or the target form. The
// helpers and dump children of a launcher run its own executable, so an
// empty answer means its whole lifecycle is over. Linux only (/proc).
std::vector<int> processes_running(const std::string& program);

// The processes of processes_running(program) that were started in the
// training phase `phase` (by the environment they started with): "assembly"
// names the helper that trains or assembles after a launch. Linux only.
std::vector<int> processes_in_phase(const std::string& program, const std::string& phase);

// A line for each process of processes_running(program): its id, state,
// kernel wait channel, start time and arguments, to say what still runs.
std::string describe_processes(const std::string& program);

// The one of `pids` that started first (by the start times in /proc); -1 for
// none. Linux only.
int oldest_process(const std::vector<int>& pids);

// The helper that trains or assembles after a launch of `program` that has
// ended, while it runs with one child held: natively the one process of
// that phase; under a runner, whose host processes do not show the Windows
// environment, the process of the program that started first (the helper
// starts its children). -1 when there is none, or more than one natively.
int training_helper_process(const std::string& program);

// Waits until processes_running(program) is empty. False only after a guard
// against a hang (60 s).
bool wait_until_none_runs(const std::string& program);

// Checks the 14 parameters of a call of an ordinary launch: argv as given,
// the java vector, the fixed values and the tool name twice.
void expect_launch_call(const JliCall& call, const std::vector<std::string>& argv,
                        const std::vector<std::string>& jargv, const std::string& tool);

}  // namespace harness

#endif
