// Training claims: which launcher trains an image's cache, told by the
// attempt marker and the locks on it, so that a training whose launcher was
// killed is known as abandoned and trained again, while the marker of a
// training that failed keeps stopping trainings.
//
// The marker's states:
//   locked, "training <id>"     a training under way (its parent holds the lock)
//   unlocked, "training <id>"   abandoned: the parent died during its training
//   unlocked, empty             a training failed (also every marker an older
//                               launcher made, which never wrote into it); for
//                               a day from its modification time, then it
//                               is taken over as if abandoned
// A new marker gets its text and its locks under a private temporary name
// and only then its own name, by a link that fails when the name exists: no
// other process ever sees it empty or unlocked while its training runs.
// Besides the training lock, each training parent holds a lock named after
// its identifier, so that two parents with the same identifier (launchers in
// different PID namespaces sharing a cache home) never share temporary files:
// the second one does not train.
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

// The locks lie far behind the marker's text, which Windows would otherwise
// keep other processes from reading while they are held.
static const uint64_t TRAINING_LOCK = 1ull << 40;
static const uint64_t IDENTIFIER_LOCKS = TRAINING_LOCK + 1;
static const uint64_t ALL_LOCKS_LENGTH = 1ull + 0x100000000ull;
// Held by the process that a training passed to while it lives on after its
// launcher (the assembly of a class list): a marker with either this or the
// training lock held is a training under way.
static const uint64_t HAND_OVER_LOCK = TRAINING_LOCK - 1;
static const char OWNER_PREFIX[] = "training ";
// How long a failed training stops mode auto: a full disk, an out-of-memory
// kill or a command line too long for a child costs a day, not the cache.
static const int64_t FAILURE_LASTS = TRAINING_FAILURE_LASTS;
// How long the finishing process tries for the launcher's identifier lock
// after the launcher's end, and how often.
static const unsigned long HAND_OVER_LOCK_WAIT_MILLISECONDS = 3000;
static const unsigned long HAND_OVER_LOCK_RETRY_MILLISECONDS = 50;

void clear_claim(TrainingClaim* claim, unsigned long identifier) {
    claim->marker = PLATFORM_NO_LOCK_FILE;
    claim->owner = 0;
    claim->created = 0;
    claim->was_failed = 0;
    claim->abandoned = 0;
    claim->abandoned_identifier = 0;
    claim->identifier = identifier;
    claim->failed_at = 0;
}

int form_marker_temporary(char* path, const char* marker_path, unsigned long identifier) {
    const char* name = marker_path + strlen(marker_path);
    while (name > marker_path && name[-1] != '/' && name[-1] != '\\') {
        name--;
    }
    return format_text(path, PATH_TEXT_SIZE, "%.*s.%lu.%s.tmp", (int)(name - marker_path),
                       marker_path, identifier, name);
}

static int write_owner(const TrainingClaim* claim) {
    char text[TRAINING_ID_TEXT_SIZE + sizeof OWNER_PREFIX];
    format_text(text, sizeof text, "%s%lu\n", OWNER_PREFIX, claim->identifier);
    return platform_rewrite_lock_file(claim->marker, text);
}

// The identifier an abandoned marker names, when it is not this process's
// own and no live parent holds the lock of that identifier (then its
// temporaries are someone's work). This process's own identifier is never
// probed: it holds that lock already, and on POSIX a lock taken again on the
// same open file would succeed and its unlock drop the claim's own.
static int abandoned_identifier(intptr_t marker, const char* text, unsigned long own,
                                unsigned long* identifier) {
    const char* number = text + (sizeof OWNER_PREFIX - 1);
    char* end = NULL;
    unsigned long value = strtoul(number, &end, 10);
    if (end == number || *end != '\n' || value > 0xFFFFFFFFul || value == own) {
        return 0;
    }
    if (!platform_try_lock(marker, IDENTIFIER_LOCKS + value, 1)) {
        return 0;
    }
    platform_unlock(marker, IDENTIFIER_LOCKS + value, 1);
    *identifier = value;
    return 1;
}

