// TEMPORARY: stand-ins until the platform and inputs branches are merged.
#include "cache.h"
#include "platform.h"
int platform_status_is_external_end(unsigned long status) {
    return status == 128 + 9 || status == 128 + 15 || status == 128 + 2 || status == 128 + 1 ||
           status == 0xC000013Au;
}
int platform_wait_for_launch_end(const char* handles, unsigned long* status, int* known) {
    *status = 0;
    *known = 1;
    return platform_wait_for_launch_end(handles);
}
