// The program's entry point. The launcher context is process-wide storage:
// zero at start and never freed, since the JDK launcher library keeps
// pointers into it for as long as it runs. main is exported so the library
// can enter it a second time (see run_launcher).
#include "launcher.h"

static LauncherContext launcher_context;

int main(int argc, char** argv) {
    return run_launcher(&launcher_context, argc, argv);
}
