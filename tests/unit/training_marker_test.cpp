// Training claims on real attempt markers: what each state of a marker lets
// a launcher do, and what each end of a training leaves. Two claims in one
// test stand for two launchers: the locks belong to each open marker (Linux
// open-file-description locks; Windows file handles), so they exclude each
// other within one process as between processes.
#include "cache.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

struct MarkerCase {
    const char* name;
    const char* content;  // nullptr: no marker
    int aot_mode;
    int expected;  // TrainingClaim_...
    bool abandoned;
    bool was_failed;
};

class ClaimStates : public testing::TestWithParam<MarkerCase> {};

TEST_P(ClaimStates, EachStateOfAnUnheldMarker) {
    const MarkerCase& c = GetParam();
    TempDir dir;
    const std::string marker = dir.sub("attempted");
    if (c.content != nullptr) {
        write_file(marker, c.content);
    }
    TrainingClaim claim;
    EXPECT_EQ(claim_training(marker.c_str(), c.aot_mode, 42, &claim), c.expected);
    EXPECT_EQ(claim.abandoned != 0, c.abandoned);
    EXPECT_EQ(claim.was_failed != 0, c.was_failed);
    if (claim.abandoned) {
        EXPECT_EQ(claim.abandoned_identifier, 7ul);
    }
    if (c.expected == TrainingClaim_Train) {
        // The trainer's identity stands in the marker while it trains.
        EXPECT_EQ(test_support::without_cr(read_file(marker)), "training 42\n");
        EXPECT_TRUE(training_in_progress(marker.c_str()));
    } else {
        EXPECT_EQ(read_file(marker), c.content);
    }
    release_training(&claim, marker.c_str(), TrainingEnd_Refused);
    EXPECT_FALSE(training_in_progress(marker.c_str()));
}

const MarkerCase kMarkerCases[] = {
    {"NoMarkerAuto", nullptr, AotMode_Auto, TrainingClaim_Train, false, false},
    {"NoMarkerCreate", nullptr, AotMode_Create, TrainingClaim_Train, false, false},
    // A failed training's marker (and any older launcher's): auto stops.
    {"FailedAuto", "", AotMode_Auto, TrainingClaim_Failed, false, false},
    {"FailedCreate", "", AotMode_Create, TrainingClaim_Train, false, true},
    // Its owner died: whoever comes next trains and removes its temporaries.
    {"AbandonedAuto", "training 7\n", AotMode_Auto, TrainingClaim_Train, true, false},
    {"AbandonedCreate", "training 7\n", AotMode_Create, TrainingClaim_Train, true, false},
    // An abandoned marker of this very identifier: its names are this
    // process's own, removed as its own leftovers anyway.
    {"AbandonedBySameIdentifier", "training 42\n", AotMode_Auto, TrainingClaim_Train, false,
     false},
};
INSTANTIATE_TEST_SUITE_P(TrainingMarker, ClaimStates, testing::ValuesIn(kMarkerCases),
                         [](const testing::TestParamInfo<MarkerCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(TrainingMarker, AHeldTrainingElectsNoSecondTrainerAndAnIdentifierIsNeverShared) {
    TempDir dir;
    const std::string marker = dir.sub("attempted");
    TrainingClaim first;
    ASSERT_EQ(claim_training(marker.c_str(), AotMode_Auto, 42, &first), TrainingClaim_Train);

    TrainingClaim second;
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Auto, 43, &second), TrainingClaim_Busy);
    release_training(&second, marker.c_str(), TrainingEnd_Refused);
    // Mode create trains beside it, with its own identifier...
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Create, 43, &second), TrainingClaim_Busy);
    release_training(&second, marker.c_str(), TrainingEnd_Refused);
    // ...but never with the identifier of the training under way.
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Create, 42, &second),
              TrainingClaim_Collision);
    release_training(&second, marker.c_str(), TrainingEnd_Refused);
    EXPECT_EQ(test_support::without_cr(read_file(marker)), "training 42\n");
    release_training(&first, marker.c_str(), TrainingEnd_Refused);
}

