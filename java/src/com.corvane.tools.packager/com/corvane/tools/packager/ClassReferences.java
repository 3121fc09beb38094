package com.corvane.tools.packager;

import java.io.IOException;
import java.io.InputStream;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The classes that the class files of jars and directories refer to, read from their constant
 * pools: which runtime modules they use, and which classes no jar of the installation and no
 * runtime module provides. Code that the module system does not describe (class-path jars and
 * automatic modules) uses runtime modules that nothing requires, so the launch must add them.
 */
final class ClassReferences {

    private static final String VERSIONS = "META-INF/versions/";

    /**
     * What one jar or directory holds and refers to (class names with '/' separators): its
     * classes, the classes of other sources they refer to, and each class's own references.
     */
    record Scan(Path source, Set<String> defined, Set<String> referenced, Map<String, Set<String>> references) {
    }

    private ClassReferences() {
    }

    static Scan scan(Path source) throws IOException {
        Set<String> defined = new HashSet<>();
        Map<String, Set<String>> references = new HashMap<>();
        if (Files.isDirectory(source)) {
            List<Path> files;
            try (Stream<Path> walk = Files.walk(source)) {
                files = walk.filter(p -> Files.isRegularFile(p) && p.toString().endsWith(".class")).toList();
            }
            for (Path file : files) {
                read(ClassPath.relativeName(source, file), Files.readAllBytes(file), defined, references);
            }
        } else {
            try (ZipFile zip = new ZipFile(source.toFile())) {
                Enumeration<? extends ZipEntry> entries = zip.entries();
                while (entries.hasMoreElements()) {
                    ZipEntry entry = entries.nextElement();
                    if (!entry.isDirectory() && entry.getName().endsWith(".class")) {
                        try (InputStream in = zip.getInputStream(entry)) {
                            read(entry.getName(), in.readAllBytes(), defined, references);
                        }
                    }
                }
            }
        }
        Set<String> referenced = new HashSet<>();
        references.values().forEach(referenced::addAll);
        referenced.removeAll(defined);
        return new Scan(source, defined, referenced, references);
    }

    private static void read(String name, byte[] bytes, Set<String> defined, Map<String, Set<String>> references) {
        if (name.endsWith("module-info.class")) {
            return;
        }
        if (name.startsWith(VERSIONS)) {
            int slash = name.indexOf('/', VERSIONS.length());
            name = slash < 0 ? name : name.substring(slash + 1);
        }
        String className = name.substring(0, name.length() - ".class".length());
        defined.add(className);
        // A versioned class adds its references to those of the base version's.
        Set<String> referenced = references.computeIfAbsent(className, k -> new HashSet<>());
        try {
            ClassFile classFile = ClassFile.read(bytes);
            if (classFile != null) {
                classFile.addClassNames(referenced);
            }
            referenced.remove(className);
        } catch (IOException | RuntimeException e) {
            // Not a class file the VM would load either; nothing to learn from it.
        }
    }

    /** The package of each runtime module, by package name with '/' separators. */
    static Map<String, String> runtimePackages(ModuleFinder runtime) {
        Map<String, String> packages = new HashMap<>();
        for (ModuleReference module : runtime.findAll()) {
            for (String pkg : module.descriptor().packages()) {
                packages.put(pkg.replace('.', '/'), module.descriptor().name());
            }
        }
        return packages;
    }

    static String packageOf(String className) {
        int slash = className.lastIndexOf('/');
        return slash < 0 ? "" : className.substring(0, slash);
    }

    /** The runtime modules that the scans refer to. */
    static Set<String> runtimeModulesUsed(List<Scan> scans, Map<String, String> runtimePackages) {
        Set<String> modules = new TreeSet<>();
        for (Scan scan : scans) {
            for (String name : scan.referenced()) {
                String module = runtimePackages.get(packageOf(name));
                if (module != null) {
                    modules.add(module);
                }
            }
        }
        return modules;
    }

    /**
     * For each scanned source, the classes it refers to that neither the given classes (those
     * of every source of the installation) nor the runtime provide; sources with none are
     * left out.
     */
    static Map<Path, Set<String>> unprovided(List<Scan> scans, Set<String> all,
            Map<String, String> runtimePackages) {
        Map<Path, Set<String>> missing = new LinkedHashMap<>();
        for (Scan scan : scans) {
            Set<String> names = new TreeSet<>();
            for (String name : scan.referenced()) {
                if (!all.contains(name) && !runtimePackages.containsKey(packageOf(name))) {
                    names.add(name.replace('/', '.'));
                }
            }
            if (!names.isEmpty()) {
                missing.put(scan.source(), names);
            }
        }
        return missing;
    }

    static List<String> sample(Set<String> names, int count) {
        List<String> sample = new ArrayList<>();
        for (String name : names) {
            if (sample.size() == count) {
                break;
            }
            sample.add(name);
        }
        return sample;
    }
}
