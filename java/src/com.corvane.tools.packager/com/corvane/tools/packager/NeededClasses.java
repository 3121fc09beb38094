package com.corvane.tools.packager;

import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

/**
 * The classes that a main class needs: those it refers to in its constant pool, and
 * transitively those that they refer to, through every jar of the installation. A class among
 * them that no jar and no runtime module provides is one the tool may fail on with
 * NoClassDefFoundError (a library left off the class path); a class that only unreachable code
 * refers to (an optional dependency, a plugin for another program) is not.
 */
final class NeededClasses {

    /** How many classes of one jar a message names. */
    private static final int SAMPLE = 3;
    /** How many classes of a path a message shows at each end. */
    private static final int PATH_ENDS = 3;

    /** The classes that a jar refers to and the main class needs, with the path to the first. */
    record Missing(Path source, Set<String> classes, List<String> path) {
    }

    private final Map<String, ClassReferences.Scan> owner = new HashMap<>();
    private final Map<String, String> runtimePackages;

    /** The scans in class-path order: the first source that defines a class is its owner. */
    NeededClasses(List<ClassReferences.Scan> scans, Map<String, String> runtimePackages) {
        for (ClassReferences.Scan scan : scans) {
            for (String name : scan.defined()) {
                owner.putIfAbsent(name, scan);
            }
        }
        this.runtimePackages = runtimePackages;
    }

    /**
     * The missing classes that the main class (a binary name) needs, by the jar that refers to
     * them, in class-path order of the jars.
     */
    List<Missing> missingFrom(String mainClass) {
        String start = mainClass.replace('.', '/');
        if (!owner.containsKey(start)) {
            return List.of();
        }
        Map<String, String> parent = new HashMap<>();
        parent.put(start, null);
        Deque<String> queue = new ArrayDeque<>();
        queue.add(start);
        // Each missing class with the class that first referred to it.
        Map<String, String> missing = new LinkedHashMap<>();
        while (!queue.isEmpty()) {
            String name = queue.poll();
            Set<String> references = owner.get(name).references().getOrDefault(name, Set.of());
            for (String referenced : new TreeSet<>(references)) {
                if (owner.containsKey(referenced)) {
                    if (!parent.containsKey(referenced)) {
                        parent.put(referenced, name);
                        queue.add(referenced);
                    }
                } else if (!runtimePackages.containsKey(ClassReferences.packageOf(referenced))) {
                    missing.putIfAbsent(referenced, name);
                }
            }
        }
        Map<Path, Missing> bySource = new LinkedHashMap<>();
        Map<Path, Integer> order = new HashMap<>();
        for (Map.Entry<String, String> entry : missing.entrySet()) {
            Path source = owner.get(entry.getValue()).source();
            Missing of = bySource.get(source);
            if (of == null) {
                List<String> path = new ArrayList<>();
                path.add(entry.getKey().replace('/', '.'));
                for (String at = entry.getValue(); at != null; at = parent.get(at)) {
                    path.add(at.replace('/', '.'));
                }
                Collections.reverse(path);
                of = new Missing(source, new TreeSet<>(), path);
                bySource.put(source, of);
            }
            of.classes().add(entry.getKey().replace('/', '.'));
        }
        return new ArrayList<>(bySource.values());
    }

    /**
     * The warning of one jar's missing classes that code a main class reaches refers to: the
     * first few of them, how many more, and the way from the main class to the first.
     */
    static String warning(String mainClass, Path source, Set<String> classes, List<String> path) {
        int count = classes.size();
        return source.getFileName() + " refers to " + count + (count == 1 ? " class" : " classes")
                + " that no jar provides, in code that the main class " + mainClass + " reaches: "
                + String.join(", ", ClassReferences.sample(classes, SAMPLE))
                + (count > SAMPLE ? " and " + (count - SAMPLE) + " more" : "") + " (" + shortPath(path)
                + "); java starts the tool, which fails with NoClassDefFoundError only if it runs that code;"
                + " if it does, add the jar that provides them to --class-path";
    }

    /** A path of classes, its middle left out when it is long. */
    static String shortPath(List<String> path) {
        if (path.size() <= 2 * PATH_ENDS) {
            return String.join(" -> ", path);
        }
        return String.join(" -> ", path.subList(0, PATH_ENDS)) + " -> ... -> "
                + String.join(" -> ", path.subList(path.size() - PATH_ENDS, path.size()));
    }
}