// Makes the marker with this claim's text and both its locks under the
// private temporary name, then links it to the marker's name. A
// PLATFORM_LINK_* value; with PLATFORM_LINK_MADE the claim holds the marker.
static int create_claimed_marker(const char* marker_path, TrainingClaim* claim) {
    char temporary[PATH_TEXT_SIZE];
    int length = form_marker_temporary(temporary, marker_path, claim->identifier);
    if (length < 1 || length > PATH_TEXT_SIZE - 1) {
        return PLATFORM_LINK_UNSUPPORTED;
    }
    intptr_t file = platform_create_lock_file(temporary);
    if (file == PLATFORM_NO_LOCK_FILE) {
        // Left by an earlier process with this identifier, killed in between.
        platform_delete_file(temporary);
        file = platform_create_lock_file(temporary);
    }
    if (file == PLATFORM_NO_LOCK_FILE) {
        return PLATFORM_LINK_NOT_MADE;
    }
    claim->marker = file;
    if (!write_owner(claim) || !platform_try_lock(file, TRAINING_LOCK, 1) ||
        !platform_try_lock(file, IDENTIFIER_LOCKS + claim->identifier, 1)) {
        // A file system without these locks: the marker is made as before.
        platform_close_lock_file(file);
        claim->marker = PLATFORM_NO_LOCK_FILE;
        platform_delete_file(temporary);
        return PLATFORM_LINK_UNSUPPORTED;
    }
    int linked = platform_link_lock_file(temporary, marker_path);
    if (linked != PLATFORM_LINK_MADE) {
        platform_close_lock_file(file);
        claim->marker = PLATFORM_NO_LOCK_FILE;
    }
    return linked;
}

// A marker this process created the old way (create, open, lock, write) but
// could not lock: a reader's short probe held it. It is taken back while it
// is still empty and this process's own, so that nobody trains without the
// lock and nobody finds it empty; the launch goes on as beside a training.
static int give_back_created_marker(TrainingClaim* claim, const char* marker_path) {
    if (claim->marker == PLATFORM_NO_LOCK_FILE || platform_is_same_file(claim->marker, marker_path)) {
        platform_delete_file(marker_path);
    }
    claim->created = 0;
    return TrainingClaim_Busy;
}

// 1 when a failed training's marker still stops mode auto: it was made (or
// last failed) less than a day ago. A time more than a day in the future, of
// a clock set back, would stop it for longer and counts as past as well.
static int failure_in_force(const char* marker_path, int64_t* failed_at) {
    int known = 0;
    int64_t age = platform_entry_age(marker_path, &known);
    *failed_at = (int64_t)time(NULL) - age;
    return !known || (age <= FAILURE_LASTS && age >= -FAILURE_LASTS);
}