// Taking over a marker that this very identifier abandoned (a process id
// used again) keeps the identifier's lock held: a second launcher with the
// same identifier is refused, never let to train on the same names.
TEST(TrainingMarker, TakingOverOwnAbandonedMarkerKeepsTheIdentifierLocked) {
    TempDir dir;
    const std::string marker = dir.sub("attempted");
    write_file(marker, "training 42\n");
    TrainingClaim first;
    ASSERT_EQ(claim_training(marker.c_str(), AotMode_Auto, 42, &first), TrainingClaim_Train);
    EXPECT_FALSE(first.abandoned);

    TrainingClaim second;
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Create, 42, &second),
              TrainingClaim_Collision);
    release_training(&second, marker.c_str(), TrainingEnd_Refused);
    release_training(&first, marker.c_str(), TrainingEnd_Refused);
}

TEST(TrainingMarker, TwoLaunchersThatFindOneAbandonedMarkerElectOneTrainer) {
    TempDir dir;
    const std::string marker = dir.sub("attempted");
    write_file(marker, "training 7\n");
    TrainingClaim first;
    TrainingClaim second;
    ASSERT_EQ(claim_training(marker.c_str(), AotMode_Auto, 42, &first), TrainingClaim_Train);
    EXPECT_TRUE(first.abandoned);
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Auto, 43, &second), TrainingClaim_Busy);
    EXPECT_FALSE(second.abandoned);
    release_training(&second, marker.c_str(), TrainingEnd_Refused);
    release_training(&first, marker.c_str(), TrainingEnd_Refused);
}

TEST(TrainingMarker, WhatEachEndOfATrainingLeaves) {
    struct EndCase {
        const char* name;
        const char* before;  // nullptr: no marker before the claim
        int aot_mode;
        int end;
        bool marker_stays;
        const char* content;
    };
    const EndCase cases[] = {
        {"succeeded", nullptr, AotMode_Auto, TrainingEnd_Succeeded, false, ""},
        {"failed", nullptr, AotMode_Auto, TrainingEnd_Failed, true, ""},
        {"interrupted", nullptr, AotMode_Auto, TrainingEnd_Interrupted, false, ""},
        // Mode create over a failed training's marker: interrupted, it says
        // "failed" again; succeeded, the marker goes.
        {"interrupted over a failure", "", AotMode_Create, TrainingEnd_Interrupted, true, ""},
        {"succeeded over a failure", "", AotMode_Create, TrainingEnd_Succeeded, false, ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string marker = dir.sub("attempted");
        if (c.before != nullptr) {
            write_file(marker, c.before);
        }
        TrainingClaim claim;
        ASSERT_EQ(claim_training(marker.c_str(), c.aot_mode, 42, &claim), TrainingClaim_Train);
        release_training(&claim, marker.c_str(), c.end);
        EXPECT_EQ(std::filesystem::exists(marker), c.marker_stays);
        if (c.marker_stays) {
            EXPECT_EQ(read_file(marker), c.content);
            // A failed training's marker stops the next launch in mode auto.
            TrainingClaim next;
            EXPECT_EQ(claim_training(marker.c_str(), AotMode_Auto, 43, &next),
                      TrainingClaim_Failed);
            release_training(&next, marker.c_str(), TrainingEnd_Refused);
        }
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

void set_age_hours(const std::string& path, int hours) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

// Hours since the entry's last modification, rounded down.
long age_hours(const std::string& path) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::hours>(
                                 fs::file_time_type::clock::now() - fs::last_write_time(path))
                                 .count());
}

// A failed training stops mode auto for a day from its marker's time; after
// that the marker is taken over as a new training's, and its end is that of
// a new one (an interruption removes it). Mode create takes any failed
// marker over, and gives a failure still in force back its own time.
TEST(TrainingMarker, AFailureStopsModeAutoForADay) {
    struct Case {
        const char* name;
        int hours_ago;
        int aot_mode;
        int expected;
        bool was_failed;
    };
    const Case cases[] = {
        {"auto, an hour old", 1, AotMode_Auto, TrainingClaim_Failed, false},
        {"auto, 23 hours old", 23, AotMode_Auto, TrainingClaim_Failed, false},
        {"auto, 25 hours old", 25, AotMode_Auto, TrainingClaim_Train, false},
        {"auto, from two days ahead", -48, AotMode_Auto, TrainingClaim_Train, false},
        {"create, an hour old", 1, AotMode_Create, TrainingClaim_Train, true},
        {"create, 25 hours old", 25, AotMode_Create, TrainingClaim_Train, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string marker = dir.sub("attempted");
        write_file(marker, "");
        set_age_hours(marker, c.hours_ago);
        TrainingClaim claim;
        ASSERT_EQ(claim_training(marker.c_str(), c.aot_mode, 42, &claim), c.expected);
        EXPECT_EQ(claim.was_failed != 0, c.was_failed);
        if (c.expected != TrainingClaim_Train) {
            EXPECT_EQ(read_file(marker), "");
            EXPECT_EQ(age_hours(marker), c.hours_ago);
            release_training(&claim, marker.c_str(), TrainingEnd_Refused);
            continue;
        }
        EXPECT_EQ(test_support::without_cr(read_file(marker)), "training 42\n");
        release_training(&claim, marker.c_str(), TrainingEnd_Interrupted);
        EXPECT_EQ(fs::exists(marker), c.was_failed);
        if (c.was_failed) {
            // The failure is still the one of an hour ago, not a new one.
            EXPECT_EQ(read_file(marker), "");
            EXPECT_EQ(age_hours(marker), c.hours_ago);
        }
    }
}

std::vector<std::string> entries_of(const TempDir& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        entries.push_back(entry.path().filename().string());
    }
    return entries;
}

// A marker this process makes is complete the moment it has its name: it
// names its training and is locked; the private name it was made under is
// gone (on Windows once the marker is closed: a name removed while a handle
// is open stands until then), also when an earlier process with the same
// identifier left one.
TEST(TrainingMarker, ANewMarkerStandsOnlyWithItsTextAndLock) {
    TempDir dir;
    const std::string marker = dir.sub("attempted");
    char temporary[PATH_TEXT_SIZE];
    form_marker_temporary(temporary, marker.c_str(), 42);
    EXPECT_EQ(std::string(temporary), dir.sub(".42.attempted.tmp"));
    write_file(temporary, "left by a killed launcher\n");

    TrainingClaim claim;
    ASSERT_EQ(claim_training(marker.c_str(), AotMode_Auto, 42, &claim), TrainingClaim_Train);
    EXPECT_TRUE(claim.created);
    EXPECT_EQ(test_support::without_cr(read_file(marker)), "training 42\n");
    EXPECT_TRUE(training_in_progress(marker.c_str()));
    if (platform_separator != '\\') {
        EXPECT_EQ(entries_of(dir), std::vector<std::string>{"attempted"});
    }
    release_training(&claim, marker.c_str(), TrainingEnd_Succeeded);
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{});
}

