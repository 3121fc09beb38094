// The two variables of the training protocol as a training child receives
// them. The input up to its first zero byte is the identifier; the rest, when
// there is a zero byte, is the phase (else the phase variable is unset). Both
// go through the environment. The identifier is compared with strtoul of a
// 32-bit unsigned long: leading white space and a sign, base 10, an out-of-
// range magnitude giving 4294967295, a minus negating modulo 2^32.
#include "cache.h"
#include "cache_messages.h"
#include "fuzz_support.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const char TOOL[] = "tool";

// strtoul as a platform with a 32-bit unsigned long computes it, from the
// host's 64-bit strtoul: false when the text is not consumed to its end.
bool reference_identifier(const char* text, unsigned long* value) {
    errno = 0;
    char* end = nullptr;
    unsigned long parsed = strtoul(text, &end, 10);
    if (end == text || *end != '\0') {
        return false;
    }
    const char* p = text;
    while (isspace((unsigned char)*p)) {
        p++;
    }
    bool negative = *p == '-';
    unsigned long magnitude = negative ? 0ul - parsed : parsed;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFul) {
        *value = 0xFFFFFFFFul;
    } else {
        *value = (unsigned long)(uint32_t)parsed;
    }
    return true;
}

int reference_phase(const char* phase) {
    if (phase == nullptr) return TrainingPhase_None;
    if (strcmp(phase, "record") == 0) return TrainingPhase_Record;
    if (strcmp(phase, "create") == 0) return TrainingPhase_Create;
    if (strcmp(phase, "openj9") == 0) return TrainingPhase_OpenJ9;
    if (strcmp(phase, "archive") == 0) return TrainingPhase_Archive;
    if (strcmp(phase, "classlist") == 0) return TrainingPhase_ClassList;
    if (strcmp(phase, "assembly") == 0) return TrainingPhase_Assembly;
    if (strcmp(phase, "dump") == 0) return TrainingPhase_Dump;
    return TrainingPhase_Other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input((const char*)data, size);
    size_t zero = input.find('\0');
    std::string identifier = input.substr(0, zero);
    bool phase_set = zero != std::string::npos;
    std::string phase = phase_set ? input.substr(zero + 1) : std::string();
    phase = phase.substr(0, phase.find('\0'));

    setenv(TRAINING_ID_VARIABLE, identifier.c_str(), 1);
    if (phase_set) {
        setenv(TRAINING_PHASE_VARIABLE, phase.c_str(), 1);
    } else {
        unsetenv(TRAINING_PHASE_VARIABLE);
    }

    TrainingState training;
    read_training_state(&training);
    fuzz::expect(training.identifier_text != nullptr &&
                     identifier == training.identifier_text,
                 "the identifier variable is read as set");
    int expected_phase = reference_phase(phase_set ? phase.c_str() : nullptr);
    fuzz::expect(training.phase == expected_phase, "the phase as its exact name says");
    fuzz::expect(read_training_phase() == expected_phase, "the phase read on its own");

    unsigned long expected_value = 0;
    bool expected_accepted = reference_identifier(identifier.c_str(), &expected_value);
    unsigned long value = 12345;
    int accepted = parse_training_identifier(training.identifier_text, &value);
    fuzz::expect((accepted != 0) == expected_accepted, "accepted as strtoul consumes it");
    if (accepted) {
        fuzz::expect(value == expected_value, "the value of a 32-bit strtoul");
    } else {
        fuzz::expect(value == 12345, "a refused identifier leaves the value");
    }

    for (int branch = TrainingBranch_ServerVm; branch <= TrainingBranch_ClassList; branch++) {
        bool phase_accepted = branch == TrainingBranch_OpenJ9
                                  ? expected_phase == TrainingPhase_OpenJ9
                              : branch == TrainingBranch_Archive
                                  ? expected_phase == TrainingPhase_Archive
                              : branch == TrainingBranch_ClassList
                                  ? (expected_phase == TrainingPhase_ClassList ||
                                     expected_phase == TrainingPhase_Dump)
                                  : (expected_phase == TrainingPhase_Record ||
                                     expected_phase == TrainingPhase_Create);
        unsigned long checked = 0;
        int passed;
        std::string messages;
        {
            fuzz::MessageCapture capture;
            passed = check_training_child(TOOL, &training, branch, &checked);
            messages = capture.text();
        }
        if (!expected_accepted) {
            fuzz::expect(!passed, "a refused identifier fails the child");
            fuzz::expect_message(messages, fuzz::format(MSG_INVALID_TRAINING_ID, TOOL));
        } else if (!phase_accepted) {
            fuzz::expect(!passed, "a phase of another branch fails the child");
            fuzz::expect_message(messages, fuzz::format(MSG_INVALID_TRAINING_PHASE, TOOL));
        } else {
            fuzz::expect(passed && checked == expected_value, "a sound child passes");
            fuzz::expect_message(messages, "");
        }
    }
    return 0;
}
