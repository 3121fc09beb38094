// The dump vector of a class list: the launch's own vector cut before its
// main class or behind its main module, in both forms a main-class tool may
// be launched with.
#include "cache.h"
#include "launcher_types.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

TEST(FormDumpVector, KeepsWhatComesBeforeTheMainClass) {
    struct Case {
        const char* name;
        std::vector<std::string> launch;
        int main_class_index;  // as the vector's assembly set it
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"module form",
         {"-Dp=v", "-J-Xlog:cds*=off", "--module-path", "/h/app/modules", "-cp",
          "/h/app/classpath.jar", "-m", "launcher/Runner", "tool"},
         7,
         {"-Dp=v", "-J-Xlog:cds*=off", "--module-path", "/h/app/modules", "-cp",
          "/h/app/classpath.jar", "-m", "launcher/Runner"}},
        {"class path form",
         {"-Xmx1g", "-cp", "/h/app/classpath.jar", "a.Main", "user-arg"},
         3,
         {"-Xmx1g", "-cp", "/h/app/classpath.jar"}},
        // A value that looks like a class is the option's, not the class.
        {"relative class path", {"-cp", "app.jar", "a.Main"}, 2, {"-cp", "app.jar"}},
        {"nothing but the class", {"a.Main"}, 0, {}},
        // Fixed leading arguments of the tool go with the class.
        {"main arguments", {"-cp", "a.jar", "a.Main", "-fixed", "x"}, 2, {"-cp", "a.jar"}},
        {"an index beyond the vector keeps it whole", {"-Dp=v"}, 5, {"-Dp=v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* vector[JAVA_VECTOR_SIZE];
        for (size_t i = 0; i < c.launch.size(); i++) {
            vector[i] = c.launch[i].c_str();
        }
        static LaunchPlan plan;
        memset(&plan, 0, sizeof plan);
        plan.main_class_index = c.main_class_index;
        strcpy(plan.dump_option[0], "-J-Xshare:dump");
        strcpy(plan.dump_option[1], "-J-XX:SharedClassListFile=l");
        plan.dump_option_count = 2;
        int count = form_dump_vector(&plan, vector, (int)c.launch.size());
        std::vector<std::string> got(vector, vector + count);
        std::vector<std::string> expected = c.kept;
        expected.push_back("-J-Xshare:dump");
        expected.push_back("-J-XX:SharedClassListFile=l");
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
