package com.corvane.tools.maven;

import java.util.List;
import java.util.Locale;

/** The platforms the plugin carries a launcher for, and the one of the machine that builds. */
final class TargetPlatform {

    static final List<String> NAMES = List.of("linux-x64", "linux-aarch64", "windows-x64", "windows-arm64");

    private TargetPlatform() {
    }

    static boolean isWindows(String platform) {
        return platform.startsWith("windows-");
    }

    /** The launcher's file name in the plugin and in the carried directory. */
    static String launcherFile(String platform) {
        return isWindows(platform) ? "launcher.exe" : "launcher";
    }

    /** The archive's extension: a zip for Windows, a gzip-compressed tar file for Linux. */
    static String archiveExtension(String platform) {
        return isWindows(platform) ? "zip" : "tar.gz";
    }

    /** The platform of a system and processor as Java names them; null: none of the four. */
    static String of(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT);
        String arch = osArch.toLowerCase(Locale.ROOT);
        boolean x64 = arch.equals("amd64") || arch.equals("x86_64");
        boolean arm64 = arch.equals("aarch64") || arch.equals("arm64");
        if (os.startsWith("linux")) {
            return x64 ? "linux-x64" : arm64 ? "linux-aarch64" : null;
        }
        if (os.startsWith("windows")) {
            return x64 ? "windows-x64" : arm64 ? "windows-arm64" : null;
        }
        return null;
    }
}
