/*
 * Runs the launcher as a real child process in a temporary directory and gathers what a test can
 * check. Builder methods lay out runtimes and installations and fill a Launch; command_of() turns
 * it into arguments and an environment, start() forks, and finish() waits and reads the captured
 * output. run() puts a directory listing before the start and another after the helpers have
 * ended, and changed_paths() compares the two. The JLI double appends its view of a call to a
 * record file, which parse_record() and calls_in() turn back into values. Target differences
 * (paths, line ends, a runner such as Wine) follow the configuration read once from the
 * environment.
 */
#include "harness.h"

#include <fcntl.h>
#include <errno.h>
#include <grp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace harness {

// ----- Configuration and target forms ---------------------------------------

namespace {

// Wine says nothing of its own, but for its loader's errors about the
// address space: among them the one message of a process that Wine could
// not start, which it otherwise ends with status 1 and no word. No other
// message of that channel comes in a run that goes well.
const char WINE_DEBUG_CHANNELS[] = "-all,err+virtual";
// finish() searches a run's standard error for this text. It can appear there while the error
// class of the virtual channel stays enabled as above; a WINEDEBUG taken from the host or the
// launch replaces that setting.
const char WINE_START_FAILURE[] = "wine: failed to map the shared user data";

// A variable that is set but empty counts as unset and gives the fallback, so a build script can
// pass an empty value through without disabling a default.
std::string environment_or(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// The first entry of the host PATH that holds an executable of that name.
std::string resolve_on_host_path(const std::string& program) {
    // A name with a slash is a path already, as in a shell: it is made absolute against the
    // current directory and not looked up. The result must not depend on the directory, because
    // the child changes to its own before it executes the file.
    if (program.find('/') != std::string::npos) {
        return fs::absolute(program).string();
    }
    std::stringstream entries(environment_or("PATH", ""));
    std::string dir;
    while (std::getline(entries, dir, ':')) {
        // POSIX reads an empty PATH entry as the current directory; here it is skipped, so a
        // runner is not picked up from wherever the tests happen to be started.
        if (dir.empty()) {
            continue;
        }
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return fs::absolute(candidate).string();
        }
    }
    // Not found: the bare name is kept. execve() does not search PATH, so the child then normally
    // ends with status 127 from exec_command().
    return program;
}

// Each path comes from an environment variable or from a HARNESS_DEFAULT_ macro that must be
// defined when this is compiled. The target is Windows for exactly the value "windows"; another
// value means POSIX.
Config load_config() {
    Config c;
    c.launcher = environment_or("LAUNCHER_UNDER_TEST", HARNESS_DEFAULT_LAUNCHER);
    c.jli_library = environment_or("JLI_DOUBLE_LIBRARY", HARNESS_DEFAULT_JLI);
    c.jli_without_entry =
        environment_or("JLI_WITHOUT_ENTRY_LIBRARY", HARNESS_DEFAULT_JLI_WITHOUT_ENTRY);
    c.jli_with_dependency =
        environment_or("JLI_WITH_DEPENDENCY_LIBRARY", HARNESS_DEFAULT_JLI_WITH_DEPENDENCY);
    c.jli_dependency = environment_or("JLI_DEPENDENCY_LIBRARY", HARNESS_DEFAULT_JLI_DEPENDENCY);
    c.fake_java = environment_or("FAKE_JAVA_PROGRAM", HARNESS_DEFAULT_FAKE_JAVA);
    c.windows = environment_or("LAUNCHER_TARGET", "posix") == "windows";
    std::stringstream words(environment_or("LAUNCHER_RUNNER", ""));
    std::string word;
    while (words >> word) {
        // The runner is split at white space without any quoting, so a word cannot hold a space.
        // The first word is the program and becomes a path, since command_of() uses it as the file
        // for execve(); the following words stay arguments as written.
        c.runner.push_back(c.runner.empty() ? resolve_on_host_path(word) : word);
    }
    return c;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Loaded at the first call and kept for the life of the process: a test that changes one of these
// environment variables afterwards has no effect on the harness.
const Config& config() {
    static const Config loaded = load_config();
    return loaded;
}

bool windows() {
    return config().windows;
}

std::string exe(const std::string& name) {
    return windows() ? name + ".exe" : name;
}

// Turns an absolute host path into the form the launcher sees and prints: "/tmp/a" stays as it is
// on POSIX and becomes "Z:\tmp\a" for Windows. A relative path would get the drive in front as
// well, so callers pass absolute ones.
std::string target_path(const std::string& host_path) {
    if (!windows()) {
        return host_path;
    }
    // Wine maps the host's root directory to drive Z:.
    std::string out = "Z:";
    for (char c : host_path) {
        out += c == '/' ? '\\' : c;
    }
    return out;
}

std::string launcher_separators(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '/') {
            c = separator()[0];
        }
    }
    return out;
}

