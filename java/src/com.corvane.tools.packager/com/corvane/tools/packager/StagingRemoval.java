package com.corvane.tools.packager;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/**
 * Removes the staging directory of a packaging that is stopped from outside (SIGINT,
 * SIGTERM, SIGHUP: the VM runs its shutdown hooks for each). The processes that the
 * packaging started (a training run of the image's tool) are ended first, so that none of
 * them writes into the directory after it is gone. A packaging that ends by itself removes
 * the directory in its own code and then lets the hook go.
 */
final class StagingRemoval {

    /** How long the ended children get to go before the directory is removed all the same. */
    private static final long CHILD_END_SECONDS = 10;
    /** Passes over the directory: a write of the still running packaging may recreate a name. */
    private static final int PASSES = 5;

    private StagingRemoval() {
    }

    static Thread register(Path staging) {
        Thread hook = new Thread(() -> remove(staging), "staging-removal");
        Runtime.getRuntime().addShutdownHook(hook);
        return hook;
    }

    static void unregister(Thread hook) {
        if (hook == null) {
            return;
        }
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException e) {
            // The VM is shutting down: the hook runs, and finds the directory gone.
        }
    }

    private static void remove(Path staging) {
        ProcessHandle.current().descendants().forEach(ProcessHandle::destroyForcibly);
        ProcessHandle.current().children().forEach(child -> {
            try {
                child.onExit().get(CHILD_END_SECONDS, TimeUnit.SECONDS);
            } catch (Exception e) {
                // Gone or not, the directory goes.
            }
        });
        for (int pass = 0; pass < PASSES && Files.exists(staging); pass++) {
            Packager.deleteTree(staging);
        }
    }
}
