// Server-VM AOT cache: its producer. A record child runs the tool while the
// VM records its configuration; a create child assembles the configuration
// into the cache. The rest of the lifecycle is every kind's
// (cache_lifecycle.cpp).
#include "cache.h"
#include "cache_messages.h"
#include "launcher_types.h"
#include "platform.h"

// The create child and its judgement, after a record child that left a
// configuration in an unchanged image.
static int assemble_cache(const LauncherContext* context, const char* identifier_text,
                          int null_input, const TrainingNames* temporary,
                          ProducerResult* result) {
    const char* tool_name = context->paths.tool_name;
    int started = 0;
    result->assembly_status =
        run_training_child(tool_name, identifier_text, TRAINING_PHASE_CREATE, null_input, &started);
    if (platform_interruption() != 0) {
        return Produced_Failed;  // the caller ends the launcher as interrupted
    }
    int end = judge_training_end(context, cache_kind(CacheKind_Aot), started,
                                 result->assembly_status);
    if (end == ChildEnd_NotStarted) {
        return Produced_Failed;  // reported with the system's reason
    }
    if (end == ChildEnd_External) {
        return Produced_Empty;
    }
    if (result->assembly_status == 0 && !is_not_directory(temporary->cache)) {
        print_message(MSG_AOT_NO_CACHE_ASSEMBLED, tool_name, temporary->cache);
        result->assembly_status = 1;
    }
    if (result->assembly_status != 0) {
        // Kept so that a failed assembly can be looked into or repeated.
        print_message(MSG_AOT_ASSEMBLY_FAILED, tool_name, temporary->configuration);
        return Produced_Failed;
    }
    if (platform_delete_file(temporary->configuration) != 0) {
        print_message(MSG_AOT_CANNOT_REMOVE_CONFIGURATION, tool_name, temporary->configuration);
    }
    return Produced_Ready;
}

int produce_aot_cache(const LauncherContext* context, TrainingClaim* claim,
                      const char* identifier_text, const TrainingNames* temporary,
                      ProducerResult* result) {
    const LauncherPaths* paths = &context->paths;
    const CacheNames* names = &context->cache;
    const CacheKind* kind = cache_kind(CacheKind_Aot);
    const char* tool_name = paths->tool_name;
    PublishedNames published;
    form_published_names(&published, kind, names->image_cache_dir);
    print_message(MSG_AOT_TRAINING_RUN, tool_name, published.file, published.log,
                  published.output);
    // In mode auto nobody asked for a training: it must not eat the input
    // meant for the tool's visible run.
    int null_input = context->aot_mode == AotMode_Auto;
    int started = 0;
    result->tool_status = run_training_child(tool_name, identifier_text, TRAINING_PHASE_RECORD,
                                             null_input, &started);
    end_training_step_if_interrupted(claim, names, temporary);
    int image_changed = image_changed_since(paths, context->image_identity);

    // ----- Judging the record child. Its status is the tool's own (a linter
    // exits 4 on findings, a grep-like tool 1 for no match): a configuration
    // that the VM recorded all the same goes on to assembly. A VM that the
    // system ended (a signal, the out-of-memory killer, a crash) wrote it
    // only in part, if at all: it is never assembled. A VM that refused to
    // start may leave an empty file: no configuration either.
    int end = judge_training_end(context, kind, started, result->tool_status);
    uint64_t configuration_size = 0;
    int configuration_recorded = end == ChildEnd_ByItself &&
                                 nonempty_file_size(temporary->configuration, &configuration_size);
    // A tool's own status with its configuration recorded is no failed
    // warmup: it is said once the cache was made.
    int goes_on = end == ChildEnd_ByItself && configuration_recorded && !image_changed;
    if (result->tool_status != 0 && started && !goes_on) {
        print_message(MSG_AOT_WARMUP_FAILED, tool_name, (int)(uint32_t)result->tool_status);
    }
    if (!configuration_recorded || image_changed) {
        platform_delete_file(temporary->configuration);
    }
    if (end == ChildEnd_External) {
        return Produced_Empty;
    }
    if (end != ChildEnd_ByItself) {
        return Produced_Failed;  // reported above
    }
    if (image_changed) {
        if (result->tool_status == 0) {
            print_message(MSG_AOT_IMAGE_CHANGED, tool_name);
        }
        return Produced_Failed;
    }
    if (!configuration_recorded) {
        if (vm_refused_user_options(context, temporary, result->tool_status)) {
            return Produced_Empty;
        }
        if (result->tool_status == 0) {
            print_message(MSG_AOT_NO_CONFIGURATION, tool_name, temporary->configuration);
            result->tool_status = 1;
        }
        return Produced_Failed;
    }
    int produced = assemble_cache(context, identifier_text, null_input, temporary, result);
    end_training_step_if_interrupted(claim, names, temporary);
    if (produced == Produced_Ready && result->tool_status != 0) {
        print_message(MSG_AOT_TRAINING_STATUS, tool_name, (int)(uint32_t)result->tool_status);
    }
    return produced;
}
