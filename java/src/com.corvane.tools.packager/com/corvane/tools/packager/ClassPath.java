package com.corvane.tools.packager;

import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.jar.Attributes;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.jar.Manifest;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/**
 * The installation's class path: the jars and directories given, each jar followed by the
 * jars its manifest Class-Path names (in the order the VM's class loader meets them), all
 * installed under app/classpath/ and named, in that order, by app/classpath.list, from which the
 * launcher gives the VM its class path.
 *
 * <p>A copied jar whose manifest Class-Path names anything but a jar beside it (an absolute
 * path, another directory) would lead the VM out of the installation, to jars the start-up
 * cache cannot serve and that may change under it; such a copy loses its Class-Path
 * attribute, since app/classpath.list already names what it named, in the same order. A
 * signed jar is never rewritten: it gets a note instead.
 */
final class ClassPath {

    static final String CLASS_PATH_DIR = "classpath";
    /** Entries of packed directories carry this time, so that the same files give the same jar. */
    private static final long FIXED_ENTRY_TIME = 315532800000L + 86400000L;

    /**
     * A class-path item: its file name under app/classpath/ and its source, a jar, or a
     * directory of classes or resources that is installed as a jar (the VM makes no start-up
     * cache with a non-empty directory on the class path).
     */
    record Item(String entry, Path source, boolean directory, boolean dropManifestClassPath) {
        Item(String entry, Path source, boolean directory) {
            this(entry, source, directory, false);
        }
    }

    /** The items in class-path order, and the notes about them. */
    record Collected(List<Item> items, List<String> notes) {
    }

    private ClassPath() {
    }

    static Collected collect(List<Path> classPath) throws Packager.Refusal {
        Map<String, Item> byEntry = new LinkedHashMap<>();
        List<String> problems = new ArrayList<>();
        List<String> notes = new ArrayList<>();
        for (Path given : classPath) {
            Path path = given.toAbsolutePath().normalize();
            if (!Files.exists(path)) {
                // java -cp passes over an entry that is not there; a broken link is common in
                // a distribution's directory of jars.
                notes.add("the class path entry " + given + " is left out, as java leaves it out: "
                        + missingReason(path));
            } else if (Files.isDirectory(path)) {
                List<Path> jars = jarsOf(path, problems, notes);
                if (jars == null) {
                    String leftOut = leftOutDirectory(path, problems);
                    if (leftOut != null) {
                        notes.add("the class path directory " + given + " is left out: " + leftOut);
                    } else {
                        add(byEntry, problems, notes, new Item(path.getFileName() + ".jar", path, true), null);
                    }
                } else {
                    for (Path jar : jars) {
                        add(byEntry, problems, notes, new Item(jar.getFileName().toString(), jar, false), null);
                    }
                }
            } else {
                add(byEntry, problems, notes, new Item(path.getFileName().toString(), path, false), null);
            }
        }
        Packager.refuseAll(problems);
        return new Collected(new ArrayList<>(byEntry.values()), notes);
    }

    /**
     * The jars of a directory of jars, sorted by name; null for a directory of classes or
     * resources (one that holds anything but jars, or nothing at all).
     */
    private static List<Path> jarsOf(Path directory, List<String> problems, List<String> notes) {
        List<Path> jars = new ArrayList<>();
        List<Path> broken = new ArrayList<>();
        try (DirectoryStream<Path> children = Files.newDirectoryStream(directory)) {
            for (Path child : children) {
                if (!Files.exists(child)) {
                    broken.add(child);
                } else if (Files.isRegularFile(child) && child.getFileName().toString().endsWith(".jar")) {
                    jars.add(child);
                } else {
                    return null;
                }
            }
        } catch (IOException e) {
            problems.add("cannot read the directory " + directory + ": " + e);
            return List.of();
        }
        if (jars.isEmpty()) {
            return null;
        }
        broken.sort(Comparator.naturalOrder());
        for (Path link : broken) {
            notes.add("the class path entry " + link + " is left out, as java leaves it out: " + missingReason(link));
        }
        jars.sort(Comparator.naturalOrder());
        return jars;
    }

