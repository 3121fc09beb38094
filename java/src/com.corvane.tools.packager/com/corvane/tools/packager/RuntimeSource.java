package com.corvane.tools.packager;

import com.corvane.tools.packager.CommandLine.Request;
import com.corvane.tools.packager.ImagePlatform.Platform;
import com.corvane.tools.packager.LauncherExecutable.Launcher;
import com.corvane.tools.packager.ModuleCollection.ModuleItem;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.module.ModuleFinder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.spi.ToolProvider;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Where the installation's runtime comes from, and the checks that the launcher and that
 * runtime are for one platform and one Java release, all made before anything is written.
 * The routes:
 * <ul>
 * <li>the separate layout: no runtime; a tool finds one when it starts;
 * <li>self-contained, linked with jlink from the runtime that runs this tool;
 * <li>self-contained, linked with jlink from --jmods, this platform's or another's, of the
 *     feature version of that jlink (jlink links no other);
 * <li>self-contained, --runtime: a runtime image of the target platform (a vendor's JDK or
 *     JRE, unpacked), whose files are copied as the packaging user's (RuntimeCopy); the
 *     application goes to app/ as in the separate layout, the arguments files to conf/, the
 *     tools to bin/.
 * </ul>
 */
final class RuntimeSource {

    enum Route { SEPARATE, RUNNING, JMODS, RUNTIME }

    /** The directories a runtime copy gets files in: each must be a directory of its own. */
    private static final List<String> WRITTEN_DIRS = List.of("bin", "conf", "lib");
    /** What only an installation holds: a runtime that has one is already an installation. */
    private static final List<String> INSTALLATION_ENTRIES = List.of("app", Packager.CONF_DIR,
            TrainingRun.SHIPPED_CACHE_DIR);
    private static final int FIRST_CLASS_FILE_MAJOR = 44;

    final Route route;
    /** The modules a launch resolves against: the runtime's own. */
    final ModuleFinder modules;
    /** The platform of the runtime; null in the separate layout. */
    final Platform platform;
    /** The jmods or runtime directory; null for the other routes. */
    final Path directory;
    /** jlink, for the routes that link. */
    final ToolProvider jlink;
    /** The judged copy of the runtime, for --runtime; null for the other routes. */
    final RuntimeCopy copy;

    private RuntimeSource(Route route, ModuleFinder modules, Platform platform, Path directory, ToolProvider jlink,
            RuntimeCopy copy) {
        this.route = route;
        this.modules = modules;
        this.platform = platform;
        this.directory = directory;
        this.jlink = jlink;
        this.copy = copy;
    }

    boolean links() {
        return route == Route.RUNNING || route == Route.JMODS;
    }

    /** Whether the image can run here: it is for the platform of the runtime that runs this tool. */
    boolean runsHere() {
        return platform != null && platform.equals(ImagePlatform.runningPlatform());
    }

    /** For messages: what the runtime is and where it comes from. */
    String describe() {
        return switch (route) {
            case SEPARATE -> "the separate layout";
            case RUNNING -> "the runtime that runs launcher-package (" + System.getProperty("java.home") + ")";
            case JMODS -> "the jmods of " + directory;
            case RUNTIME -> "the runtime " + directory;
        };
    }

    /**
     * The route the request asks for, after every check of it: the options that belong to
     * it, the runtime's files, the platform of the launcher against the runtime's, and the
     * class files of the modules against the runtime's Java release.
     */
    static RuntimeSource choose(Request request, Launcher launcher, List<ModuleItem> items, Path output)
            throws Packager.Refusal {
        if (!request.selfContained) {
            if (!request.runtimeModules.isEmpty() || request.jmods != null) {
                throw new Packager.Refusal("--add-runtime-modules and --jmods are for the self-contained layout");
            }
            if (request.runtime != null) {
                throw new Packager.Refusal("--runtime is for the self-contained layout (--layout self-contained"
                        + " --runtime DIR)");
            }
            return new RuntimeSource(Route.SEPARATE, ModuleFinder.ofSystem(), null, null, null, null);
        }
        if (request.jmods != null && request.runtime != null) {
            throw new Packager.Refusal("--jmods and --runtime name two runtimes for the image; give one of them");
        }
        RuntimeSource source;
        if (request.runtime != null) {
            source = runtimeImage(realPath(request.runtime), output);
        } else {
            for (ModuleItem item : items) {
                if (item.automatic()) {
                    throw new Packager.Refusal("jlink cannot link the automatic module " + item.name() + " ("
                            + item.source() + "); use the separate layout or --runtime, give it a module-info,"
                            + " or put it on --class-path");
                }
            }
            ToolProvider jlink = ImageLinker.jlink();
            source = request.jmods != null ? jmods(realPath(request.jmods), jlink)
                    : new RuntimeSource(Route.RUNNING, ModuleFinder.ofSystem(), ImagePlatform.runningPlatform(), null,
                            jlink, null);
        }
        if (!launcher.platform().equals(source.platform)) {
            throw new Packager.Refusal("the launcher " + launcher.file() + " is for " + launcher.platform().describe()
                    + ", but the image's runtime is for " + source.platform.describe() + " (" + source.describe()
                    + "): give the launcher built for " + source.platform.describe() + ", or --jmods or --runtime for "
                    + launcher.platform().describe());
        }
        for (String module : request.runtimeModules) {
            if (source.modules.find(module).isEmpty()) {
                throw new Packager.Refusal("the runtime has no module " + module + " (--add-runtime-modules)");
            }
        }
        if (source.route == Route.RUNTIME && request.anyTrained()) {
            throw new Packager.Refusal("--training-arg is not for --runtime: the launcher names the cache of an"
                    + " installation with app/modules after that directory's path, so a cache trained here would"
                    + " not be found once the installation is in place; the first launch of each tool trains"
                    + " the user's own cache");
        }
        source.checkClassFiles(items);
        return source;
    }

