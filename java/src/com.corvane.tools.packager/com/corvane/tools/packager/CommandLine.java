package com.corvane.tools.packager;

import java.io.File;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/** The packaging tool's command line: its help text and what a command line asks for. */
final class CommandLine {

    static final String HELP = """
            Usage: launcher-package --output DIR --launcher FILE
                                    [--module-path PATH]... [--class-path PATH]...
                                    [--layout separate|self-contained] [OPTION...]
                                    --tool NAME [--main-class CLASS [--main-arg ARG]...]
                                    [--java-option OPTION]... [--aot-mode MODE]
                                    [--training-arg ARG]... [--training-dir DIR]
                                    [--training-status N] [--tool NAME ...]...

            Lays out an installation of the native launcher for the tools of the given modules
            and class-path applications.

              --output DIR          the installation to make; it must not exist or be empty
              --launcher FILE       the launcher executable; each tool gets a copy bin/NAME,
                                    or bin/NAME.exe when FILE is a Windows program
              --module-path PATH    modular jars, exploded module directories, and directories
                                    of them, separated by the platform's path separator; may
                                    be given more than once. The launcher module
                                    com.corvane.tools.launcher is added when it is not there.
              --class-path PATH     jars, directories of classes or resources, and directories
                                    of jars, separated by the platform's path separator; may
                                    be given more than once. The jars that a jar's manifest
                                    Class-Path names are taken too; all are copied to
                                    app/classpath/, a directory of classes or resources as a
                                    jar of its own
              --layout separate     (default) bin/, app/modules/, app/modules.hash and
                                    conf/com.corvane.tools.launcher/; the runtime is found when
                                    a tool starts (JAVA_HOME, then the java on PATH)
              --layout self-contained
                                    a runtime image made with jlink that holds the modules,
                                    with the launcher copies in its bin/, the arguments
                                    files in its conf/com.corvane.tools.launcher/ and,
                                    unless it is for another platform, a default CDS
                                    archive; with --runtime, a copy of that runtime image
              --add-runtime-modules M[,M...]
                                    self-contained: more modules of the runtime for the image
                                    (for example jdk.compiler), or with --runtime modules it
                                    must have; may be given more than once
              --jmods DIR           self-contained: link with jlink from these jmods instead
                                    of the runtime that runs this tool: this platform's, or
                                    another's (Windows ARM64, Linux aarch64), of the feature
                                    version of the JDK that runs this tool
              --runtime DIR         self-contained: the image is a copy of this runtime image
                                    (an unpacked JDK or JRE of the target platform, jmods not
                                    needed), its files the packaging user's and writable by
                                    nobody else, links out of it copied as what they name
                                    (when root or the user owns it and nobody else can
                                    write it), with the modules in
                                    app/modules/, the arguments files in its
                                    conf/com.corvane.tools.launcher/ and the tools in its bin/
              --tool NAME           a tool of the installation: a Tool service provider of the
                                    modules whose name() is NAME (the providers are created to
                                    ask), or with --main-class a class with a main method
              --main-class CLASS    the tool runs CLASS's main method as java -cp ... CLASS
                                    would. With --class-path the main methods that the
                                    target java accepts: up to Java 24 a public static void
                                    main(String[]) (the class's own or an inherited public
                                    one) in a class of any access; from Java 25 also a
                                    main(String[]) or main() that is not private, static or
                                    not, an instance one in a concrete class with a
                                    constructor without parameters that is not private.
                                    The target is the runtime that runs this tool, or that
                                    of --jmods. Without --class-path the class is in a
                                    module: public, with a public static void
                                    main(String[]), in a package its module exports
              --main-arg ARG        a fixed argument of the main class, before the user's
                                    arguments; may be given more than once, in order
              --java-option OPTION  a line of the tool's launcher arguments file: exactly
                                    --enable-preview; --add-modules=, --enable-native-access=,
                                    --enable-final-field-mutation=, --add-exports=, --add-opens=
                                    with a value; -Xmx<size> or -Xss<size> (digits and one of
                                    k, m, g in either case, or none); -D<name>=<value>; no white
                                    space; at most 256 per tool
              --aot-mode MODE       the tool's default AOT mode: auto, create or off, written
                                    as the line -L-aot=MODE of its arguments file. Without it a
                                    main-class tool gets auto (its first launch, its only run,
                                    records its cache) and a Tool none (the launcher's off)
              --training-arg ARG    self-contained: the tool is trained when it is packaged,
                                    and its image ships the start-up cache that the training
                                    made: its own launcher runs it as bin/NAME -L-aot=create
                                    -- ARG..., the arguments in order and as given, with no
                                    input; may be given more than once. Its output is shown;
                                    a training that ends with another status than 0 (or
                                    --training-status) refuses the packaging. The tool's mode
                                    is auto; another --aot-mode is refused
              --training-dir DIR    the directory the training runs in (for example one of
                                    sample inputs); default an empty temporary directory
              --training-status N   the status the training ends with when it goes as meant
                                    (a linter that reports its findings); default 0
              --allow-missing-classes
                                    accepted and without effect: classes that no jar provides
                                    are a warning, never a refusal; a main class that java
                                    cannot load or start is refused all the same
              --help                prints this text

            The launcher and the image's runtime must be built for one system and processor
            (the runtime that runs this tool, the --jmods or the --runtime): a launcher for
            another platform is refused, and so is a file that is not the launcher.

            --main-class, --main-arg, --training-arg, --training-dir and --training-status apply
            to the tool of the nearest --tool before them. --java-option and --aot-mode apply to
            the tool of the nearest --tool before them; given before the first --tool they apply
            to every tool. Every option may also be written --option=VALUE.

            Exit status: 0 done, 1 refused or failed (nothing is left behind), 2 usage error.
            """;

