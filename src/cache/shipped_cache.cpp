// Shipped cache: the start-up cache that a self-contained installation
// carries inside its image, made by a training when it was packaged. The
// image cache directory's own layout, below the image instead of the user
// cache directory:
//
//   <runtime home>/lib/launcher-cache/<image identity, 16 hex digits>/
//       aot (aot.size)   the AOT cache (25 and later), its size record optional
//       cds  cds.size    a dynamic class-data archive (13 to 24)
//       jsa  jsa.size    a class-data archive assembled from a class list
//
// The identity names the directory, so an image whose runtime, tool,
// arguments file or application changed looks in another one and never
// passes a stale cache. It holds no path of the installation, so the image
// keeps its cache wherever it is copied or moved. Nothing here writes.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"

int form_shipped_cache_directory(char* directory, const char* runtime_home, uint32_t identity) {
    int length =
        format_text(directory, PATH_TEXT_SIZE, "%s" PLATFORM_DIR_SEP "%s" PLATFORM_DIR_SEP "%016lx",
                    runtime_home, SHIPPED_CACHE_DIR, (unsigned long)identity);
    return length >= 1 && length <= PATH_TEXT_SIZE - 1;
}

int use_shipped_cache(const LauncherPaths* paths, uint32_t identity, int server_cache,
                      LaunchPlan* plan) {
    if (paths->separate_runtime) {
        return 0;
    }
    // In the order of lookup: a main-class tool's archive, then the kind
    // of the runtime's version.
    int kinds[2] = {CacheKind_ClassList, CacheKind_Aot};
    if (server_cache == ServerCache_Archive) {
        kinds[1] = CacheKind_Archive;
    } else if (server_cache != ServerCache_Aot) {
        return 0;
    }
    char directory[PATH_TEXT_SIZE];
    if (!form_shipped_cache_directory(directory, paths->runtime_home, identity)) {
        return 0;
    }
    for (int id : kinds) {
        const CacheKind* kind = cache_kind(id);
        PublishedNames published;
        if (form_published_names(&published, kind, directory) &&
            published_cache_usable(&published, paths->runtime_home, PLATFORM_TRUST_IMAGE,
                                   kind->shipped_record_required, paths)) {
            use_cache_file(kind, published.file, plan);
            return 1;
        }
    }
    return 0;
}