    /** Why a path names nothing: a link to what is not there, or no such file. */
    private static String missingReason(Path path) {
        if (Files.isSymbolicLink(path)) {
            try {
                return "it is a link to " + Files.readSymbolicLink(path) + ", which does not exist";
            } catch (IOException e) {
                return "it is a link that cannot be read";
            }
        }
        return "it does not exist";
    }

    /**
     * Why a directory of the class path that is not a directory of jars gives java nothing to
     * load, or null when it holds class files or resources. java takes the class files of a
     * directory on its class path, and its other files as resources, but never the classes of
     * a jar inside it: a directory of jars and other files (Debian's /usr/share/java) installed
     * as a jar of its own would copy every jar in it for no class.
     */
    private static String leftOutDirectory(Path directory, List<String> problems) {
        boolean jars = false;
        boolean files = false;
        try (Stream<Path> walk = Files.walk(directory)) {
            for (Path file : (Iterable<Path>) walk.filter(Files::isRegularFile)::iterator) {
                String name = file.getFileName().toString();
                if (name.endsWith(".class")) {
                    return null;
                }
                files = true;
                jars |= name.endsWith(".jar") && file.getParent().equals(directory);
            }
        } catch (IOException | UncheckedIOException e) {
            problems.add("cannot read the directory " + directory + ": " + e);
            return null;
        }
        if (!files) {
            return "it holds no file";
        }
        if (jars) {
            return "it holds jars but no class file, and java loads no jar from a directory on the class"
                    + " path; give the jars it should load to --class-path";
        }
        return null;
    }

    /** Adds an item, and after a jar the entries of its manifest Class-Path, depth first. */
    private static void add(Map<String, Item> byEntry, List<String> problems, List<String> notes, Item item,
            Path namedBy) {
        Item earlier = byEntry.get(item.entry());
        if (earlier != null) {
            if (!sameFile(earlier.source(), item.source())) {
                problems.add("two class path entries would be installed as app/classpath/" + item.entry() + ": "
                        + earlier.source() + " and " + item.source()
                        + (namedBy == null ? "" : " (named by the manifest of " + namedBy + ")"));
            }
            return;
        }
        if (item.directory()) {
            byEntry.put(item.entry(), item);
            return;
        }
        List<String> manifestEntries;
        try (JarFile jar = new JarFile(item.source().toFile())) {
            Manifest manifest = jar.getManifest();
            String value = manifest == null ? null : manifest.getMainAttributes().getValue(Attributes.Name.CLASS_PATH);
            manifestEntries = value == null ? List.of() : List.of(value.trim().split("\\s+"));
        } catch (IOException e) {
            problems.add("not a readable jar: " + item.source() + ": " + e.getMessage());
            return;
        }
        boolean leadsOut = false;
        for (String entry : manifestEntries) {
            leadsOut |= !entry.isEmpty() && (entry.contains("/") || entry.contains("\\") || entry.contains("%"));
        }
        if (leadsOut && !signedJars(List.of(item.source())).isEmpty()) {
            notes.add("the manifest Class-Path of the signed jar " + item.source()
                    + " names jars outside the installation, which the VM reads from there");
            leadsOut = false;
        }
        item = new Item(item.entry(), item.source(), false, leadsOut);
        byEntry.put(item.entry(), item);
        for (String entry : manifestEntries) {
            if (entry.isEmpty()) {
                continue;
            }
            Path target;
            try {
                // Relative to the jar's own location, as the VM's class loader reads it.
                URI uri = item.source().toUri().resolve(new URI(entry));
                if (!"file".equals(uri.getScheme())) {
                    notes.add("the manifest Class-Path of " + item.source() + " names " + entry
                            + ", which is not a file; the VM does not follow it");
                    continue;
                }
                target = Path.of(uri).normalize();
            } catch (URISyntaxException | IllegalArgumentException e) {
                notes.add("the manifest Class-Path of " + item.source() + " names " + entry
                        + ", which is not a URL; the VM does not follow it");
                continue;
            }
            if (!Files.exists(target)) {
                // The VM passes over such an entry; stale manifests are common.
                notes.add("the manifest Class-Path of " + item.source() + " names " + entry + " (" + target
                        + "), which does not exist");
                continue;
            }
            boolean directory = Files.isDirectory(target);
            add(byEntry, problems, notes, new Item(target.getFileName() + (directory ? ".jar" : ""), target,
                    directory), item.source());
        }
    }

