package com.corvane.tools.packager;

import com.corvane.tools.packager.CommandLine.Request;
import com.corvane.tools.packager.CommandLine.ToolSpec;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Stream;

/**
 * The training of a self-contained image's tools when they are packaged. The image's own
 * launcher runs each trained tool once in mode create, so that its VM options are exactly
 * those of a launch, on the image's own runtime, with the null device as input and a private
 * cache home; the cache it made is placed inside the image, at
 * lib/launcher-cache/&lt;its image cache directory's name&gt;/, where the launcher looks
 * before the user's cache directory. The name is the image identity, which holds no path of
 * a self-contained image, so the cache moves with it.
 */
final class TrainingRun {

    /** The image's directory of shipped caches (the launcher's SHIPPED_CACHE_DIR). */
    static final String SHIPPED_CACHE_DIR = "lib/launcher-cache";
    /** The launcher's cache root below a user cache directory. */
    private static final String CACHE_ROOT = Packager.LAUNCHER_MODULE;
    /**
     * Each kind of cache: its file, its size record (an archive needs its record) and the
     * record of the class-path and module-path files it was made with, which the launcher
     * checks so that a copy of the image that lost the files' times does not pass a cache the
     * VM would refuse.
     */
    private static final String[][] KINDS = {{"aot", "aot.size", "aot.inputs"},
            {"cds", "cds.size", "cds.inputs"}, {"jsa", "jsa.size", "jsa.inputs"}};
    /**
     * The first feature version whose cache takes a class path that moved with the image: a
     * class-data archive of 13 to 24 holds the class path's absolute location, and the VM
     * refuses it anywhere else (the training itself runs in a temporary directory).
     */
    private static final int FIRST_RELOCATABLE_CLASS_PATH = 25;
    /** Variables of the launcher's training protocol, which a training here must not inherit. */
    private static final List<String> TRAINING_VARIABLES = List.of("_ORVEL_LAUNCHER_AOT_TRAINING",
            "_ORVEL_LAUNCHER_AOT_PHASE", "_ORVEL_LAUNCHER_AOT_CHILD");

    private TrainingRun() {
    }

    /**
     * What a training needs, checked before anything is written: the self-contained layout,
     * an image this machine can run, a tool whose launches use the cache, and a directory
     * to run in. A trained tool with no mode of its own gets mode auto, the one that uses the
     * cache it ships (the launcher's default is off).
     */
    static void check(Request request) throws Packager.Refusal {
        List<String> problems = new ArrayList<>();
        for (ToolSpec tool : request.tools) {
            if (tool.trainingArgs.isEmpty()) {
                if (tool.trainingDir != null) {
                    problems.add("tool " + tool.name + ": --training-dir without --training-arg; a tool is trained"
                            + " when it has at least one --training-arg");
                }
                if (tool.trainingStatus != null) {
                    problems.add("tool " + tool.name + ": --training-status without --training-arg; a tool is"
                            + " trained when it has at least one --training-arg");
                }
                continue;
            }
            String mode = tool.mode != null ? tool.mode : request.commonMode;
            if (mode == null) {
                tool.mode = "auto";
            } else if (!mode.equals("auto")) {
                problems.add("tool " + tool.name + ": --training-arg with --aot-mode " + mode
                        + ": only mode auto uses the cache an image ships");
            }
            if (tool.trainingDir != null && !Files.isDirectory(tool.trainingDir)) {
                problems.add("tool " + tool.name + ": the training directory " + tool.trainingDir
                        + " is not a directory");
            }
        }
        if (!request.anyTrained()) {
            Packager.refuseAll(problems);
            return;
        }
        if (!request.selfContained) {
            problems.add(0, "--training-arg is for the self-contained layout: a cache shipped in the installation"
                    + " must have been trained on the runtime it runs on, and the separate layout finds its"
                    + " runtime only when a tool starts");
        } else if (request.jmods != null) {
            String running = ImagePlatform.running();
            String target;
            try {
                target = ImagePlatform.ofJmods(request.jmods);
            } catch (IOException e) {
                target = null;
            }
            if (running == null || !running.equals(target)) {
                problems.add(0, "--training-arg needs an image of this platform (" + ImagePlatform.describe(running)
                        + "), since the training runs the image's own launcher here; the jmods of "
                        + request.jmods + " are for " + ImagePlatform.describe(target));
            }
        }
        if (request.selfContained && !request.classPath.isEmpty()
                && Runtime.version().feature() < FIRST_RELOCATABLE_CLASS_PATH) {
            problems.add("--training-arg with --class-path on Java " + Runtime.version().feature()
                    + ": its class-data archive names the class path by its absolute location, so the"
                    + " image could not use the cache once it is in place; package with a JDK "
                    + FIRST_RELOCATABLE_CLASS_PATH + " or later, or leave the training to the first launch");
        }
        Packager.refuseAll(problems);
    }

