#include "win32_layer.h"

// The launcher is a 64-bit program; these are the layouts its callers and
// the system agree on (the same on x86-64 and on 64-bit Arm).
static_assert(sizeof(void*) != 8 || sizeof(SECURITY_ATTRIBUTES) == 24,
              "SECURITY_ATTRIBUTES of the 64-bit layout");
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOA) == 104,
              "STARTUPINFOA of the 64-bit layout");
static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD is 32 bits");
static_assert(sizeof(unsigned long) == sizeof(DWORD), "unsigned long is a DWORD");

const char platform_separator = '\\';
static_assert(PLATFORM_DIR_SEP[0] == platform_separator && PLATFORM_DIR_SEP[1] == '\0',
              "the separator text is the separator");
const char platform_path_list_separator = ';';
const char* const platform_runtime_marker = "\\bin\\java.dll";
const char* const platform_jli_library = "\\bin\\jli.dll";
const char* const platform_server_vm = "\\bin\\server\\jvm.dll";
const char* const platform_openj9_dirs[3] = {"bin\\default", "bin\\compressedrefs",
                                             "bin\\j9vm"};
const int platform_text_mode_reading = 1;
const char* const platform_java_program = "java.exe";
const char* const platform_user_cache_source = "LOCALAPPDATA";