// Another launcher's short look (training_in_progress, the sweep's probe)
// holds the training lock for a moment. A launcher that wants to take the
// marker over in that moment does not train, and leaves its text as it was.
TEST(TrainingMarker, AReadersLockNeverLetsAClaimTrainUnlocked) {
    for (const char* content : {"training 7\n", ""}) {
        SCOPED_TRACE(content);
        TempDir dir;
        const std::string marker = dir.sub("attempted");
        write_file(marker, content);
        set_age_hours(marker, 48);
        intptr_t reader = platform_open_lock_file(marker.c_str());
        ASSERT_NE(reader, PLATFORM_NO_LOCK_FILE);
        ASSERT_TRUE(platform_try_lock(reader, 1ull << 40, 1));
        TrainingClaim claim;
        EXPECT_EQ(claim_training(marker.c_str(), AotMode_Auto, 42, &claim), TrainingClaim_Busy);
        EXPECT_FALSE(claim.owner);
        release_training(&claim, marker.c_str(), TrainingEnd_Failed);
        EXPECT_EQ(read_file(marker), content);
        platform_close_lock_file(reader);
    }
}

// What a launch that uses a cache does with the marker beside it: only an
// abandoned one goes, and its identifier is given for its temporaries.
TEST(TrainingMarker, RemoveAbandonedMarkerTakesOnlyAnAbandonedOne) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no marker
        bool held;            // a live training holds it
        bool removed;
    };
    const Case cases[] = {
        {"abandoned", "training 7\n", false, true},
        {"under way", nullptr, true, false},
        {"failed", "", false, false},
        {"missing", nullptr, false, false},
        {"not a training's text", "training x\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string marker = dir.sub("attempted");
        TrainingClaim live;
        clear_claim(&live, 9);
        if (c.held) {
            ASSERT_EQ(claim_training(marker.c_str(), AotMode_Auto, 9, &live), TrainingClaim_Train);
        } else if (c.content != nullptr) {
            write_file(marker, c.content);
        }
        unsigned long identifier = 0;
        EXPECT_EQ(remove_abandoned_marker(marker.c_str(), &identifier) != 0, c.removed);
        EXPECT_EQ(fs::exists(marker), c.held || (c.content != nullptr && !c.removed));
        if (c.removed) {
            EXPECT_EQ(identifier, 7ul);
        }
        release_training(&live, marker.c_str(), TrainingEnd_Refused);
    }
}

}  // namespace

