// Server-VM AOT cache: the parent side of its lifecycle in modes auto and
// create.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

int run_server_vm_cache(const LauncherPaths* paths, const CacheNames* names, int aot_mode,
                        uint32_t identity, LaunchPlan* plan, int* exit_status) {
    // Until the lifecycle is built, a launch goes on without a cache.
    (void)paths;
    (void)names;
    (void)aot_mode;
    (void)identity;
    (void)plan;
    *exit_status = 0;
    return 1;
}
