/* The least a program can do to start a tool through a JDK launcher library: load the
 * library, find JLI_Launch and call it with the launcher's fixed java arguments. The
 * start-up benchmark sets it against the launcher, both with a library double that returns
 * at once, so that the difference is the launcher's own work before the hand-off.
 *
 * usage: jli_minimal <libjli> <tool>
 */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*launch_entry)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                            const char** appclassv, const char* fullversion, const char* dotversion,
                            const char* pname, const char* lname, unsigned char javaargs,
                            unsigned char cpwildcard, unsigned char javaw, int ergo);

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: jli_minimal <libjli> <tool>\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "jli_minimal: %s\n", dlerror());
        return 1;
    }
    launch_entry entry = (launch_entry)dlsym(library, "JLI_Launch");
    if (entry == NULL) {
        fprintf(stderr, "jli_minimal: no JLI_Launch in %s\n", argv[1]);
        return 1;
    }
    const char* vector[] = {"-J-Xms8m", "-m", "com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher",
                            argv[2]};
    return entry(argc - 2, argv + 2, 4, vector, 0, NULL, "1.0", "0.0", argv[2], argv[2], 1, 0, 0, 0);
}
