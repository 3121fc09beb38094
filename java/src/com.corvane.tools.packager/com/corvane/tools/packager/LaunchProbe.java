package com.corvane.tools.packager;

import com.corvane.tools.launcher.Tool;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.lang.invoke.MethodHandles;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URI;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.ServiceConfigurationError;
import java.util.ServiceLoader;
import java.util.Set;
import java.util.TreeSet;

/**
 * What a launch of the installation would find, asked of a VM started as the launch starts
 * one: whether java loads each main class (its class, superclasses and interfaces) and finds
 * the main method it calls, and the names of the Tool providers of the modules.
 *
 * <p>The packaging tool's own VM cannot answer: it runs as a module (-m), which resolves only
 * what it requires, while class-path code sees every module that the runtime resolves by
 * itself (java.sql, java.desktop, jdk.unsupported, ...). So a child of the running runtime is
 * started with those modules as roots, the class path and the modules, and this class's
 * {@link #main} as its main class; it prints one line per answer.
 */
public final class LaunchProbe {

    /** How a tool's main class is started: as java -cp starts it, or by the launcher module's runner. */
    enum Start {
        CLASS_PATH, RUNNER
    }

    /** A main class to look at. */
    record MainClass(String name, Start start) {
    }

    /** The answer for one main class: null problem when java starts it. */
    record Verdict(String stage, String problem) {
    }

    /**
     * What the child found: a verdict per main class (in the order asked), the Tool
     * provider names, and why a provider could not be created (null when all were).
     */
    record Answers(List<Verdict> verdicts, Set<String> toolNames, String providerError) {
    }

    static final String STAGE_LOAD = "load";
    static final String STAGE_LOOKUP = "lookup";
    static final String STAGE_RULE = "rule";
    private static final String PREFIX = "launch-probe ";

    private LaunchProbe() {
    }

    /**
     * Runs the probe; null when the child could not answer (a runtime that cannot start it),
     * with the reason in {@code why}.
     *
     * @param roots runtime modules to resolve as class-path code would have them
     * @param classPath the class path in its order: the class-path items, then the modules
     * @param modules the module path of the child: the installation's modules and this tool's own
     * @param toolModules the modules whose Tool providers are asked for their names
     */
    static Answers run(Set<String> roots, List<Path> classPath, List<Path> modules, Set<String> toolModules,
            int release, List<MainClass> mainClasses, StringBuilder why) {
        Path java = javaOfRunningRuntime();
        if (java == null) {
            why.append("the runtime that runs this tool has no bin/java");
            return null;
        }
        Set<String> moduleRoots = new TreeSet<>(roots);
        moduleRoots.addAll(toolModules);
        List<String> arguments = new ArrayList<>();
        if (!classPath.isEmpty()) {
            arguments.add("-cp");
            arguments.add(joinPaths(classPath));
        }
        List<Path> modulePath = new ArrayList<>(modules);
        for (String own : List.of(Packager.LAUNCHER_MODULE, LaunchProbe.class.getModule().getName())) {
            Path location = fileLocation(own);
            if (location != null && !modulePath.contains(location)) {
                modulePath.add(location);
            }
        }
        if (!modulePath.isEmpty()) {
            arguments.add("--module-path");
            arguments.add(joinPaths(modulePath));
        }
        if (!moduleRoots.isEmpty()) {
            arguments.add("--add-modules=" + String.join(",", moduleRoots));
        }
        Path argumentsFile = null;
        try {
            // The paths go through a file: a class path of hundreds of jars outgrows a command line.
            argumentsFile = Files.createTempFile("launcher-package-probe.", ".args");
            Files.write(argumentsFile, quoted(arguments).getBytes(nativeCharset()));
            List<String> command = new ArrayList<>(List.of(java.toString(), "@" + argumentsFile, "-m",
                    LaunchProbe.class.getModule().getName() + "/" + LaunchProbe.class.getName(),
                    Integer.toString(release), toolModules.isEmpty() ? "-" : String.join(",", toolModules)));
            for (MainClass main : mainClasses) {
                command.add(main.start().name());
                command.add(main.name());
            }
            ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
            // The launch's own options are not the user's VM options.
            Map<String, String> environment = builder.environment();
            for (String variable : List.of("JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH")) {
                environment.remove(variable);
            }
            Process process = builder.start();
            process.getOutputStream().close();
            byte[] output;
            try (InputStream in = process.getInputStream()) {
                output = in.readAllBytes();
            }
            int status = process.waitFor();
            Answers answers = parse(new String(output, StandardCharsets.UTF_8), mainClasses.size());
            if (status != 0 || answers == null) {
                why.append("a VM with the class path did not start: status ").append(status).append(": ")
                        .append(firstLines(new String(output, StandardCharsets.UTF_8)));
                return null;
            }
            return answers;
        } catch (IOException e) {
            why.append("cannot start ").append(java).append(": ").append(e.getMessage());
            return null;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            why.append("interrupted");
            return null;
        } finally {
            if (argumentsFile != null) {
                try {
                    Files.deleteIfExists(argumentsFile);
                } catch (IOException e) {
                    // A temporary file; the system's cleaning takes it.
                }
            }
        }
    }

