// The record of a cache's inputs, through a real file: the fuzz input's first
// byte picks which of an installation's class path and modules a launch has,
// the rest is the record. The installation is made once, with fixed times and
// sizes, so the record that write_cache_inputs makes for it is fixed too. The
// property: a record passes exactly when it is, byte for byte, the record
// written for the same installation and facts.
#include "cache.h"
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string top;
std::string record;
LauncherPaths paths;
std::string written[4];  // by the facts: bit 0 class path, bit 1 modules

const char* const FILES[] = {
    "app/classpath.list", "app/classpath/a.jar", "app/classpath/b.jar",
    "app/modules/m.jar", "app/modules/n.jar",
};

void make_file(const std::string& relative, int index) {
    std::string path = top + "/home/" + relative;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzz::expect(fd >= 0, "an installation file is made");
    std::string content(10 + index, 'x');
    fuzz::expect(write(fd, content.data(), content.size()) == (ssize_t)content.size(),
                 "an installation file is written");
    close(fd);
    struct timespec times[2] = {{1700000000 + index, 0}, {1700000000 + index, 0}};
    fuzz::expect(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "its time is set");
}

void set_facts(int facts) {
    paths.app_class_path_present = (facts & 1) != 0;
    paths.app_modules_present = (facts & 2) != 0;
}

std::string read_all(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY);
    fuzz::expect(fd >= 0, "the written record opens");
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, (size_t)n);
    }
    close(fd);
    return text;
}

void remove_installation() {
    for (const char* file : FILES) {
        unlink((top + "/home/" + file).c_str());
    }
    rmdir((top + "/home/app/classpath").c_str());
    rmdir((top + "/home/app/modules").c_str());
    rmdir((top + "/home/app").c_str());
    rmdir((top + "/home").c_str());
    unlink(record.c_str());
    rmdir(top.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/cache-inputs-fuzz-XXXXXX";
    fuzz::expect(mkdtemp(pattern.data()) != nullptr, "a temporary directory is made");
    top = pattern;
    atexit(remove_installation);
    for (const char* dir : {"/home", "/home/app", "/home/app/classpath", "/home/app/modules"}) {
        fuzz::expect(mkdir((top + dir).c_str(), 0700) == 0, "an installation directory is made");
    }
    for (int i = 0; i < 5; i++) {
        make_file(FILES[i], i);
    }
    snprintf(paths.launcher_home, PATH_TEXT_SIZE, "%s/home", top.c_str());
    snprintf(paths.app_modules_dir, PATH_TEXT_SIZE, "%s/home/app/modules", top.c_str());
    snprintf(paths.app_class_path_list, PATH_TEXT_SIZE, "%s/home/app/classpath.list", top.c_str());
    record = top + "/record";
    for (int facts = 0; facts < 4; facts++) {
        set_facts(facts);
        unlink(record.c_str());
        fuzz::expect(write_cache_inputs(record.c_str(), &paths) == 1, "the record is written");
        written[facts] = read_all(record);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    int facts = data[0] & 3;
    set_facts(facts);
    fuzz::write_file(record.c_str(), data + 1, size - 1);
    int unchanged = cache_inputs_unchanged(record.c_str(), &paths);
    fuzz::expect(unchanged == 0 || unchanged == 1, "a result of 0 or 1");
    bool same = written[facts] == std::string((const char*)data + 1, size - 1);
    fuzz::expect((unchanged == 1) == same, "only the written record passes");
    return 0;
}