namespace {

// Answers "no cache" at the first look and "a cache" at every later one, as
// when another launcher publishes its cache between the first look and the
// marker.
int looks = 0;
int published_after_the_first_look(const CacheKind*, const CacheNames*, const LauncherPaths*) {
    return looks++ > 0;
}

// Another launcher published its cache between this launcher's first look
// and its marker: the second look finds it, the marker goes and the cache is
// used, with interruptions no longer caught.
TEST(BeginTraining, ACachePublishedMeanwhileIsUsedAndTheMarkerDropped) {
    TempDir dir;
    CacheNames names;
    std::memset(&names, 0, sizeof names);
    names.user_cache_present = 1;
    std::snprintf(names.user_cache_dir, PATH_TEXT_SIZE, "%s", dir.str().c_str());
    std::snprintf(names.cache_root, PATH_TEXT_SIZE, "%s/root", dir.str().c_str());
    const std::string image = dir.str() + "/root/0000000012345678";
    std::snprintf(names.image_cache_dir, PATH_TEXT_SIZE, "%s", image.c_str());
    std::snprintf(names.aot_cache_file, PATH_TEXT_SIZE, "%s", (image + "/aot").c_str());
    std::snprintf(names.attempt_marker, PATH_TEXT_SIZE, "%s", (image + "/attempted").c_str());
    looks = 0;
    TrainingClaim claim;
    int exit_status = -1;
    LauncherPaths paths;
    std::memset(&paths, 0, sizeof paths);
    paths.tool_name = "tool";
    EXPECT_EQ(begin_training(cache_kind(CacheKind_Aot), &paths, &names, AotMode_Auto,
                             published_after_the_first_look, &claim, &exit_status),
              Training_Use);
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists(names.attempt_marker));
    EXPECT_EQ(claim.marker, PLATFORM_NO_LOCK_FILE);
}

// The hand-over: a training passes from its launcher to the process that
// finishes it, and at no point reads as abandoned.
TEST(TrainingMarker, AHandedOverTrainingStaysAliveAfterItsLauncherEnds) {
    TempDir dir;
    const std::string marker = dir.sub("attempted");
    TrainingClaim launcher;
    ASSERT_EQ(claim_training(marker.c_str(), AotMode_Auto, 42, &launcher), TrainingClaim_Train);

    // Only for the training of that identifier, while its launcher holds it.
    TrainingClaim stranger;
    EXPECT_FALSE(take_hand_over(marker.c_str(), 43, &stranger));
    TrainingClaim helper;
    ASSERT_TRUE(take_hand_over(marker.c_str(), 42, &helper));
    // The launcher holds its identifier's lock until it ends.
    EXPECT_FALSE(complete_hand_over(&helper));

    // The launcher's process ends: its locks go, the marker stays.
    platform_close_lock_file(launcher.marker);
    EXPECT_TRUE(training_in_progress(marker.c_str()));
    TrainingClaim next;
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Auto, 7, &next), TrainingClaim_Busy);
    release_training(&next, marker.c_str(), TrainingEnd_Refused);
    // A new launcher with the dead one's process id does not train on its names.
    EXPECT_TRUE(complete_hand_over(&helper));
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Create, 42, &next), TrainingClaim_Collision);
    release_training(&next, marker.c_str(), TrainingEnd_Refused);

    // The finishing process killed: abandoned, and taken over.
    platform_close_lock_file(helper.marker);
    EXPECT_FALSE(training_in_progress(marker.c_str()));
    EXPECT_EQ(claim_training(marker.c_str(), AotMode_Auto, 7, &next), TrainingClaim_Train);
    EXPECT_TRUE(next.abandoned);
    release_training(&next, marker.c_str(), TrainingEnd_Succeeded);
}

}  // namespace
