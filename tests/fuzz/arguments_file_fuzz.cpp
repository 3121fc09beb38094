// The launcher arguments file reader, through a real file: the fuzz input's
// first byte picks the mode the command line left (and whether it gave one),
// the rest is the file. Compared with a model of the reading rules: the
// count, every option in its slot, the mode, and the exact message of a
// refusal (none for an accepted file).
#include "fuzz_support.h"
#include "launcher.h"
#include "messages.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

const char TOOL[] = "tool";
LauncherPaths paths;
// Kept across inputs, so slots past the current count may still hold options of an earlier run;
// the checks below look only at the first `count` of them.
OptionSlots slots;

bool has_white_space(const std::string& option) {
    for (char c : option) {
        // The cast matters: isspace is undefined for a negative char other than EOF, and fuzzed
        // bytes of 0x80 and up are negative where char is signed.
        if (isspace((unsigned char)c)) {
            return true;
        }
    }
    return false;
}

// -Xmx, -Xms and -Xss take digits and at most one unit letter; -D takes
// name=value.
bool is_sized_or_property(const std::string& option) {
    if (fuzz::begins_with(option, "-Xmx") || fuzz::begins_with(option, "-Xss") ||
        fuzz::begins_with(option, "-Xms")) {
        // All three prefixes are four characters long, so one offset serves them all.
        std::string size = option.substr(4);
        size_t digits = size.find_first_not_of("0123456789");
        if (digits == std::string::npos) {
            return !size.empty();
        }
        // The first non-digit must follow a digit and be the last character: "512m" has digits = 3
        // and size 4 and passes, "12mb" has digits = 2 and size 4 and fails, and "m" fails with
        // digits = 0.
        return digits > 0 && digits + 1 == size.size() &&
               std::string("kKmMgG").find(size[digits]) != std::string::npos;
    }
    if (fuzz::begins_with(option, "-D")) {
        size_t equals = option.find('=');
        // The name and the value both need a character. "-Da=b" has equals = 3 and size 5 and
        // passes; "-D=b" stops at equals = 2, and "-Da=" leaves nothing after the sign. Only the
        // first sign counts, so a value may contain more.
        return equals != std::string::npos && equals > 2 && equals + 1 < option.size();
    }
    return false;
}

const char MAIN_CLASS_LINE[] = "-Dcom.corvane.tools.launcher.main-class=";
const char MAIN_ARGUMENT_LINE[] = "-Dcom.corvane.tools.launcher.main-arg=";

