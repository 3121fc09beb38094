// Whether a HotSpot runtime can archive the classes of an installation at its
// place. HotSpot before 24 keeps the path of each module and class-path jar
// in its class-data archive as the file URI the class loaders use and turns it
// back into a path by cutting "file:" off, without undoing the URI's escapes:
// a home of "/opt/my tools" is looked up as "/opt/my%20tools". The dynamic
// archive's dump then aborts ("CDS dump aborted (path was ...%20...)") and the
// VM ends the training run with status 1; a class-list archive is made but
// holds none of the class path's classes. Seen with JDK 17.0.15 here, and
// never with JDK 25 (JDK-8339460 decodes the URI from JDK 24 on). The runtime
// home does not matter: its own classes come from its modules image.
#include "cache.h"
#include "platform.h"

#include <string.h>

// The last feature version whose archives keep escaped paths.
static const int LAST_ESCAPING_VERSION = 23;
static const int FIRST_ARCHIVE_VERSION = 13;

// Bytes that a file URI's path keeps as they are: letters, digits, the
// URI's unreserved marks, the punctuation a path may hold unescaped, and the
// separators. Everything else (blanks and control characters, bytes from
// 0x80 up, and " # % < > ? [ \ ] ^ ` { | }) is escaped as %XX.
static int stays_unescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return 1;
    }
    // On Windows the backslash is the separator, which the URI writes as '/'.
    return (c != '\0' && strchr("-_.!~*'(),;:$&+=@/", c) != NULL) ||
           c == (unsigned char)platform_separator;
}

static void describe_byte(unsigned char c, char* text, size_t size) {
    if (c == ' ') {
        format_text(text, size, "a space");
    } else if (c >= 0x80) {
        format_text(text, size, "a non-ASCII character");
    } else if (c < 0x20 || c == 0x7f) {
        format_text(text, size, "a control character");
    } else {
        format_text(text, size, "the character '%c'", c);
    }
}

int archive_paths_supported(int feature_version, const char* launcher_home,
                            const char* runtime_home, char* reason, size_t reason_size) {
    (void)runtime_home;
    if (reason_size > 0) {
        reason[0] = '\0';
    }
    if (feature_version < FIRST_ARCHIVE_VERSION || feature_version > LAST_ESCAPING_VERSION) {
        return 1;
    }
    for (const unsigned char* p = (const unsigned char*)launcher_home; *p != '\0'; p++) {
        if (!stays_unescaped(*p)) {
            char what[32];
            describe_byte(*p, what, sizeof what);
            format_text(reason, reason_size,
                        "Java %d cannot archive the classes of an installation whose path holds "
                        "%s: %s",
                        feature_version, what, launcher_home);
            return 0;
        }
    }
    return 1;
}