    /** The modules of a runtime that a class-path launch resolves and that the running runtime has. */
    static Set<String> rootsHere(Set<String> defaultRoots) {
        Set<String> here = new TreeSet<>();
        for (ModuleReference module : ModuleFinder.ofSystem().findAll()) {
            if (defaultRoots.contains(module.descriptor().name())) {
                here.add(module.descriptor().name());
            }
        }
        return here;
    }

    private static Answers parse(String output, int mainCount) {
        Verdict[] verdicts = new Verdict[mainCount];
        Set<String> names = new TreeSet<>();
        String providerError = null;
        boolean done = false;
        for (String line : output.split("\r?\n", -1)) {
            if (!line.startsWith(PREFIX)) {
                continue;
            }
            String[] fields = line.substring(PREFIX.length()).split(" ", 3);
            switch (fields[0]) {
                case "main" -> {
                    int index = Integer.parseInt(fields[1]);
                    String[] verdict = fields[2].split(" ", 2);
                    verdicts[index] = new Verdict(verdict[0], verdict.length > 1 ? verdict[1] : null);
                }
                case "tool" -> names.add(line.substring(PREFIX.length() + "tool ".length()));
                case "provider-error" -> providerError = line.substring(PREFIX.length() + "provider-error ".length());
                case "done" -> done = true;
                default -> {
                    // A line of a later version of this tool; nothing asked it.
                }
            }
        }
        if (!done || Arrays.asList(verdicts).contains(null)) {
            return null;
        }
        return new Answers(List.of(verdicts), names, providerError);
    }

    /**
     * The child: {@code RELEASE TOOL-MODULES [START CLASS]...}. Prints, for each class, its
     * verdict, then the names of the Tool providers of the named modules, then "done".
     */
    public static void main(String[] args) {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        int release = Integer.parseInt(args[0]);
        Set<String> toolModules = new HashSet<>(Arrays.asList(args[1].split(",")));
        for (int i = 2, index = 0; i + 1 < args.length; i += 2, index++) {
            Verdict verdict = verdict(Start.valueOf(args[i]), args[i + 1], release);
            out.println(PREFIX + "main " + index + " " + verdict.stage()
                    + (verdict.problem() == null ? "" : " " + oneLine(verdict.problem())));
        }
        // As the launcher module asks them: every provider created, then its name.
        try {
            for (ServiceLoader.Provider<Tool> provider : (Iterable<ServiceLoader.Provider<Tool>>)
                    ServiceLoader.load(ModuleLayer.boot(), Tool.class).stream()::iterator) {
                if (!toolModules.contains(provider.type().getModule().getName())) {
                    continue;
                }
                try {
                    String name = provider.get().name();
                    if (name != null && name.indexOf('\n') < 0 && name.indexOf('\r') < 0) {
                        out.println(PREFIX + "tool " + name);
                    }
                } catch (ServiceConfigurationError | RuntimeException | LinkageError e) {
                    out.println(PREFIX + "provider-error " + provider.type().getName() + ": "
                            + oneLine(Packager.causes(e)));
                }
            }
        } catch (ServiceConfigurationError | RuntimeException | LinkageError e) {
            out.println(PREFIX + "provider-error " + oneLine(Packager.causes(e)));
        }
        out.println(PREFIX + "done");
        out.flush();
        System.exit(0);
    }

