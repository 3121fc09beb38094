// A stand-in `java` for the launcher's settings probe. The process tests copy
// it to <dir>/bin/java (java.exe) and steer it through the environment:
//
//   FAKE_JAVA_OUTPUT    file whose bytes are written to standard output
//                       (nothing is written when unset)
//   FAKE_JAVA_SPLIT     "1": write the lines alternately to standard output
//                       and standard error, flushing after each, so only a
//                       joined pipe sees them all in order
//   FAKE_JAVA_STDERR    "1": write everything to standard error, where a real
//                       JVM writes its settings
//   FAKE_JAVA_EXIT      exit status (default 0)
//   FAKE_JAVA_RUN_LOG   appends "ran <arguments separated by blanks>" when it
//                       starts and "finished" once everything is written, so a
//                       test can tell whether it ran and ran to its end
//
// On Windows the standard streams are in text mode, so every LF of the output
// reaches the pipe as CR LF; tests that count bytes keep line ends out of the
// counted part.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

void append_run_log(const std::string& line) {
    const char* path = getenv("FAKE_JAVA_RUN_LOG");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    FILE* log = fopen(path, "ab");
    if (log == nullptr) {
        return;
    }
    fputs(line.c_str(), log);
    fputc('\n', log);
    fclose(log);
}

std::string read_output_file(void) {
    std::string content;
    const char* path = getenv("FAKE_JAVA_OUTPUT");
    if (path == nullptr || path[0] == '\0') {
        return content;
    }
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        fprintf(stderr, "fake-java: cannot open %s\n", path);
        return content;
    }
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) {
        content.append(chunk, count);
    }
    fclose(file);
    return content;
}

void write_all(FILE* stream, const char* data, size_t size) {
    fwrite(data, 1, size, stream);
    fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    std::string ran = "ran";
    for (int i = 1; i < argc; ++i) {
        ran += ' ';
        ran += argv[i];
    }
    append_run_log(ran);

    std::string output = read_output_file();
    const char* split = getenv("FAKE_JAVA_SPLIT");
    if (split != nullptr && strcmp(split, "1") == 0) {
        size_t start = 0;
        int to_error = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            end = end == std::string::npos ? output.size() : end + 1;
            write_all(to_error ? stderr : stdout, output.data() + start,
                      end - start);
            to_error = !to_error;
            start = end;
        }
    } else {
        const char* to_stderr = getenv("FAKE_JAVA_STDERR");
        int error_only = to_stderr != nullptr && strcmp(to_stderr, "1") == 0;
        write_all(error_only ? stderr : stdout, output.data(), output.size());
    }

    append_run_log("finished");
    const char* status = getenv("FAKE_JAVA_EXIT");
    return status != nullptr && status[0] != '\0' ? atoi(status) : 0;
}