    private static final List<String> OPTIONS = List.of("--output", "--launcher", "--module-path",
            "--class-path", "--layout", "--add-runtime-modules", "--jmods", "--runtime", "--tool",
            "--main-class", "--java-option", "--aot-mode", "--training-arg", "--training-dir",
            "--main-arg", "--training-status");
    /** Options without a value. */
    private static final List<String> FLAGS = List.of("--help", "--allow-missing-classes");

    private CommandLine() {
    }

    /** What one tool gets: its name, its main class if it has one, and its options. */
    static final class ToolSpec {
        final String name;
        final List<String> options = new ArrayList<>();
        String mode;
        String mainClass;
        /** Fixed leading arguments of the main class. */
        final List<String> mainArgs = new ArrayList<>();
        /** The arguments of the training at packaging time; none: the tool is not trained. */
        final List<String> trainingArgs = new ArrayList<>();
        Path trainingDir;
        /** The status a training ends with when it goes as meant; null: 0. */
        Integer trainingStatus;

        ToolSpec(String name) {
            this.name = name;
        }
    }

    /** The parsed command line. */
    static final class Request {
        Path output;
        Path launcher;
        final List<Path> modulePath = new ArrayList<>();
        final List<Path> classPath = new ArrayList<>();
        boolean selfContained;
        final List<String> runtimeModules = new ArrayList<>();
        Path jmods;
        /** A runtime image to copy into a self-contained installation; null: link one. */
        Path runtime;
        final List<String> commonOptions = new ArrayList<>();
        String commonMode;
        final List<ToolSpec> tools = new ArrayList<>();
        boolean help;
        /** Given by older scripts; noted, with no effect. */
        boolean allowMissingClasses;

        boolean anyTrained() {
            return tools.stream().anyMatch(tool -> !tool.trainingArgs.isEmpty());
        }

        boolean anyServiceTool() {
            return tools.stream().anyMatch(tool -> tool.mainClass == null);
        }
    }

