package com.corvane.tools.packager;

import com.corvane.tools.packager.CommandLine.Request;
import com.corvane.tools.packager.CommandLine.ToolSpec;
import com.corvane.tools.packager.ModuleCollection.ModuleItem;
import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.lang.module.ModuleFinder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.spi.ToolProvider;
import java.util.stream.Stream;

/**
 * The packaging tool. Everything given is checked before anything is written; the
 * installation is laid out in a temporary directory beside the output and moved into place
 * at the end, so a refused or failed run leaves nothing behind.
 *
 * <p>Exit statuses: 0 done; 1 refused (a bad tool name, option, module, jar or output) or
 * failed; 2 a command line the tool does not understand.
 */
public final class Packager {

    static final String LAUNCHER_MODULE = "com.corvane.tools.launcher";
    static final String TOOL_SERVICE = "com.corvane.tools.launcher.Tool";
    static final String CONF_DIR = "conf/" + LAUNCHER_MODULE;
    static final String NAME = "launcher-package";

    private Packager() {
    }

    public static void main(String[] args) {
        int status = run(args, System.out, System.err);
        System.out.flush();
        System.exit(status);
    }

    /** A refusal or a failure: its message is printed and the status is 1. */
    static final class Refusal extends Exception {
        private static final long serialVersionUID = 1L;

        Refusal(String message) {
            super(message);
        }
    }

    /** A command line that cannot be read: status 2. */
    static final class UsageError extends Exception {
        private static final long serialVersionUID = 1L;

        UsageError(String message) {
            super(message);
        }
    }

    static int run(String[] args, PrintStream out, PrintStream err) {
        try {
            Request request = CommandLine.parse(args);
            if (request.help) {
                out.print(CommandLine.HELP);
                return 0;
            }
            make(request, out, err);
            return 0;
        } catch (UsageError e) {
            err.println(NAME + ": " + e.getMessage());
            err.println(NAME + ": see " + NAME + " --help");
            return 2;
        } catch (Refusal e) {
            err.println(NAME + ": " + e.getMessage());
            return 1;
        }
    }

    /** Refuses with every problem at once, one per line, when there is any. */
    static void refuseAll(List<String> problems) throws Refusal {
        if (problems.size() == 1) {
            throw new Refusal(problems.get(0));
        }
        if (!problems.isEmpty()) {
            throw new Refusal(problems.size() + " problems:\n  " + String.join("\n  ", problems));
        }
    }

    /** An exception's message followed by those of its causes, which often say what is wrong. */
    static String causes(Throwable e) {
        StringBuilder text = new StringBuilder(String.valueOf(e.getMessage()));
        for (Throwable cause = e.getCause(); cause != null; cause = cause.getCause()) {
            text.append(": ").append(cause.getMessage() != null ? cause.getMessage() : cause.toString());
        }
        return text.toString();
    }

    static void checkOutput(Path output) throws Refusal {
        // The installation is made new where the output is named; a link there would have it
        // replace the link, or, checked through the link, be judged by what the link names.
        if (Files.isSymbolicLink(output)) {
            throw new Refusal("the output " + output + " is a symbolic link; give the directory it names, or a new"
                    + " name");
        }
        if (Files.isDirectory(output)) {
            try (Stream<Path> entries = Files.list(output)) {
                if (entries.findAny().isPresent()) {
                    throw new Refusal("the output " + output + " exists and is not empty");
                }
            } catch (IOException e) {
                throw new Refusal("cannot read the output directory " + output + ": " + e);
            }
        } else if (Files.exists(output)) {
            throw new Refusal("the output " + output + " exists and is not a directory");
        }
    }