    /**
     * Trains every tool that has training arguments in the laid-out image {@code home} and
     * places each cache inside it. {@code work} is a private temporary directory for the
     * cache homes and the default training directories.
     */
    static void trainAll(Request request, Path home, String exe, Path work, PrintStream out)
            throws IOException, Packager.Refusal {
        for (ToolSpec tool : request.tools) {
            if (!tool.trainingArgs.isEmpty()) {
                train(tool, home, exe, work, out);
            }
        }
        // The launcher judges every directory from the image down to the cache: jlink makes
        // lib/ under the umask, which may let the group write to it.
        Path lib = home.resolve("lib");
        if (Files.getFileAttributeView(lib, PosixFileAttributeView.class) != null) {
            Set<PosixFilePermission> permissions = Files.getPosixFilePermissions(lib);
            permissions.remove(PosixFilePermission.GROUP_WRITE);
            permissions.remove(PosixFilePermission.OTHERS_WRITE);
            Files.setPosixFilePermissions(lib, permissions);
        }
    }

    private static void train(ToolSpec tool, Path home, String exe, Path work, PrintStream out)
            throws IOException, Packager.Refusal {
        Path cacheHome = Files.createTempDirectory(work, "cache-home.");
        Path directory = tool.trainingDir != null ? tool.trainingDir.toAbsolutePath()
                : Files.createTempDirectory(work, "training-dir.");
        String launcher = "bin/" + tool.name + exe;
        List<String> command = new ArrayList<>();
        command.add(home.resolve(launcher).toString());
        command.add("-L-aot=create");
        // The training's arguments are the tool's own, even one that looks like a launcher option.
        command.add("--");
        command.addAll(tool.trainingArgs);
        ProcessBuilder builder = new ProcessBuilder(command).directory(directory.toFile()).redirectErrorStream(true)
                .redirectInput(ProcessBuilder.Redirect.from(new File(nullDevice())));
        Map<String, String> environment = builder.environment();
        // The image's own runtime, and a cache home of the packager's own, whatever this
        // process was started with.
        environment.remove("JAVA_HOME");
        TRAINING_VARIABLES.forEach(environment::remove);
        environment.put("HOME", cacheHome.toString());
        environment.put("XDG_CACHE_HOME", cacheHome.toString());
        environment.put("LOCALAPPDATA", cacheHome.toString());

        List<String> shown = new ArrayList<>(command);
        shown.set(0, launcher);
        PathNames names = new PathNames(home, cacheHome);
        out.println(Packager.NAME + ": training the tool " + tool.name + ": " + String.join(" ", quoted(shown)));
        out.flush();
        StringBuilder output = new StringBuilder();
        int status;
        Process process = builder.start();
        try (BufferedReader reader = new BufferedReader(new InputStreamReader(process.getInputStream(),
                Charset.defaultCharset()))) {
            for (String line; (line = reader.readLine()) != null; ) {
                line = names.shorten(line);
                out.println("  " + tool.name + " | " + line);
                out.flush();
                output.append(line).append('\n');
            }
            status = process.waitFor();
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
            throw new Packager.Refusal("the training of the tool " + tool.name + " was interrupted");
        }
        Path root = cacheHome.resolve(CACHE_ROOT);
        AssemblyWait.untilDone(root, out);
        // A run whose status is not 0 is not run again for the user: what the tool printed in
        // it is only in the training's output file.
        if (status != 0) {
            for (Path file : outputFiles(root)) {
                for (String line : Files.readAllLines(file, Charset.defaultCharset())) {
                    out.println("  " + tool.name + " | " + line);
                    output.append(line).append('\n');
                }
            }
        }
        out.println(Packager.NAME + ": the training of the tool " + tool.name + " ended with status " + status);
        out.flush();
        int expected = tool.trainingStatus != null ? tool.trainingStatus : 0;
        if (status != expected) {
            throw new Packager.Refusal("the training of the tool " + tool.name + " ended with status " + status
                    + (expected == 0 ? "" : ", not " + expected) + ", so its cache would be that of a run that went"
                    + " wrong; its output:\n" + indent(output) + "\n(when the tool ends so on purpose, say so with"
                    + " --training-status " + status + ")");
        }
        int placed = placeCaches(root, home.resolve(SHIPPED_CACHE_DIR));
        if (placed == 0) {
            throw new Packager.Refusal("the training of the tool " + tool.name + " made no start-up cache (status "
                    + status + "); its output:\n" + indent(output));
        }
    }

