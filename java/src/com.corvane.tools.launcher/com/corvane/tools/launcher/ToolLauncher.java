package com.corvane.tools.launcher;

import java.io.IOException;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.ServiceConfigurationError;
import java.util.ServiceLoader;
import java.util.TreeMap;
import java.util.TreeSet;

/**
 * The main class that the native launcher starts: the first argument is the tool name (the
 * launcher copy's own file name), the rest are the user's arguments.
 *
 * <p>A tool is either a {@link Tool} service provider of the boot layer, or, when the system
 * property {@value #MAIN_CLASS_PROPERTY} names a class (the packaging tool writes it into the
 * tool's launcher arguments file), that class's {@code public static void main(String[])},
 * run as {@code java -cp ... CLASS} would run it: loaded by the system class loader, so that
 * the VM's start-up cache covers it and what it loads, with the user's arguments; it ends the
 * VM with {@link System#exit}, or returns, and the VM ends with 0 once its other non-daemon
 * threads have ended; an exception it throws ends the VM with 1 after the VM has printed its
 * stack trace.
 *
 * <p>Exit statuses of a {@link Tool}: its own status from {@link Tool#run(String[])}; 1 when no
 * tool name is given, when no tool of that name is installed, when the tool returns a status
 * outside 0 to 255, when two providers claim the same name, when a provider cannot be created,
 * or when the tool throws (its message, then its stack trace). Every message goes to standard
 * error.
 */
public final class ToolLauncher {

    /**
     * System property that a training run of the start-up cache sets to "true". The launcher
     * builds the cache by running the tool once, with the user's own arguments, before the
     * real run; a tool with side effects (writing files, sending requests) checks
     * {@link #isTraining()} and keeps the training run harmless, for example by writing to
     * memory only, while still exercising the same code so that the cache covers it.
     */
    public static final String TRAINING_PROPERTY = "com.corvane.tools.launcher.aot.training";

    /** System property that names the main class of a tool that is not a {@link Tool}. */
    public static final String MAIN_CLASS_PROPERTY = "com.corvane.tools.launcher.main-class";

    private ToolLauncher() {
    }

    /** Whether this run is a training run of the start-up cache (see {@link #TRAINING_PROPERTY}). */
    public static boolean isTraining() {
        return Boolean.parseBoolean(System.getProperty(TRAINING_PROPERTY));
    }

    public static void main(String[] args) throws Throwable {
        String mainClass = System.getProperty(MAIN_CLASS_PROPERTY);
        if (mainClass != null && args.length > 0) {
            MethodHandle main = findMain(args[0], mainClass);
            String[] toolArgs = new String[args.length - 1];
            System.arraycopy(args, 1, toolArgs, 0, toolArgs.length);
            // Called through a method handle, what the tool throws leaves this method as it
            // is, and the VM reports it as it would for the tool's own main.
            main.invokeExact(toolArgs);
            return;
        }
        int status = launch(args);
        System.out.flush();
        // Returning from main ends the VM with status 0 only; any other status needs exit.
        if (status != 0) {
            System.exit(status);
        }
    }

    /**
     * The tool's main method, or the VM ends with 1 after a message that says why not. The
     * class is initialised before its handle is made, outside the checks: what its static
     * initialiser throws leaves main uncaught, as with java -cp; and a handle to a method of
     * an initialised class needs no initialisation check, whose form the VM would otherwise
     * have to generate on every start, since the start-up cache does not hold it.
     */
    private static MethodHandle findMain(String name, String className) {
        Class<?> type = null;
        String problem;
        try {
            type = Class.forName(className, false, ClassLoader.getSystemClassLoader());
            Method method = type.getMethod("main", String[].class);
            if (Modifier.isStatic(method.getModifiers()) && method.getReturnType() == void.class) {
                MethodHandles.publicLookup().accessClass(type);
                problem = null;
            } else {
                problem = "the main class " + className + " has no public static void main(String[])";
            }
        } catch (ClassNotFoundException e) {
            problem = "the main class " + className + " is not in this installation";
        } catch (NoSuchMethodException e) {
            problem = "the main class " + className + " has no public static void main(String[])";
        } catch (IllegalAccessException | LinkageError e) {
            problem = "cannot start the main class " + className + ": " + e;
        }
        if (problem == null) {
            initialise(type);
            try {
                return MethodHandles.publicLookup().findStatic(type, "main",
                        MethodType.methodType(void.class, String[].class));
            } catch (IllegalAccessException | NoSuchMethodException e) {
                problem = "cannot start the main class " + className + ": " + e;
            }
        }
        System.err.println(name + ": " + problem);
        System.exit(1);
        throw new AssertionError(problem);
    }