    static Request parse(String[] args) throws Packager.UsageError {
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
            if (FLAGS.contains(option)) {
                if (value != null) {
                    throw new Packager.UsageError(option + " takes no value");
                }
                request.help |= option.equals("--help");
                request.allowMissingClasses |= option.equals("--allow-missing-classes");
                continue;
            }
            if (!OPTIONS.contains(option)) {
                throw new Packager.UsageError("unknown option: " + arg);
            }
            if (value == null) {
                if (i + 1 == args.length) {
                    throw new Packager.UsageError(option + " needs a value");
                }
                value = args[++i];
            }
            switch (option) {
                case "--output" -> request.output = Paths.get(value);
                case "--launcher" -> request.launcher = Paths.get(value);
                case "--module-path" -> addPaths(request.modulePath, value);
                case "--class-path" -> addPaths(request.classPath, value);
                case "--layout" -> {
                    switch (value) {
                        case "separate" -> request.selfContained = false;
                        case "self-contained" -> request.selfContained = true;
                        default -> throw new Packager.UsageError("unknown layout: " + value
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
                case "--runtime" -> request.runtime = Paths.get(value);
                case "--tool" -> {
                    current = new ToolSpec(value);
                    request.tools.add(current);
                }
                case "--main-class" -> {
                    if (current == null) {
                        throw new Packager.UsageError("--main-class " + value + " is given before the first --tool");
                    }
                    if (current.mainClass != null) {
                        throw new Packager.UsageError("--main-class given twice for the tool " + current.name);
                    }
                    current.mainClass = value;
                }
                case "--main-arg" -> {
                    if (current == null || current.mainClass == null) {
                        throw new Packager.UsageError("--main-arg " + value + " is given before --main-class"
                                + (current == null ? " and the first --tool" : " of the tool " + current.name));
                    }
                    current.mainArgs.add(value);
                }
                case "--training-status" -> {
                    if (current == null) {
                        throw new Packager.UsageError("--training-status " + value + " is given before the first --tool");
                    }
                    if (current.trainingStatus != null) {
                        throw new Packager.UsageError("--training-status given twice for the tool " + current.name);
                    }
                    current.trainingStatus = parseStatus(value);
                }
                case "--training-arg" -> {
                    if (current == null) {
                        throw new Packager.UsageError("--training-arg " + value + " is given before the first --tool");
                    }
                    current.trainingArgs.add(value);
                }
                case "--training-dir" -> {
                    if (current == null) {
                        throw new Packager.UsageError("--training-dir " + value + " is given before the first --tool");
                    }
                    if (current.trainingDir != null) {
                        throw new Packager.UsageError("--training-dir given twice for the tool " + current.name);
                    }
                    current.trainingDir = Paths.get(value);
                }
                case "--java-option" -> (current == null ? request.commonOptions : current.options).add(value);
                case "--aot-mode" -> {
                    // Two modes for one scope are refused later, with the arguments file rules.
                    if (current == null) {
                        if (request.commonMode != null) {
                            throw new Packager.UsageError("--aot-mode given twice before the first --tool");
                        }
                        request.commonMode = value;
                    } else {
                        if (current.mode != null) {
                            throw new Packager.UsageError("--aot-mode given twice for the tool " + current.name);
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
            throw new Packager.UsageError("--output is missing");
        }
        if (request.launcher == null) {
            throw new Packager.UsageError("--launcher is missing");
        }
        if (request.modulePath.isEmpty() && request.classPath.isEmpty()) {
            throw new Packager.UsageError("--module-path or --class-path is missing");
        }
        if (request.tools.isEmpty()) {
            throw new Packager.UsageError("no --tool given");
        }
        return request;
    }

    /** An exit status as a process ends with it: 0 to 255. */
    private static int parseStatus(String value) throws Packager.UsageError {
        if (value.matches("[0-9]{1,3}")) {
            int status = Integer.parseInt(value);
            if (status <= 255) {
                return status;
            }
        }
        throw new Packager.UsageError("--training-status " + value + ": expected an exit status from 0 to 255");
    }

    private static void addPaths(List<Path> paths, String value) {
        for (String entry : value.split(File.pathSeparator, -1)) {
            if (!entry.isEmpty()) {
                paths.add(Paths.get(entry));
            }
        }
    }
}