    /** How java would fare with the class: null problem when it starts it. */
    private static Verdict verdict(Start start, String name, int release) {
        Class<?> type;
        try {
            // As java does: loaded, with its superclasses and interfaces, but not initialised.
            type = Class.forName(name, false, ClassLoader.getSystemClassLoader());
        } catch (ClassNotFoundException | LinkageError e) {
            return new Verdict(STAGE_LOAD, e.toString());
        }
        try {
            String problem = start == Start.CLASS_PATH ? MainClassRules.problem(type, release) : runnerProblem(type);
            return new Verdict(problem == null ? "ok" : STAGE_RULE, problem);
        } catch (LinkageError | RuntimeException e) {
            // Looking the methods up loads the classes their signatures name, as java's does.
            return new Verdict(STAGE_LOOKUP, e.toString());
        }
    }

    /** The launcher module's runner: a public class with a public static void main(String[]). */
    private static String runnerProblem(Class<?> type) {
        try {
            Method main = type.getMethod("main", String[].class);
            if (!Modifier.isStatic(main.getModifiers()) || main.getReturnType() != void.class) {
                return "has no public static void main(String[])";
            }
        } catch (NoSuchMethodException e) {
            return "has no public static void main(String[])";
        }
        try {
            MethodHandles.publicLookup().accessClass(type);
        } catch (IllegalAccessException e) {
            return "is not public, so the launcher cannot start it";
        }
        return null;
    }

    private static String oneLine(String text) {
        return text.replace('\n', ' ').replace('\r', ' ');
    }

    private static String firstLines(String output) {
        String[] lines = output.strip().split("\n");
        return String.join(" | ", Arrays.asList(lines).subList(0, Math.min(lines.length, 3)));
    }

    private static Path javaOfRunningRuntime() {
        Path bin = Path.of(System.getProperty("java.home"), "bin");
        for (String name : List.of("java", "java.exe")) {
            if (Files.isRegularFile(bin.resolve(name))) {
                return bin.resolve(name);
            }
        }
        return null;
    }

    private static Path fileLocation(String module) {
        Optional<URI> location = ModuleLayer.boot().configuration().findModule(module)
                .flatMap(m -> m.reference().location());
        return location.isPresent() && "file".equals(location.get().getScheme()) ? Path.of(location.get()) : null;
    }

    private static String joinPaths(List<Path> paths) {
        Set<String> texts = new LinkedHashSet<>();
        for (Path path : paths) {
            texts.add(path.toAbsolutePath().toString());
        }
        return String.join(java.io.File.pathSeparator, texts);
    }

    /** Arguments in the form of java's @-files: each in double quotes, with its escapes. */
    private static String quoted(List<String> arguments) {
        StringBuilder text = new StringBuilder();
        for (String argument : arguments) {
            text.append('"');
            for (char c : argument.toCharArray()) {
                switch (c) {
                    case '\\' -> text.append("\\\\");
                    case '"' -> text.append("\\\"");
                    case '\n' -> text.append("\\n");
                    case '\r' -> text.append("\\r");
                    case '\t' -> text.append("\\t");
                    case '\f' -> text.append("\\f");
                    default -> text.append(c);
                }
            }
            text.append("\"\n");
        }
        return text.toString();
    }

    private static Charset nativeCharset() {
        String name = System.getProperty("native.encoding");
        try {
            return name != null ? Charset.forName(name) : Charset.defaultCharset();
        } catch (RuntimeException e) {
            return Charset.defaultCharset();
        }
    }
}