std::string separator() {
    return windows() ? "\\" : "/";
}

char path_list_separator() {
    return windows() ? ';' : ':';
}

// Expected text is written with bare "\n"; for Windows each becomes "\r\n", as text-mode streams
// write it. Text that already holds "\r\n" would end up with "\r\r\n", so this is applied once, to
// the finished expectation.
std::string stream_text(const std::string& text) {
    if (!windows()) {
        return text;
    }
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string format(const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    // The arguments are walked twice, first to measure and then to write. vsnprintf() leaves its
    // va_list indeterminate, so the measuring call gets a copy.
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format_text, copy);
    va_end(copy);
    std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        // The size includes the terminating zero, which lands on the string's own terminator. For
        // "%s: %d" with "a" and 17 the length is 5, the string has 5 characters, and 6 is passed;
        // passing 5 would cut off the "7". A negative length, an encoding error, gives an empty
        // string.
        vsnprintf(&out[0], out.size() + 1, format_text, args);
    }
    va_end(args);
    return out;
}

std::string marker_entry() {
    return windows() ? "bin/java.dll" : "lib/libjava.so";
}

std::string jli_entry() {
    return windows() ? "bin/jli.dll" : "lib/libjli.so";
}

std::string server_vm_entry() {
    return windows() ? "bin/server/jvm.dll" : "lib/server/libjvm.so";
}

std::string base_archive_entry() {
    return windows() ? "bin/server/classes.jsa" : "lib/server/classes.jsa";
}

std::string vm_directory_prefix() {
    return windows() ? "bin" : "lib";
}

std::string jli_path_of(const std::string& runtime_home_text) {
    return runtime_home_text + (windows() ? "\\bin\\jli.dll" : "/lib/libjli.so");
}

std::string args_file_of(const std::string& launcher_home, const std::string& tool) {
    return target_path(launcher_home + "/conf/com.corvane.tools.launcher/" + tool + ".args");
}

std::vector<std::string> fixed_tail(const std::string& tool) {
    return {"-J-Xms8m", "-m", "com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher",
            tool};
}

std::string double_stdout() {
    return "jli-double: stdout\n";
}

std::string double_stderr() {
    return "jli-double: stderr\n";
}

// A directory that is missing or cannot be read gives an empty list, just like an empty one. The
// names are sorted because the iteration order is unspecified and tests compare the list with a
// literal one.
std::vector<std::string> directory_entries(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Changing the owner needs root's rights; without them the expectations here fail. The entries are
// handed over before the top directory. lchown() and symlink_status() act on a link itself, so a
// link inside or at the path is given away and its target keeps its owner.
void give_to_other_user(const std::string& path) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(path, ignored))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            EXPECT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
        }
    }
    EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

// One entry per call, in the order recorded. A variable recorded as null gives "", which stands
// for the tool's own launch: a tool launch followed by an archive training is {"", "archive"}.
std::vector<std::string> training_phases(const std::vector<JliCall>& calls) {
    std::vector<std::string> phases;
    for (const JliCall& call : calls) {
        std::optional<std::string> phase = call.block.get("env._ORVEL_LAUNCHER_AOT_PHASE");
        phases.push_back(phase ? *phase : "");
    }
    return phases;
}

namespace {

// The whole of a file under /proc (a process's cmdline); false when it
// could not be read to its end.
bool read_command_line(const fs::path& path, std::string* text) {
    text->clear();
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char buffer[4096];
    ssize_t got;
    // Files under /proc report no useful size, so the text grows until read() returns 0. After an
    // error the part read so far remains in *text: processes_running() rejects it by the false
    // result, while read_proc_file() uses what there is.
    while ((got = ::read(file, buffer, sizeof buffer)) > 0) {
        text->append(buffer, static_cast<size_t>(got));
    }
    ::close(file);
    return got == 0;
}

}  // namespace

// The content of a file under /proc, what could be read of it (empty when
// the process went away meanwhile).
static std::string read_proc_file(const std::string& path) {
    std::string content;
    read_command_line(path, &content);
    return content;
}

