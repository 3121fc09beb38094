package com.corvane.tools.packager;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.io.UncheckedIOException;
import java.lang.module.Configuration;
import java.lang.module.FindException;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.lang.module.ResolutionException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.spi.ToolProvider;
import java.util.stream.Stream;

/**
 * The packaging tool. Everything given is checked before anything is written; the
 * installation is laid out in a temporary directory beside the output and moved into place
 * at the end, so a refused or failed run leaves nothing behind.
 *
 * <p>Exit statuses: 0 done; 1 refused (a bad tool name, option, module or output) or failed;
 * 2 a command line the tool does not understand.
 */
public final class Packager {

    static final String LAUNCHER_MODULE = "com.corvane.tools.launcher";
    static final String TOOL_SERVICE = "com.corvane.tools.launcher.Tool";
    static final String CONF_DIR = "conf/" + LAUNCHER_MODULE;
    /** Key of the release file entry that carries the modules hash of a self-contained image. */
    static final String RELEASE_KEY = "COM_CORVANE_TOOLS_LAUNCHER_MODULES_HASH";
    private static final String NAME = "launcher-package";

    static final String HELP = """
            Usage: launcher-package --output DIR --launcher FILE --module-path PATH
                                    [--layout separate|self-contained] [OPTION...]
                                    --tool NAME [--java-option OPTION]... [--aot-mode MODE]
                                    [--tool NAME ...]...

            Lays out an installation of the native launcher for the tools of the given modules.

              --output DIR          the installation to make; it must not exist or be empty
              --launcher FILE       the launcher executable; each tool gets a copy bin/NAME,
                                    or bin/NAME.exe when FILE ends in .exe
              --module-path PATH    modular jars, exploded module directories, and directories
                                    of them, separated by the platform's path separator; may
                                    be given more than once. The launcher module
                                    com.corvane.tools.launcher is added when it is not there.
              --layout separate     (default) bin/, app/modules/, app/modules.hash and
                                    conf/com.corvane.tools.launcher/; the runtime is found when
                                    a tool starts (JAVA_HOME, then the java on PATH)
              --layout self-contained
                                    a runtime image made with jlink that holds the modules,
                                    with the launcher copies in its bin/, the arguments
                                    files in its conf/com.corvane.tools.launcher/ and, unless
                                    --jmods is given, a default CDS archive
              --add-runtime-modules M[,M...]
                                    self-contained: more modules of the runtime for the image
                                    (for example jdk.compiler); may be given more than once
              --jmods DIR           self-contained: link from these jmods (for example another
                                    platform's, of the same version) instead of the runtime
                                    that runs this tool
              --tool NAME           a tool of the installation: a Tool service provider of the
                                    modules whose name() is NAME
              --java-option OPTION  a line of the tool's launcher arguments file: exactly
                                    --enable-preview, or --add-modules=, --enable-native-access=,
                                    --enable-final-field-mutation=, --add-exports=, --add-opens=
                                    with a value; no white space; at most 256 per tool
              --aot-mode MODE       the tool's default AOT mode: auto, create or off, written
                                    as the line -L-aot=MODE of its arguments file
              --help                prints this text

            --java-option and --aot-mode apply to the tool of the nearest --tool before them;
            given before the first --tool they apply to every tool. Every option may also be
            written --option=VALUE.

            Exit status: 0 done, 1 refused or failed (nothing is left behind), 2 usage error.
            """;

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

    /** What one tool gets: its name and the lines of its arguments file. */
    static final class ToolSpec {
        final String name;
        final List<String> options = new ArrayList<>();
        String mode;

        ToolSpec(String name) {
            this.name = name;
        }
    }

    /** The parsed command line. */
    static final class Request {
        Path output;
        Path launcher;
        final List<Path> modulePath = new ArrayList<>();
        boolean selfContained;
        final List<String> runtimeModules = new ArrayList<>();
        Path jmods;
        final List<String> commonOptions = new ArrayList<>();
        String commonMode;
        final List<ToolSpec> tools = new ArrayList<>();
        boolean help;
    }

    /** A module to install: its name, where it comes from, and its entry under app/modules. */
    record ModuleItem(String name, Path source, String entry, boolean automatic, Set<String> provides) {
    }

