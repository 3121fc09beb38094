// Makes the launcher library double depend on jli_dependency: the double
// built with this file loads only where the loader finds that library.
extern "C" int jli_dependency_present(void);

namespace {

// Called while the library loads, so the import is needed and kept.
const int dependency_present = jli_dependency_present();

}  // namespace

extern "C" int jli_with_dependency_present(void) {
    return dependency_present;
}
