// A runtime whose launcher library depends on a library that the runtime
// ships beside it, with the launcher installed apart from the runtime: the
// launcher library is loaded so that its own directory comes first in the
// search for its dependencies.
#include "harness.h"

#include <filesystem>
#include <string>

using namespace harness;

namespace fs = std::filesystem;

namespace {

class LibraryDependency : public ProcessTest {
protected:
    // The runtime image "jdk" with the double that needs jli_dependency, that
    // library beside it, and the installation "inst" with the tool "tool",
    // found through JAVA_HOME.
    Launch dependent_library_launch() {
        make_image(at("jdk"), ImageOptions{true, Jli::none, Vm::none});
        fs::path library = at("jdk/" + jli_entry());
        const std::string& dependency = config().jli_dependency;
        copy_program(config().jli_with_dependency, library.string());
        copy_program(dependency,
                     (library.parent_path() / fs::path(dependency).filename()).string());
        dependency_name = fs::path(dependency).filename().string();
        InstallOptions install;
        install.args = "";
        Launch launch;
        launch.program = make_installation(at("inst"), "tool", install);
        launch.env["JAVA_HOME"] = target_path(at("jdk"));
        return launch;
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
    copy_program(config().jli_without_entry, at("work/" + dependency_name));
    launch.cwd = at("work");
    JliCall call = expect_one_call(run(launch));
    EXPECT_EQ(call.library, jli_path_of(target_path(at("jdk"))));
}

}  // namespace