// Without a runner, a process counts when its /proc/<pid>/exe link equals the program. The kernel
// shows that path with links resolved, so the program must be given in canonical form, as paths
// under the fixture's root are. With a runner the link names the runner's binary, and the
// arguments are searched as well.
std::vector<int> processes_running(const std::string& program) {
    std::vector<int> found;
    const std::string target = target_path(program);
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // /proc holds more than processes. A name of digits alone is a process id, which also
        // makes the std::stoi() below valid.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A zombie has no executable any more, and nothing left to do.
        std::error_code gone;
        fs::path executable = fs::read_symlink(it->path() / "exe", gone);
        if (gone) {
            continue;
        }
        bool runs = executable.string() == program;
        if (!runs && !config().runner.empty()) {
            // A process that ends while its command line is read fails the
            // read (ESRCH): it runs no more.
            std::string arguments;
            if (!read_command_line(it->path() / "cmdline", &arguments)) {
                continue;
            }
            size_t start = 0;
            // The command line is a run of arguments each ended by a zero byte. Whole arguments
            // are compared, in host or target form, so a longer path that merely contains the
            // program's does not count. When the last zero is missing, the rest is taken as the
            // last argument.
            while (!runs && start < arguments.size()) {
                size_t zero = arguments.find('\0', start);
                std::string argument = arguments.substr(
                    start, zero == std::string::npos ? std::string::npos : zero - start);
                runs = argument == program || argument == target;
                start = zero == std::string::npos ? arguments.size() : zero + 1;
            }
        }
        if (runs) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// /proc/<pid>/environ shows the environment a process was executed with, so a phase is seen if it
// was passed to a new process and not if it was set later inside a running one. An environment
// that cannot be read is empty and does not match.
std::vector<int> processes_in_phase(const std::string& program, const std::string& phase) {
    std::vector<int> found;
    const std::string wanted = "_ORVEL_LAUNCHER_AOT_PHASE=" + phase;
    for (int pid : processes_running(program)) {
        std::string environment = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
        size_t start = 0;
        while (start < environment.size()) {
            size_t zero = environment.find('\0', start);
            // The whole entry up to its zero byte has to match: wanting phase "create" finds
            // neither "created" nor a variable whose name merely ends in the wanted one.
            if (environment.compare(start, zero == std::string::npos ? std::string::npos
                                                                     : zero - start,
                                    wanted) == 0) {
                found.push_back(pid);
                break;
            }
            start = zero == std::string::npos ? environment.size() : zero + 1;
        }
    }
    return found;
}

// The start time of a process (clock ticks after boot), from /proc/<pid>/stat.
static unsigned long long process_start_time(int pid) {
    std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) {
        return 0;
    }
    // The name in parentheses may itself hold spaces and parentheses, hence the search for the
    // last ")" and not a split from the start. Adding 2 skips ") " and leaves the text at the
    // state, the third field.
    std::istringstream fields(stat.substr(end_of_name + 2));
    std::string field;
    // The fields after the name start at the third; the start time is the 22nd.
    for (int i = 3; i <= 22 && fields >> field; i++) {
        if (i == 22) {
            return std::stoull(field);
        }
    }
    return 0;
}

// Text for a failure message, one line per process. The values are read one after another from a
// process that goes on running, so they need not belong to the same moment, and some are empty
// when it ends meanwhile.
std::string describe_processes(const std::string& program) {
    std::string text;
    for (int pid : processes_running(program)) {
        const std::string dir = "/proc/" + std::to_string(pid);
        std::string stat = read_proc_file(dir + "/stat");
        size_t end_of_name = stat.rfind(')');
        std::string state = end_of_name == std::string::npos ? "?" : stat.substr(end_of_name + 2, 1);
        std::string arguments = read_proc_file(dir + "/cmdline");
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        std::string wchan = read_proc_file(dir + "/wchan");
        text += "  pid " + std::to_string(pid) + " state " + state + " wchan " + wchan +
                " started " + std::to_string(process_start_time(pid)) + ": " + arguments + "\n";
    }
    return text;
}

// An empty list gives -1. The start times are compared first because process ids wrap around: a
// younger process can have a lower id.
int oldest_process(const std::vector<int>& pids) {
    int oldest = -1;
    unsigned long long oldest_start = 0;
    for (int pid : pids) {
        unsigned long long start = process_start_time(pid);
        // Within one clock tick the lower id came first.
        if (oldest < 0 || start < oldest_start || (start == oldest_start && pid < oldest)) {
            oldest = pid;
            oldest_start = start;
        }
    }
    return oldest;
}

// Without a runner the helper is told by its phase, and none or more than one gives -1, so that a
// test does not act on the wrong process. Under a runner the phase cannot be seen from the host,
// and the process that started first is taken.
int training_helper_process(const std::string& program) {
    if (config().runner.empty()) {
        std::vector<int> helpers = processes_in_phase(program, "assembly");
        return helpers.size() == 1 ? helpers[0] : -1;
    }
    return oldest_process(processes_running(program));
}