    private static String indent(CharSequence output) {
        String text = output.toString().strip();
        return text.isEmpty() ? "  (none)" : "  " + text.replace("\n", "\n  ");
    }

    /** The output file of each image cache directory's training run ("out"), in name order. */
    private static List<Path> outputFiles(Path root) throws IOException {
        if (!Files.isDirectory(root)) {
            return List.of();
        }
        try (Stream<Path> list = Files.list(root)) {
            return list.map(d -> d.resolve("out")).filter(Files::isRegularFile).sorted().toList();
        }
    }

    /**
     * Names the training's files as the packager's progress shows them: those of the image
     * relative to it, and the private cache home as such, not by its temporary path.
     */
    private record PathNames(Path home, Path cacheHome) {
        String shorten(String line) {
            return line.replace(cacheHome.toString(), "<training cache home>")
                    .replace(home.toString() + File.separator, "");
        }
    }

    /**
     * Copies the caches of every image cache directory below {@code root} into the same name
     * below {@code shipped}: a kind is copied when its file is there, with its record (an
     * archive only with one). Returns how many were copied.
     */
    static int placeCaches(Path root, Path shipped) throws IOException {
        if (!Files.isDirectory(root)) {
            return 0;
        }
        int placed = 0;
        List<Path> directories;
        try (Stream<Path> list = Files.list(root)) {
            directories = list.filter(Files::isDirectory).sorted().toList();
        }
        for (Path directory : directories) {
            for (String[] kind : KINDS) {
                Path file = directory.resolve(kind[0]);
                Path record = directory.resolve(kind[1]);
                boolean recordNeeded = !kind[0].equals("aot");
                if (!Files.isRegularFile(file) || (recordNeeded && !Files.isRegularFile(record))) {
                    continue;
                }
                Path target = makeDirectory(makeDirectory(shipped).resolve(directory.getFileName().toString()));
                copyReadable(file, target.resolve(kind[0]));
                if (Files.isRegularFile(record)) {
                    copyReadable(record, target.resolve(kind[1]));
                }
                Path inputs = directory.resolve(kind[2]);
                if (Files.isRegularFile(inputs)) {
                    copyReadable(inputs, target.resolve(kind[2]));
                }
                placed++;
            }
        }
        return placed;
    }

    /**
     * The launcher passes a shipped cache only when nobody but its owner may write to it, and
     * every user of the installation must read it: so rw-r--r--, whatever the umask.
     */
    private static void copyReadable(Path source, Path target) throws IOException {
        Files.copy(source, target, StandardCopyOption.REPLACE_EXISTING);
        if (Files.getFileAttributeView(target, PosixFileAttributeView.class) != null) {
            Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rw-r--r--"));
        }
    }

    private static Path makeDirectory(Path directory) throws IOException {
        Files.createDirectories(directory);
        if (Files.getFileAttributeView(directory, PosixFileAttributeView.class) != null) {
            Files.setPosixFilePermissions(directory, PosixFilePermissions.fromString("rwxr-xr-x"));
        }
        return directory;
    }

    private static String nullDevice() {
        return File.separatorChar == '\\' ? "NUL" : "/dev/null";
    }

    /** The command for the progress line, each argument that needs it in single quotes. */
    private static List<String> quoted(List<String> command) {
        List<String> words = new ArrayList<>();
        for (String word : command) {
            boolean plain = !word.isEmpty() && word.chars().allMatch(c -> Character.isLetterOrDigit(c)
                    || "-_=./:,@+%".indexOf(c) >= 0);
            words.add(plain ? word : "'" + word.replace("'", "'\\''") + "'");
        }
        return words;
    }
}
