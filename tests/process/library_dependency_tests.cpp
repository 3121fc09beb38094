// A runtime whose launcher library depends on a library that the runtime
// ships beside it, with the launcher installed apart from the runtime: the
// launcher library is loaded so that its own directory comes first in the
// search for its dependencies.
#include "harness.h"
#include "messages.h"

#include <filesystem>
#include <string>
#include <vector>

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

// Without the library beside the launcher library, one of its name in the
// current directory or in a directory on PATH is not loaded either: those
// directories are anyone's. The load fails with the system's error 126 (the
// module was not found).
TEST_F(LibraryDependency, DependencyOnlyInTheCurrentDirectoryOrOnPathIsNotLoaded) {
    if (!windows()) {
        GTEST_SKIP() << "Windows only: the POSIX loader never looks in the current directory "
                        "or on PATH for a library's dependencies";
    }
    Launch launch = dependent_library_launch();
    fs::path beside = fs::path(at("jdk/" + jli_entry())).parent_path() / dependency_name;
    fs::remove(beside);
    const std::string message =
        format(MSG_CANNOT_LOAD_JLI, "tool", jli_path_of(target_path(at("jdk"))).c_str(),
               "error 126");
    for (bool on_path : {false, true}) {
        SCOPED_TRACE(on_path ? "on PATH" : "in the current directory");
        fs::remove_all(at("work"));
        copy_program(config().jli_dependency, at("work/" + dependency_name));
        Launch where = launch;
        if (on_path) {
            where.path_dirs = std::vector<std::string>{at("work")};
        } else {
            where.cwd = at("work");
        }
        fs::remove(record_path());
        expect_failure(run(where), message);
    }
}

}  // namespace
