package com.corvane.tools.packager;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

/**
 * The wait for the trainings that outlive a training run. A main-class tool that the trained
 * tool starts (a nested launch, in mode auto) hands the assembly of its class-list archive to
 * a detached process of its own, which writes into the training's private cache home after
 * the run has ended. The packager places the caches and removes that home only once no
 * training there is under way.
 *
 * <p>A training under way holds a lock on its image cache directory's "attempted" marker: its
 * launcher the training lock, or the assembly process the hand-over lock, on the two bytes at
 * 2^40 - 1 and 2^40 (see the launcher's training markers). A shared lock of those two bytes
 * taken here (and at once given back) is refused exactly while one of them is held. A marker
 * that is gone, or that no one holds, is no training under way.
 */
final class AssemblyWait {

    static final String MARKER = "attempted";
    /** The hand-over lock's byte and the training lock's byte behind it. */
    private static final long LOCKS_START = (1L << 40) - 1;
    private static final long LOCKS_LENGTH = 2;
    /** How long the packager waits for the trainings of a training run's nested launches. */
    static final long BOUND_MILLIS = 300_000;
    private static final long POLL_MILLIS = 50;

    private AssemblyWait() {
    }

    /**
     * Waits until no training under {@code root} (a cache root, with one directory per image
     * cache directory) is under way, at most {@link #BOUND_MILLIS}; says so when the bound is hit.
     */
    static void untilDone(Path root, PrintStream out) throws IOException {
        untilDone(root, out, BOUND_MILLIS);
    }

    static void untilDone(Path root, PrintStream out, long boundMillis) throws IOException {
        long deadline = System.nanoTime() + boundMillis * 1_000_000;
        boolean told = false;
        while (true) {
            List<Path> busy = underWay(root);
            if (busy.isEmpty()) {
                return;
            }
            if (!told) {
                out.println(Packager.NAME + ": waiting for " + busy.size() + " training"
                        + (busy.size() == 1 ? "" : "s") + " that a launch of the training run left to finish");
                out.flush();
                told = true;
            }
            if (System.nanoTime() - deadline > 0) {
                out.println(Packager.NAME + ": the training" + (busy.size() == 1 ? "" : "s") + " of "
                        + String.join(", ", busy.stream().map(p -> p.getParent().getFileName().toString()).toList())
                        + " did not end within " + boundMillis / 1000 + " s; "
                        + (busy.size() == 1 ? "its cache is" : "their caches are") + " not shipped");
                out.flush();
                return;
            }
            try {
                Thread.sleep(POLL_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return;
            }
        }
    }

    /** The markers under the root whose training is under way. */
    static List<Path> underWay(Path root) throws IOException {
        List<Path> busy = new ArrayList<>();
        if (!Files.isDirectory(root)) {
            return busy;
        }
        List<Path> markers;
        try (Stream<Path> list = Files.list(root)) {
            markers = list.map(d -> d.resolve(MARKER)).filter(Files::isRegularFile).sorted().toList();
        }
        for (Path marker : markers) {
            if (held(marker)) {
                busy.add(marker);
            }
        }
        return busy;
    }

    private static boolean held(Path marker) {
        try (FileChannel channel = FileChannel.open(marker, StandardOpenOption.READ)) {
            FileLock lock = channel.tryLock(LOCKS_START, LOCKS_LENGTH, true);
            if (lock == null) {
                return true;
            }
            lock.release();
            return false;
        } catch (OverlappingFileLockException e) {
            return true;
        } catch (IOException e) {
            // Removed meanwhile: that training has ended.
            return false;
        }
    }
}
