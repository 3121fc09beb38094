// The tool name from argv[0], the input up to its first zero byte: the
// basename after the last slash or backslash, one ".exe" of any letter case
// cut when something stands before it; an empty name, or a stem too long for
// the tool name buffer, is the one unformatted message.
#include "fuzz_support.h"
#include "launcher.h"
#include "messages.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

LauncherPaths paths;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string argv0((const char*)data, size);
    argv0 = argv0.substr(0, argv0.find('\0'));
    char* text = strdup(argv0.c_str());  // its own block: an overread is seen

    size_t cut = argv0.find_last_of("/\\");
    std::string name = cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
    bool exe = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
    std::string expected = exe ? name.substr(0, name.size() - 4) : name;
    bool refused = expected.empty() || (exe && expected.size() > PATH_TEXT_SIZE - 1);

    paths.tool_name = nullptr;
    int derived;
    std::string messages;
    {
        fuzz::MessageCapture capture;
        derived = derive_tool_name(&paths, text);
        messages = capture.text();
    }
    fuzz::expect((derived != 0) == !refused, "refused exactly when empty or too long");
    if (derived) {
        fuzz::expect_message(messages, "");
        fuzz::expect(paths.tool_name != nullptr && expected == paths.tool_name,
                     "the basename without its .exe");
        // Without a cut the name is the basename inside argv[0] itself.
        fuzz::expect(exe ? paths.tool_name == paths.tool_name_buffer
                         : paths.tool_name == text + (argv0.size() - name.size()),
                     "the name lives where the rule says");
    } else {
        fuzz::expect_message(messages, MSG_NO_TOOL_NAME);
    }
    free(text);
    return 0;
}
