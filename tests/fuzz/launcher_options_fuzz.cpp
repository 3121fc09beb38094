// Launcher options of the command line: the fuzz input split at zero bytes
// into the arguments behind argv[0]. Checked against the rules of the two
// launcher-option positions: what is consumed, what stays in which order,
// the mode and the one message of a refusal.
#include "fuzz_support.h"
#include "launcher.h"
#include "messages.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

const char TOOL[] = "tool";
const std::string AOT_PREFIX = "-L-aot=";

struct Expected {
    bool accepted = true;
    size_t consumed = 0;
    int mode = AotMode_Off;
    bool mode_given = false;
    std::string message;
};

Expected reference(const std::vector<std::string>& args) {
    Expected e;
    if (args.size() < 2) {
        return e;
    }
    const std::string& first = args[1];
    if (first == "--") {
        e.consumed = 1;
    } else if (fuzz::begins_with(first, AOT_PREFIX)) {
        int mode = fuzz::mode_of(first);
        if (mode == AotMode_Invalid) {
            return {false, 0, AotMode_Off, false, fuzz::format(MSG_INVALID_AOT_MODE, TOOL)};
        }
        e.consumed = 1;
        if (args.size() > 2) {
            const std::string& second = args[2];
            if (fuzz::begins_with(second, AOT_PREFIX)) {
                const char* message = fuzz::mode_of(second) == AotMode_Invalid
                                          ? MSG_INVALID_AOT_MODE
                                          : MSG_AOT_ONLY_ONCE;
                return {false, 0, AotMode_Off, false, fuzz::format(message, TOOL)};
            }
            if (second == "--") {
                e.consumed = 2;
            } else if (fuzz::begins_with(second, "-L")) {
                return {false, 0, AotMode_Off, false,
                        fuzz::format(MSG_UNKNOWN_OPTION, TOOL, second.c_str())};
            }
        }
        e.mode = mode;
        e.mode_given = true;
    } else if (fuzz::begins_with(first, "-L")) {
        return {false, 0, AotMode_Off, false,
                fuzz::format(MSG_UNKNOWN_OPTION, TOOL, first.c_str())};
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // argv[0], then one argument per zero-ended piece; a trailing piece
    // without its zero counts too. Each argument is its own heap block, so an
    // overread of one is seen at its end.
    std::vector<std::string> args{"bin/tool"};
    std::string piece;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back((char)data[i]);
        }
    }
    if (!piece.empty()) {
        args.push_back(piece);
    }
    if (args.size() > 64) {
        return -1;  // nothing beyond the second position changes the outcome
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(strdup(arg.c_str()));
    }
    argv.push_back(nullptr);
    const std::vector<char*> before = argv;

    int argc = (int)args.size();
    int mode = -1;
    int mode_given = -1;
    int accepted;
    std::string messages;
    {
        fuzz::MessageCapture capture;
        accepted = parse_launcher_options(TOOL, &argc, argv.data(), &mode, &mode_given);
        messages = capture.text();
    }

    Expected e = reference(args);
    fuzz::expect((accepted != 0) == e.accepted, "accepted as the rules say");
    fuzz::expect_message(messages, e.message);
    fuzz::expect(argc >= 1 && argc <= (int)args.size(), "argc never grows");
    if (accepted) {
        fuzz::expect(mode == e.mode && (mode_given != 0) == e.mode_given, "mode as the rules say");
        fuzz::expect((size_t)argc == args.size() - e.consumed, "consumed as the rules say");
        fuzz::expect(argv[0] == before[0], "argv[0] stays");
        for (int k = 1; k < argc; k++) {
            fuzz::expect(argv[k] == before[k + e.consumed],
                         "the tool's arguments keep their order");
        }
        fuzz::expect(argv[argc] == nullptr, "the vector stays terminated");
    } else {
        fuzz::expect(argc == (int)args.size(), "a refusal leaves argc");
        fuzz::expect(argv == before, "a refusal leaves the vector");
    }
    for (char* arg : before) {
        free(arg);
    }
    return 0;
}
