// A stand-in for the JDK launcher library: exports JLI_Launch with the JDK's
// 14 parameters, records every call and plays as much of a Java runtime as
// the launcher's tests need.
//
// Record file (environment JLI_DOUBLE_RECORD; nothing is recorded when it is
// unset or empty). Every call appends one block, written with one fwrite:
//
//   begin call
//   <key>=<value>        a text or number
//   <key>                a null pointer or an unset variable (no '=')
//   ...
//   end
//
// Keys of a call block, in this order: pid, depth (0 for the outermost call,
// 1 for a call made while a re-entry of main runs), library (the path under
// which this library was loaded, as the loader reports it), argc, argv.0 to
// argv.<argc-1>, argv.end (the entry behind the last; key alone when null),
// jargc, jargv.0 to jargv.<jargc-1>, appclassc, appclassv ("set" or key
// alone for null), fullversion, dotversion, pname, lname, javaargs,
// cpwildcard, javaw, ergo, env._ORVEL_LAUNCHER_AOT_TRAINING and
// env._ORVEL_LAUNCHER_AOT_PHASE.
//
// With JLI_DOUBLE_STDIN set to "1", the call reads its standard input to the
// end first and adds the key stdin=<what it read> behind the last one.
// With JLI_DOUBLE_SIGNALS set to "1", it adds sigchld=<how the process
// handles SIGCHLD: ignored, default, caught; Windows: none> behind that.
//
// A re-entry (below) appends a second kind of block:
//   begin reentry
//   main                 the executable exports no main
//   result=<n>           what the nested main returned
//   end
//
// Escaping: a backslash, every byte below 0x20 (newline included) and every
// byte from 0x7f up are written as \xHH with two lower-case hex digits; all
// other bytes stand for themselves. Any byte string, empty included,
// therefore fits one line and reads back exactly.
//
// The VM's part of the cache contract, from the java argument vector:
//   -J-XX:LogFile=<path>       writes that file (first, also when the VM
//                              then refuses to start)
//   -J-Xlog:<what>:<output>:<decorators>:<output options>
//                              read as the VM reads it: split at every ':'
//                              outside double quotes; an output other than
//                              stdout or stderr (with or without "file=")
//                              names a file, given plainly or wholly inside
//                              double quotes, and that file is written (as
//                              well). A quote left open, a " inside a name,
//                              a fifth part, a decorator or output option
//                              the VM does not know: the VM refuses to start
//                              (status 1), as it does when a ':' in a plain
//                              file name (a drive letter, a ':' in a
//                              directory) cut the name short
//   -J-XX:ArchiveClassesAtExit=<path>  writes that file at the end of the
//                              call, as a VM writes its archive at exit,
//                              whatever status the call returns, and
//                              leaves it read-only, as a VM does
//   -J-XX:AOTMode=record       writes the -J-XX:AOTConfiguration=<path> file
//   -J-XX:AOTMode=create       needs that configuration file (else status 1,
//                              as a real VM) and writes the
//                              -J-XX:AOTCacheOutput=<path> file
//   -J-Xshareclasses:...,cacheDir=<dir>,...     without "readonly": creates
//                              <dir> if needed and the file <dir>/ja.cache
//   -J-XX:DumpLoadedClassList=<path>  writes a class list as classes load:
//                              its first line "java/lang/Object id: 0" at
//                              the start, at the end of the call
//                              "jli/double/Tool", one "jli/double/input/<line>"
//                              (for a line "=<text>": <text> itself)
//                              per line of what the call read with
//                              JLI_DOUBLE_STDIN, and with JLI_DOUBLE_LAMBDA
//                              set "@lambda-proxy jli/double/Tool run"
//   -J-Xshare:dump             runs no tool (none of the effects below;
//                              JLI_DOUBLE_EXIT_DUMP alone sets its status),
//                              needs -J-XX:SharedClassListFile=<list> (else
//                              status 1) and writes -J-XX:SharedArchiveFile=
//                              <path>: "jli-double static archive" and the
//                              list's lines behind it, read-only; with
//                              JLI_DOUBLE_DUMP_CRASH set it ends by SIGSEGV
//                              (Windows 0xC0000005) on a list that holds a
//                              lambda-proxy line; JLI_DOUBLE_SIGNAL_DUMP and
//                              JLI_DOUBLE_CRASH_DUMP (below) end it after
//                              it has written its archive
//
// Environment controls:
//   JLI_DOUBLE_SKIP      comma list of config, cache, log, xlog, shareclasses,
//                        archive, classlist, dump:
//                        leave that file out
//   JLI_DOUBLE_EMPTY     "config": write that file with no bytes, as a VM
//                        that refused to start may leave it
//   JLI_DOUBLE_EXIT      status to return (default 0)
//   JLI_DOUBLE_EXIT_<P>  status for phase P (RECORD, CREATE, OPENJ9: the value
//                        of _ORVEL_LAUNCHER_AOT_PHASE in upper case); wins
//                        over JLI_DOUBLE_EXIT
//   JLI_DOUBLE_SIGNAL_<P>  for phase P (as above): a signal number; once
//                        the VM's files are written, end the process by that
//                        signal (Windows: by an access violation's code), as
//                        the out-of-memory killer or a crash ends a VM
//   JLI_DOUBLE_SLEEP_MS  sleep this long before returning (not in a dump)
//   JLI_DOUBLE_SLEEP_MS_DUMP  a dump sleeps this long before it writes its
//                        archive, as a dump of many classes takes its time
//   JLI_DOUBLE_WAIT_<P>  for phase P (as above): a path; before acting as the
//                        VM, wait until an entry of that name exists (a test
//                        holds a training child at that point while other
//                        launches run)
//   JLI_DOUBLE_HOLD_<P>  for phase P: a path; after acting as the VM, wait
//                        until an entry of that name exists (a test changes
//                        the files around a training child that has written
//                        its own)
//   JLI_DOUBLE_GROW      a path; in a call that records a class list, after
//                        acting as the VM and before JLI_DOUBLE_HOLD, append
//                        "jli/double/grown/<n>" to the list every 100 ms
//                        until an entry of that name exists (a tool that
//                        still loads classes)
//   JLI_DOUBLE_HOLD      a path; in every call that runs a tool (whatever
//                        its phase), after acting as the VM, wait until an
//                        entry of that name exists (a test changes the files
//                        around a launch whose VM has opened its own)
//   JLI_DOUBLE_CRASH_<P> "1" for phase P: end as a crashed VM does, after
//                        writing its error report to the -J-XX:ErrorFile=
//                        path and its compiler replay data to the
//                        -J-XX:ReplayDataFile= path (a "%p" in them is
//                        the process id, as the VM reads it), or without
//                        those options to hs_err_pid<pid>.log and
//                        replay_pid<pid>.log in the current directory;
//                        status 134
//   JLI_DOUBLE_REMOVE    a path to delete while running
//   JLI_DOUBLE_APPEND    a file to append the line "changed" to while running
//   JLI_DOUBLE_MKDIR     a directory to create while running
//   an argument "-J-Xmx1q" on the command line: refuses to start as a VM
//                        refuses an invalid option (a message, status 1, no
//                        file of the VM's written)
//   JLI_DOUBLE_START_AGAIN "1": before anything else, the tool's own run (no
//                        training phase) starts its executable again in the
//                        same process with the argc/argv it was given, once
//                        (POSIX), as the JDK's library does for some
//                        LD_LIBRARY_PATH values; the record of the call
//                        after it has the field started_again
//   JLI_DOUBLE_PRINT_LINES  a count N: after its first line, print N more
//                        lines "line <i> of the tool's output" (i from 1)
//                        to standard output, as a tool that prints much
//   JLI_DOUBLE_REENTER   "1": after the record, call the executable's
//                        exported main once with {"reentry", "second-arg"}
//                        (only from the outermost call)
//
// Every call writes "jli-double: stdout\n" to standard output and
// "jli-double: stderr\n" to standard error, and flushes both.
#include "jli_double.h"
#include "launcher_types.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <type_traits>
#include <vector>

