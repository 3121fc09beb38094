// A runtime whose launcher library depends on a library that the runtime
// ships beside it, with the launcher installed apart from the runtime: the
// launcher library is loaded so that its own directory comes first in the
// search for its dependencies.
//
// Configuration beside the harness's (compiled-in defaults are the native
// build's targets):
//   JLI_WITH_DEPENDENCY_LIBRARY  the double that needs the library below
//   JLI_DEPENDENCY_LIBRARY       that library
#include "harness.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

using namespace harness;

namespace fs = std::filesystem;

namespace {

std::string environment_or(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

class LibraryDependency : public ProcessTest {
protected:
    // The runtime image "jdk" with the double that needs jli_dependency, that
    // library beside it, and the installation "inst" with the tool "tool",
    // found through JAVA_HOME.
    Launch dependent_library_launch() {
        make_image(at("jdk"), ImageOptions{true, Jli::none, Vm::none});
        fs::path library = at("jdk/" + jli_entry());
        std::string dependency =
            environment_or("JLI_DEPENDENCY_LIBRARY", HARNESS_DEFAULT_JLI_DEPENDENCY);
        copy(environment_or("JLI_WITH_DEPENDENCY_LIBRARY", HARNESS_DEFAULT_JLI_WITH_DEPENDENCY),
             library);
        copy(dependency, library.parent_path() / fs::path(dependency).filename());
        dependency_name = fs::path(dependency).filename().string();
        InstallOptions install;
        install.args = "";
        Launch launch;
        launch.program = make_installation(at("inst"), "tool", install);
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        return launch;
    }

    static void copy(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }

    std::string dependency_name;
};

// The library beside the launcher library is found, though it lies neither
// beside the launcher nor in the current directory nor on PATH.
TEST_F(LibraryDependency, DependencyBesideTheLibraryIsFound) {
    Launch launch = dependent_library_launch();
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.library, jli_path_of(target_path(at("jdk"))));
}

// A library of the same name in the current directory (one that lacks what
// the launcher library imports) does not take the place of the one beside it.
TEST_F(LibraryDependency, DependencyInTheCurrentDirectoryDoesNotWin) {
    Launch launch = dependent_library_launch();
    copy(config().jli_without_entry, at("work/" + dependency_name));
    launch.cwd = at("work");
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.library, jli_path_of(target_path(at("jdk"))));
}

}  // namespace
