// A library that loads like the JDK launcher library but lacks JLI_Launch,
// for the launcher's "does not export JLI_Launch" failure.
#ifndef JLI_DOUBLE_EXPORT
#define JLI_DOUBLE_EXPORT
#endif

extern "C" JLI_DOUBLE_EXPORT int JLI_Launch_missing(void) {
    return 0;
}
