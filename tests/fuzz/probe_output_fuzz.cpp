// The scan of the settings probe's output for its java.home line. The first
// input byte picks the size of the result buffer (a path text most of the
// time, sometimes a small one, to reach the length test); the rest is the
// output, ended at its first zero byte as the probe hands it over. Compared
// with the rule: the first line whose text after blanks and tabs begins with
// "java.home = ", its value up to the line end without trailing white space.
#include "fuzz_support.h"
#include "launcher.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const std::string PROPERTY = "java.home = ";

// The value the rule gives, or false when no line is a java.home line.
bool reference(const std::string& output, std::string* value) {
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find_first_of("\r\n", start);
        std::string line =
            output.substr(start, (end == std::string::npos ? output.size() : end) - start);
        size_t name = line.find_first_not_of(" \t");
        if (name != std::string::npos && line.compare(name, PROPERTY.size(), PROPERTY) == 0) {
            *value = line.substr(name + PROPERTY.size());
            while (!value->empty() && isspace((unsigned char)value->back())) {
                value->pop_back();
            }
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return -1;
    }
    size_t home_size = data[0] < 224 ? (size_t)PATH_TEXT_SIZE : (size_t)(data[0] - 223);
    std::string output((const char*)data + 1, size - 1);
    output = output.substr(0, output.find('\0'));

    // Exactly sized heap blocks, so a read or write past either end is seen.
    char* text = (char*)malloc(output.size() + 1);
    memcpy(text, output.c_str(), output.size() + 1);
    char* home = (char*)malloc(home_size);
    memset(home, 'U', home_size);

    int found = java_home_from_probe_output(text, home, home_size);

    std::string value;
    bool is_line = reference(output, &value);
    bool usable = is_line && !value.empty() && value.size() <= home_size - 1;
    fuzz::expect((found != 0) == usable, "found exactly when the first java.home line is usable");
    if (found) {
        fuzz::expect(strlen(home) == value.size() && value == home,
                     "the value of the first java.home line");
    } else {
        for (size_t i = 0; i < home_size; i++) {
            fuzz::expect(home[i] == 'U', "no value leaves the buffer alone");
        }
    }
    free(home);
    free(text);
    return 0;
}
