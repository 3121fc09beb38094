// The feature version of a runtime's release file, through a real file: the
// fuzz input is the file. Compared with a model of the rule: the first line
// that begins with JAVA_VERSION= gives its value (its first 63 bytes, up to a
// zero byte); a quote may open it; its first number is the version, or the
// second one behind "1."; larger than 100000 reads as 100000; anything else
// is 0.
#include "cache.h"
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

std::string path;

long model_number(const std::string& text, size_t* at) {
    if (*at >= text.size() || text[*at] < '0' || text[*at] > '9') {
        return -1;
    }
    long value = 0;
    for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
        if (value < 100000) {
            value = value * 10 + (text[*at] - '0');
        }
    }
    return value > 100000 ? 100000 : value;
}

int model_version(const std::string& content) {
    const std::string key = "JAVA_VERSION=";
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos
                                                                           : end - start);
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = line.substr(key.size(), 63);
            value = value.substr(0, value.find('\0'));
            size_t at = !value.empty() && value[0] == '"' ? 1 : 0;
            long first = model_number(value, &at);
            if (first == 1 && at < value.size() && value[at] == '.') {
                ++at;
                long second = model_number(value, &at);
                return second > 0 ? (int)second : 0;
            }
            return first > 0 ? (int)first : 0;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = fuzz::temporary_file("release-version-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(path.c_str(), data, size);
    int version = read_feature_version(path.c_str());
    fuzz::expect(version >= 0 && version <= 100000, "a version of 0 to 100000");
    fuzz::expect(version == model_version(std::string((const char*)data, size)),
                 "the version the rule gives");
    return 0;
}
