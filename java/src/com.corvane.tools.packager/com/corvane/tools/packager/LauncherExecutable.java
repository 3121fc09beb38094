package com.corvane.tools.packager;

import com.corvane.tools.packager.ExecutableFormat.Binary;
import com.corvane.tools.packager.ImagePlatform.Platform;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;

/**
 * The --launcher file: the native launcher of these installations, and the platform it was
 * built for. It is recognised by two things: it is a program (an ELF, PE or Mach-O
 * executable, not a library), and it holds the text that it hands to the JDK launcher
 * library as the main module and class of every launch,
 * "com.corvane.tools.launcher/com.corvane.tools.launcher.ToolLauncher", which no other
 * program holds and no build of the launcher can leave out. Each tool's copy is
 * bin/NAME.exe for a Windows program and bin/NAME for any other.
 */
final class LauncherExecutable {

    /** The launch driver's main module and class, as the launcher passes them to JLI_Launch. */
    static final String MARKER = Packager.LAUNCHER_MODULE + "/" + Packager.LAUNCHER_MODULE + ".ToolLauncher";
    /** The launcher is a few hundred kilobytes; a file far larger is some other program. */
    private static final long MAX_BYTES = 64L << 20;

    /** A recognised launcher: the platform it runs on and the suffix of its copies. */
    record Launcher(Path file, Platform platform, String suffix) {
    }

    private LauncherExecutable() {
    }

    static Launcher check(Path file) throws Packager.Refusal {
        if (!Files.isRegularFile(file)) {
            throw new Packager.Refusal("the launcher " + file + " is not a file");
        }
        Binary binary;
        byte[] content;
        try {
            binary = ExecutableFormat.read(file);
            if (binary == null) {
                throw new Packager.Refusal("the launcher " + file + " is not a program (neither an ELF, a PE nor"
                        + " a Mach-O executable); give the launcher that the build makes (bin/launcher of a"
                        + " native build, launcher.exe of a Windows build)");
            }
            if (Files.size(file) > MAX_BYTES) {
                throw new Packager.Refusal(notTheLauncher(file, binary));
            }
            content = Files.readAllBytes(file);
        } catch (IOException e) {
            throw new Packager.Refusal("cannot read the launcher " + file + ": " + e);
        }
        if (binary.library()) {
            throw new Packager.Refusal("the launcher " + file + " is a library for " + binary.platform().describe()
                    + " (" + binary.format() + "), not a program");
        }
        // Bytes as Latin-1 characters, one each, so that the text is found wherever it stands.
        if (!new String(content, StandardCharsets.ISO_8859_1).contains(MARKER)) {
            throw new Packager.Refusal(notTheLauncher(file, binary));
        }
        boolean windows = binary.platform().system().equals(ImagePlatform.WINDOWS);
        boolean exeName = file.getFileName().toString().toLowerCase(Locale.ROOT).endsWith(".exe");
        if (exeName && !windows) {
            throw new Packager.Refusal("the launcher " + file + " is a launcher for " + binary.platform().describe()
                    + ", but its name ends in .exe, the name of a Windows program; for Windows give the"
                    + " launcher.exe of a Windows build");
        }
        return new Launcher(file, binary.platform(), windows ? ".exe" : "");
    }

    private static String notTheLauncher(Path file, Binary binary) {
        return "the launcher " + file + " is a program for " + binary.platform().describe()
                + " but not the launcher of these installations: it does not start " + MARKER;
    }
}
