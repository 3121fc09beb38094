// Housekeeping of the cache root: every change of runtime, tool or installed
// application starts a new image cache directory, so the old ones are
// removed once nobody has used them for a month. Use is recorded in each
// directory's own modification time, written at most once a day, so that a
// launch that uses its cache usually writes nothing at all.
#include "cache.h"
#include "launcher_types.h"
#include "platform.h"

#include <string.h>

static const int64_t SECONDS_PER_DAY = 24 * 60 * 60;
static const int64_t UNUSED_FOR = 30 * SECONDS_PER_DAY;
// The markers of the lifecycles that train inside an image cache directory.
static const char* const MARKER_NAMES[] = {"attempted", "sharedclasses.attempted"};

int remove_abandoned_training(const char* image_cache_dir, const char* marker) {
    unsigned long identifier = 0;
    // Usually there is none: one look, nothing opened.
    if (!platform_path_exists(marker) || !remove_abandoned_marker(marker, &identifier)) {
        return 0;
    }
    remove_training_temporaries(image_cache_dir, identifier);
    char temporary[PATH_TEXT_SIZE];
    int length = form_marker_temporary(temporary, marker, identifier);
    if (length >= 1 && length <= PATH_TEXT_SIZE - 1) {
        platform_delete_file(temporary);
    }
    return 1;
}

void note_cache_used(const char* image_cache_dir) {
    // A marker beside a usable cache is a training that was killed after it
    // published (nobody trains beside a usable cache, so nobody would ever
    // take it over): whoever sees it unlocked takes it and its temporaries
    // away, whatever the day.
    for (const char* marker_name : MARKER_NAMES) {
        char marker[PATH_TEXT_SIZE];
        int length = format_text(marker, sizeof marker, "%s" PLATFORM_DIR_SEP "%s", image_cache_dir,
                                 marker_name);
        if (length >= 1 && length <= PATH_TEXT_SIZE - 1) {
            remove_abandoned_training(image_cache_dir, marker);
        }
    }
    int known = 0;
    int64_t age = platform_entry_age(image_cache_dir, &known);
    if (known && age >= 0 && age < SECONDS_PER_DAY) {
        return;
    }
    platform_touch_directory(image_cache_dir);
}

// Only names that an image cache directory can have: 16 lower-case hex digits.
static int is_image_cache_name(const char* name) {
    if (strlen(name) != 16) {
        return 0;
    }
    for (const char* p = name; *p != '\0'; p++) {
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) {
            return 0;
        }
    }
    return 1;
}

struct Sweep {
    const char* cache_root;
    const char* keep;  // the name of the directory that was just published in
};

static int training_inside(const char* directory) {
    for (const char* marker_name : MARKER_NAMES) {
        char marker[PATH_TEXT_SIZE];
        int length =
            format_text(marker, sizeof marker, "%s" PLATFORM_DIR_SEP "%s", directory, marker_name);
        if (length < 1 || length > PATH_TEXT_SIZE - 1 || training_in_progress(marker)) {
            return 1;
        }
    }
    return 0;
}

static int sweep_entry(const char* name, int is_directory, void* context) {
    const Sweep* sweep = (const Sweep*)context;
    if (!is_directory || !is_image_cache_name(name) || strcmp(name, sweep->keep) == 0) {
        return 0;
    }
    char directory[PATH_TEXT_SIZE];
    int length = format_text(directory, sizeof directory, "%s" PLATFORM_DIR_SEP "%s",
                             sweep->cache_root, name);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        return 0;
    }
    int known = 0;
    int64_t age = platform_entry_age(directory, &known);
    if (!known || age <= UNUSED_FOR || training_inside(directory)) {
        return 0;
    }
    platform_remove_tree(directory);
    return 0;
}

void remove_unused_caches(const char* cache_root, const char* image_cache_dir) {
    const char* keep = image_cache_dir + strlen(image_cache_dir);
    while (keep > image_cache_dir && keep[-1] != '/' && keep[-1] != '\\') {
        keep--;
    }
    Sweep sweep = {cache_root, keep};
    platform_list_directory(cache_root, sweep_entry, &sweep);
}