    /**
     * The directory that a path names, every link on the way and at its end resolved, so that
     * what is judged and read is what the link named when the packaging began; a path that
     * names nothing stays as given, for the message that says so.
     */
    static Path realPath(Path given) {
        try {
            return given.toRealPath();
        } catch (IOException e) {
            return given.toAbsolutePath().normalize();
        }
    }

    /**
     * Where a path that may not exist yet lies once every link of its existing part is
     * resolved: its deepest existing directory's real path and the names below it.
     */
    static Path realPathOfNew(Path given) {
        Path path = given.toAbsolutePath().normalize();
        Path existing = path;
        while (existing != null && !Files.exists(existing)) {
            existing = existing.getParent();
        }
        if (existing == null) {
            return path;
        }
        return realPath(existing).resolve(existing.relativize(path).toString());
    }

    private static RuntimeSource jmods(Path dir, ToolProvider jlink) throws Packager.Refusal {
        if (!Files.isDirectory(dir)) {
            throw new Packager.Refusal("the jmods directory " + dir + " is not a directory");
        }
        if (!Files.isRegularFile(dir.resolve("java.base.jmod"))) {
            throw new Packager.Refusal("the jmods directory " + dir + " has no java.base.jmod");
        }
        ModuleFinder modules = RuntimeModules.ofJmods(dir);
        String target;
        try {
            target = ImagePlatform.ofJmods(dir);
        } catch (IOException e) {
            throw new Packager.Refusal("cannot read " + dir.resolve("java.base.jmod") + ": " + e);
        }
        if (target == null) {
            throw new Packager.Refusal("the java.base.jmod of " + dir + " names no target platform");
        }
        // jlink refuses a java.base of another feature or interim version than its own.
        Runtime.Version here = Runtime.version();
        Runtime.Version base = version(modules);
        if (base == null || base.feature() != here.feature() || base.interim() != here.interim()) {
            String of = base == null ? "of an unknown version" : "of Java " + base;
            throw new Packager.Refusal("the jmods of " + dir + " are " + of + ", and the jlink of the runtime that"
                    + " runs launcher-package is of Java " + here + ": jlink links only the jmods of its own feature"
                    + " version; run launcher-package with a JDK "
                    + (base == null ? "of that version" : String.valueOf(base.feature())));
        }
        return new RuntimeSource(Route.JMODS, modules, ImagePlatform.fromModuleTarget(target), dir, jlink, null);
    }