int claim_training(const char* marker_path, int aot_mode, unsigned long identifier,
                   TrainingClaim* claim) {
    clear_claim(claim, identifier);
    // A directory, a link or a FIFO at the marker's name is no marker of any
    // training: it goes, as an unusable cache does, and the name is claimed
    // anew.
    if (platform_entry_kind(marker_path) == PLATFORM_ENTRY_OTHER) {
        remove_cache_entry(marker_path);
    }
    int linked = create_claimed_marker(marker_path, claim);
    if (linked == PLATFORM_LINK_MADE) {
        claim->created = 1;
        claim->owner = 1;
        return TrainingClaim_Train;
    }
    if (linked == PLATFORM_LINK_UNSUPPORTED) {
        claim->created = create_marker(marker_path);
    }
    claim->marker = platform_open_lock_file(marker_path);
    if (claim->marker == PLATFORM_NO_LOCK_FILE) {
        // No lock to be had (a marker being removed, or one this launcher
        // may not open): another launcher's marker decides.
        if (claim->created) {
            return give_back_created_marker(claim, marker_path);
        }
        return platform_path_exists(marker_path) ? TrainingClaim_Busy : TrainingClaim_NoMarker;
    }
    int training_lock = platform_try_lock(claim->marker, TRAINING_LOCK, 1);
    // A training handed over to its finishing process lives while that
    // process holds the hand-over lock, after its launcher's locks are gone.
    if (training_lock && !platform_try_lock(claim->marker, HAND_OVER_LOCK, 1)) {
        platform_unlock(claim->marker, TRAINING_LOCK, 1);
        training_lock = 0;
    } else if (training_lock) {
        platform_unlock(claim->marker, HAND_OVER_LOCK, 1);
    }
    if (!training_lock && claim->created) {
        return give_back_created_marker(claim, marker_path);
    }
    if (!training_lock && aot_mode != AotMode_Create) {
        return TrainingClaim_Busy;
    }
    if (!platform_try_lock(claim->marker, IDENTIFIER_LOCKS + identifier, 1)) {
        if (claim->created) {
            platform_delete_file(marker_path);
        }
        release_training(claim, marker_path, TrainingEnd_Refused);
        return TrainingClaim_Collision;
    }
    if (!training_lock) {
        // Another parent trains. Mode create trains beside it, as it did.
        return claim->created ? TrainingClaim_Train : TrainingClaim_Busy;
    }
    if (!platform_is_same_file(claim->marker, marker_path)) {
        // A training published and removed its marker since it was opened.
        platform_unlock(claim->marker, TRAINING_LOCK, 1);
        return claim->created ? TrainingClaim_Train : TrainingClaim_Busy;
    }
    if (!claim->created) {
        char text[64];
        platform_read_lock_file(claim->marker, text, sizeof text);
        if (strncmp(text, OWNER_PREFIX, sizeof OWNER_PREFIX - 1) == 0) {
            // Abandoned. Its temporaries go, unless they are this process's
            // own names anyway or a live parent with that identifier has them.
            claim->abandoned = abandoned_identifier(claim->marker, text, identifier,
                                                    &claim->abandoned_identifier);
        } else if (!failure_in_force(marker_path, &claim->failed_at)) {
            // A day has passed since the failure: trained again as if new.
        } else if (aot_mode == AotMode_Create) {
            claim->was_failed = 1;
        } else {
            platform_unlock(claim->marker, TRAINING_LOCK, 1);
            return TrainingClaim_Failed;
        }
    }
    claim->owner = 1;
    write_owner(claim);
    return TrainingClaim_Train;
}

void release_training(TrainingClaim* claim, const char* marker_path, int end) {
    if (end == TrainingEnd_Succeeded) {
        // Removed while the lock is still held: whoever opened it before
        // finds it no longer at its name.
        platform_delete_file(marker_path);
    } else if (claim->owner && end == TrainingEnd_Failed) {
        platform_rewrite_lock_file(claim->marker, "");
    } else if (claim->owner && end == TrainingEnd_Interrupted) {
        // An interrupted training is no failed one; a marker that stood for
        // a failure before it goes back to saying so, from the same time.
        if (claim->was_failed) {
            platform_rewrite_lock_file(claim->marker, "");
            platform_set_lock_file_age(claim->marker, (int64_t)time(NULL) - claim->failed_at);
        } else {
            platform_delete_file(marker_path);
        }
    }
    platform_close_lock_file(claim->marker);
    claim->marker = PLATFORM_NO_LOCK_FILE;
    claim->owner = 0;
}

void end_training_if_interrupted(TrainingClaim* claim, const char* marker_path,
                                 const char* const* temporaries, int count) {
    int interruption = platform_interruption();
    if (interruption == 0) {
        return;
    }
    for (int i = 0; i < count; i++) {
        platform_delete_file(temporaries[i]);
    }
    release_training(claim, marker_path, TrainingEnd_Interrupted);
    platform_end_as_interrupted(interruption);
}

