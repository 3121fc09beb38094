// The launch driver's own steps: tool name, launcher home, the runtime-image
// test, the java argument vector and the second entry of main.
#include "launcher.h"
#include "messages.h"
#include "platform.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using test_support::capture_stderr;
using test_support::fresh_context;
using test_support::TempDir;

namespace {


// One row of the table below. The row owns the argv0 text because the derived name may point into
// it, so the text must live until the comparison is done.
struct ToolNameCase {
    std::string argv0;
    std::string expected;  // empty: refused
};

// The table fixes how far the cut goes: one trailing ".exe" only, so "tool.exe.exe" keeps
// "tool.exe". A name that is nothing but ".exe" stays whole, since cutting it would leave no name.
// A colon is no separator, so "C:tool.exe" gives "C:tool".
TEST(DeriveToolName, CutsDirectoriesAndExeInAnyCase) {
    const ToolNameCase cases[] = {
        {"C:\\app\\bin\\tool.exe", "tool"},
        {"tool.EXE", "tool"},
        {"bin/tool.Exe", "tool"},
        {"tool", "tool"},
        {"TOOL", "TOOL"},
        {".exe", ".exe"},
        {"a.exe", "a"},
        {"/opt/x/bin/my.tool", "my.tool"},
        {"mixed/dir\\sub/tool.exE", "tool"},
        {"tool.exe.exe", "tool.exe"},
        {"tool.ex", "tool.ex"},
        {"C:tool.exe", "C:tool"},
    };
    for (const ToolNameCase& c : cases) {
        LauncherContext* context = fresh_context();
        std::string err = capture_stderr([&] {
            EXPECT_EQ(derive_tool_name(&context->paths, c.argv0.c_str()), 1) << c.argv0;
        });
        // A name that is accepted must leave stderr untouched, so a notice printed on the good
        // path would fail here.
        EXPECT_EQ(err, "") << c.argv0;
        EXPECT_STREQ(context->paths.tool_name, c.expected.c_str()) << c.argv0;
    }
}

// Both sides are character pointers, so the comparison is of addresses and not of text. The name
// has to be argv0 plus 15, the length of "/usr/local/bin/", which shows that nothing was copied. A
// caller must therefore keep argv[0] alive as long as the name is used.
TEST(DeriveToolName, NameWithoutExeStaysInsideArgv0) {
    LauncherContext* context = fresh_context();
    const char* argv0 = "/usr/local/bin/tool";
    ASSERT_EQ(derive_tool_name(&context->paths, argv0), 1);
    EXPECT_EQ(context->paths.tool_name, argv0 + std::strlen("/usr/local/bin/"));
}

// An empty string, a path ending in either separator and a null argv[0] all leave no name and are
// refused alike.
TEST(DeriveToolName, EmptyNamesGetTheUnformattedMessage) {
    const char* cases[] = {"", "dir/", "dir\\", "/", nullptr};
    for (const char* argv0 : cases) {
        LauncherContext* context = fresh_context();
        std::string err = capture_stderr(
            [&] { EXPECT_EQ(derive_tool_name(&context->paths, argv0), 0); });
        // The output equals the message constant itself, so the constant may hold no format
        // directive: there is no tool name yet to put into it.
        EXPECT_EQ(err, MSG_NO_TOOL_NAME);
        // Pins the length of the message text as well; whoever rewords the message has to change
        // this number.
        EXPECT_EQ(err.size(), 37u);
    }
}

// The limit counts the stem alone. "bin/" plus 4095 characters plus ".exe" is 4103 characters long
// and still passes, while a bare stem of 4096 before ".EXE" is refused. A stem of 4095 and its
// closing zero take 4096 bytes.
TEST(DeriveToolName, StemLengthLimitBeforeExe) {
    std::string accepted(4095, 'a');
    LauncherContext* context = fresh_context();
    std::string with_exe = "bin/" + accepted + ".exe";
    ASSERT_EQ(derive_tool_name(&context->paths, with_exe.c_str()), 1);
    // Compared by text this time: without its ".exe" the name cannot be the tail of argv[0] and
    // has to be stored elsewhere.
    EXPECT_EQ(std::string(context->paths.tool_name), accepted);

    std::string refused = std::string(4096, 'a') + ".EXE";
    context = fresh_context();
    std::string err =
        capture_stderr([&] { EXPECT_EQ(derive_tool_name(&context->paths, refused.c_str()), 0); });
    EXPECT_EQ(err, MSG_NO_TOOL_NAME);

    // Without ".exe" there is no limit: the name stays in argv[0].
    std::string long_plain(10000, 'b');
    context = fresh_context();
    ASSERT_EQ(derive_tool_name(&context->paths, long_plain.c_str()), 1);
    EXPECT_EQ(std::strlen(context->paths.tool_name), 10000u);
}

// The path is shortened in place by its last two components, and 0 is returned when it does not
// hold two of the given separator. "/bin/tool" does hold two, the first at index 0, so it succeeds
// and leaves an empty text, while "C:\tool.exe" has only one and fails.
TEST(CutTwoComponents, DropsFileAndItsDirectory) {
    struct Case {
        const char* path;
        char separator;
        int ok;
        const char* home;
    };
    const Case cases[] = {
        {"C:\\sdk\\bin\\tool.exe", '\\', 1, "C:\\sdk"},
        {"C:\\tool.exe", '\\', 0, ""},
        {"C:/app/bin/tool.exe", '\\', 0, ""},  // only the given separator cuts
        {"/opt/app/bin/tool", '/', 1, "/opt/app"},
        {"/bin/tool", '/', 1, ""},
        {"tool", '/', 0, ""},
    };
    for (const Case& c : cases) {
        // The function writes into its argument, so each literal is first copied into a buffer of
        // the full path size.
        char buffer[PATH_TEXT_SIZE];
        std::snprintf(buffer, sizeof buffer, "%s", c.path);
        EXPECT_EQ(cut_two_components(buffer, c.separator), c.ok) << c.path;
        // After a refusal the contents of the buffer are not looked at, so the empty home in those
        // rows is only a filler.
        if (c.ok) {
            EXPECT_STREQ(buffer, c.home) << c.path;
        }
    }
}

// Checks the home against the path of the running test program instead of a fixed text, because
// the build decides where that program lies. For a program at /a/b/bin/unit the home has to be
// /a/b, which leaves "/bin/unit" as the rest.
TEST(DeriveLauncherHome, IsTheParentOfTheExecutablesDirectory) {
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "unit";
    ASSERT_EQ(derive_launcher_home(&context->paths), 1);
    char own[PATH_TEXT_SIZE];
    unsigned long length = platform_own_executable_path(own, sizeof own);
    // A length of 0 means the path could not be found; stopping here keeps the checks below from
    // working on an empty path.
    ASSERT_GT(length, 0u);
    std::string own_path(own, length);
    std::string home = context->paths.launcher_home;
    ASSERT_FALSE(home.empty());
    // The home must be a leading part of the program's path. This has to hold before the rest is
    // cut off by length, or the rest would mean nothing.
    ASSERT_EQ(own_path.compare(0, home.size(), home), 0) << own_path;
    std::string rest = own_path.substr(home.size());
    // Exactly two components remain: the directory and the file name.
    ASSERT_EQ(rest[0], platform_separator);
    // The search starts at index 1 to pass over the leading separator. In "/bin/unit" it finds the
    // one at index 4, and a further one behind it would mean that the home was cut too short.
    size_t second = rest.find(platform_separator, 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(rest.find(platform_separator, second + 1), std::string::npos) << rest;
}

// Walks one directory through its states in order: no marker, marker as a directory, marker as an
// empty file. An otherwise empty directory counts as an image as soon as the marker exists, so
// neither its kind nor its contents matter.
TEST(IsRuntimeImage, TestsOnlyTheMarkerEntry) {
    TempDir dir;
    std::string image = dir.sub("image");
    test_support::make_dirs(image);
    EXPECT_EQ(is_runtime_image(image.c_str()), 0);
    // The marker may be any kind of entry: a directory of that name counts.
    std::string marker = image + platform_runtime_marker;
    test_support::make_dirs(marker);
    EXPECT_EQ(is_runtime_image(image.c_str()), 1);
    // Removes the last component only, so any parent directories of the marker stay and the file
    // can be written at the same place.
    std::filesystem::remove(marker);
    test_support::write_file(marker, "");
    EXPECT_EQ(is_runtime_image(image.c_str()), 1);
    EXPECT_EQ(is_runtime_image(dir.sub("missing").c_str()), 0);
}

TEST(IsRuntimeImage, DirectoryTextTooLongForTheMarkerIsNoImage) {
    // The longest directory text that still leaves room for the marker and the closing zero. With
    // a size of 100 and a marker of 12 characters, for example, it would be 87, as 87 + 12 + 1 =
    // 100.
    size_t limit = PATH_TEXT_SIZE - 1 - std::strlen(platform_runtime_marker);
    std::string fits(limit, 'd');
    std::string too_long(limit + 1, 'd');
    // Neither exists; the long one must not even be looked up, and must not
    // be cut to a shorter path that might exist.
    EXPECT_EQ(is_runtime_image(fits.c_str()), 0);
    EXPECT_EQ(is_runtime_image(too_long.c_str()), 0);
}

// ----- java argument vector ----------------------------------------------

std::vector<std::string> vector_of(LauncherContext* context) {
    // Builds the vector in the context's own array and copies the entries out as strings, so that
    // tests can compare by text. A refused launch gives -1, the loop then does not run, and the
    // result is empty. The array stays filled, which lets a test check the pointers in it
    // afterwards.
    int count = assemble_java_vector(&context->paths, &context->options, &context->plan,
                                     context->java_vector, JAVA_VECTOR_SIZE);
    std::vector<std::string> entries;
    for (int i = 0; i < count; i++) entries.push_back(context->java_vector[i]);
    return entries;
}

// The module/class form that java's -m takes. It names the runner, which then gets the tool's name
// as its first argument.
const char* const MAIN_CLASS =
    "com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher";
// Two jars in one text: the vector carries the whole class path as the single value behind -cp.
const char* const CLASS_PATH = "/h/app/classpath/a.jar:/h/app/classpath/b.jar";

// With no option lines, cache or paths in the plan, only the fixed tail is left: the small initial
// heap, -m with the runner, and the tool name for the runner to act on.
TEST(JavaVector, PlainLaunchHasTheFourFixedEntries) {
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::vector<std::string> expected = {"-J-Xms8m", "-m", MAIN_CLASS, "tool"};
    EXPECT_EQ(vector_of(context), expected);
}

TEST(JavaVector, OptionsCacheAndModulePath) {
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    // The mixed separators are deliberate input: the directory has to arrive in the vector exactly
    // as it is stored.
    std::snprintf(context->paths.app_modules_dir, PATH_TEXT_SIZE, "C:\\apps\\x/app/modules");
    context->paths.app_modules_present = 1;
    std::snprintf(context->options.slot[0], OPTION_SLOT_SIZE, "--enable-preview");
    std::snprintf(context->options.slot[1], OPTION_SLOT_SIZE, "--add-modules=a");
    std::snprintf(context->options.slot[2], OPTION_SLOT_SIZE, "--add-opens=b");
    context->plan.option_count = 3;
    std::snprintf(context->plan.cache_option, OPTION_TEXT_SIZE, "-J-XX:AOTCache=/c/aot");
    // This is the order of the groups: option lines, cache option, module path, fixed heap,
    // runner, tool name. Whatever comes behind the runner's class is an argument to it, so the
    // tool name has to stay last.
    std::vector<std::string> expected = {"--enable-preview", "--add-modules=a",
                                         "--add-opens=b",    "-J-XX:AOTCache=/c/aot",
                                         "--module-path",    "C:\\apps\\x/app/modules",
                                         "-J-Xms8m",         "-m",
                                         MAIN_CLASS,         "tool"};
    EXPECT_EQ(vector_of(context), expected);
    // Entries point at the records themselves, never at copies.
    EXPECT_EQ(context->java_vector[0], context->options.slot[0]);
    EXPECT_EQ(context->java_vector[5], context->paths.app_modules_dir);
    EXPECT_EQ(context->java_vector[9], context->paths.tool_name);
}

TEST(JavaVector, ClassPathFollowsTheModulePathForAToolOfTheInterface) {
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::snprintf(context->paths.app_modules_dir, PATH_TEXT_SIZE, "/h/app/modules");
    context->paths.app_modules_present = 1;
    std::snprintf(context->class_path, CLASS_PATH_TEXT_SIZE, "%s", CLASS_PATH);
    // The plan carries a pointer to the class path text while the paths record carries the flag
    // that it is present; a launch with a class path sets both.
    context->plan.class_path = context->class_path;
    context->paths.app_class_path_present = 1;
    std::vector<std::string> expected = {"--module-path", "/h/app/modules", "-cp", CLASS_PATH,
                                         "-J-Xms8m", "-m", MAIN_CLASS, "tool"};
    EXPECT_EQ(vector_of(context), expected);
    // Index 3 is the value behind "-cp", and it is the context's own buffer, not a copy.
    EXPECT_EQ(context->java_vector[3], context->class_path);
}

// A main-class tool with a class path starts as java -cp starts it; the
// other kinds keep the runner's vector.
TEST(JavaVector, MainClassToolStartsAsJavaCp) {
    const std::string property = "-Dcom.corvane.tools.launcher.main-class=";
    const std::string argument = "-Dcom.corvane.tools.launcher.main-arg=";
    // One launch: the option lines in slot order, which of the two paths are present, whether a
    // cache is in use, and the complete vector that must result.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool modules;
        bool class_path;
        bool cache;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> runner = {"-m", MAIN_CLASS, "tool"};
    // A usable main class together with a class path replaces "-m", the runner and the tool name
    // by the class itself, and its property line is dropped. If the runner has to start the class
    // after all, the line stays so that the runner can read it. In both forms the fixed "-J-Xms8m"
    // is absent; the look-alike rows keep it because they name no main class. Lines with main
    // arguments leave the option part in either form and end up behind the class or the tool name.
    const Case cases[] = {
        {"class path only", {property + "a.Main", "-Xmx2g"}, false, true, false,
         {"-Xmx2g", "-cp", CLASS_PATH, "a.Main"}},
        // The launcher module alone on the module path: java -cp has none.
        {"modules but none added", {property + "a.Main"}, true, true, false,
         {"-cp", CLASS_PATH, "a.Main"}},
        {"modules added", {property + "a.Main", "--add-modules=m,n"}, true, true, false,
         {"--add-modules=m,n", "--module-path", "/h/app/modules", "-cp",
          CLASS_PATH, "a.Main"}},
        {"cache options", {property + "a.Main"}, false, true, true,
         {"-J-XX:AOTCache=/c/aot", "-J-Xlog:aot*=off", "-cp", CLASS_PATH,
          "a.Main"}},
        // The VM reads the last -D of a name; every such line is left out.
        {"named twice", {property + "a.First", "-Da=b", property + "a.Last"}, false, true,
         false, {"-Da=b", "-cp", CLASS_PATH, "a.Last"}},
        // No class path: the class is in a module; the runner starts it.
        {"no class path", {property + "a.Main"}, true, false, false,
         {property + "a.Main", "--module-path", "/h/app/modules", "-m", MAIN_CLASS, "tool"}},
        // A value the library would take for an option or an @-file.
        {"option as class", {property + "-version"}, false, true, false,
         {property + "-version", "-cp", CLASS_PATH, "-m", MAIN_CLASS, "tool"}},
        {"@-file as class", {property + "@x"}, false, true, false,
         {property + "@x", "-cp", CLASS_PATH, "-m", MAIN_CLASS, "tool"}},
        // Look-alike properties name no main class.
        {"look-alike name", {"-Dcom.corvane.tools.launcher.main-classes=a.Main"}, false, true,
         false, {"-Dcom.corvane.tools.launcher.main-classes=a.Main", "-cp",
                 CLASS_PATH, "-J-Xms8m", "-m", MAIN_CLASS, "tool"}},
        {"no value", {"-Dcom.corvane.tools.launcher.main-class"}, false, true, false,
         {"-Dcom.corvane.tools.launcher.main-class", "-cp", CLASS_PATH,
          "-J-Xms8m", "-m", MAIN_CLASS, "tool"}},
        {"inside a value", {"-Da=" + property + "a.Main"}, false, true, false,
         {"-Da=" + property + "a.Main", "-cp", CLASS_PATH, "-J-Xms8m", "-m",
          MAIN_CLASS, "tool"}},
        // Main arguments go behind the class, in order, and never to the VM.
        {"main arguments", {argument + "-x", property + "a.Main", "-Xms1m", argument + "y=z"},
         false, true, false, {"-Xms1m", "-cp", CLASS_PATH, "a.Main", "-x", "y=z"}},
        {"main arguments to the runner", {property + "a.Main", argument + "-x", argument + "y"},
         false, false, false, {property + "a.Main", "-m", MAIN_CLASS, "tool", "-x", "y"}},
        // The tool's own initial heap: the fixed one would come later and win.
        {"initial heap of a Tool tool", {"-Xms64m"}, false, true, false,
         {"-Xms64m", "-cp", CLASS_PATH, "-m", MAIN_CLASS, "tool"}},
    };
    for (const Case& c : cases) {
        LauncherContext* context = fresh_context();
        context->paths.tool_name = "tool";
        std::snprintf(context->paths.app_modules_dir, PATH_TEXT_SIZE, "/h/app/modules");
        context->paths.app_modules_present = c.modules;
        context->plan.class_path = CLASS_PATH;
        context->paths.app_class_path_present = c.class_path;
        for (size_t i = 0; i < c.options.size(); i++) {
            // The option is passed as a value to "%s" and not as the format, so a percent sign in
            // an option would be stored as it is.
            std::snprintf(context->options.slot[i], OPTION_SLOT_SIZE, "%s", c.options[i].c_str());
        }
        context->plan.option_count = (int)c.options.size();
        if (c.cache) {
            std::snprintf(context->plan.cache_option, OPTION_TEXT_SIZE, "-J-XX:AOTCache=/c/aot");
            // This flag is what adds "-J-Xlog:aot*=off", directly behind the cache option.
            context->plan.aot_log_off = 1;
        }
        // No vector has an entry at -1, so the check below passes only if the assembly itself
        // stored an index.
        context->plan.main_class_index = -1;
        std::vector<std::string> entries = vector_of(context);
        EXPECT_EQ(entries, c.expected) << c.name;
        // What runs: the module/class behind -m, else the class behind the jar.
        auto runner_at = std::find(c.expected.begin(), c.expected.end(), MAIN_CLASS);
        // Works out the expected index from the expected vector. In "class path only" the jars are
        // at 2, so the class is at 3; in "no class path" the runner is at 4, behind the property,
        // the two module path entries and "-m". The index cannot be counted from the end, because
        // main arguments may follow the class.
        size_t runs = runner_at != c.expected.end()
                          ? (size_t)(runner_at - c.expected.begin())
                          : (size_t)(std::find(c.expected.begin(), c.expected.end(),
                                               CLASS_PATH) -
                                     c.expected.begin()) + 1;
        EXPECT_EQ(context->plan.main_class_index, (int)runs) << c.name;
    }
}

// The value starts right behind the "=", 40 characters into the slot, and is compared by address:
// the returned class name is the slot's own text and changes with it.
TEST(JavaVector, MainClassPointsIntoItsOptionSlot) {
    LauncherContext* context = fresh_context();
    std::snprintf(context->options.slot[0], OPTION_SLOT_SIZE,
                  "-Dcom.corvane.tools.launcher.main-class=a.Main");
    EXPECT_EQ(tool_main_class(&context->options, 1),
              context->options.slot[0] + std::strlen("-Dcom.corvane.tools.launcher.main-class="));
    // With a count of 0 the filled slot is not looked at. The count, not the contents of the
    // slots, decides which options exist.
    EXPECT_EQ(tool_main_class(&context->options, 0), nullptr);
}

// Fills the plan of one training child. Both phases name the same configuration file, which the
// record run writes and the create run reads, and both send their logs to files. The function only
// sets fields and clears none, so it expects a fresh context; a plan used for one phase and then
// for the other would carry entries of both.
void set_server_child_plan(LauncherContext* context, int phase) {
    LaunchPlan* plan = &context->plan;
    std::snprintf(plan->aot_configuration_option, OPTION_TEXT_SIZE,
                  "-J-XX:AOTConfiguration=/c/.7.aot.tmp.config");
    // This one flag stands for the fixed entries that unlock and turn on the VM's log output; the
    // file names come from the two options below.
    plan->vm_log = 1;
    std::snprintf(plan->log_file_option, OPTION_TEXT_SIZE, "-J-XX:LogFile=/c/.7.log.tmp");
    std::snprintf(plan->unified_log_option, OPTION_TEXT_SIZE,
                  "-J-Xlog:aot=info:file=\"/c/.7.xlog.tmp\"::filecount=0");
    if (phase == TrainingPhase_Record) {
        plan->aot_mode_option = AotModeOption_Record;
        plan->training_property = 1;
    } else {
        plan->aot_mode_option = AotModeOption_Create;
        // In this phase the cache option carries the file to be produced instead of a cache to be
        // used, so it takes the same place in the vector.
        std::snprintf(plan->cache_option, OPTION_TEXT_SIZE, "-J-XX:AOTCacheOutput=/c/.7.aot.tmp");
    }
}

TEST(JavaVector, TrainingChildrenInFixedOrder) {
    // The order matters to the VM: the diagnostic options must be unlocked before the two that
    // follow are accepted. "aot=off" silences that log on stdout, while the last entry sends it to
    // a file, with filecount=0 turning rotation off.
    const std::vector<std::string> vm_log = {
        "-J-XX:+UnlockDiagnosticVMOptions", "-J-XX:+LogVMOutput",
        "-J-XX:-DisplayVMOutput",           "-J-XX:LogFile=/c/.7.log.tmp",
        "-J-Xlog:aot=off",
        "-J-Xlog:aot=info:file=\"/c/.7.xlog.tmp\"::filecount=0"};
    const std::vector<std::string> tail = {"--module-path", "/h/app/modules", "-J-Xms8m", "-m",
                                           MAIN_CLASS, "tool"};

    // The same launch is assembled for both phases, so whatever differs between the two vectors
    // comes from the phase alone.
    for (int phase : {TrainingPhase_Record, TrainingPhase_Create}) {
        LauncherContext* context = fresh_context();
        context->paths.tool_name = "tool";
        std::snprintf(context->paths.app_modules_dir, PATH_TEXT_SIZE, "/h/app/modules");
        context->paths.app_modules_present = 1;
        std::snprintf(context->options.slot[0], OPTION_SLOT_SIZE, "--enable-preview");
        context->plan.option_count = 1;
        set_server_child_plan(context, phase);

        std::vector<std::string> expected = {"--enable-preview"};
        if (phase == TrainingPhase_Create) expected.push_back("-J-XX:AOTCacheOutput=/c/.7.aot.tmp");
        expected.push_back("-J-XX:AOTConfiguration=/c/.7.aot.tmp.config");
        expected.push_back(phase == TrainingPhase_Record ? "-J-XX:AOTMode=record"
                                                         : "-J-XX:AOTMode=create");
        expected.insert(expected.end(), vm_log.begin(), vm_log.end());
        // The property is expected in the record run only, the one that runs the application; the
        // create run builds the cache from the recorded configuration.
        if (phase == TrainingPhase_Record)
            expected.push_back("-J-Dcom.corvane.tools.launcher.aot.training=true");
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(vector_of(context), expected) << "phase " << phase;
    }

    // Shared classes need neither an AOT mode nor a configuration, yet the training property still
    // follows them. With the module path flag unset, the fixed tail comes next.
    LauncherContext* context = fresh_context();
    context->paths.tool_name = "tool";
    std::snprintf(context->plan.shared_classes_option, OPTION_TEXT_SIZE,
                  "-J-Xshareclasses:name=ja,cacheDir=/b/sharedclasses,nonfatal");
    context->plan.training_property = 1;
    std::vector<std::string> expected = {"-J-Xshareclasses:name=ja,cacheDir=/b/sharedclasses,nonfatal",
                                         "-J-Dcom.corvane.tools.launcher.aot.training=true",
                                         "-J-Xms8m", "-m", MAIN_CLASS, "tool"};
    EXPECT_EQ(vector_of(context), expected);

    // A main-class tool's record child: the same training entries, then the
    // class path and the class.
    context = fresh_context();
    context->paths.tool_name = "tool";
    // Only the flag is set, not the directory's text: a main-class tool without an --add-modules
    // line gets no module path, so no such entry is expected.
    context->paths.app_modules_present = 1;
    context->plan.class_path = CLASS_PATH;
    context->paths.app_class_path_present = 1;
    std::snprintf(context->options.slot[0], OPTION_SLOT_SIZE,
                  "-Dcom.corvane.tools.launcher.main-class=a.Main");
    context->plan.option_count = 1;
    set_server_child_plan(context, TrainingPhase_Record);
    expected = {"-J-XX:AOTConfiguration=/c/.7.aot.tmp.config", "-J-XX:AOTMode=record"};
    expected.insert(expected.end(), vm_log.begin(), vm_log.end());
    expected.push_back("-J-Dcom.corvane.tools.launcher.aot.training=true");
    // The tail of a direct start: no fixed heap, no runner and no tool name behind the training
    // entries.
    expected.insert(expected.end(), {"-cp", CLASS_PATH, "a.Main"});
    EXPECT_EQ(vector_of(context), expected);
}

// Every source of entries at its largest at once: 256 arguments of
// JDK_JAVA_OPTIONS, 256 option lines (the first naming modules, so that a
// main-class tool keeps the module path), every cache and training option
// the plan can carry, both path pairs, the tail. The vector's size follows from these limits, so it fits exactly or
// with room; one capacity short, the launch is refused with the limit named
// and nothing is written past the array.
TEST(JavaVector, LargestVectorFitsAndOneEntryShortIsRefused) {
    // Both kinds of tool are filled up because they spend their entries differently: one ends in
    // the runner and the tool name, the other in the class and its main arguments.
    for (bool main_class : {false, true}) {
        LauncherContext* context = fresh_context();
        context->paths.tool_name = "tool";
        context->paths.app_modules_present = 1;
        context->paths.app_class_path_present = 1;
        context->plan.class_path = CLASS_PATH;
        for (int i = 0; i < OPTION_SLOT_COUNT; i++) {
            // For a main-class tool slot 0 adds a module, slot 1 names the class and each later
            // slot is a main argument with its own number. Otherwise all the slots are
            // --add-modules lines. The format for slot 1 has no directive, and printf ignores the
            // extra argument.
            std::snprintf(context->options.slot[i], OPTION_SLOT_SIZE,
                          i == 1 && main_class ? "-Dcom.corvane.tools.launcher.main-class=a.Main"
                          : i > 1 && main_class ? "-Dcom.corvane.tools.launcher.main-arg=%d"
                                                : "--add-modules=m%d",
                          i);
        }
        context->plan.option_count = OPTION_SLOT_COUNT;
        // The create phase is the one that fills the cache option. The training property, which it
        // leaves out, is added below by hand, so that the plan holds more entries at once than
        // either phase alone.
        set_server_child_plan(context, TrainingPhase_Create);
        LaunchPlan* plan = &context->plan;
        plan->aot_log_off = 1;
        plan->training_property = 1;
        std::snprintf(plan->class_list_option, OPTION_TEXT_SIZE, "-J-XX:DumpLoadedClassList=/c/l");
        std::snprintf(plan->shared_classes_option, OPTION_TEXT_SIZE, "-J-Xshareclasses:name=x");
        std::snprintf(plan->error_file_option, OPTION_TEXT_SIZE, "-J-XX:ErrorFile=/c/e");
        std::snprintf(plan->replay_file_option, OPTION_TEXT_SIZE, "-J-XX:ReplayDataFile=/c/r");
        // Static, so that the table outlives this block while the plan points to it; each pass
        // fills it anew.
        static JavaOptions java_options;
        java_options.count = JAVA_OPTIONS_ARGUMENT_COUNT;
        // Set directly instead of through read_java_options, as only the number of entries counts
        // here. They can all share one literal because the vector holds pointers.
        for (int i = 0; i < JAVA_OPTIONS_ARGUMENT_COUNT; i++) java_options.argument[i] = "-J-Dx";
        plan->java_options = &java_options;

        const std::vector<std::string> largest = vector_of(context);
        const int needed = (int)largest.size();
        // Must stop the test and not just report: a refused assembly gives an empty vector, and
        // back() on that is undefined. The option lines and java options alone do not reach the
        // real count, since the paths and the tail come on top.
        ASSERT_GT(needed, OPTION_SLOT_COUNT + JAVA_OPTIONS_ARGUMENT_COUNT) << main_class;
        EXPECT_LE(needed, JAVA_VECTOR_SIZE) << main_class;
        // The last slot has index 255, and main arguments go last, so its number closes the vector
        // of a main-class tool.
        EXPECT_EQ(largest.back(), main_class ? "255" : "tool");

        const char* sentinel = "sentinel";
        for (int capacity : {needed, needed - 1}) {
            // One entry more than needed, all set to the sentinel, so that the place right behind
            // the permitted range can be read in both rounds.
            std::vector<const char*> entries((size_t)needed + 1, sentinel);
            int count = 0;
            std::string err = capture_stderr([&] {
                count = assemble_java_vector(&context->paths, &context->options, plan,
                                             entries.data(), capacity);
            });
            // Compares pointers: the entry at index "capacity" is the first one the function may
            // not touch, whether it succeeds or refuses.
            EXPECT_EQ(entries[(size_t)capacity], sentinel) << capacity;
            if (capacity == needed) {
                EXPECT_EQ(count, needed);
                EXPECT_EQ(err, "");
            } else {
                // A vector that does not fit is refused as a whole. The caller gets -1 and not a
                // shortened count, so it cannot start java with arguments missing.
                EXPECT_EQ(count, -1);
                char expected[256];
                // The limit in the message is the capacity passed in, here one less than needed,
                // and not the constant JAVA_VECTOR_SIZE.
                std::snprintf(expected, sizeof expected, MSG_JAVA_VECTOR_FULL, "tool", capacity);
                EXPECT_EQ(err, expected);
            }
        }
    }
}

// ----- second entry ---------------------------------------------------------

struct RecordedCall {
    int argc;
    // Copied as text, since the caller's array need not outlive the call.
    std::vector<std::string> argv;
    int jargc;
    // Kept as the bare pointer, so that the test can tell the saved vector itself from an equal
    // copy.
    const char** jargv;
    std::string pname, lname, fullversion, dotversion;
    int appclassc;
    bool appclassv_null;
    int javaargs, cpwildcard, javaw, ergo;
};
// Global because the entry is a plain function without a parameter for test data; a test has to
// clear it before its launch.
std::vector<RecordedCall> recorded_calls;

// Stands in for the launcher library's JLI_Launch, with the same parameters, and starts no VM. The
// four text arguments must not be null, since std::string cannot be built from a null pointer. The
// result 42 is simply a value that can be recognised when it comes back.
int recording_entry(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                    const char** appclassv, const char* fullversion, const char* dotversion,
                    const char* pname, const char* lname, unsigned char javaargs,
                    unsigned char cpwildcard, unsigned char javaw, int ergo) {
    RecordedCall call;
    call.argc = argc;
    for (int i = 0; i < argc; i++) call.argv.push_back(argv[i]);
    call.jargc = jargc;
    call.jargv = jargv;
    call.pname = pname;
    call.lname = lname;
    call.fullversion = fullversion;
    call.dotversion = dotversion;
    call.appclassc = appclassc;
    call.appclassv_null = appclassv == nullptr;
    call.javaargs = javaargs;
    call.cpwildcard = cpwildcard;
    call.javaw = javaw;
    call.ergo = ergo;
    recorded_calls.push_back(call);
    return 42;
}

// Sets by hand what a first pass leaves behind, the entry function and the saved vector with its
// count and tool name, and then calls run_launcher as a second entry of main would.
TEST(SecondEntry, RepeatsTheHandOffWithTheNewArguments) {
    LauncherContext* context = fresh_context();
    static const char* saved_vector[] = {"-J-Xms8m", "-m", MAIN_CLASS, "tool"};
    context->launch_entry = recording_entry;
    context->saved.count = 4;
    context->saved.vector = saved_vector;
    context->saved.tool_name = "tool";
    recorded_calls.clear();

    // Writable arrays, because argv has the type of main's argument; the null at the end is part
    // of that contract too.
    char arg0[] = "reentry";
    char arg1[] = "-L-aot=bogus";  // not parsed again: nothing but the hand-off runs
    char* argv[] = {arg0, arg1, nullptr};
    // The entry's result has to come back unchanged as the result of run_launcher.
    std::string err = capture_stderr([&] { EXPECT_EQ(run_launcher(context, 2, argv), 42); });
    EXPECT_EQ(err, "");
    // Must hold before the first record is read, and it also shows that the hand-off happens once.
    ASSERT_EQ(recorded_calls.size(), 1u);
    const RecordedCall& call = recorded_calls[0];
    EXPECT_EQ(call.argc, 2);
    EXPECT_EQ(call.argv, (std::vector<std::string>{"reentry", "-L-aot=bogus"}));
    EXPECT_EQ(call.jargc, 4);
    EXPECT_EQ(call.jargv, saved_vector);
    // The name comes from the saved state and not from the new argv[0], which is "reentry" here.
    EXPECT_EQ(call.pname, "tool");
    EXPECT_EQ(call.lname, "tool");
    EXPECT_EQ(call.fullversion, "1.0");
    EXPECT_EQ(call.dotversion, "0.0");
    EXPECT_EQ(call.appclassc, 0);
    EXPECT_TRUE(call.appclassv_null);
    // With this flag set, the library puts the entries of the java vector before the user's
    // arguments; without it they would not take part in the launch.
    EXPECT_EQ(call.javaargs, 1);
    EXPECT_EQ(call.cpwildcard, 0);
    EXPECT_EQ(call.javaw, 0);
    EXPECT_EQ(call.ergo, 0);
    // Nothing of the first pass ran: no tool name, no home.
    EXPECT_EQ(context->paths.tool_name, nullptr);
    EXPECT_EQ(context->paths.launcher_home[0], '\0');
}

// The file starts with a line of its own, so cutting it to zero would show as well as a lost
// stream. The child leaves by _Exit, which flushes nothing, so each stream is flushed by hand;
// this also fixes the order of the two lines.
TEST(RedirectOutput, AppendsBothStreamsToOneFile) {
    TempDir dir("redirect-appends");
    std::string path = dir.sub("out.tmp");
    test_support::write_file(path, "earlier\n");
    // The streams of the test process must stay intact: redirect in a child.
    EXPECT_EXIT(
        {
            if (!platform_redirect_output(path.c_str())) std::_Exit(3);
            std::fputs("to stdout\n", stdout);
            std::fflush(stdout);
            std::fputs("to stderr\n", stderr);
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Windows may write line ends as CR LF, so the CRs are taken out before the comparison.
    EXPECT_EQ(test_support::without_cr(test_support::read_file(path)),
              "earlier\nto stdout\nto stderr\n");
}

#ifndef _WIN32
// The output is never written through a link at the name, nor to a FIFO
// (whose open would wait for a reader): the redirect fails, and the file the
// link leads to is unchanged.
TEST(RedirectOutput, NeverThroughALinkNorIntoAFifo) {
    TempDir dir("redirect-link");
    std::string victim = dir.sub("profile");
    test_support::write_file(victim, "the user's own file\n");
    std::string link = dir.sub("link.out.tmp");
    std::filesystem::create_symlink(victim, link);
    std::string fifo = dir.sub("fifo.out.tmp");
    // Nobody opens this FIFO for reading, so a plain blocking open for writing would not return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {link, fifo}) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                if (platform_redirect_output(path.c_str())) {
                    // Reached only if the redirect was accepted. The line is written so that the
                    // file behind the link would really change; the child then ends with 0, where
                    // a refusal ends with 5.
                    std::fputs("redirected\n", stdout);
                    std::fflush(stdout);
                    std::_Exit(0);
                }
                std::_Exit(5);
            },
            testing::ExitedWithCode(5), "");
    }
    // Read back in the parent after both children are done, so the exit codes are not the only
    // evidence.
    EXPECT_EQ(test_support::read_file(victim), "the user's own file\n");
}
#endif  // links to files and FIFOs as the tests make them exist only on POSIX

TEST(RedirectOutput, MissingDirectoryFailsSilently) {
    TempDir dir("redirect-missing");
    // The directory "gone" is not created beforehand, so opening the file has to fail.
    std::string path = dir.sub("gone/out.tmp");
    EXPECT_EXIT({ std::_Exit(platform_redirect_output(path.c_str()) ? 0 : 5); },
                testing::ExitedWithCode(5), "");
    // The failed redirect must not have created the missing directory and the file on its own.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