    /**
     * A runtime image to be copied: the JDK launcher library that the launcher loads gives
     * the platform, and the entry by which the launcher knows its own image, the release file
     * and the modules image that its start-up cache identity reads must be there.
     */
    private static RuntimeSource runtimeImage(Path dir, Path output) throws Packager.Refusal {
        if (!Files.isDirectory(dir)) {
            throw new Packager.Refusal("the runtime " + dir + " is not a directory");
        }
        Path realOutput = realPathOfNew(output);
        if (realOutput.startsWith(dir) || dir.startsWith(realOutput)) {
            throw new Packager.Refusal("the output " + output + " and the runtime " + dir
                    + " lie one inside the other");
        }
        String[][] kinds = {
            {"bin/jli.dll", "bin/java.dll"},
            {"lib/libjli.so", "lib/libjava.so"},
            {"lib/libjli.dylib", "lib/libjava.dylib"},
        };
        Path library = null;
        String marker = null;
        for (String[] kind : kinds) {
            if (Files.isRegularFile(dir.resolve(kind[0]))) {
                library = dir.resolve(kind[0]);
                marker = kind[1];
                break;
            }
        }
        if (library == null) {
            throw new Packager.Refusal("the runtime " + dir + " is not a Java runtime image: it has no JDK launcher"
                    + " library (bin/jli.dll, lib/libjli.so or lib/libjli.dylib)");
        }
        // The whole tree before any of its files is opened: a FIFO would stop the reading.
        RuntimeCopy copy = RuntimeCopy.judge(dir);
        ExecutableFormat.Binary binary;
        try {
            binary = ExecutableFormat.read(library);
        } catch (IOException e) {
            throw new Packager.Refusal("cannot read " + library + ": " + e);
        }
        if (binary == null) {
            throw new Packager.Refusal("the JDK launcher library " + library + " of the runtime is not a library of a"
                    + " known format (ELF, PE or Mach-O)");
        }
        List<String> problems = new ArrayList<>();
        for (String needed : List.of(marker, "release", "lib/modules")) {
            if (!Files.isRegularFile(dir.resolve(needed))) {
                problems.add("the runtime " + dir + " has no " + needed + (needed.equals(marker)
                        ? ", by which the launcher knows the runtime image it is installed in" : ""));
            }
        }
        for (String entry : WRITTEN_DIRS) {
            Path path = dir.resolve(entry);
            if (Files.exists(path, LinkOption.NOFOLLOW_LINKS) && !Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) {
                problems.add("the runtime's " + entry + " is not a directory of its own (a link or a file), and"
                        + " the installation writes into it");
            }
        }
        for (String entry : INSTALLATION_ENTRIES) {
            if (Files.exists(dir.resolve(entry), LinkOption.NOFOLLOW_LINKS)) {
                problems.add("the runtime " + dir + " is an installation already (it holds " + entry
                        + "/); give the runtime it was made from");
                break;
            }
        }
        Packager.refuseAll(problems);
        return new RuntimeSource(Route.RUNTIME, RuntimeModules.ofImage(dir), binary.platform(), dir, null, copy);
    }

    /** The version of the runtime's java.base, or null when it has none that Runtime.Version reads. */
    private static Runtime.Version version(ModuleFinder modules) {
        Optional<String> raw = modules.find("java.base").flatMap(m -> m.descriptor().rawVersion());
        try {
            return raw.map(Runtime.Version::parse).orElse(null);
        } catch (IllegalArgumentException e) {
            return null;
        }
    }

    /**
     * Every module of the installation runs on the runtime's release: its module-info class
     * file is of that release or an earlier one. An automatic module has none and is not
     * judged; a later class file stops the tool at its first launch.
     */
    private void checkClassFiles(List<ModuleItem> items) throws Packager.Refusal {
        int feature;
        if (route == Route.RUNNING) {
            feature = Runtime.version().feature();
        } else {
            Runtime.Version base = version(modules);
            if (base == null) {
                return;
            }
            feature = base.feature();
        }
        List<String> problems = new ArrayList<>();
        for (ModuleItem item : items) {
            int major;
            try {
                major = descriptorMajorVersion(item.source());
            } catch (IOException e) {
                throw new Packager.Refusal("cannot read the module " + item.source() + ": " + e);
            }
            if (major > FIRST_CLASS_FILE_MAJOR + feature) {
                problems.add("the module " + item.name() + " (" + item.source() + ") is compiled for Java "
                        + (major - FIRST_CLASS_FILE_MAJOR) + ", and " + describe() + " is Java " + feature
                        + "; compile it with --release " + feature);
            }
        }
        Packager.refuseAll(problems);
    }

    /** The class file major version of a module's module-info.class; 0 when it has none. */
    private static int descriptorMajorVersion(Path source) throws IOException {
        if (Files.isDirectory(source)) {
            Path info = source.resolve("module-info.class");
            if (!Files.isRegularFile(info)) {
                return 0;
            }
            try (InputStream in = Files.newInputStream(info)) {
                return majorVersion(in);
            }
        }
        try (ZipFile jar = new ZipFile(source.toFile(), StandardCharsets.UTF_8)) {
            ZipEntry entry = jar.getEntry("module-info.class");
            if (entry == null) {
                return 0;
            }
            try (InputStream in = jar.getInputStream(entry)) {
                return majorVersion(in);
            }
        }
    }

    private static int majorVersion(InputStream in) throws IOException {
        DataInputStream data = new DataInputStream(in);
        if (data.readInt() != 0xCAFEBABE) {
            return 0;
        }
        data.readUnsignedShort();
        return data.readUnsignedShort();
    }
}
