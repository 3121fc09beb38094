// A library that a launcher library double depends on: a runtime ships such
// a library (the C runtime of its compiler, say) beside its launcher library.
#ifndef JLI_DOUBLE_EXPORT
#define JLI_DOUBLE_EXPORT
#endif

extern "C" JLI_DOUBLE_EXPORT int jli_dependency_present(void) {
    return 1;
}
