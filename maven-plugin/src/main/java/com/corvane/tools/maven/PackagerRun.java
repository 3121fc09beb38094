package com.corvane.tools.maven;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.UncheckedIOException;
import java.nio.charset.Charset;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import org.apache.maven.plugin.logging.Log;

/**
 * The packaging tool run as a child of the JVM that runs Maven, from the module jars the plugin
 * carries: its own checks, messages and layout. What it prints is sorted for Maven: its
 * warnings are Maven warnings, its notes and its standard output information, and the rest of
 * its standard error is the message of a refusal.
 */
final class PackagerRun {

    static final String NAME = "launcher-package";
    private static final String WARNING = NAME + ": warning: ";
    private static final String NOTE = NAME + ": note: ";

    /** How the packaging tool ended: its status and what a refusal said. */
    record Result(int status, String message) {
    }

    private PackagerRun() {
    }

    /** The command that runs the packaging tool of the module directory with the arguments. */
    static List<String> command(Path javaHome, Path packagerModules, List<String> arguments) {
        List<String> command = new ArrayList<>();
        boolean windows = System.getProperty("os.name", "").startsWith("Windows");
        command.add(javaHome.resolve("bin").resolve(windows ? "java.exe" : "java").toString());
        command.add("--module-path");
        command.add(packagerModules.toString());
        command.add("--module");
        command.add("com.corvane.tools.packager");
        command.addAll(arguments);
        return command;
    }

    static Result run(List<String> command, Log log) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectInput(ProcessBuilder.Redirect.PIPE).start();
        process.getOutputStream().close();
        List<String> refusal = new ArrayList<>();
        Thread errors = new Thread(() -> sortErrors(process.getErrorStream(), log, refusal), NAME + " stderr");
        errors.start();
        lines(process.getInputStream(), log::info);
        int status = process.waitFor();
        errors.join();
        return new Result(status, String.join(System.lineSeparator(), refusal));
    }

    /**
     * Standard error, line by line: a warning or a note and the lines that continue it go to
     * the log, everything else into the refusal's message.
     */
    private static void sortErrors(InputStream stream, Log log, List<String> refusal) {
        AtomicReference<Consumer<String>> current = new AtomicReference<>(refusal::add);
        lines(stream, line -> {
            if (line.startsWith(WARNING)) {
                current.set(log::warn);
                line = line.substring(WARNING.length());
            } else if (line.startsWith(NOTE)) {
                current.set(log::info);
                line = NAME + " note: " + line.substring(NOTE.length());
            } else if (line.startsWith(NAME + ": ")) {
                current.set(refusal::add);
            }
            current.get().accept(line);
        });
    }

    private static void lines(InputStream stream, Consumer<String> each) {
        try (BufferedReader reader = new BufferedReader(new InputStreamReader(stream, Charset.defaultCharset()))) {
            for (String line; (line = reader.readLine()) != null; ) {
                each.accept(line);
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
