package com.corvane.tools.packager;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

/**
 * The platform an image is linked for, as the ModuleTarget attribute of java.base's module
 * descriptor names it ("linux-amd64", "windows-aarch64"): the running runtime's, or that of
 * the jmods given with --jmods. Only an image of the running platform can be run here.
 *
 * <p>A {@link Platform} is the same fact as a system and a processor, in the form that the
 * launcher executable, a jmods directory and a runtime image can all be compared in.
 */
final class ImagePlatform {

    static final String LINUX = "linux";
    static final String WINDOWS = "windows";
    static final String MACOS = "macos";
    static final String X86_64 = "x86-64";
    static final String AARCH64 = "aarch64";

    /** A system (linux, windows, macos) and a processor (x86-64, aarch64), or what a file names. */
    record Platform(String system, String processor) {

        /** For messages: "Linux x86-64", "Linux aarch64", "Windows ARM64" (Windows' own name). */
        String describe() {
            String name = switch (system) {
                case LINUX -> "Linux";
                case WINDOWS -> "Windows";
                case MACOS -> "macOS";
                default -> system;
            };
            String cpu = system.equals(WINDOWS) && processor.equals(AARCH64) ? "ARM64" : processor;
            return name + " " + cpu;
        }
    }

    private static final String JMOD_DESCRIPTOR = "classes/module-info.class";
    /** A jmod file is a zip behind a four-byte header ("JM", major and minor version). */
    private static final int JMOD_HEADER = 4;

    private ImagePlatform() {
    }

    /**
     * The platform of a ModuleTarget value: its operating system and architecture, as the JDK
     * names them ("linux-amd64", "windows-aarch64", "macos-x64"); null for null.
     */
    static Platform fromModuleTarget(String target) {
        if (target == null) {
            return null;
        }
        int dash = target.indexOf('-');
        String os = dash < 0 ? target : target.substring(0, dash);
        String arch = dash < 0 ? "" : target.substring(dash + 1);
        return new Platform(os.equals("mac") || os.equals("osx") ? MACOS : os, processor(arch));
    }

    /** The processor of a JDK's architecture name (os.arch, ModuleTarget, a release's OS_ARCH). */
    static String processor(String arch) {
        return switch (arch) {
            case "amd64", "x86_64", "x64" -> X86_64;
            case "aarch64", "arm64" -> AARCH64;
            default -> arch;
        };
    }

    /** The platform of the runtime that runs this tool. */
    static Platform runningPlatform() {
        Platform platform = fromModuleTarget(running());
        if (platform != null) {
            return platform;
        }
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String system = os.startsWith("windows") ? WINDOWS : os.startsWith("mac") ? MACOS : os;
        return new Platform(system, processor(System.getProperty("os.arch", "")));
    }

    /** The running runtime's platform, or null when its java.base does not name one. */
    static String running() {
        try (InputStream in = Object.class.getModule().getResourceAsStream("module-info.class")) {
            return in == null ? null : moduleTarget(in.readAllBytes());
        } catch (IOException e) {
            return null;
        }
    }

    /** The platform of the java.base.jmod in the directory, or null when it names none. */
    static String ofJmods(Path jmods) throws IOException {
        Path base = jmods.resolve("java.base.jmod");
        if (!Files.isRegularFile(base)) {
            return null;
        }
        try (InputStream file = Files.newInputStream(base)) {
            if (file.readNBytes(JMOD_HEADER).length != JMOD_HEADER) {
                return null;
            }
            ZipInputStream zip = new ZipInputStream(file);
            for (ZipEntry entry; (entry = zip.getNextEntry()) != null; ) {
                if (entry.getName().equals(JMOD_DESCRIPTOR)) {
                    return moduleTarget(zip.readAllBytes());
                }
            }
        }
        return null;
    }

    /** The ModuleTarget attribute's platform of a module-info class file, or null. */
    static String moduleTarget(byte[] classFile) throws IOException {
        ClassFile read = ClassFile.read(classFile);
        return read == null ? null : read.text(read.shortAttribute("ModuleTarget"));
    }

    /** For messages: the platform's name, or a word for none. */
    static String describe(String platform) {
        return platform != null ? platform : "an unnamed platform";
    }
}
