/*
 * Defines the path separators, runtime library locations and display text for POSIX systems; only
 * the library suffix varies, .dylib on Apple systems and .so elsewhere.
 */
#include "posix_layer.h"

const char platform_separator = '/';
static_assert(PLATFORM_DIR_SEP[0] == platform_separator && PLATFORM_DIR_SEP[1] == '\0',
              "the separator text is the separator");
const char platform_path_list_separator = ':';
#if defined(__APPLE__)
const char* const platform_runtime_marker = "/lib/libjava.dylib";
const char* const platform_jli_library = "/lib/libjli.dylib";
const char* const platform_server_vm = "/lib/server/libjvm.dylib";
#else
const char* const platform_runtime_marker = "/lib/libjava.so";
const char* const platform_jli_library = "/lib/libjli.so";
const char* const platform_server_vm = "/lib/server/libjvm.so";
#endif
// Unlike the library paths above, these have no leading slash, so joining one to a home needs a
// separator.
const char* const platform_openj9_dirs[3] = {"lib/default", "lib/compressedrefs",
                                             "lib/j9vm"};
const int platform_text_mode_reading = 0;
const char* const platform_java_program = "java";
// Mirrors the lookup order in platform_user_cache_directory; change both together.
const char* const platform_user_cache_source = "XDG_CACHE_HOME, else HOME/.cache";