    static void make(Request request, PrintStream out, PrintStream err) throws Refusal {
        ToolChecks.checkTools(request);
        TrainingRun.check(request);
        LauncherExecutable.Launcher launcher = LauncherExecutable.check(request.launcher);
        Path output = request.output.toAbsolutePath().normalize();
        checkOutput(output);
        List<ModuleItem> modules = ModuleCollection.collect(request.modulePath);
        ClassPath.Collected classPath = ClassPath.collect(request.classPath);
        LaunchChecks.checkGivenOnce(classPath.items(), modules);
        List<String> notes = new ArrayList<>(classPath.notes());
        if (request.allowMissingClasses) {
            notes.add("--allow-missing-classes is no longer needed: classes that no jar provides are a warning,"
                    + " and a main class that java cannot start is refused with or without it");
        }
        RuntimeSource source = RuntimeSource.choose(request, launcher, modules, output);
        ModuleFinder runtime = source.modules;
        if (source.copy != null) {
            notes.addAll(source.copy.notes);
            for (ToolSpec tool : request.tools) {
                String copy = tool.name + launcher.suffix();
                if (Files.exists(source.directory.resolve("bin").resolve(copy), LinkOption.NOFOLLOW_LINKS)) {
                    throw new Refusal("the tool " + tool.name + " would replace the runtime's own bin/" + copy);
                }
            }
        }

        // What the class path and the automatic modules use, since no module descriptor says so.
        Map<String, String> runtimePackages = ClassReferences.runtimePackages(runtime);
        List<ClassReferences.Scan> classPathScans = new ArrayList<>();
        List<ClassReferences.Scan> undescribed = new ArrayList<>();
        List<Path> moduleSources = new ArrayList<>();
        List<ClassReferences.Scan> moduleScans = new ArrayList<>();
        // Every class of the installation, by its entry in its jar or directory.
        Set<String> installedClasses = new HashSet<>();
        try {
            for (ClassPath.Item item : classPath.items()) {
                classPathScans.add(ClassReferences.scan(item.source()));
            }
            undescribed.addAll(classPathScans);
            for (ModuleItem item : modules) {
                moduleSources.add(item.source());
                ClassReferences.Scan scan = ClassReferences.scan(item.source());
                moduleScans.add(scan);
                installedClasses.addAll(scan.defined());
                if (item.automatic()) {
                    undescribed.add(scan);
                }
            }
        } catch (IOException | UncheckedIOException e) {
            throw new Refusal("cannot read the classes of the class path: " + e);
        }
        classPathScans.forEach(scan -> installedClasses.addAll(scan.defined()));
        Set<String> runtimeModulesUsed = ClassReferences.runtimeModulesUsed(undescribed, runtimePackages);
        List<String> addedModules = ModuleResolution.addedModuleLines(request, modules, runtime, runtimeModulesUsed);
        List<String> classPathToolModules = ModuleResolution.classPathToolLines(request, modules, runtime,
                runtimeModulesUsed, classPathScans);
        if (!addedModules.isEmpty() || !classPathToolModules.isEmpty()) {
            ToolChecks.checkArgumentsFiles(request, addedModules, classPathToolModules);
        }
        Set<String> classPathClasses = new HashSet<>();
        classPathScans.forEach(scan -> classPathClasses.addAll(scan.defined()));
        LaunchChecks.checkLaunches(request, classPath.items(), modules, installedClasses, classPathClasses, runtime,
                notes);
        List<String> warnings = LaunchChecks.missingClassWarnings(request, classPathScans, moduleScans,
                runtimePackages, notes);
        List<Path> jars = new ArrayList<>(moduleSources);
        classPath.items().forEach(item -> jars.add(item.source()));
        List<Path> signed = ClassPath.signedJars(jars);
        if (!signed.isEmpty()) {
            notes.add("the VM leaves the classes of signed jars out of the start-up cache; signed: "
                    + String.join(", ", signed.stream().map(p -> p.getFileName().toString()).toList())
                    + " (installed as they are)");
        }

        String exe = launcher.suffix();
        Path parent = output.getParent();
        // The directories above the output that this run makes, removed again if it fails.
        Path firstMade = parent;
        while (firstMade.getParent() != null && !Files.exists(firstMade.getParent())) {
            firstMade = firstMade.getParent();
        }
        boolean made = false;
        Path staging = null;
        Thread removal = null;
        try {
            if (Files.exists(firstMade)) {
                firstMade = null;
            }
            Files.createDirectories(parent);
            staging = Files.createTempDirectory(parent, "." + output.getFileName() + ".");
            removal = StagingRemoval.register(staging);
            Map<String, Path> moduleFiles = InstallationLayout.moduleFiles(modules);
            // The temporary directory is private to its owner; the installation beneath it is
            // made with the usual permissions, so that every user can run the tools.
            Path home = staging.resolve("installation");
            if (source.links()) {
                Path app = Files.createDirectories(staging.resolve("app"));
                String hash = InstallationLayout.writeApplication(app, moduleFiles, classPath.items(), false);
                Set<String> linked = new LinkedHashSet<>(request.runtimeModules);
                linked.addAll(runtimeModulesUsed);
                ImageLinker.link(source.jlink, source.directory, modules, linked, home,
                        InstallationLayout.sha256(hash.getBytes(StandardCharsets.UTF_8)));
                // A JDK ships a default CDS archive of its own classes; an image without one
                // starts every VM slower. Making it runs the image's own java, which an image
                // for another platform cannot: there the target's first launch does without.
                if (source.runsHere()) {
                    BaseArchive.generate(home, staging.resolve("cds-archive.log"));
                }
                if (!classPath.items().isEmpty()) {
                    Files.move(app, home.resolve("app"));
                }
            } else if (source.route == RuntimeSource.Route.RUNTIME) {
                // The runtime as it is, and the application as a separate runtime's, in app/.
                source.copy.copyInto(home);
                InstallationLayout.writeApplication(home.resolve("app"), moduleFiles, classPath.items(), true);
            } else {
                InstallationLayout.writeApplication(home.resolve("app"), moduleFiles, classPath.items(), true);
            }
            for (ToolSpec tool : request.tools) {
                InstallationLayout.writeTool(home, request.launcher, exe, tool.name,
                        ToolChecks.argumentsFileLines(request, tool, addedModules, classPathToolModules));
            }
            if (request.anyTrained()) {
                TrainingRun.trainAll(request, home, exe, Files.createTempDirectory(staging, "training."), out);
            }
            if (Files.isDirectory(output)) {
                Files.delete(output);
            }
            Files.move(home, output);
            made = true;
        } catch (IOException | UncheckedIOException e) {
            throw new Refusal("cannot make the installation " + output + ": " + e);
        } finally {
            if (staging != null) {
                deleteTree(staging);
                StagingRemoval.unregister(removal);
            }
            if (!made && firstMade != null) {
                for (Path dir = parent; dir != null && dir.startsWith(firstMade); dir = dir.getParent()) {
                    try {
                        Files.deleteIfExists(dir);
                    } catch (IOException e) {
                        break; // not empty: something else put a file there meanwhile
                    }
                }
            }
        }
        for (String note : notes) {
            err.println(NAME + ": note: " + note);
        }
        for (String warning : warnings) {
            err.println(NAME + ": warning: " + warning);
        }
        out.println(NAME + ": made " + (request.selfContained ? "the self-contained" : "the separate-runtime")
                + " installation " + output + (source.platform != null ? " for " + source.platform.describe() : "")
                + " with the tools " + String.join(", ", request.tools.stream()
                .map(t -> t.name + " (mode " + ToolChecks.effectiveMode(request, t) + ")").toList()));
    }

    /**
     * Removes a tree of this run's own, never following a link. A directory copied from a
     * runtime may lack its owner's write permission, which the removal of its entries needs.
     */
    static void deleteTree(Path root) {
        if (!Files.exists(root, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try (Stream<Path> walk = Files.walk(root)) {
            for (Path path : (Iterable<Path>) walk::iterator) {
                if (Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS) && !Files.isWritable(path)) {
                    Set<PosixFilePermission> permissions = Files.getPosixFilePermissions(path);
                    permissions.add(PosixFilePermission.OWNER_WRITE);
                    Files.setPosixFilePermissions(path, permissions);
                }
            }
        } catch (IOException | UncheckedIOException | UnsupportedOperationException e) {
            // What cannot be made writable is reported by the removal.
        }
        try (Stream<Path> walk = Files.walk(root)) {
            for (Path path : (Iterable<Path>) walk.sorted(Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(path);
            }
        } catch (IOException | UncheckedIOException e) {
            System.err.println(NAME + ": cannot remove the temporary directory " + root + ": " + e);
        }
    }
}
