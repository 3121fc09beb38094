// Training claims on real attempt markers: what each state of a marker lets
// a launcher do, and what each end of a training leaves. Two claims in one
// test stand for two launchers: the locks belong to each open marker (Linux
// open-file-description locks; Windows file handles), so they exclude each
// other within one process as between processes.
#include "cache.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