    static int run(String[] args, PrintStream out, PrintStream err) {
        try {
            Request request = parse(args);
            if (request.help) {
                out.print(HELP);
                return 0;
            }
            make(request, out);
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

    // ---- command line ----------------------------------------------------------------------

    static Request parse(String[] args) throws UsageError {
        Request request = new Request();
        ToolSpec current = null;
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            String option = arg;
            String value = null;
            int equals = arg.indexOf('=');
            if (arg.startsWith("--") && equals > 0) {
                option = arg.substring(0, equals);
                value = arg.substring(equals + 1);
            }
            if (option.equals("--help")) {
                request.help = true;
                continue;
            }
            if (!List.of("--output", "--launcher", "--module-path", "--layout", "--add-runtime-modules",
                    "--jmods", "--tool", "--java-option", "--aot-mode").contains(option)) {
                throw new UsageError("unknown option: " + arg);
            }
            if (value == null) {
                if (i + 1 == args.length) {
                    throw new UsageError(option + " needs a value");
                }
                value = args[++i];
            }
            switch (option) {
                case "--output" -> request.output = Paths.get(value);
                case "--launcher" -> request.launcher = Paths.get(value);
                case "--module-path" -> {
                    for (String entry : value.split(File.pathSeparator, -1)) {
                        if (!entry.isEmpty()) {
                            request.modulePath.add(Paths.get(entry));
                        }
                    }
                }
                case "--layout" -> {
                    switch (value) {
                        case "separate" -> request.selfContained = false;
                        case "self-contained" -> request.selfContained = true;
                        default -> throw new UsageError("unknown layout: " + value
                                + "; expected separate or self-contained");
                    }
                }
                case "--add-runtime-modules" -> {
                    for (String module : value.split(",", -1)) {
                        if (!module.isEmpty()) {
                            request.runtimeModules.add(module);
                        }
                    }
                }
                case "--jmods" -> request.jmods = Paths.get(value);
                case "--tool" -> {
                    current = new ToolSpec(value);
                    request.tools.add(current);
                }
                case "--java-option" -> (current == null ? request.commonOptions : current.options).add(value);
                case "--aot-mode" -> {
                    // Two modes for one scope are refused later, with the arguments file rules.
                    if (current == null) {
                        if (request.commonMode != null) {
                            throw new UsageError("--aot-mode given twice before the first --tool");
                        }
                        request.commonMode = value;
                    } else {
                        if (current.mode != null) {
                            throw new UsageError("--aot-mode given twice for the tool " + current.name);
                        }
                        current.mode = value;
                    }
                }
                default -> throw new AssertionError(option);
            }
        }
        if (request.help) {
            return request;
        }
        if (request.output == null) {
            throw new UsageError("--output is missing");
        }
        if (request.launcher == null) {
            throw new UsageError("--launcher is missing");
        }
        if (request.modulePath.isEmpty()) {
            throw new UsageError("--module-path is missing");
        }
        if (request.tools.isEmpty()) {
            throw new UsageError("no --tool given");
        }
        return request;
    }

    // ---- checks ----------------------------------------------------------------------------

    /** The lines of a tool's arguments file: its AOT mode line first, then the options. */
    static List<String> argumentsFileLines(Request request, ToolSpec tool) {
        List<String> lines = new ArrayList<>();
        String mode = tool.mode != null ? tool.mode : request.commonMode;
        // First, so that 256 options still leave room for it.
        if (mode != null) {
            lines.add(ArgumentsFileRules.MODE_PREFIX + mode);
        }
        lines.addAll(request.commonOptions);
        lines.addAll(tool.options);
        return lines;
    }

    /**
     * A tool name is a file name on every platform, read back by the launcher as it was
     * written: the launcher cuts a ".exe" of any letter case from its own name.
     */
    static String checkToolName(String name) {
        if (name.isEmpty()) {
            return "an empty tool name";
        }
        if (name.equals(".") || name.equals("..")) {
            return "the tool name " + name + " is not a file name";
        }
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            if (c < 0x20 || c == 0x7f || "/\\:*?\"<>|".indexOf(c) >= 0) {
                return "the tool name " + ArgumentsFileRules.quote(name)
                        + " holds a character that is not allowed in a file name on every platform";
            }
        }
        if (name.toLowerCase(Locale.ROOT).endsWith(".exe")) {
            return "the tool name " + name + " ends in .exe, which the launcher cuts from its own name";
        }
        return null;
    }

