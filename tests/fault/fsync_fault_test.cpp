// A failed sync during a write-through move, on the real file system. This
// program's own fsync fails with EIO for a descriptor whose path is the
// chosen one and passes every other call to the kernel.
#include "cache.h"
#include "platform.h"
#include "test_support.h"

#include <errno.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

std::string failing_path;  // empty: no fault
int faults_injected = 0;

std::string path_of_descriptor(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t length = readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

extern "C" int fsync(int fd) {
    if (!failing_path.empty() && path_of_descriptor(fd) == failing_path) {
        faults_injected++;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

using test_support::capture_stderr;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// A finished file whose data may not be on the disk never gets the final
// name. A directory that may not hold the new name on the disk makes the
// move a failed one, though the file already stands at its final name: the
// publish then finds a destination and says nothing, as for any failed move
// onto a present destination, and the source name is gone with the rename.
TEST(WriteThroughMove, FailedSyncIsAFailedMove) {
    struct Case {
        const char* label;
        const char* fault;          // "none", "file" or "directory"
        const char* old_content;    // destination before, or null
        int moved;                  // result of platform_replace_file
        const char* content_after;  // destination after, or null: absent
        bool message;               // publish reports it
    };
    const Case cases[] = {
        {"no fault", "none", nullptr, 1, "new", false},
        {"file not synced, no destination", "file", nullptr, 0, nullptr, true},
        {"file not synced, older destination kept", "file", "old", 0, "old", false},
        {"directory not synced", "directory", nullptr, 0, "new", false},
        {"directory not synced, older destination", "directory", "old", 0, "new", false},
    };
    for (const Case& c : cases) {
        for (bool through_publish : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (through_publish ? ", publish" : ", move"));
            TempDir dir;
            std::string real_dir = fs::canonical(dir.path()).string();
            std::string source = real_dir + "/.7.aot.tmp";
            std::string destination = real_dir + "/aot";
            write_file(source, "new");
            if (c.old_content != nullptr) write_file(destination, c.old_content);
            std::string fault = c.fault;
            failing_path = fault == "file" ? source : fault == "directory" ? real_dir : "";
            faults_injected = 0;
            int moved = -1;
            std::string err = capture_stderr([&] {
                if (through_publish) {
                    publish(source.c_str(), destination.c_str(), "AOT cache", "tool");
                } else {
                    moved = platform_replace_file(source.c_str(), destination.c_str());
                }
            });
            failing_path.clear();
            EXPECT_EQ(faults_injected, fault == "none" ? 0 : 1) << "the sync was not tried";
            if (through_publish) {
                EXPECT_EQ(err, c.message ? "tool: cannot publish AOT cache: " + destination + "\n"
                                         : "");
                EXPECT_FALSE(fs::exists(source));
            } else {
                EXPECT_EQ(moved, c.moved);
                EXPECT_EQ(fs::exists(source), fault == "file");
            }
            if (c.content_after == nullptr) {
                EXPECT_FALSE(fs::exists(destination));
            } else {
                EXPECT_EQ(read_file(destination), c.content_after);
            }
        }
    }
}

}  // namespace
