package com.corvane.tools.demo.compiler;

import com.corvane.tools.launcher.Tool;
import com.corvane.tools.launcher.ToolLauncher;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.OutputStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import javax.tools.Diagnostic;
import javax.tools.DiagnosticCollector;
import javax.tools.FileObject;
import javax.tools.ForwardingJavaFileManager;
import javax.tools.JavaCompiler;
import javax.tools.JavaFileManager;
import javax.tools.JavaFileObject;
import javax.tools.SimpleJavaFileObject;
import javax.tools.StandardJavaFileManager;
import javax.tools.StandardLocation;
import javax.tools.ToolProvider;

/**
 * Compiles Java sources with the JDK's compiler:
 *
 * <pre>
 *   compile-java [-d DIR] [FILE.java...]
 * </pre>
 *
 * <p>Without files it compiles a small built-in source. Class files go to DIR when -d is
 * given, else they are kept in memory; either way each class is listed with its size. A
 * training run of the start-up cache compiles the same sources but never writes DIR: the run
 * that the user sees does.
 *
 * <p>Exit status: 0 compiled, 1 the sources have errors (shown on standard error) or the
 * runtime has no compiler, 2 usage.
 */
public final class CompileJava implements Tool {

    static final String SAMPLE_NAME = "Inventory";
    static final String SAMPLE = """
            import java.util.*;
            import java.util.function.*;
            import java.util.stream.*;

            /** A small program with records, generics, lambdas and streams. */
            public class Inventory {
                record Item(String name, int count, double price) {
                    double value() { return count * price; }
                }

                sealed interface Event permits Added, Removed {}
                record Added(Item item) implements Event {}
                record Removed(String name) implements Event {}

                static <K, V extends Comparable<V>> Optional<K> maxBy(Map<K, V> map) {
                    return map.entrySet().stream().max(Map.Entry.comparingByValue()).map(Map.Entry::getKey);
                }

                public static void main(String[] args) {
                    List<Event> events = List.of(new Added(new Item("bolt", 120, 0.05)),
                            new Added(new Item("nut", 300, 0.02)), new Removed("bolt"));
                    Map<String, Item> stock = new TreeMap<>();
                    for (Event e : events) {
                        if (e instanceof Added a) {
                            stock.put(a.item().name(), a.item());
                        } else if (e instanceof Removed r) {
                            stock.remove(r.name());
                        }
                    }
                    Function<Item, String> line = i -> String.format("%s: %d x %.2f", i.name(), i.count(), i.price());
                    System.out.println(stock.values().stream().map(line).collect(Collectors.joining("\\n")));
                    Map<String, Double> values = stock.values().stream()
                            .collect(Collectors.toMap(Item::name, Item::value));
                    System.out.println("most valuable: " + maxBy(values).orElse("nothing"));
                }
            }
            """;

    @Override
    public String name() {
        return "compile-java";
    }

    @Override
    public int run(String[] args) {
        String outputDirectory = null;
        List<File> files = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("-d") && i + 1 < args.length) {
                outputDirectory = args[++i];
            } else if (args[i].endsWith(".java")) {
                files.add(new File(args[i]));
            } else {
                System.err.println("compile-java: usage: compile-java [-d DIR] [FILE.java...]");
                return 2;
            }
        }
        JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
        if (compiler == null) {
            System.err.println("compile-java: this runtime has no Java compiler (module jdk.compiler)");
            return 1;
        }
        // A training run exercises the same compilation but leaves the user's files alone.
        boolean toDisk = outputDirectory != null && !ToolLauncher.isTraining();
        DiagnosticCollector<JavaFileObject> diagnostics = new DiagnosticCollector<>();
        Map<String, ByteArrayOutputStream> inMemory = new TreeMap<>();
        try (StandardJavaFileManager standard = compiler.getStandardFileManager(diagnostics, null,
                StandardCharsets.UTF_8)) {
            List<JavaFileObject> sources = new ArrayList<>();
            if (files.isEmpty()) {
                sources.add(new Source(SAMPLE_NAME, SAMPLE));
            } else {
                standard.getJavaFileObjectsFromFiles(files).forEach(sources::add);
            }
            List<String> options = new ArrayList<>(List.of("-Xlint:all"));
            JavaFileManager manager = standard;
            if (toDisk) {
                options.addAll(List.of("-d", outputDirectory));
            } else {
                manager = new InMemoryOutput(standard, inMemory);
            }
            boolean compiled = compiler.getTask(null, manager, diagnostics, options, null, sources).call();
            for (Diagnostic<? extends JavaFileObject> d : diagnostics.getDiagnostics()) {
                System.err.println("compile-java: " + d);
            }
            if (!compiled) {
                return 1;
            }
        } catch (java.io.IOException e) {
            System.err.println("compile-java: " + e);
            return 1;
        }
        if (toDisk) {
            System.out.println("compiled " + sourcesText(files) + " into " + outputDirectory);
        } else {
            System.out.println("compiled " + sourcesText(files) + " in memory:");
            for (Map.Entry<String, ByteArrayOutputStream> c : inMemory.entrySet()) {
                System.out.println("  " + c.getKey() + ".class " + c.getValue().size() + " bytes");
            }
        }
        return 0;
    }

    private static String sourcesText(List<File> files) {
        return files.isEmpty() ? "the built-in " + SAMPLE_NAME + ".java" : files.size() + " source file(s)";
    }

    /** A source held in a string. */
    private static final class Source extends SimpleJavaFileObject {
        private final String text;

        Source(String className, String text) {
            super(URI.create("string:///" + className + ".java"), Kind.SOURCE);
            this.text = text;
        }

        @Override
        public CharSequence getCharContent(boolean ignoreEncodingErrors) {
            return text;
        }
    }

    /** Class files kept in memory, by binary class name. */
    private static final class InMemoryOutput extends ForwardingJavaFileManager<StandardJavaFileManager> {
        private final Map<String, ByteArrayOutputStream> classes;

        InMemoryOutput(StandardJavaFileManager standard, Map<String, ByteArrayOutputStream> classes) {
            super(standard);
            this.classes = classes;
        }

        @Override
        public JavaFileObject getJavaFileForOutput(Location location, String className, JavaFileObject.Kind kind,
                FileObject sibling) {
            if (location != StandardLocation.CLASS_OUTPUT) {
                throw new IllegalArgumentException("unexpected output location " + location);
            }
            return new SimpleJavaFileObject(URI.create("mem:///" + className.replace('.', '/') + kind.extension),
                    kind) {
                @Override
                public OutputStream openOutputStream() {
                    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                    classes.put(className, bytes);
                    return bytes;
                }
            };
        }
    }
}