// A name of -ea: and -da: split at its dots, with "..." cut off the end first.
bool is_assertion_target(std::string target) {
    // Accepted whole here, since the splitting below would find an empty part in it and refuse it.
    if (target == "...") {
        return true;
    }
    // Cut once only: "a.b..." becomes "a.b", while "a......" becomes "a..." and then fails on an
    // empty part.
    if (target.size() > 3 && target.compare(target.size() - 3, 3, "...") == 0) {
        target.resize(target.size() - 3);
    }
    size_t start = 0;
    while (true) {
        size_t dot = target.find('.', start);
        std::string part = target.substr(start, dot == std::string::npos ? std::string::npos
                                                                          : dot - start);
        // An empty part covers an empty target, a leading or trailing dot and two dots in a row.
        if (part.empty() || (part[0] >= '0' && part[0] <= '9')) {
            return false;
        }
        for (char c : part) {
            unsigned char u = (unsigned char)c;
            // Bytes from 0x80 up pass undecoded, so names outside ASCII are accepted without a
            // check of their encoding.
            if (!(isalnum(u) || c == '_' || c == '$' || u >= 0x80)) {
                return false;
            }
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool is_percentage(const std::string& text) {
    size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // Digits are needed on both sides of a point, so "50." and ".5" are refused, as is a sign.
    if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos ||
        (point != std::string::npos &&
         (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos))) {
        return false;
    }
    size_t first = whole.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : whole.substr(first);
    // Leading zeros are gone by now ("0075" is "75"), and the length test comes first, so
    // std::stoi sees at most three digits and cannot overflow.
    if (digits.size() > 3 || std::stoi(digits) > 100) {
        return false;
    }
    // At exactly 100 the fraction may hold only zeros: "100.00" passes and "100.5" does not.
    return digits != "100" || fraction.find_first_not_of('0') == std::string::npos;
}

bool is_vm_form(const std::string& option) {
    static const char* const exact[] = {"-ea", "-da", "-esa", "-dsa", "-XX:+UseSerialGC",
                                        "-XX:+UseParallelGC", "-XX:+UseG1GC", "-XX:+UseZGC"};
    for (const char* form : exact) {
        if (option == form) {
            return true;
        }
    }
    if (fuzz::begins_with(option, "-ea:") || fuzz::begins_with(option, "-da:")) {
        return is_assertion_target(option.substr(4));
    }
    if (fuzz::begins_with(option, "-XX:TieredStopAtLevel=")) {
        std::string level = option.substr(strlen("-XX:TieredStopAtLevel="));
        return level.size() == 1 && level[0] >= '0' && level[0] <= '4';
    }
    for (const char* prefix : {"-XX:MaxRAMPercentage=", "-XX:InitialRAMPercentage="}) {
        if (fuzz::begins_with(option, prefix)) {
            return is_percentage(option.substr(strlen(prefix)));
        }
    }
    return false;
}

bool is_accepted_form(const std::string& option) {
    if (option == "--enable-preview") {
        return true;
    }
    // Comes before the prefix tests, which look only for a non-empty value and would let blanks
    // through.
    if (has_white_space(option)) {
        return false;
    }
    static const char* const prefixes[] = {
        "--add-modules=", "--enable-native-access=", "--enable-final-field-mutation=",
        "--add-exports=", "--add-opens="};
    for (const char* prefix : prefixes) {
        if (fuzz::begins_with(option, prefix) && option.size() > strlen(prefix)) {
            return true;
        }
    }
    // Must come before the general -D rule, which would accept this line as name=value even when
    // the value begins with "-J".
    if (fuzz::begins_with(option, MAIN_ARGUMENT_LINE)) {
        std::string argument = option.substr(strlen(MAIN_ARGUMENT_LINE));
        return !argument.empty() && !fuzz::begins_with(argument, "-J");
    }
    return is_sized_or_property(option) || is_vm_form(option);
}

struct Outcome {
    int count = 0;
    int mode = AotMode_Off;
    std::vector<std::string> options;
    std::string message;
};

// The reader's rules over the file's bytes, with the line reads of fgets
// into a 4096-byte slot: at most 4095 bytes, through the first LF; the end
// of the file is seen only by a read that ran short of it.
Outcome reference(const std::string& content, int mode_given, int mode) {
    const char* path = paths.args_file;
    Outcome o;
    o.mode = mode;
    // Captures the outcome by reference and returns a copy of it. Options gathered so far are
    // dropped, but the mode stays as it was, since it is not compared after a refusal.
    auto refuse = [&](std::string message) {
        o.count = -1;
        o.options.clear();
        o.message = std::move(message);
        return o;
    };
    bool mode_line_seen = false;
    int number = 0;
    int first_main_argument = 0;
    std::string first_main_argument_line;
    bool main_class_seen = false;
    size_t at = 0;
    while (at < content.size()) {
        number++;
        size_t take = std::min<size_t>(content.size() - at, 4095);
        size_t lf = content.find('\n', at);
        // With the LF at offset 4094 the read takes all 4095 bytes and is complete; with it at
        // offset 4095 the read ends without it and the line is too long. An option thus has at
        // most 4094 bytes.
        if (lf != std::string::npos && lf - at < take) {
            take = lf - at + 1;
        }
        std::string read = content.substr(at, take);
        at += take;
        // A last line of exactly 4095 bytes without an LF does not count as ended, because the
        // read filled up before it could see the end of the file; it is refused as too long.
        bool at_end = read.back() != '\n' && read.size() < 4095;
        // A zero byte refuses its line; the message shows the text before it.
        size_t nul = read.find('\0');
        // Tested before the length, so an overlong line with a zero byte in its first read gets
        // the invalid option message.
        if (nul != std::string::npos) {
            return refuse(fuzz::format(MSG_ARGS_INVALID_OPTION, TOOL, path, number,
                                       read.substr(0, nul).c_str()));
        }
        std::string line = read;
        if (line.back() != '\n' && !at_end) {
            return refuse(fuzz::format(MSG_ARGS_LINE_TOO_LONG, TOOL, path, number));
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // Handled before the accepted forms, which do not include it. A mode line takes no slot,
        // and a bad or repeated one is refused even when the command line gave the mode.
        if (fuzz::begins_with(line, "-L-aot=")) {
            int parsed = fuzz::mode_of(line);
            if (parsed == AotMode_Invalid) {
                return refuse(
                    fuzz::format(MSG_ARGS_INVALID_MODE, TOOL, path, number, line.c_str()));
            }
            if (mode_line_seen) {
                return refuse(
                    fuzz::format(MSG_ARGS_DUPLICATE_MODE, TOOL, path, number, line.c_str()));
            }
            if (!mode_given) {
                o.mode = parsed;
            }
            mode_line_seen = true;
            continue;
        }
        if (!is_accepted_form(line)) {
            return refuse(fuzz::format(MSG_ARGS_INVALID_OPTION, TOOL, path, number, line.c_str()));
        }
        // Only noted here and judged after the loop, because the main class may stand below its
        // arguments. The first argument line is kept for the message.
        if (fuzz::begins_with(line, MAIN_CLASS_LINE)) {
            main_class_seen = true;
        } else if (first_main_argument == 0 && fuzz::begins_with(line, MAIN_ARGUMENT_LINE)) {
            first_main_argument = number;
            first_main_argument_line = line;
        }
        o.options.push_back(line);
        o.count++;
        // Once the slots are full, any remaining byte refuses the file, even a blank line, and the
        // message names the next line. A file that ends here still goes through the main class
        // check.
        if (o.count == OPTION_SLOT_COUNT) {
            if (at < content.size()) {
                return refuse(fuzz::format(MSG_ARGS_TOO_MANY, TOOL, path, number + 1));
            }
            break;
        }
    }
    // A main argument belongs to a main class somewhere in the file.
    if (first_main_argument != 0 && !main_class_seen) {
        return refuse(fuzz::format(MSG_ARGS_INVALID_OPTION, TOOL, path, first_main_argument,
                                   first_main_argument_line.c_str()));
    }
    return o;
}

}  // namespace

// Runs once before the first input; each input then overwrites the same file. The copy includes
// the terminating zero.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string path = fuzz::temporary_file("arguments-file-fuzz");
    memcpy(paths.args_file, path.c_str(), path.size() + 1);
    paths.tool_name = TOOL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        // Tells libFuzzer to keep the input out of the corpus.
        return -1;
    }
    const int mode_given = data[0] & 1;
    // Bit 0 says whether a mode was given, and the remaining bits pick one of three: byte 5 gives
    // 1 and 2 % 3 = 2, byte 7 gives 1 and 3 % 3 = 0.
    const int mode_before = (data[0] >> 1) % 3;
    const std::string content((const char*)data + 1, size - 1);
    fuzz::write_file(paths.args_file, data + 1, size - 1);

    int mode = mode_before;
    int count;
    std::string messages;
    {
        // The block ends the capture before the checks begin, so the text is copied out inside it.
        fuzz::MessageCapture capture;
        count = read_runtime_options(&paths, &slots, &mode, mode_given);
        messages = capture.text();
    }

    fuzz::expect(count >= -1 && count <= OPTION_SLOT_COUNT, "a count of 0 to 256 or -1");
    Outcome expected = reference(content, mode_given, mode_before);
    fuzz::expect_message(messages, expected.message);
    fuzz::expect(count == expected.count, "the count of the reading rules");
    // A refusal's count of -1 skips the loop.
    for (int k = 0; k < count; k++) {
        const char* slot = slots.slot[k];
        fuzz::expect(strlen(slot) <= 4094 && is_accepted_form(slot),
                     "an accepted option has an accepted form without white space");
        fuzz::expect(expected.options[k] == slot, "each slot holds its line, in order");
    }
    if (count >= 0) {
        fuzz::expect(mode == expected.mode, "the command line's mode wins over the file's");
    }
    return 0;
}