#ifndef JLI_DOUBLE_EXPORT
#define JLI_DOUBLE_EXPORT
#endif

namespace {

// Nesting of JLI_Launch calls within this process (a re-entry of main).
int call_depth = 0;

const char* environment_value(const char* name) {
    return getenv(name);
}

void append_escaped(std::string& out, const char* text) {
    static const char digits[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
         *p != 0; ++p) {
        unsigned char c = *p;
        if (c == '\\' || c < 0x20 || c >= 0x7f) {
            out += '\\';
            out += 'x';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
}

void add_field(std::string& out, const std::string& key, const char* value) {
    out += key;
    if (value != nullptr) {
        out += '=';
        append_escaped(out, value);
    }
    out += '\n';
}

void add_number(std::string& out, const std::string& key, long value) {
    out += key;
    out += '=';
    out += std::to_string(value);
    out += '\n';
}

void append_record(const std::string& block) {
    const char* path = environment_value("JLI_DOUBLE_RECORD");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    // One write at the end, whole: many launches record at once.
    if (!double_append_file(path, block.data(), block.size())) {
        fprintf(stderr, "jli-double: cannot open record file %s\n", path);
    }
}

// Whether the comma list in the variable names the item.
int listed(const char* variable, const char* what) {
    const char* list = environment_value(variable);
    if (list == nullptr) {
        return 0;
    }
    size_t length = strlen(what);
    const char* p = list;
    while (*p != '\0') {
        const char* end = strchr(p, ',');
        size_t item = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (item == length && strncmp(p, what, length) == 0) {
            return 1;
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return 0;
}

int skipped(const char* what) {
    return listed("JLI_DOUBLE_SKIP", what);
}

int emptied(const char* what) {
    return listed("JLI_DOUBLE_EMPTY", what);
}

void write_file(const std::string& path, const char* content) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "jli-double: cannot write %s\n", path.c_str());
        return;
    }
    fputs(content, file);
    fclose(file);
}

int file_exists(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    fclose(file);
    return 1;
}

int starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// What the VM options of the vector ask the VM to leave behind.
struct VmRequests {
    int record = 0;
    int create = 0;
    const char* configuration = nullptr;
    const char* cache_output = nullptr;
    const char* log_file = nullptr;
    const char* archive_at_exit = nullptr;
    const char* error_file = nullptr;
    const char* replay_file = nullptr;
    std::vector<std::string> unified_logs;
    std::string invalid_xlog;
    std::string shared_cache_dir;
    int shared_readonly = 0;
    int shared_classes = 0;
    const char* class_list_out = nullptr;
    int dump = 0;
    const char* class_list_in = nullptr;
    const char* shared_archive = nullptr;
};

// What the call read from standard input (JLI_DOUBLE_STDIN).
std::string input_read;

int in_list(const std::string& word, const char* const* list) {
    for (; *list != nullptr; ++list) {
        if (word == *list) {
            return 1;
        }
    }
    return 0;
}

// Splits at ',' and tests each item with accept; an empty text is accepted.
template <typename Accept>
int every_item(const std::string& text, Accept accept) {
    size_t start = 0;
    while (!text.empty()) {
        size_t comma = text.find(',', start);
        if (!accept(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                    : comma - start))) {
            return 0;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return 1;
}

// Reads the text behind "-Xlog:" as the VM does. Returns 0 when the VM would
// refuse the option; otherwise 1, with the file it names in file (empty
// when it logs to a stream or nowhere).
int read_xlog_option(const std::string& text, std::string* file) {
    static const char* const decorators[] = {
        "none",   "time",     "t",  "utctime",   "utc", "uptime",  "u",  "timemillis",
        "tm",     "uptimemillis", "um", "timenanos", "tn", "uptimenanos", "un",
        "hostname", "hn",     "pid", "p",        "tid", "ti",      "level", "l",
        "tags",   "tg",       nullptr};
    static const char* const output_options[] = {"filecount", "filesize", "foldmultilines",
                                                 nullptr};
    std::vector<std::string> parts(1);
    int quoted = 0;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ':' && !quoted) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (quoted || parts.size() > 4) {
        return 0;
    }
    parts.resize(4);
    std::string output = parts[1];
    file->clear();
    if (!output.empty() && output != "stdout" && output != "stderr") {
        if (output.compare(0, 5, "file=") == 0) {
            output.erase(0, 5);
        }
        if (output.size() >= 2 && output.front() == '"' && output.back() == '"') {
            output = output.substr(1, output.size() - 2);
        }
        if (output.empty() || output.find('"') != std::string::npos) {
            return 0;
        }
        *file = output;
    }
    int known_decorators = every_item(parts[2], [](const std::string& item) {
        return in_list(item, decorators);
    });
    int known_options = every_item(parts[3], [](const std::string& item) {
        size_t equals = item.find('=');
        return equals != std::string::npos && equals + 1 < item.size() &&
               in_list(item.substr(0, equals), output_options);
    });
    return known_decorators && known_options;
}

VmRequests read_vm_requests(int jargc, const char** jargv) {
    VmRequests requests;
    for (int i = 0; i < jargc; ++i) {
        const char* arg = jargv[i];
        if (arg == nullptr) {
            continue;
        }
        if (strcmp(arg, "-J-XX:AOTMode=record") == 0) {
            requests.record = 1;
        } else if (strcmp(arg, "-J-XX:AOTMode=create") == 0) {
            requests.create = 1;
        } else if (starts_with(arg, "-J-XX:AOTConfiguration=")) {
            requests.configuration = arg + strlen("-J-XX:AOTConfiguration=");
        } else if (starts_with(arg, "-J-XX:AOTCacheOutput=")) {
            requests.cache_output = arg + strlen("-J-XX:AOTCacheOutput=");
        } else if (starts_with(arg, "-J-XX:LogFile=")) {
            requests.log_file = arg + strlen("-J-XX:LogFile=");
        } else if (starts_with(arg, "-J-XX:ErrorFile=")) {
            requests.error_file = arg + strlen("-J-XX:ErrorFile=");
        } else if (starts_with(arg, "-J-XX:ReplayDataFile=")) {
            requests.replay_file = arg + strlen("-J-XX:ReplayDataFile=");
        } else if (starts_with(arg, "-J-XX:DumpLoadedClassList=")) {
            requests.class_list_out = arg + strlen("-J-XX:DumpLoadedClassList=");
        } else if (strcmp(arg, "-J-Xshare:dump") == 0) {
            requests.dump = 1;
        } else if (starts_with(arg, "-J-XX:SharedClassListFile=")) {
            requests.class_list_in = arg + strlen("-J-XX:SharedClassListFile=");
        } else if (starts_with(arg, "-J-XX:SharedArchiveFile=")) {
            requests.shared_archive = arg + strlen("-J-XX:SharedArchiveFile=");
        } else if (starts_with(arg, "-J-XX:ArchiveClassesAtExit=")) {
            requests.archive_at_exit = arg + strlen("-J-XX:ArchiveClassesAtExit=");
        } else if (starts_with(arg, "-J-Xlog:")) {
            std::string file;
            if (!read_xlog_option(arg + strlen("-J-Xlog:"), &file)) {
                requests.invalid_xlog = arg + strlen("-J");
            } else if (!file.empty()) {
                requests.unified_logs.push_back(file);
            }
        } else if (starts_with(arg, "-J-Xshareclasses:")) {
            std::string rest = arg + strlen("-J-Xshareclasses:");
            requests.shared_classes = 1;
            size_t start = 0;
            while (start <= rest.size()) {
                size_t comma = rest.find(',', start);
                std::string item = rest.substr(
                    start, comma == std::string::npos ? std::string::npos
                                                      : comma - start);
                if (item == "readonly") {
                    requests.shared_readonly = 1;
                } else if (item.compare(0, 9, "cacheDir=") == 0) {
                    requests.shared_cache_dir = item.substr(9);
                }
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
        }
    }
    return requests;
}

std::string file_content(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    fclose(file);
    return text;
}

// The static dump: 0, or 1 when the VM refuses to start.
int dump_archive(const VmRequests& requests) {
    if (requests.class_list_in == nullptr || !file_exists(requests.class_list_in) ||
        requests.shared_archive == nullptr) {
        fprintf(stderr, "jli-double: class list missing\n");
        return 1;
    }
    std::string list = file_content(requests.class_list_in);
    const char* crashes = environment_value("JLI_DOUBLE_DUMP_CRASH");
    if (crashes != nullptr && crashes[0] != '\0' &&
        list.find("@lambda-proxy") != std::string::npos) {
        // Ended by SIGSEGV as a crashed VM is (a sanitizer would turn a
        // real fault into an exit status).
        double_end_by_signal(SIGSEGV);
    }
    if (!skipped("dump")) {
        write_file(requests.shared_archive, ("jli-double static archive\n" + list).c_str());
        double_make_read_only(requests.shared_archive);
    }
    return 0;
}

// The class list's lines at the end of the run.
void finish_class_list(const VmRequests& requests) {
    if (requests.class_list_out == nullptr || skipped("classlist")) {
        return;
    }
    std::string text = "jli/double/Tool\n";
    size_t start = 0;
    while (start < input_read.size()) {
        size_t end = input_read.find('\n', start);
        if (end == std::string::npos) {
            end = input_read.size();
        }
        std::string line = input_read.substr(start, end - start);
        // "=<line>" lists <line> itself: a class of the runtime's, or an
        // attribute line a VM writes.
        text += line.compare(0, 1, "=") == 0 ? line.substr(1) + "\n"
                                             : "jli/double/input/" + line + "\n";
        start = end + 1;
    }
    const char* lambda = environment_value("JLI_DOUBLE_LAMBDA");
    if (lambda != nullptr && lambda[0] != '\0') {
        text += "@lambda-proxy jli/double/Tool run\n";
    }
    FILE* file = fopen(requests.class_list_out, "ab");
    if (file != nullptr) {
        fputs(text.c_str(), file);
        fclose(file);
    }
}

// A run that goes on loading classes until the gate exists.
void grow_class_list(const VmRequests& requests, const char* gate) {
    if (gate == nullptr || gate[0] == '\0' || requests.class_list_out == nullptr ||
        skipped("classlist")) {
        return;
    }
    for (int grown = 0; !file_exists(gate) && grown < 3000; ++grown) {
        std::string line = "jli/double/grown/" + std::to_string(grown) + "\n";
        double_append_file(requests.class_list_out, line.data(), line.size());
        double_sleep_ms(100);
    }
}

// Returns 0, or 1 when the VM would refuse to start.
int act_as_vm(const VmRequests& requests) {

    // The logs start with the VM, before it looks at its AOT options.
    if (requests.log_file != nullptr && !skipped("log")) {
        write_file(requests.log_file, "jli-double VM log\n");
    }
    if (!requests.invalid_xlog.empty()) {
        fprintf(stderr, "jli-double: Invalid -Xlog option '%s'\n",
                requests.invalid_xlog.c_str());
        return 1;
    }
    for (const std::string& unified_log : requests.unified_logs) {
        if (!skipped("xlog")) {
            write_file(unified_log, "jli-double unified log\n");
        }
    }
    if (requests.class_list_out != nullptr && !skipped("classlist")) {
        write_file(requests.class_list_out, "java/lang/Object id: 0\n");
    }
    if (requests.dump) {
        return dump_archive(requests);
    }
    if (requests.record && requests.configuration != nullptr &&
        !skipped("config")) {
        write_file(requests.configuration, emptied("config") ? "" : "jli-double AOT configuration\n");
    }
    if (requests.create) {
        if (requests.configuration == nullptr ||
            !file_exists(requests.configuration)) {
            fprintf(stderr, "jli-double: AOT configuration file missing\n");
            return 1;
        }
        if (requests.cache_output != nullptr && !skipped("cache")) {
            write_file(requests.cache_output, "jli-double AOT cache\n");
        }
    }
    if (requests.shared_classes && !requests.shared_readonly &&
        !requests.shared_cache_dir.empty() && !skipped("shareclasses")) {
        double_make_directory(requests.shared_cache_dir.c_str());
        write_file(requests.shared_cache_dir + "/ja.cache",
                   "jli-double shared class cache\n");
    }
    return 0;
}

// The value of <prefix><PHASE> for the phase of this call (the phase
// variable in upper case), or null when there is no phase or no such value.
const char* phase_control(const char* prefix) {
    const char* phase = environment_value("_ORVEL_LAUNCHER_AOT_PHASE");
    if (phase == nullptr || phase[0] == '\0') {
        return nullptr;
    }
    std::string name = prefix;
    for (const char* p = phase; *p != '\0'; ++p) {
        char c = *p;
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const char* value = environment_value(name.c_str());
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

int exit_status(void) {
    const char* value = phase_control("JLI_DOUBLE_EXIT_");
    if (value != nullptr) {
        return atoi(value);
    }
    value = environment_value("JLI_DOUBLE_EXIT");
    if (value != nullptr && value[0] != '\0') {
        return atoi(value);
    }
    return 0;
}

// Waits for the gate a test opens. A test that ended without opening it
// (it failed, or was stopped) has removed its directory: then, or after five
// minutes, the wait is over, so that no double outlives its test for long.
void wait_for_path(const char* gate) {
    if (gate == nullptr || gate[0] == '\0') {
        return;
    }
    std::string holder = gate;
    size_t separator = holder.find_last_of("/\\");
    holder = separator == std::string::npos ? std::string(".") : holder.substr(0, separator);
    for (int waited_ms = 0; !file_exists(gate) && waited_ms < 300000; waited_ms += 20) {
        struct stat holder_info;
        if (stat(holder.c_str(), &holder_info) != 0) {
            return;
        }
        double_sleep_ms(20);
    }
}

// The gate of the call's phase under <prefix><PHASE>.
void wait_for_gate(const char* prefix) {
    wait_for_path(phase_control(prefix));
}

void wait_for_phase_gate(void) {
    wait_for_gate("JLI_DOUBLE_WAIT_");
}

// A report's path as the VM reads its option: "%p" is the process id.
std::string report_path(const char* option_value, const std::string& pid) {
    std::string path = option_value;
    for (size_t at = path.find("%p"); at != std::string::npos; at = path.find("%p", at)) {
        path.replace(at, 2, pid);
        at += pid.size();
    }
    return path;
}

// A VM's reports of a crash, where its options (or its defaults) put them.
void write_crash_reports(const VmRequests& requests) {
    std::string pid = std::to_string(double_process_id());
    write_file(requests.error_file != nullptr ? report_path(requests.error_file, pid)
                                              : "hs_err_pid" + pid + ".log",
               "jli-double fatal error report\n");
    write_file(requests.replay_file != nullptr ? report_path(requests.replay_file, pid)
                                               : "replay_pid" + pid + ".log",
               "jli-double compiler replay data\n");
}

// Everything on standard input (bytes up to the first zero byte).
std::string standard_input(void) {
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

std::string call_block(int argc, char** argv, int jargc, const char** jargv,
                       int appclassc, const char** appclassv,
                       const char* fullversion, const char* dotversion,
                       const char* pname, const char* lname,
                       unsigned char javaargs, unsigned char cpwildcard,
                       unsigned char javaw, int ergo) {
    char library[4096];
    double_library_path(library, sizeof library);
    std::string out = "begin call\n";
    add_number(out, "pid", static_cast<long>(double_process_id()));
    add_number(out, "priority", double_priority());
    add_number(out, "depth", call_depth);
    add_field(out, "library", library);
    add_number(out, "argc", argc);
    for (int i = 0; i < argc; ++i) {
        add_field(out, "argv." + std::to_string(i), argv[i]);
    }
    add_field(out, "argv.end", argc >= 0 ? argv[argc] : nullptr);
    add_number(out, "jargc", jargc);
    for (int i = 0; i < jargc; ++i) {
        // Recorded as the test named the files; the form the VM got too,
        // where it differs.
        // Room for the entry (a class path of many jars) and a link's target.
        std::vector<char> shown_text(strlen(jargv[i]) + 4096 + 1);
        char* shown = shown_text.data();
        double_shown_entry(jargv[i], shown, shown_text.size());
        add_field(out, "jargv." + std::to_string(i), shown);
        if (strcmp(shown, jargv[i]) != 0) {
            add_field(out, "jargv.vm." + std::to_string(i), jargv[i]);
        }
    }
    add_number(out, "appclassc", appclassc);
    add_field(out, "appclassv", appclassv != nullptr ? "set" : nullptr);
    add_field(out, "fullversion", fullversion);
    add_field(out, "dotversion", dotversion);
    add_field(out, "pname", pname);
    add_field(out, "lname", lname);
    add_number(out, "javaargs", javaargs);
    add_number(out, "cpwildcard", cpwildcard);
    add_number(out, "javaw", javaw);
    add_number(out, "ergo", ergo);
    add_field(out, "env._ORVEL_LAUNCHER_AOT_TRAINING",
              environment_value("_ORVEL_LAUNCHER_AOT_TRAINING"));
    add_field(out, "env._ORVEL_LAUNCHER_AOT_PHASE",
              environment_value("_ORVEL_LAUNCHER_AOT_PHASE"));
    if (environment_value("JLI_DOUBLE_STARTED_AGAIN") != nullptr) {
        add_field(out, "started_again", "1");
    }
    const char* read_stdin = environment_value("JLI_DOUBLE_STDIN");
    if (read_stdin != nullptr && strcmp(read_stdin, "1") == 0) {
        input_read = standard_input();
        add_field(out, "stdin", input_read.c_str());
    }
    const char* signals = environment_value("JLI_DOUBLE_SIGNALS");
    if (signals != nullptr && strcmp(signals, "1") == 0) {
        add_field(out, "sigchld", double_child_signal());
    }
    out += "end\n";
    return out;
}

void reenter_main(void) {
    static char first[] = "reentry";
    static char second[] = "second-arg";
    static char* nested_argv[] = {first, second, nullptr};
    double_main_function entry = double_find_main();
    if (entry == nullptr) {
        append_record("begin reentry\nmain\nend\n");
        return;
    }
    int result = entry(2, nested_argv);
    std::string block = "begin reentry\n";
    add_number(block, "result", result);
    block += "end\n";
    append_record(block);
}

}  // namespace

extern "C" JLI_DOUBLE_EXPORT int JLI_Launch(
    int argc, char** argv, int jargc, const char** jargv, int appclassc,
    const char** appclassv, const char* fullversion, const char* dotversion,
    const char* pname, const char* lname, unsigned char javaargs,
    unsigned char cpwildcard, unsigned char javaw, int ergo) {
    // The library's restart comes before anything of the VM: the tool's own
    // run (no training phase) starts its executable again, once.
    const char* start_again = environment_value("JLI_DOUBLE_START_AGAIN");
    if (start_again != nullptr && strcmp(start_again, "1") == 0 &&
        environment_value("JLI_DOUBLE_STARTED_AGAIN") == nullptr &&
        environment_value("_ORVEL_LAUNCHER_AOT_PHASE") == nullptr) {
        double_start_again(argc, argv);
    }
    append_record(call_block(argc, argv, jargc, jargv, appclassc, appclassv,
                             fullversion, dotversion, pname, lname, javaargs,
                             cpwildcard, javaw, ergo));

    fputs("jli-double: stdout\n", stdout);
    const char* print_lines = getenv("JLI_DOUBLE_PRINT_LINES");
    for (long i = 1, n = print_lines != nullptr ? atol(print_lines) : 0; i <= n; i++) {
        fprintf(stdout, "line %ld of the tool's output\n", i);
    }
    fflush(stdout);
    fputs("jli-double: stderr\n", stderr);
    fflush(stderr);

    wait_for_phase_gate();
    // A VM refuses a command line with an invalid option before it does
    // anything: no file of its own is written, not even its unified log.
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && strcmp(argv[i], "-J-Xmx1q") == 0) {
            fputs("Invalid maximum heap size: -Xmx1q\n", stderr);
            fflush(stderr);
            return 1;
        }
    }
    int status = exit_status();
    VmRequests requests = read_vm_requests(jargc, jargv);
    if (requests.dump) {
        // A dump runs no tool: none of its effects, only the VM's status.
        const char* dump_sleep_ms = phase_control("JLI_DOUBLE_SLEEP_MS_");
        if (dump_sleep_ms != nullptr) {
            double_sleep_ms(strtoul(dump_sleep_ms, nullptr, 10));
        }
        const char* dump_exit = phase_control("JLI_DOUBLE_EXIT_");
        status = act_as_vm(requests) != 0 ? 1 : dump_exit != nullptr ? atoi(dump_exit) : 0;
        // A dump VM that crashed or was killed once its archive was written
        // (in part, for all the launcher can tell).
        const char* dump_crash = phase_control("JLI_DOUBLE_CRASH_");
        if (dump_crash != nullptr && strcmp(dump_crash, "1") == 0) {
            write_crash_reports(requests);
            fflush(stdout);
            fflush(stderr);
            return 134;
        }
        const char* dump_signal = phase_control("JLI_DOUBLE_SIGNAL_");
        if (dump_signal != nullptr) {
            double_end_by_signal(atoi(dump_signal));
        }
        fflush(stdout);
        fflush(stderr);
        return status;
    }
    int vm_started = act_as_vm(requests) == 0;
    if (!vm_started) {
        status = 1;
    }
    if (vm_started) {
        grow_class_list(requests, environment_value("JLI_DOUBLE_GROW"));
    }
    wait_for_gate("JLI_DOUBLE_HOLD_");
    wait_for_path(environment_value("JLI_DOUBLE_HOLD"));
    const char* crash = phase_control("JLI_DOUBLE_CRASH_");
    if (vm_started && crash != nullptr && strcmp(crash, "1") == 0) {
        write_crash_reports(requests);
        fflush(stdout);
        fflush(stderr);
        return 134;
    }
    const char* end_signal = phase_control("JLI_DOUBLE_SIGNAL_");
    if (end_signal != nullptr) {
        double_end_by_signal(atoi(end_signal));
    }

    // JLI_DOUBLE_REMOVE_<PHASE> acts in that phase alone.
    const char* remove_path = phase_control("JLI_DOUBLE_REMOVE_");
    if (remove_path == nullptr) {
        remove_path = environment_value("JLI_DOUBLE_REMOVE");
    }
    if (remove_path != nullptr && remove_path[0] != '\0') {
        remove(remove_path);
    }
    // JLI_DOUBLE_APPEND_<PHASE> acts in that phase alone.
    const char* append_path = phase_control("JLI_DOUBLE_APPEND_");
    if (append_path == nullptr) {
        append_path = environment_value("JLI_DOUBLE_APPEND");
    }
    if (append_path != nullptr && append_path[0] != '\0') {
        FILE* file = fopen(append_path, "ab");
        if (file != nullptr) {
            fputs("changed\n", file);
            fclose(file);
        }
    }
    // JLI_DOUBLE_MKDIR_<PHASE> acts in that phase alone.
    const char* mkdir_path = phase_control("JLI_DOUBLE_MKDIR_");
    if (mkdir_path == nullptr) {
        mkdir_path = environment_value("JLI_DOUBLE_MKDIR");
    }
    if (mkdir_path != nullptr && mkdir_path[0] != '\0') {
        double_make_directory(mkdir_path);
    }
    const char* sleep_ms = environment_value("JLI_DOUBLE_SLEEP_MS");
    if (sleep_ms != nullptr && sleep_ms[0] != '\0') {
        double_sleep_ms(strtoul(sleep_ms, nullptr, 10));
    }

    const char* reenter = environment_value("JLI_DOUBLE_REENTER");
    if (call_depth == 0 && reenter != nullptr && strcmp(reenter, "1") == 0) {
        ++call_depth;
        reenter_main();
        --call_depth;
    }

    if (vm_started) {
        finish_class_list(requests);
    }
    if (vm_started && requests.archive_at_exit != nullptr && !skipped("archive")) {
        write_file(requests.archive_at_exit, "jli-double class-data archive\n");
        double_make_read_only(requests.archive_at_exit);
    }

    fflush(stdout);
    fflush(stderr);
    return status;
}

// The double must be callable through the launcher's own entry type.
static_assert(std::is_same<decltype(&JLI_Launch), JliLaunchEntry>::value,
              "JLI_Launch does not match JliLaunchEntry");
