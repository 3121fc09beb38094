// The launcher arguments file reader, through a real file: the fuzz input's
// first byte picks the mode the command line left (and whether it gave one),
// the rest is the file. An accepted file is compared line by line with the
// options it must yield; a refused one must print one message.
#include "fuzz_support.h"
#include "launcher.h"
#include "messages.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char TOOL[] = "tool";
LauncherPaths paths;
OptionSlots slots;

bool begins_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

int mode_of(const std::string& text) {
    if (text == "-L-aot=auto") return AotMode_Auto;
    if (text == "-L-aot=create") return AotMode_Create;
    if (text == "-L-aot=off") return AotMode_Off;
    return AotMode_Invalid;
}

bool is_accepted_form(const std::string& option) {
    if (option == "--enable-preview") {
        return true;
    }
    static const char* const prefixes[] = {
        "--add-modules=", "--enable-native-access=", "--enable-final-field-mutation=",
        "--add-exports=", "--add-opens="};
    for (const char* prefix : prefixes) {
        if (begins_with(option, prefix) && option.size() > strlen(prefix)) {
            for (char c : option) {
                if (isspace((unsigned char)c)) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

void write_file(const char* path, const uint8_t* data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzz::expect(fd >= 0, "the temporary file opens");
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        fuzz::expect(n > 0, "the temporary file takes the input");
        done += (size_t)n;
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("TMPDIR");
    std::string path = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                       "/arguments-file-fuzz-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        abort();
    }
    close(fd);
    memcpy(paths.args_file, path.c_str(), path.size() + 1);
    paths.tool_name = TOOL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return -1;
    }
    const int mode_given = data[0] & 1;
    const int mode_before = (data[0] >> 1) % 3;
    const std::string content((const char*)data + 1, size - 1);
    write_file(paths.args_file, data + 1, size - 1);

    int mode = mode_before;
    int count;
    std::string messages;
    {
        fuzz::MessageCapture capture;
        count = read_runtime_options(&paths, &slots, &mode, mode_given);
        messages = capture.text();
    }

    fuzz::expect(count >= -1 && count <= OPTION_SLOT_COUNT, "a count of 0 to 256 or -1");
    if (count < 0) {
        // One message: the tool name first, the file's path in it, one line.
        fuzz::expect(begins_with(messages, std::string(TOOL) + ": "), "the message names the tool");
        fuzz::expect(messages.find(paths.args_file) != std::string::npos,
                     "the message names the file");
        fuzz::expect(messages.find('\n') == messages.size() - 1, "exactly one message line");
        return 0;
    }
    fuzz::expect_message(messages, "");

    // The lines of the file as the reader must see them: the text up to a
    // zero byte, without its trailing CR and LF characters, blank ones left out.
    std::vector<std::string> options;
    int file_mode = -1;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        size_t stop = end == std::string::npos ? content.size() : end;
        std::string line = content.substr(start, stop - start);
        start = stop + 1;
        line = line.substr(0, line.find('\0'));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (begins_with(line, "-L-aot=")) {
            fuzz::expect(file_mode == -1, "an accepted file has one mode line at most");
            file_mode = mode_of(line);
            fuzz::expect(file_mode != AotMode_Invalid, "an accepted mode line is valid");
            continue;
        }
        fuzz::expect(line.size() <= 4094, "an accepted line holds 4094 characters at most");
        fuzz::expect(is_accepted_form(line), "an accepted line has an accepted form");
        options.push_back(line);
    }
    fuzz::expect((size_t)count == options.size(), "one option per option line");
    for (int k = 0; k < count; k++) {
        fuzz::expect(options[k] == slots.slot[k], "each slot holds its line, in order");
    }
    int expected_mode = mode_given || file_mode == -1 ? mode_before : file_mode;
    fuzz::expect(mode == expected_mode, "the command line's mode wins over the file's");
    return 0;
}
