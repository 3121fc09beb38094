package com.corvane.tools.packager;

import com.corvane.tools.packager.ModuleCollection.ModuleItem;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermission;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * The files of the installation's application: app/modules/, the class path (app/classpath/ and
 * app/classpath.list) and app/modules.hash, which covers both, so that a change to any module
 * or class-path jar gives the installation a new identity and its tools a new start-up cache.
 *
 * <p>app/classpath.list names the entries of app/classpath/, one file name a line, in the
 * order of the class path; the launcher joins their installed paths into the {@code -cp} of
 * the VM, so that a tool sees in java.class.path what {@code java -cp} would give it. Names,
 * not paths: the installation moves as a whole, and the launcher puts the platform's list
 * separator between them.
 */
final class InstallationLayout {

    /** Paths in app/modules.hash are relative to app/modules, as sha256sum checks them there. */
    private static final String CLASS_PATH_PREFIX = "../";
    static final String CLASS_PATH_LIST = "classpath.list";

    private InstallationLayout() {
    }

    /**
     * Every module file with its path under app/modules ('/' separators), in the order of those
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
                    files.put(item.entry() + "/" + ClassPath.relativeName(item.source(), file), file);
                }
            }
        }
        return files;
    }

    /**
     * Lays out the application under {@code app}: the module files, and, when there is a class
     * path, its jars (directories packed) and the list that names them. Returns the text of
     * app/modules.hash. With {@code copyModules} the module files are copied to app/modules and
     * the hash is written; without, for a runtime image, which links the modules and carries
     * the hash in its release file instead, neither is.
     */
    static String writeApplication(Path app, Map<String, Path> moduleFiles, List<ClassPath.Item> classPath,
            boolean copyModules) throws IOException {
        Map<String, Path> hashed = new TreeMap<>();
        if (copyModules) {
            Path appModules = Files.createDirectories(app.resolve("modules"));
            for (Map.Entry<String, Path> file : moduleFiles.entrySet()) {
                Path target = appModules.resolve(file.getKey());
                Files.createDirectories(target.getParent());
                copyFile(file.getValue(), target);
                hashed.put(file.getKey(), target);
            }
        } else {
            hashed.putAll(moduleFiles);
        }
        if (!classPath.isEmpty()) {
            Path dir = Files.createDirectories(app.resolve(ClassPath.CLASS_PATH_DIR));
            for (ClassPath.Item item : classPath) {
                Path target = dir.resolve(item.entry());
                if (item.directory()) {
                    ClassPath.packDirectory(item.source(), target);
                } else if (item.dropManifestClassPath()) {
                    ClassPath.copyWithoutClassPath(item.source(), target);
                } else {
                    copyFile(item.source(), target);
                }
                hashed.put(CLASS_PATH_PREFIX + ClassPath.CLASS_PATH_DIR + "/" + item.entry(), target);
            }
            Path list = app.resolve(CLASS_PATH_LIST);
            Files.writeString(list, classPathList(classPath), StandardCharsets.UTF_8);
            hashed.put(CLASS_PATH_PREFIX + CLASS_PATH_LIST, list);
        }
        String hash = hashText(hashed);
        if (copyModules) {
            Files.writeString(app.resolve("modules.hash"), hash, StandardCharsets.UTF_8);
        }
        return hash;
    }

    /**
     * The text of app/classpath.list: each item's name under app/classpath/ and a line end, in
     * class-path order. A name holding a list separator of either platform would split the
     * class path where the launcher joins it; no file name holds a line end.
     */
    static String classPathList(List<ClassPath.Item> items) throws IOException {
        StringBuilder text = new StringBuilder();
        for (ClassPath.Item item : items) {
            String name = item.entry();
            if (name.contains(":") || name.contains(";") || name.contains("\n") || name.contains("\r")) {
                throw new IOException("the class path entry " + item.source()
                        + " cannot be installed under a name that holds ':', ';' or a line end: " + name);
            }
            text.append(name).append('\n');
        }
        return text.toString();
    }

    /**
     * One line per file, its SHA-256 in hexadecimal, two blanks and its path relative to
     * app/modules (the form sha256sum writes and checks).
     */
    static String hashText(Map<String, Path> files) throws IOException {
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

    /**
     * Copies a file into a new one of the packaging user's, with the source's modification
     * time and its permissions less group and other write: whoever owned what was given, the
     * installation is writable by nobody else.
     */
    static void copyFile(Path source, Path target) throws IOException {
        Files.copy(source, target);
        Files.setLastModifiedTime(target, Files.getLastModifiedTime(source));
        if (Files.getFileAttributeView(target, PosixFileAttributeView.class) != null) {
            Set<PosixFilePermission> permissions = Files.getPosixFilePermissions(source);
            permissions.remove(PosixFilePermission.GROUP_WRITE);
            permissions.remove(PosixFilePermission.OTHERS_WRITE);
            Files.setPosixFilePermissions(target, permissions);
        }
    }

    /** Writes a tool's launcher copy and its arguments file. */
    static void writeTool(Path home, Path launcher, String exe, String name, List<String> lines)
            throws IOException, Packager.Refusal {
        Path bin = Files.createDirectories(home.resolve("bin"));
        Path conf = Files.createDirectories(home.resolve(Packager.CONF_DIR));
        Path copy = bin.resolve(name + exe);
        if (Files.exists(copy, LinkOption.NOFOLLOW_LINKS)) {
            throw new Packager.Refusal("the tool " + name + " would replace the runtime's own bin/" + copy.getFileName());
        }
        copyFile(launcher, copy);
        copy.toFile().setExecutable(true, false);
        StringBuilder text = new StringBuilder();
        for (String line : lines) {
            text.append(line).append('\n');
        }
        Files.writeString(conf.resolve(name + ".args"), text, StandardCharsets.UTF_8);
    }
}
