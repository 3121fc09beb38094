// What a launch's own VM options change of what a HotSpot VM checks when it
// maps a start-up cache. A cache is made with the installation's options
// (its arguments file, which is part of the image identity) and refused by
// every VM whose object layout differs from the one it was made with
// (JDK 17 and 25 alike, the AOT cache, the dynamic and the static class-data
// archive alike, tried on both here):
//
//   compressed object pointers  on by default; off with -XX:-UseCompressedOops,
//                               with ZGC, and with a maximum heap of 32 GB or
//                               more (4 GB times the object alignment; within
//                               a heap alignment below it, which depends on
//                               the collector, it cannot be told)
//   compressed class pointers   on by default; -XX:-UseCompressedClassPointers
//   object alignment            -XX:ObjectAlignmentInBytes, 8 by default
//   compact object headers      -XX:+UseCompactObjectHeaders (24 and later)
//
// The other collectors keep the cache (G1, Serial, Parallel, Shenandoah,
// Epsilon: the VM loads the archived heap objects for each), and so do the
// heap's other sizes, the compilers' options, assertions. Such a refused
// cache is worse than none: the VM tries and drops it at every launch, and a
// training with those options makes a cache every ordinary launch refuses.
#include "cache.h"
#include "launcher_types.h"

#include <string.h>

enum {
    // -1 in a field: the options do not tell.
    CHECK_UNKNOWN = -1,
    DEFAULT_OBJECT_ALIGNMENT = 8,
};

static const uint64_t GIB = 1024ull * 1024ull * 1024ull;
// The largest heap alignment of the collectors (G1's largest region): a
// maximum heap this close below the limit may or may not keep the pointers
// compressed.
static const uint64_t UNSURE_BELOW_LIMIT = 64ull * 1024ull * 1024ull;

// What the VM compares, as the options leave it.
struct CheckedLayout {
    int compressed_class_pointers;  // 1 or 0
    int compact_headers;            // 1 or 0
    int explicit_oops;              // 1, 0, or CHECK_UNKNOWN when not given
    int zgc;                        // the collector is ZGC
    int64_t alignment;              // CHECK_UNKNOWN when unreadable
    int heap_given;                 // a maximum heap size was given
    uint64_t heap;                  // bytes
};

static int starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A size as the VM reads -Xmx: digits and one of k, m, g, t (either case),
// or bytes. 0 when it is none.
static int read_size(const char* text, uint64_t* size) {
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (value > (UINT64_MAX - 9) / 10) {
            return 0;
        }
        value = value * 10 + (uint64_t)(*p - '0');
    }
    if (p == text) {
        return 0;
    }
    uint64_t unit = 1;
    switch (*p) {
    case '\0':
        break;
    case 'k': case 'K': unit = 1024ull; p++; break;
    case 'm': case 'M': unit = 1024ull * 1024ull; p++; break;
    case 'g': case 'G': unit = GIB; p++; break;
    case 't': case 'T': unit = GIB * 1024ull; p++; break;
    default:
        return 0;
    }
    if (*p != '\0' || value > UINT64_MAX / unit) {
        return 0;
    }
    *size = value * unit;
    return 1;
}

// A boolean -XX option of the given name: 1 for +, 0 for -, CHECK_UNKNOWN
// for another option.
static int boolean_flag(const char* option, const char* name) {
    if (!starts_with(option, "-XX:") || (option[4] != '+' && option[4] != '-') ||
        strcmp(option + 5, name) != 0) {
        return CHECK_UNKNOWN;
    }
    return option[4] == '+' ? 1 : 0;
}

// Applies one VM option (without "-J"); 1 when it is one that the layout
// depends on.
static int apply_option(const char* option, CheckedLayout* layout) {
    int flag = boolean_flag(option, "UseCompressedOops");
    if (flag != CHECK_UNKNOWN) {
        layout->explicit_oops = flag;
        return 1;
    }
    flag = boolean_flag(option, "UseCompressedClassPointers");
    if (flag != CHECK_UNKNOWN) {
        layout->compressed_class_pointers = flag;
        return 1;
    }
    flag = boolean_flag(option, "UseCompactObjectHeaders");
    if (flag != CHECK_UNKNOWN) {
        layout->compact_headers = flag;
        return 1;
    }
    flag = boolean_flag(option, "UseZGC");
    if (flag != CHECK_UNKNOWN) {
        layout->zgc = flag;
        return 1;
    }
    if (starts_with(option, "-XX:ObjectAlignmentInBytes=")) {
        uint64_t value = 0;
        layout->alignment = read_size(option + strlen("-XX:ObjectAlignmentInBytes="), &value) &&
                                    value > 0 && value <= 256
                                ? (int64_t)value
                                : (int64_t)CHECK_UNKNOWN;
        return 1;
    }
    const char* size = NULL;
    if (starts_with(option, "-Xmx")) {
        size = option + 4;
    } else if (starts_with(option, "-XX:MaxHeapSize=")) {
        size = option + strlen("-XX:MaxHeapSize=");
    }
    // A size the VM cannot read makes it refuse to start at all, whatever
    // its cache: such an option changes nothing here.
    uint64_t heap = 0;
    if (size != NULL && read_size(size, &heap)) {
        layout->heap_given = 1;
        layout->heap = heap;
        return 1;
    }
    return 0;
}

// Compressed object pointers as the layout gives them: 1, 0 or
// CHECK_UNKNOWN.
static int compressed_oops(const CheckedLayout* layout) {
    if (layout->zgc || layout->explicit_oops == 0) {
        return 0;
    }
    if (!layout->heap_given) {
        // The VM's own choice of heap keeps them compressed.
        return 1;
    }
    if (layout->alignment == CHECK_UNKNOWN) {
        return CHECK_UNKNOWN;
    }
    uint64_t limit = 4ull * GIB * (uint64_t)layout->alignment;
    if (layout->heap >= limit) {
        return 0;
    }
    return layout->heap >= limit - UNSURE_BELOW_LIMIT ? CHECK_UNKNOWN : 1;
}

static void clear_layout(CheckedLayout* layout) {
    layout->compressed_class_pointers = 1;
    layout->compact_headers = 0;
    layout->explicit_oops = CHECK_UNKNOWN;
    layout->zgc = 0;
    layout->alignment = DEFAULT_OBJECT_ALIGNMENT;
    layout->heap_given = 0;
    layout->heap = 0;
}

static int same_layout(const CheckedLayout* a, const CheckedLayout* b) {
    int oops_a = compressed_oops(a);
    int oops_b = compressed_oops(b);
    return oops_a != CHECK_UNKNOWN && oops_a == oops_b && a->alignment != CHECK_UNKNOWN &&
           a->alignment == b->alignment &&
           a->compressed_class_pointers == b->compressed_class_pointers &&
           a->compact_headers == b->compact_headers;
}

const char* option_changing_cache_checks(const char* const* installed, int installed_count,
                                         const char* const* own, int own_count) {
    CheckedLayout made;
    clear_layout(&made);
    for (int i = 0; i < installed_count; i++) {
        apply_option(installed[i], &made);
    }
    CheckedLayout launched = made;
    const char* last = NULL;
    for (int i = 0; i < own_count; i++) {
        if (apply_option(own[i], &launched)) {
            last = own[i];
        }
    }
    return last == NULL || same_layout(&made, &launched) ? NULL : last;
}