int training_in_progress(const char* marker_path) {
    intptr_t marker = platform_open_lock_file(marker_path);
    if (marker == PLATFORM_NO_LOCK_FILE) {
        // A marker that cannot be looked into may belong to a training; what
        // is no regular file is no marker.
        return platform_entry_kind(marker_path) == PLATFORM_ENTRY_FILE;
    }
    int free = platform_try_lock(marker, HAND_OVER_LOCK, ALL_LOCKS_LENGTH + 1);
    if (free) {
        platform_unlock(marker, HAND_OVER_LOCK, ALL_LOCKS_LENGTH + 1);
    }
    platform_close_lock_file(marker);
    return !free;
}

int remove_abandoned_marker(const char* marker_path, unsigned long* identifier) {
    intptr_t marker = platform_open_lock_file(marker_path);
    if (marker == PLATFORM_NO_LOCK_FILE) {
        return 0;
    }
    int removed = 0;
    if (platform_try_lock(marker, TRAINING_LOCK, 1)) {
        // A training handed over to its finishing process is no abandoned
        // one while that process holds the hand-over lock.
        int handed_over = !platform_try_lock(marker, HAND_OVER_LOCK, 1);
        if (!handed_over) {
            platform_unlock(marker, HAND_OVER_LOCK, 1);
        }
        char text[64];
        platform_read_lock_file(marker, text, sizeof text);
        // Whoever opens the marker meanwhile finds it locked, and then no
        // longer at its name.
        if (!handed_over && strncmp(text, OWNER_PREFIX, sizeof OWNER_PREFIX - 1) == 0 &&
            platform_is_same_file(marker, marker_path) &&
            abandoned_identifier(marker, text, platform_process_id(), identifier)) {
            removed = platform_delete_file(marker_path) == 0;
        }
        platform_unlock(marker, TRAINING_LOCK, 1);
    }
    platform_close_lock_file(marker);
    return removed;
}

int take_hand_over(const char* marker_path, unsigned long identifier, TrainingClaim* claim) {
    clear_claim(claim, identifier);
    claim->marker = platform_open_lock_file(marker_path);
    if (claim->marker == PLATFORM_NO_LOCK_FILE) {
        return 0;
    }
    // Only the training of that identifier, whose launcher still holds the
    // identifier's lock. A launcher that made the marker but lost its
    // training lock to a reader in that moment never wrote its owner line.
    char expected[TRAINING_ID_TEXT_SIZE + sizeof OWNER_PREFIX];
    format_text(expected, sizeof expected, "%s%lu\n", OWNER_PREFIX, identifier);
    char text[64];
    platform_read_lock_file(claim->marker, text, sizeof text);
    int free_identifier = platform_try_lock(claim->marker, IDENTIFIER_LOCKS + identifier, 1);
    if (free_identifier) {
        platform_unlock(claim->marker, IDENTIFIER_LOCKS + identifier, 1);
    }
    if (free_identifier || (text[0] != '\0' && strcmp(text, expected) != 0) ||
        !platform_try_lock(claim->marker, HAND_OVER_LOCK, 1)) {
        platform_close_lock_file(claim->marker);
        claim->marker = PLATFORM_NO_LOCK_FILE;
        return 0;
    }
    claim->owner = 1;
    write_owner(claim);
    return 1;
}

int complete_hand_over(TrainingClaim* claim) {
    // The launcher's identifier lock went with its process; taken now, no
    // later launcher with the same process id trains on these names. Windows
    // releases a dead process's locks a little after its end, so a refusal
    // counts only once the bound has passed: a live launcher holding the
    // lock still refuses the hand-over then.
    unsigned long waited = 0;
    while (!platform_try_lock(claim->marker, IDENTIFIER_LOCKS + claim->identifier, 1)) {
        if (waited >= HAND_OVER_LOCK_WAIT_MILLISECONDS) {
            return 0;
        }
        platform_sleep_milliseconds(HAND_OVER_LOCK_RETRY_MILLISECONDS);
        waited += HAND_OVER_LOCK_RETRY_MILLISECONDS;
    }
    return 1;
}