    private static boolean sameFile(Path a, Path b) {
        try {
            return Files.isSameFile(a, b);
        } catch (IOException e) {
            return false;
        }
    }

    /** The jars of the items that are signed: the VM leaves their classes out of the cache. */
    static List<Path> signedJars(List<Path> jars) {
        List<Path> signed = new ArrayList<>();
        for (Path jar : jars) {
            if (!Files.isRegularFile(jar)) {
                continue;
            }
            try (JarFile file = new JarFile(jar.toFile(), false)) {
                if (file.stream().anyMatch(e -> isSignatureFile(e.getName()))) {
                    signed.add(jar);
                }
            } catch (IOException e) {
                // An unreadable jar is refused elsewhere.
            }
        }
        return signed;
    }

    private static boolean isSignatureFile(String name) {
        if (!name.startsWith("META-INF/") || name.indexOf('/', 9) >= 0) {
            return false;
        }
        return name.endsWith(".SF") || name.endsWith(".RSA") || name.endsWith(".DSA") || name.endsWith(".EC");
    }

    /** Copies a jar without the Class-Path attribute of its manifest; every entry stays as it is. */
    static void copyWithoutClassPath(Path source, Path target) throws IOException {
        try (JarFile jar = new JarFile(source.toFile(), false);
                OutputStream out = Files.newOutputStream(target);
                ZipOutputStream zip = new ZipOutputStream(out)) {
            Manifest manifest = new Manifest(jar.getManifest());
            manifest.getMainAttributes().remove(Attributes.Name.CLASS_PATH);
            ZipEntry manifestEntry = new ZipEntry(JarFile.MANIFEST_NAME);
            ZipEntry original = jar.getEntry(JarFile.MANIFEST_NAME);
            manifestEntry.setTime(original != null ? original.getTime() : FIXED_ENTRY_TIME);
            zip.putNextEntry(manifestEntry);
            manifest.write(zip);
            zip.closeEntry();
            for (ZipEntry entry : (Iterable<JarEntry>) jar.stream()::iterator) {
                if (entry.getName().equals(JarFile.MANIFEST_NAME)) {
                    continue;
                }
                ZipEntry copy = new ZipEntry(entry.getName());
                copy.setTime(entry.getTime());
                if (entry.getExtra() != null) {
                    copy.setExtra(entry.getExtra());
                }
                zip.putNextEntry(copy);
                try (var in = jar.getInputStream(entry)) {
                    in.transferTo(zip);
                }
                zip.closeEntry();
            }
        }
    }

    /** Packs a directory of classes or resources into a jar, its files in the order of their paths. */
    static void packDirectory(Path directory, Path file) throws IOException {
        List<Path> files;
        try (Stream<Path> walk = Files.walk(directory)) {
            files = walk.filter(Files::isRegularFile).sorted(Comparator.comparing(p -> relativeName(directory, p)))
                    .toList();
        }
        try (OutputStream out = Files.newOutputStream(file); JarOutputStream jar = new JarOutputStream(out)) {
            for (Path source : files) {
                ZipEntry entry = new ZipEntry(relativeName(directory, source));
                entry.setTime(FIXED_ENTRY_TIME);
                jar.putNextEntry(entry);
                Files.copy(source, jar);
                jar.closeEntry();
            }
        }
    }

    static String relativeName(Path root, Path file) {
        StringBuilder name = new StringBuilder();
        for (Path part : root.relativize(file)) {
            name.append(name.length() == 0 ? "" : "/").append(part);
        }
        return name.toString();
    }
}