    private static void initialise(Class<?> type) {
        try {
            Class.forName(type.getName(), true, type.getClassLoader());
        } catch (ClassNotFoundException e) {
            // Found a moment ago by the same loader, which keeps what it has defined.
            throw new AssertionError(e);
        }
    }

    private static int launch(String[] args) {
        String prefix = args.length == 0 ? ToolLauncher.class.getName() : args[0];
        Map<String, List<Tool>> tools;
        try {
            tools = installedTools();
        } catch (ServiceConfigurationError e) {
            System.err.println(prefix + ": a tool of this installation cannot be created: " + e.getMessage());
            return 1;
        }
        if (args.length == 0) {
            System.err.println(prefix + ": no tool name given; available tools: " + available(tools));
            return 1;
        }
        String name = args[0];
        List<Tool> candidates = tools.get(name);
        if (candidates == null) {
            System.err.println(name + ": no such tool in this installation; available tools: " + available(tools));
            return 1;
        }
        if (candidates.size() > 1) {
            // Which provider the service loader meets first depends on the module graph, so
            // neither may win silently.
            List<String> classes = new ArrayList<>();
            for (Tool tool : candidates) {
                classes.add(tool.getClass().getName());
            }
            System.err.println(name + ": more than one tool of this name in this installation: "
                    + String.join(", ", classes));
            return 1;
        }
        String[] toolArgs = new String[args.length - 1];
        System.arraycopy(args, 1, toolArgs, 0, toolArgs.length);
        int status;
        try {
            status = candidates.get(0).run(toolArgs);
        } catch (Exception | Error e) {
            // The message first, as a user reads it, then where it came from.
            System.err.println(name + ": " + e);
            e.printStackTrace();
            return 1;
        }
        // A status the process cannot carry would be cut to its low byte: 256 would read as
        // success.
        if (status < 0 || status > 255) {
            System.err.println(name + ": the tool returned exit status " + status + ", outside 0 to 255");
            return 1;
        }
        return status;
    }

    /**
     * Every tool of the installation: the providers, and the tools whose launcher arguments file
     * names a main class, which no provider stands for.
     */
    private static String available(Map<String, List<Tool>> tools) {
        TreeSet<String> names = new TreeSet<>(tools.keySet());
        names.addAll(mainClassTools());
        return names.isEmpty() ? "(none)" : String.join(", ", names);
    }

    /**
     * The tools whose arguments file names a main class, in the conf directory of the launcher
     * home: the parent of the directory of the running executable, as the launcher found it.
     * Read only to answer a name that no tool has; an installation that cannot be read adds none.
     */
    private static List<String> mainClassTools() {
        List<String> names = new ArrayList<>();
        Path home = ProcessHandle.current().info().command()
                .map(command -> Path.of(command).getParent())
                .map(Path::getParent)
                .orElse(null);
        if (home == null) {
            return names;
        }
        Path conf = home.resolve("conf").resolve("com.corvane.tools.launcher");
        String prefix = "-D" + MAIN_CLASS_PROPERTY + "=";
        try (DirectoryStream<Path> files = Files.newDirectoryStream(conf, "*.args")) {
            for (Path file : files) {
                if (!Files.isRegularFile(file)) {
                    continue;
                }
                for (String line : Files.readAllLines(file, StandardCharsets.ISO_8859_1)) {
                    if (line.startsWith(prefix)) {
                        String name = file.getFileName().toString();
                        names.add(name.substring(0, name.length() - ".args".length()));
                        break;
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            // No conf directory (a self-contained image may have none) or one that cannot be
            // read: the providers are the list.
        }
        return names;
    }

    // Sorted by name so that the list of available tools reads the same on every run.
    private static Map<String, List<Tool>> installedTools() {
        Map<String, List<Tool>> tools = new TreeMap<>();
        for (Tool tool : ServiceLoader.load(ModuleLayer.boot(), Tool.class)) {
            tools.computeIfAbsent(tool.name(), key -> new ArrayList<>()).add(tool);
        }
        return tools;
    }
}
