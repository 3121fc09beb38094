package com.corvane.tools.maven;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.List;

/**
 * What the plugin carries, written out for a build: each platform's launcher executable from
 * this project's CMake builds, and the packaging tool's module jars.
 */
final class CarriedFiles {

    private static final String ROOT = "carried/";
    static final List<String> PACKAGER_JARS = List.of("com.corvane.tools.packager.jar",
            "com.corvane.tools.launcher.jar");

    private CarriedFiles() {
    }

    /** The packaging tool's module directory, written into {@code dir/packager}. */
    static Path packagerModules(Path dir) throws IOException {
        Path modules = dir.resolve("packager");
        for (String jar : PACKAGER_JARS) {
            write("packager/" + jar, modules.resolve(jar), false);
        }
        return modules;
    }

    /** The platform's launcher, written into {@code dir/<platform>/} with its run bits. */
    static Path launcher(Path dir, String platform) throws IOException {
        String file = TargetPlatform.launcherFile(platform);
        Path target = dir.resolve(platform).resolve(file);
        write(platform + "/" + file, target, true);
        return target;
    }

    private static void write(String name, Path target, boolean executable) throws IOException {
        try (InputStream in = CarriedFiles.class.getResourceAsStream(ROOT + name)) {
            if (in == null) {
                throw new IOException("the plugin carries no " + name + " (build it with scripts/install-maven-plugin.sh)");
            }
            Files.createDirectories(target.getParent());
            Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
        }
        if (executable && !target.toFile().setExecutable(true, false)) {
            throw new IOException("cannot make " + target + " executable");
        }
    }
}