    static void checkTools(Request request) throws Refusal {
        Map<String, String> seen = new HashMap<>();
        for (ToolSpec tool : request.tools) {
            String problem = checkToolName(tool.name);
            if (problem != null) {
                throw new Refusal(problem);
            }
            // Windows file names ignore letter case: two such tools would share one file.
            String earlier = seen.put(tool.name.toLowerCase(Locale.ROOT), tool.name);
            if (earlier != null) {
                throw new Refusal(earlier.equals(tool.name)
                        ? "the tool " + tool.name + " is given twice"
                        : "the tools " + earlier + " and " + tool.name + " differ only in letter case");
            }
            problem = ArgumentsFileRules.check(argumentsFileLines(request, tool));
            if (problem != null) {
                throw new Refusal("tool " + tool.name + ": " + problem);
            }
        }
    }

    static void checkLauncher(Path launcher) throws Refusal {
        if (!Files.isRegularFile(launcher)) {
            throw new Refusal("the launcher " + launcher + " is not a file");
        }
    }

    static void checkOutput(Path output) throws Refusal {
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

    // ---- modules ---------------------------------------------------------------------------

    /** The modules of the module path, each once, and the launcher module. */
    static List<ModuleItem> collectModules(List<Path> modulePath) throws Refusal {
        Map<String, ModuleItem> byName = new LinkedHashMap<>();
        Map<String, ModuleItem> byEntry = new HashMap<>();
        for (Path path : modulePath) {
            if (!Files.exists(path)) {
                throw new Refusal("module path entry not found: " + path);
            }
            List<Path> candidates = new ArrayList<>();
            if (isModule(path)) {
                candidates.add(path);
            } else if (Files.isDirectory(path)) {
                try (DirectoryStream<Path> children = Files.newDirectoryStream(path)) {
                    for (Path child : children) {
                        if (isModule(child)) {
                            candidates.add(child);
                        }
                    }
                } catch (IOException e) {
                    throw new Refusal("cannot read the directory " + path + ": " + e);
                }
                candidates.sort(Comparator.naturalOrder());
            } else {
                throw new Refusal("module path entry is neither a jar nor a directory: " + path);
            }
            for (Path candidate : candidates) {
                ModuleItem item = describe(candidate);
                ModuleItem earlier = byName.putIfAbsent(item.name(), item);
                if (earlier != null) {
                    throw new Refusal("the module " + item.name() + " is given twice: " + earlier.source()
                            + " and " + item.source());
                }
                earlier = byEntry.putIfAbsent(item.entry(), item);
                if (earlier != null) {
                    throw new Refusal("two modules would be installed as app/modules/" + item.entry() + ": "
                            + earlier.source() + " and " + item.source());
                }
            }
        }
        if (!byName.containsKey(LAUNCHER_MODULE)) {
            ModuleItem own = ownLauncherModule();
            if (byEntry.containsKey(own.entry())) {
                throw new Refusal("the launcher module would be installed as app/modules/" + own.entry()
                        + ", which " + byEntry.get(own.entry()).source() + " takes");
            }
            byName.put(LAUNCHER_MODULE, own);
        }
        return new ArrayList<>(byName.values());
    }

    private static boolean isModule(Path path) {
        if (Files.isRegularFile(path)) {
            return path.getFileName().toString().endsWith(".jar");
        }
        return Files.isRegularFile(path.resolve("module-info.class"));
    }

    private static ModuleItem describe(Path path) throws Refusal {
        Set<ModuleReference> found;
        try {
            found = ModuleFinder.of(path).findAll();
        } catch (FindException e) {
            throw new Refusal("not a usable module: " + path + ": " + e.getMessage());
        }
        if (found.size() != 1) {
            throw new Refusal("not a module: " + path);
        }
        ModuleDescriptor descriptor = found.iterator().next().descriptor();
        Set<String> provides = new TreeSet<>();
        descriptor.provides().forEach(p -> provides.add(p.service()));
        // An exploded module gets its module name as its directory name.
        String entry = Files.isDirectory(path) ? descriptor.name() : path.getFileName().toString();
        return new ModuleItem(descriptor.name(), path, entry, descriptor.isAutomatic(), provides);
    }

    /** The launcher module this tool runs with, for a module path that does not hold one. */
    private static ModuleItem ownLauncherModule() throws Refusal {
        Optional<URI> location = ModuleLayer.boot().configuration().findModule(LAUNCHER_MODULE)
                .flatMap(m -> m.reference().location());
        if (location.isEmpty() || !"file".equals(location.get().getScheme())) {
            throw new Refusal("the launcher module " + LAUNCHER_MODULE
                    + " is not on the module path; add its jar to --module-path");
        }
        return describe(Paths.get(location.get()));
    }

    /**
     * The modules must resolve as the installation will start them: every module that one of
     * them requires is there or in the runtime, and some module provides a tool.
     */
    static void checkResolution(List<ModuleItem> modules, ModuleFinder runtime) throws Refusal {
        List<Path> paths = new ArrayList<>();
        List<String> roots = new ArrayList<>();
        boolean anyTool = false;
        for (ModuleItem item : modules) {
            paths.add(item.source());
            roots.add(item.name());
            anyTool |= item.provides().contains(TOOL_SERVICE);
        }
        try {
            Configuration.resolve(ModuleFinder.of(paths.toArray(new Path[0])), List.of(Configuration.empty()),
                    runtime, roots);
        } catch (FindException | ResolutionException e) {
            throw new Refusal("the modules do not resolve: " + e.getMessage());
        }
        if (!anyTool) {
            throw new Refusal("no module provides " + TOOL_SERVICE);
        }
    }

    // ---- the modules hash ------------------------------------------------------------------

    /**
     * Every file under app/modules with its path there ('/' separators), in the order of those
     * paths, so that the same modules give the same hash on every platform.
     */
    static Map<String, Path> moduleFiles(List<ModuleItem> modules) throws IOException {
        Map<String, Path> files = new TreeMap<>();
        for (ModuleItem item : modules) {
            if (Files.isRegularFile(item.source())) {
                files.put(item.entry(), item.source());
                continue;
            }
            try (Stream<Path> walk = Files.walk(item.source())) {
                for (Path file : (Iterable<Path>) walk.filter(Files::isRegularFile)::iterator) {
                    StringBuilder relative = new StringBuilder(item.entry());
                    for (Path part : item.source().relativize(file)) {
                        relative.append('/').append(part);
                    }
                    files.put(relative.toString(), file);
                }
            }
        }
        return files;
    }

    /**
     * The text of app/modules.hash: one line per module file, its SHA-256 in hexadecimal, two
     * blanks and its path under app/modules (the form sha256sum writes and checks).
     */
    static String modulesHash(Map<String, Path> files) throws IOException {
        StringBuilder text = new StringBuilder();
        for (Map.Entry<String, Path> file : files.entrySet()) {
            text.append(sha256(Files.readAllBytes(file.getValue()))).append("  ").append(file.getKey()).append('\n');
        }
        return text.toString();
    }

    static String sha256(byte[] bytes) {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
                hex.append(Character.forDigit((b >> 4) & 0xf, 16)).append(Character.forDigit(b & 0xf, 16));
            }
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    // ---- making the installation -----------------------------------------------------------

    static void make(Request request, PrintStream out) throws Refusal {
        checkTools(request);
        checkLauncher(request.launcher);
        Path output = request.output.toAbsolutePath().normalize();
        checkOutput(output);
        List<ModuleItem> modules = collectModules(request.modulePath);
        ToolProvider jlink = null;
        ModuleFinder runtime = ModuleFinder.ofSystem();
        if (request.selfContained) {
            for (ModuleItem item : modules) {
                if (item.automatic()) {
                    throw new Refusal("jlink cannot link the automatic module " + item.name() + " (" + item.source()
                            + "); use the separate layout or give it a module-info");
                }
            }
            jlink = ToolProvider.findFirst("jlink").orElseThrow(() -> new Refusal(
                    "jlink is not in the runtime that runs this tool (" + System.getProperty("java.home")
                    + "); run it with a JDK"));
            if (request.jmods != null) {
                if (!Files.isDirectory(request.jmods)) {
                    throw new Refusal("the jmods directory " + request.jmods + " is not a directory");
                }
                runtime = ModuleFinder.of(request.jmods);
            }
            for (String module : request.runtimeModules) {
                if (runtime.find(module).isEmpty()) {
                    throw new Refusal("the runtime has no module " + module + " (--add-runtime-modules)");
                }
            }
        } else if (!request.runtimeModules.isEmpty() || request.jmods != null) {
            throw new Refusal("--add-runtime-modules and --jmods are for the self-contained layout");
        }
        checkResolution(modules, runtime);

        String exe = request.launcher.getFileName().toString().toLowerCase(Locale.ROOT).endsWith(".exe")
                ? ".exe" : "";
        Path parent = output.getParent();
        Path staging = null;
        try {
            Files.createDirectories(parent);
            staging = Files.createTempDirectory(parent, "." + output.getFileName() + ".");
            Map<String, Path> files = moduleFiles(modules);
            String hash = modulesHash(files);
            // The temporary directory is private to its owner; the installation beneath it is
            // made with the usual permissions, so that every user can run the tools.
            Path home = staging.resolve("installation");
            if (request.selfContained) {
                link(jlink, request, modules, home, sha256(hash.getBytes(StandardCharsets.UTF_8)));
            } else {
                Path appModules = Files.createDirectories(home.resolve("app/modules"));
                for (Map.Entry<String, Path> file : files.entrySet()) {
                    Path target = appModules.resolve(file.getKey());
                    Files.createDirectories(target.getParent());
                    Files.copy(file.getValue(), target, StandardCopyOption.COPY_ATTRIBUTES);
                }
                Files.writeString(home.resolve("app/modules.hash"), hash, StandardCharsets.UTF_8);
            }
            Path bin = Files.createDirectories(home.resolve("bin"));
            Path conf = Files.createDirectories(home.resolve(CONF_DIR));
            for (ToolSpec tool : request.tools) {
                Path copy = bin.resolve(tool.name + exe);
                if (Files.exists(copy)) {
                    throw new Refusal("the tool " + tool.name + " would replace the runtime's own bin/"
                            + copy.getFileName());
                }
                Files.copy(request.launcher, copy, StandardCopyOption.COPY_ATTRIBUTES);
                copy.toFile().setExecutable(true, false);
                StringBuilder text = new StringBuilder();
                for (String line : argumentsFileLines(request, tool)) {
                    text.append(line).append('\n');
                }
                Files.writeString(conf.resolve(tool.name + ".args"), text, StandardCharsets.UTF_8);
            }
            if (Files.isDirectory(output)) {
                Files.delete(output);
            }
            Files.move(home, output);
        } catch (IOException | UncheckedIOException e) {
            throw new Refusal("cannot make the installation " + output + ": " + e);
        } finally {
            if (staging != null) {
                deleteTree(staging);
            }
        }
        out.println(NAME + ": made " + (request.selfContained ? "the self-contained" : "the separate-runtime")
                + " installation " + output + " with the tools " + String.join(", ",
                request.tools.stream().map(t -> t.name).toList()));
    }

    private static void link(ToolProvider jlink, Request request, List<ModuleItem> modules, Path image,
            String hash) throws Refusal {
        StringBuilder modulePath = new StringBuilder();
        StringBuilder roots = new StringBuilder();
        for (ModuleItem item : modules) {
            modulePath.append(modulePath.length() == 0 ? "" : File.pathSeparator).append(item.source());
            roots.append(roots.length() == 0 ? "" : ",").append(item.name());
        }
        if (request.jmods != null) {
            modulePath.append(File.pathSeparator).append(request.jmods);
        }
        for (String module : request.runtimeModules) {
            roots.append(',').append(module);
        }
        // The launcher folds the release file into the identity of its start-up cache; the
        // hash of the modules there makes any change to them start a new cache.
        List<String> args = new ArrayList<>(List.of(
                "--module-path", modulePath.toString(),
                "--add-modules", roots.toString(),
                "--release-info", "add:" + RELEASE_KEY + "=" + hash,
                "--no-header-files", "--no-man-pages",
                "--output", image.toString()));
        // A JDK ships a default CDS archive of its own classes; an image without one starts
        // every VM slower than the JDK it was made from. Making it runs the image's own java,
        // which an image for another platform (--jmods) cannot.
        if (request.jmods == null) {
            args.add("--generate-cds-archive");
        }
        StringWriter log = new StringWriter();
        int status;
        try (PrintWriter writer = new PrintWriter(log)) {
            status = jlink.run(writer, writer, args.toArray(new String[0]));
        }
        if (status != 0) {
            throw new Refusal("jlink failed with status " + status + ":\n" + log.toString().strip());
        }
    }

    private static void deleteTree(Path root) {
        if (!Files.exists(root)) {
            return;
        }
        try (Stream<Path> walk = Files.walk(root)) {
            for (Path path : (Iterable<Path>) walk.sorted(Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(path);
            }
        } catch (IOException e) {
            System.err.println(NAME + ": cannot remove the temporary directory " + root + ": " + e);
        }
    }
}