// Gives up after 60 seconds and returns false without recording a failure; the caller has to check
// the result.
bool wait_until_none_runs(const std::string& program) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (processes_running(program).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A chosen argv[0] is returned as it is; otherwise this is the program path in the target's form,
// since a runner's program sees a Windows path although it was started with the host's.
std::string received_argv0(const Launch& launch) {
    if (launch.argv0) {
        return *launch.argv0;
    }
    return windows() ? target_path(launch.program) : launch.program;
}

// ----- The double's record ---------------------------------------------------

bool Block::has(const std::string& key) const {
    for (const Field& f : fields) {
        if (f.key == key) {
            return true;
        }
    }
    return false;
}

// An empty result has two causes: the key is there with a null value, or it is missing. The
// missing key also records a test failure, so code for which a key is optional asks has() first.
std::optional<std::string> Block::get(const std::string& key) const {
    for (const Field& f : fields) {
        if (f.key == key) {
            return f.value;
        }
    }
    ADD_FAILURE() << "record block has no key " << key;
    return std::nullopt;
}

std::string Block::text(const std::string& key) const {
    std::optional<std::string> value = get(key);
    if (!value) {
        ADD_FAILURE() << "record key " << key << " holds no value";
        return "";
    }
    return *value;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape is "\x" and two hexadecimal digits, four characters in all: "a\x0ab" becomes
        // "a", a line feed and "b". At i = 1 the digits are "0a"; adding 3 and the loop's own step
        // lead to the "b". A backslash without room for the full form is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads blocks of the form "begin <kind>", fields, "end"; lines outside a block are ignored. A
// block without its "end" is kept with the fields read so far, so a record read while it is being
// written gives a partial last block.
std::vector<Block> parse_record(const std::string& content) {
    std::vector<Block> blocks;
    std::stringstream lines(content);
    std::string line;
    bool open = false;
    while (std::getline(lines, line)) {
        if (starts_with(line, "begin ")) {
            blocks.push_back(Block{line.substr(6), {}});
            open = true;
        } else if (line == "end") {
            open = false;
        } else if (open) {
            size_t equals = line.find('=');
            if (equals == std::string::npos) {
                // No equals sign stands for a null pointer, "key=" for an empty string; tests rely
                // on the difference. The split is at the first "=", so "env.A=b=c" has the key
                // "env.A" and the value "b=c".
                blocks.back().fields.push_back(Field{line, std::nullopt});
            } else {
                blocks.back().fields.push_back(
                    Field{line.substr(0, equals), unescape(line.substr(equals + 1))});
            }
        }
    }
    return blocks;
}

// ----- Fixtures ---------------------------------------------------------------

ProcessTest::ProcessTest() {
    std::string pattern = (fs::temp_directory_path() / "launcher-process-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp() writes the generated name over the X's, so it needs a writable buffer that ends
    // with a zero byte.
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
        return;
    }
    // Links are resolved here because processes_running() compares paths below the root with the
    // kernel's resolved ones. When no directory could be made, root stays empty and the destructor
    // removes nothing.
    root = fs::canonical(buffer.data()).string();
    make_dirs(at("empty-path"));
}

ProcessTest::~ProcessTest() {
    if (root.empty()) {
        return;
    }
    // A failed test's directory is kept if the variable is set, even to an empty value. Removal
    // errors are ignored, since they say nothing about the launcher.
    if (HasFailure() && getenv("KEEP_PROCESS_TEST_DIRS") != nullptr) {
        fprintf(stderr, "kept %s\n", root.c_str());
        return;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

void ProcessTest::make_dirs(const std::string& path) const {
    fs::create_directories(path);
}

// Creates missing parent directories and replaces existing content. Binary mode keeps the bytes as
// given, so sizes and line ends in a test are exact.
void ProcessTest::write(const std::string& path, const std::string& content) const {
    fs::path p(path);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that is missing or cannot be opened reads as empty; a test that has to tell the two apart
// also asks exists().
std::string ProcessTest::read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Asks about the name itself: a link whose target is missing exists.
bool ProcessTest::exists(const std::string& path) const {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

namespace {

void copy_executable(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Group and others may read and execute the copy because a launch can run under another user
    // id, which could not start a file open to its owner alone.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

// Lays out a runtime of small placeholder files; what is copied as a real library is the JLI
// double or its variant without the entry point. The base archive is written together with a
// server VM, so options.base_archive has no effect for the other kinds.
void ProcessTest::make_image(const std::string& dir, const ImageOptions& options) const {
    make_dirs(dir);
    write(dir + "/release", options.release != nullptr
                                ? std::string(options.release)
                                : "JAVA_VERSION=\"0\"\nIMPLEMENTOR=\"launcher tests\"\n");
    write(dir + "/lib/modules", "fake modules image\n");
    if (options.marker) {
        write(dir + "/" + marker_entry(), "");
    }
    switch (options.jli) {
    case Jli::double_library:
        copy_executable(config().jli_library, dir + "/" + jli_entry());
        break;
    case Jli::without_entry:
        copy_executable(config().jli_without_entry, dir + "/" + jli_entry());
        break;
    case Jli::none:
        break;
    }
    switch (options.vm) {
    case Vm::server:
        write(dir + "/" + server_vm_entry(), "");
        if (options.base_archive) {
            write(dir + "/" + base_archive_entry(), "base archive\n");
        }
        break;
    case Vm::openj9:
        write(dir + "/" + vm_directory_prefix() + "/compressedrefs/" +
                  (windows() ? "j9vm.dll" : "libj9vm29.so"),
              "");
        break;
    case Vm::none:
        break;
    }
}

std::string ProcessTest::install_launcher(const std::string& bin_dir,
                                          const std::string& file_name) const {
    std::string path = bin_dir + "/" + file_name;
    copy_executable(config().launcher, path);
    return path;
}

std::string ProcessTest::make_installation(const std::string& home, const std::string& tool,
                                           const InstallOptions& options) const {
    std::string launcher = install_launcher(home + "/bin", exe(tool));
    if (options.app_modules) {
        make_dirs(home + "/app/modules");
    }
    if (options.modules_hash) {
        write(home + "/app/modules.hash", "0123456789abcdef\n");
    }
    std::string args = home + "/conf/com.corvane.tools.launcher/" + tool + ".args";
    // The directory takes precedence over the text in options.args. With neither, no arguments
    // file is made.
    if (options.args_is_directory) {
        make_dirs(args);
    } else if (options.args) {
        write(args, *options.args);
    }
    return launcher;
}

void ProcessTest::copy_program(const std::string& from, const std::string& to) const {
    copy_executable(from, to);
}

std::string ProcessTest::install_fake_java(const std::string& dir) const {
    std::string path = dir + "/" + exe("java");
    copy_executable(config().fake_java, path);
    return path;
}

Launch ProcessTest::separate_launch(const InstallOptions& options, const std::string& tool) {
    make_image(at("jdk"));
    Launch launch;
    launch.program = make_installation(at("inst"), tool, options);
    launch.env["JAVA_HOME"] = target_path(at("jdk"));
    return launch;
}

// The launcher goes into the runtime's own bin directory and no JAVA_HOME is set, unlike in
// separate_launch(), where the runtime stands apart and is named by that variable.
Launch ProcessTest::self_contained_launch(const std::string& tool, const ImageOptions& options) {
    make_image(at("img"), options);
    Launch launch;
    launch.program = install_launcher(at("img/bin"), exe(tool));
    return launch;
}

// ----- Running ----------------------------------------------------------------

namespace {

// These variables would steer the launcher or the doubles from the tester's own shell. They are
// taken out of the inherited environment, and a launch gets the ones it asks for.
bool dropped_variable(const std::string& name) {
    return name == "JAVA_HOME" || name == "PATH" || name == "WINEPATH" ||
           starts_with(name, "_ORVEL_") || starts_with(name, "JLI_DOUBLE_") ||
           starts_with(name, "FAKE_JAVA_");
}

std::string joined_path(const std::vector<std::string>& dirs) {
    std::string value;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i > 0) {
            value += path_list_separator();
        }
        value += target_path(dirs[i]);
    }
    return value;
}

}  // namespace

// The environment is built in layers, a later one winning: the filtered host variables, the
// harness defaults, launch.env, and last launch.unset, which also removes a variable that
// launch.env has just set. The user cache is directed into the sandbox, so a run does not touch
// the tester's own.
Command ProcessTest::command_of(const Launch& launch) const {
    Command command;
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        size_t equals = text.find('=');
        if (equals == std::string::npos || dropped_variable(text.substr(0, equals))) {
            continue;
        }
        env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    env["JLI_DOUBLE_RECORD"] = target_path(record_path());
    // An explicit value comes first, even an empty one, then a list of directories. By default the
    // search path is one empty directory, so the launcher cannot find a java of the host by
    // accident.
    std::string path_value = launch.path_value ? *launch.path_value
                             : launch.path_dirs ? joined_path(*launch.path_dirs)
                                                : joined_path({at("empty-path")});
    if (windows()) {
        // Wine builds the Windows PATH from its registry and puts WINEPATH in
        // front of it; the host PATH stays as it is for Wine itself.
        env["WINEPATH"] = path_value;
        env["PATH"] = environment_or("PATH", "/usr/bin:/bin");
        if (env.find("WINEDEBUG") == env.end()) {
            env["WINEDEBUG"] = WINE_DEBUG_CHANNELS;
        }
        env["LOCALAPPDATA"] = target_path(at("user-cache"));
    } else {
        env["PATH"] = path_value;
        env["XDG_CACHE_HOME"] = at("user-cache");
    }
    for (const auto& [name, value] : launch.env) {
        env[name] = value;
    }
    for (const std::string& name : launch.unset) {
        env.erase(name);
    }

    command.argv = config().runner;
    // A runner's argv[0] is its own name and the launched program is one of its arguments, so a
    // chosen argv[0] has no place to go. The command returned has an empty file, by which start()
    // knows not to fork.
    if (launch.argv0 && !command.argv.empty()) {
        ADD_FAILURE() << "argv[0] cannot be chosen for a launch through a runner";
        command.argv.clear();
        return command;
    }
    command.argv.push_back(launch.argv0 && command.argv.empty() ? *launch.argv0
                                                                : launch.program);
    for (const std::string& arg : launch.args) {
        command.argv.push_back(arg);
    }
    command.file = config().runner.empty() ? launch.program : config().runner[0];
    for (const auto& [name, value] : env) {
        command.env.push_back(name + "=" + value);
    }
    command.cwd = launch.cwd.empty() ? root : launch.cwd;
    command.input = launch.input.empty() ? "/dev/null" : launch.input;
    command.user = launch.user;
    command.closed_streams = launch.closed_streams;
    return command;
}

// Runs in the forked child and does not return. Statuses tell the failures apart: 126 for files,
// directory or streams, 125 for the change of user, 127 for execve(). _exit() leaves out the exit
// handlers and buffers copied from the test process.
void exec_command(Command& command, const std::string& out_path, const std::string& err_path) {
    std::vector<char*> argv_pointers;
    for (std::string& s : command.argv) {
        argv_pointers.push_back(&s[0]);
    }
    argv_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (std::string& s : command.env) {
        env_pointers.push_back(&s[0]);
    }
    env_pointers.push_back(nullptr);
    // Opened before the change of user, because the output files have mode 0600 and the other user
    // could not open them. They are also opened before chdir(), so relative names refer to the
    // directory of the test process.
    int in = ::open(command.input.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(command.cwd.c_str()) != 0 ||
        ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        _exit(126);
    }
    // The order matters: once setuid() has given up root's rights, the groups can no longer be
    // changed, and the launch would keep root's groups.
    if (command.user && (::setgroups(0, nullptr) != 0 || ::setgid(*command.user) != 0 ||
                         ::setuid(*command.user) != 0)) {
        _exit(125);
    }
    // Closed after the streams have been set up, to start the program without, for instance, a
    // standard output.
    for (int fd : command.closed_streams) {
        ::close(fd);
    }
    ::execve(command.file.c_str(), argv_pointers.data(), env_pointers.data());
    _exit(127);
}

// The helpers are waited for before the second listing: a training goes on after its launch has
// ended, and listing earlier would miss what it publishes or show its temporaries. With
// wait_for_helpers off, the listing may be taken in the middle of a training.
RunResult ProcessTest::run(const Launch& launch) {
    listing_before_ = sandbox_listing();
    Started started = start(launch);
    RunResult result = finish(started);
    settle({launch});
    listing_after_ = sandbox_listing();
    return result;
}

void ProcessTest::settle(const std::vector<Launch>& launches) {
    // Only the helpers: a test may keep another launch of the same
    // executable running on purpose (held at a gate). Under a runner the
    // host processes do not show the Windows environment: every process of
    // the executable is waited for.
    for (const Launch& launch : launches) {
        if (!launch.wait_for_helpers) {
            continue;
        }
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(config().runner.empty() ? processes_in_phase(launch.program, "assembly")
                                         : processes_running(launch.program))
                    .empty()) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "a helper of " << launch.program << " still runs";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The launches are started before the first is waited for, so they overlap. Results come in the
// order of the launches, not of their ends, and the listings cover the whole group.
std::vector<RunResult> ProcessTest::run_together(const std::vector<Launch>& launches) {
    listing_before_ = sandbox_listing();
    std::vector<Started> started;
    for (const Launch& launch : launches) {
        started.push_back(start(launch));
    }
    std::vector<RunResult> results;
    for (const Started& s : started) {
        results.push_back(finish(s));
    }
    settle(launches);
    listing_after_ = sandbox_listing();
    return results;
}

// Each launch leads its own process group, so the callback can signal a launch together with its
// children by the group, whose id equals the pid. The callback runs before any launch has been
// waited for: an ended one is still a zombie, and its pid is not reused.
std::vector<RunResult> ProcessTest::run_together(
    const std::vector<Launch>& launches,
    const std::function<void(const std::vector<int>&)>& meanwhile) {
    listing_before_ = sandbox_listing();
    std::vector<Started> started;
    std::vector<int> pids;
    for (const Launch& launch : launches) {
        started.push_back(start(launch, true));
        pids.push_back(started.back().pid);
    }
    meanwhile(pids);
    std::vector<RunResult> results;
    for (const Started& s : started) {
        results.push_back(finish(s));
    }
    settle(launches);
    listing_after_ = sandbox_listing();
    return results;
}

ProcessTest::Started ProcessTest::start(const Launch& launch, bool own_process_group) {
    Started started;
    Command command = command_of(launch);
    if (command.file.empty()) {
        return started;
    }
    // The counter gives each run its own output files. sandbox_listing() leaves out top-level
    // names beginning with "run-", so these files do not show up as changes.
    ++run_counter_;
    started.out_path = at("run-" + std::to_string(run_counter_) + ".out");
    started.err_path = at("run-" + std::to_string(run_counter_) + ".err");
    // Output still buffered at the fork would exist in both processes; flushing first leaves the
    // child with empty buffers.
    fflush(stdout);
    fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed: " << strerror(errno);
        return started;
    }
    if (child == 0) {
        // Set in the child as well as in the parent: whichever runs first, the group exists before
        // the child executes the program and before start() returns.
        if (own_process_group) {
            ::setpgid(0, 0);
        }
        exec_command(command, started.out_path, started.err_path);
    }
    if (own_process_group) {
        // Also here, so that the group stands before anyone signals it.
        ::setpgid(child, child);
    }
    started.pid = child;
    return started;
}

// The hook runs in the child between fork() and exec, for settings the program is to inherit.
// Output goes to fixed names, so a second command in the same test overwrites the first one's. A
// failed fork returns -1.
int ProcessTest::start_command(Command& command, const std::function<void()>& before_exec) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (before_exec) {
            before_exec();
        }
        exec_command(command, at("parent.out"), at("parent.err"));
    }
    return pid;
}

// Returns the raw status of waitpid(), to be taken apart with WIFEXITED() and its relatives;
// finish() by contrast delivers an exit status.
int ProcessTest::wait_status(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool ProcessTest::wait_for_phase(const std::string& phase) const {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        // A substring of the call's block: the file may be read while a
        // block is being written.
        if (exists(record_path()) &&
            read(record_path()).find("env._ORVEL_LAUNCHER_AOT_PHASE=" + phase + "\n") !=
                std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

RunResult ProcessTest::finish(const Started& started) {
    RunResult result;
    if (started.pid <= 0) {
        return result;
    }
    int status = 0;
    while (::waitpid(started.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid failed: " << strerror(errno);
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A signal is reported as a shell does it: SIGABRT, signal 6, gives 134. A program that
        // exits with 134 by itself looks the same here.
        result.status = 128 + WTERMSIG(status);
    }
    result.out = read(started.out_path);
    result.err = read(started.err_path);
    if (windows() && result.err.find(WINE_START_FAILURE) != std::string::npos) {
        // Wine's loader ended the new process before the launcher ran: the
        // page of the Windows shared data was taken (test-windows.sh runs
        // Wine with a fixed address-space layout, which leaves it free).
        // Named here so that the failing expectations that follow are read
        // for what they are; test-windows.sh counts Wine's own messages.
        fprintf(stderr,
                "process harness: Wine failed to start the Windows process of %s (its "
                "loader's message is on that run's standard error): the launcher never ran\n",
                started.out_path.c_str());
    }
    return result;
}

std::vector<std::string> ProcessTest::sandbox_listing() const {
    std::vector<std::string> listing;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        // The root and its slash are cut off, so the paths do not depend on the generated
        // directory name. The harness's own output and the record are left out, because they
        // change with a run whatever the launcher does.
        std::string relative = it->path().string().substr(root.size() + 1);
        if (starts_with(relative, "run-") || it->path().string() == record_path() ||
            relative == "java-run.log") {
            continue;
        }
        listing.push_back(relative);
    }
    // std::set_difference() in changed_paths() requires both listings sorted.
    std::sort(listing.begin(), listing.end());
    return listing;
}

// Refers to the latest run() or run_together(). Names before {a, b} and after {b, c} give "+c" and
// "-a", additions first. Contents are not compared: a file rewritten under its old name is no
// change here.
std::vector<std::string> ProcessTest::changed_paths() const {
    std::vector<std::string> changes;
    std::set_difference(listing_after_.begin(), listing_after_.end(), listing_before_.begin(),
                        listing_before_.end(), std::back_inserter(changes));
    for (std::string& path : changes) {
        path = "+" + path;
    }
    std::vector<std::string> removed;
    std::set_difference(listing_before_.begin(), listing_before_.end(), listing_after_.begin(),
                        listing_after_.end(), std::back_inserter(removed));
    for (const std::string& path : removed) {
        changes.push_back("-" + path);
    }
    return changes;
}

std::string ProcessTest::only_image_cache_dir() const {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(cache_root(), error), end; !error && it != end;
         it.increment(error)) {
        found.push_back(it->path().string());
    }
    if (found.size() != 1) {
        ADD_FAILURE() << "expected one image cache directory under " << cache_root() << ", found "
                      << found.size();
        return "";
    }
    return found[0];
}

// Computes independently the directory name the launcher should choose. The order of the parts
// counts, and a missing arguments file or modules directory adds nothing. The modules path is
// folded in the target's form, the size of lib/modules as decimal digits.
std::string ProcessTest::expected_image_cache_dir(const std::string& runtime_dir,
                                                  const std::string& launcher_home,
                                                  const std::string& tool) const {
    uint32_t h = 5381;
    auto fold = [&h](const std::string& bytes) {
        for (unsigned char c : bytes) {
            // Unsigned 32-bit arithmetic wraps modulo 2^32. From 5381 the byte "a" (97) gives 5381
            // * 33 + 97 = 177670, printed below as "000000000002b606": 16 digits, of which the
            // first eight are always zero.
            h = h * 33u + c;
        }
    };
    fold(read(runtime_dir + "/release"));
    fold(std::to_string(fs::file_size(runtime_dir + "/lib/modules")));
    fold(tool);
    std::string args = launcher_home + "/conf/com.corvane.tools.launcher/" + tool + ".args";
    if (fs::exists(args) && !fs::is_directory(args)) {
        fold(read(args));
    }
    if (fs::is_directory(launcher_home + "/app/modules")) {
        fold(target_path(launcher_home + "/app/modules"));
        fold(read(launcher_home + "/app/modules.hash"));
    }
    char name[17];
    snprintf(name, sizeof name, "%016lx", static_cast<unsigned long>(h));
    return cache_root() + "/" + name;
}

std::vector<Block> ProcessTest::blocks() const {
    return parse_record(read(record_path()));
}

std::vector<JliCall> ProcessTest::calls() const {
    return calls_in(record_path());
}

std::vector<JliCall> ProcessTest::calls_in(const std::string& record_file) const {
    std::vector<JliCall> out;
    for (const Block& block : parse_record(read(record_file))) {
        if (block.kind != "call") {
            continue;
        }
        JliCall call;
        call.block = block;
        call.depth = std::stoi(block.text("depth"));
        call.library = block.text("library");
        int argc = std::stoi(block.text("argc"));
        for (int i = 0; i < argc; ++i) {
            call.argv.push_back(block.text("argv." + std::to_string(i)));
        }
        // The entry after the last argument must have been recorded, and recorded as null. has()
        // comes first because get() would report a missing key as a failure of its own.
        call.argv_terminated = block.has("argv.end") && !block.get("argv.end");
        int jargc = std::stoi(block.text("jargc"));
        for (int i = 0; i < jargc; ++i) {
            call.jargv.push_back(block.text("jargv." + std::to_string(i)));
        }
        out.push_back(call);
    }
    return out;
}

// Counts the calls in the whole record, which the harness does not clear between runs: a test that
// launches again removes or empties it first. Without a call the result is an empty JliCall, so
// the caller's comparisons fail without reading past the end of the list.
JliCall ProcessTest::expect_one_call(const RunResult& result) const {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, stream_text(double_stderr()));
    EXPECT_EQ(result.out, stream_text(double_stdout()));
    std::vector<JliCall> all = calls();
    EXPECT_EQ(all.size(), 1u) << "JLI_Launch calls";
    return all.empty() ? JliCall{} : all[0];
}

void ProcessTest::expect_failure(const RunResult& result, const std::string& message) const {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, stream_text(message));
    EXPECT_EQ(result.out, "");
    // The record file must not exist at all. After an earlier launch a test therefore has to
    // remove it; emptying it, which is enough for expect_one_call(), would fail here.
    EXPECT_FALSE(exists(record_path())) << "JLI_Launch was called";
}

void expect_launch_call(const JliCall& call, const std::vector<std::string>& argv,
                        const std::vector<std::string>& jargv, const std::string& tool) {
    const Block& b = call.block;
    EXPECT_EQ(call.argv, argv);
    EXPECT_TRUE(call.argv_terminated) << "argv[argc] is not null";
    EXPECT_EQ(call.jargv, jargv);
    EXPECT_EQ(b.text("appclassc"), "0");
    EXPECT_EQ(b.get("appclassv"), std::nullopt);
    EXPECT_EQ(b.get("fullversion"), std::optional<std::string>("1.0"));
    EXPECT_EQ(b.get("dotversion"), std::optional<std::string>("0.0"));
    EXPECT_EQ(b.get("pname"), std::optional<std::string>(tool));
    EXPECT_EQ(b.get("lname"), std::optional<std::string>(tool));
    EXPECT_EQ(b.text("javaargs"), "1");
    EXPECT_EQ(b.text("cpwildcard"), "0");
    EXPECT_EQ(b.text("javaw"), "0");
    EXPECT_EQ(b.text("ergo"), "0");
    // Both variables must have been recorded, and as null: the launcher's internal training state
    // must not reach the tool. A key that is absent from the block fails through get().
    EXPECT_EQ(b.get("env._ORVEL_LAUNCHER_AOT_TRAINING"), std::nullopt);
    EXPECT_EQ(b.get("env._ORVEL_LAUNCHER_AOT_PHASE"), std::nullopt);
}

}  // namespace harness
