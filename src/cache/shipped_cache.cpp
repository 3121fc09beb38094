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

// One kind of cache a shipped directory may hold, in the order of lookup.
struct ShippedKind {
    const char* file;
    const char* record;
    int record_required;  // an archive always has one: a truncated one may crash the VM
    const char* option;  // the VM option, its value the file
    int log_tag;  // CacheLogTag
};

static const ShippedKind SHIPPED_JSA = {"jsa", "jsa.size", 1, "-J-XX:SharedArchiveFile=",
                                        CacheLogTag_Cds};
static const ShippedKind SHIPPED_AOT = {"aot", "aot.size", 0, "-J-XX:AOTCache=",
                                        CacheLogTag_Aot};
static const ShippedKind SHIPPED_CDS = {"cds", "cds.size", 1, "-J-XX:SharedArchiveFile=",
                                        CacheLogTag_Cds};

int form_shipped_cache_directory(char* directory, const char* runtime_home, uint32_t identity) {
    int length = format_text(directory, PATH_TEXT_SIZE, "%s/%s/%016lx", runtime_home,
                             SHIPPED_CACHE_DIR, (unsigned long)identity);
    return length >= 1 && length <= PATH_TEXT_SIZE - 1;
}

// 1 when the shipped file of this kind may be passed: a trusted file of the
// image, and of its recorded size where it has a record (which must be
// trusted too). names gets the file and record paths.
static int shipped_kind_usable(const char* runtime_home, const char* directory,
                               const ShippedKind* kind, ArchiveNames* names) {
    int file_length = format_text(names->archive, PATH_TEXT_SIZE, "%s/%s", directory, kind->file);
    int record_length =
        format_text(names->record, PATH_TEXT_SIZE, "%s/%s", directory, kind->record);
    if (file_length < 1 || file_length > PATH_TEXT_SIZE - 1 || record_length < 1 ||
        record_length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    if (!is_trusted_cache_file(runtime_home, names->archive, PLATFORM_TRUST_IMAGE)) {
        return 0;
    }
    if (is_trusted_cache_file(runtime_home, names->record, PLATFORM_TRUST_IMAGE)) {
        return archive_matches_record(names);
    }
    // A record that stands but may not be trusted is never read; the cache
    // it describes is refused with it.
    return !kind->record_required && !platform_path_exists(names->record);
}

int use_shipped_cache(const LauncherPaths* paths, uint32_t identity, int server_cache,
                      LaunchPlan* plan) {
    if (paths->separate_runtime) {
        return 0;
    }
    const ShippedKind* kinds[2] = {&SHIPPED_JSA, NULL};
    if (server_cache == ServerCache_Aot) {
        kinds[1] = &SHIPPED_AOT;
    } else if (server_cache == ServerCache_Archive) {
        kinds[1] = &SHIPPED_CDS;
    } else {
        return 0;
    }
    char directory[PATH_TEXT_SIZE];
    if (!form_shipped_cache_directory(directory, paths->runtime_home, identity)) {
        return 0;
    }
    for (int i = 0; i < 2; i++) {
        ArchiveNames names;
        if (!shipped_kind_usable(paths->runtime_home, directory, kinds[i], &names)) {
            continue;
        }
        format_text(plan->cache_option, OPTION_TEXT_SIZE, "%s%s", kinds[i]->option,
                    names.archive);
        // As for the user's cache: a cache the VM cannot use with this
        // launch's options must not put the VM's messages into the tool's
        // standard output.
        plan->aot_log_off = 1;
        plan->cache_log_tag = kinds[i]->log_tag;
        return 1;
    }
    return 0;
}
