package com.corvane.tools.packager;

import java.io.File;
import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * The default CDS archive of a runtime image's own classes, as a JDK ships one
 * (lib/server/classes.jsa, and classes_nocoops.jsa for a heap without compressed object
 * pointers): without it every VM of the image starts slower than the JDK it was made from,
 * and the launcher's class-data archives on JDK 13 to 24 are built on it. It is made as
 * jlink's --generate-cds-archive makes it, by the image's own java, but with that java's
 * output in a log: dumping the JDK's class list in an image that lacks some of its modules
 * prints a warning for every class it cannot find (java.util.logging's, without
 * java.logging), which is nothing the user of the packaging tool can act on.
 */
final class BaseArchive {

    private BaseArchive() {
    }

    /** Makes the archives in the image; {@code log} receives the VM's output. */
    static void generate(Path image, Path log) throws IOException, Packager.Refusal {
        boolean windows = File.separatorChar == '\\';
        Path java = image.resolve(windows ? "bin/java.exe" : "bin/java");
        Path server = image.resolve(windows ? "bin/server" : "lib/server");
        dump(List.of(java.toString(), "-Xshare:dump", "-Xmx128M", "-Xms128M",
                "-XX:SharedArchiveFile=" + server.resolve("classes.jsa")), log);
        dump(List.of(java.toString(), "-XX:-UseCompressedOops", "-Xshare:dump", "-Xmx128M", "-Xms128M",
                "-XX:SharedArchiveFile=" + server.resolve("classes_nocoops.jsa")), log);
    }

    private static void dump(List<String> command, Path log) throws IOException, Packager.Refusal {
        Process process = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.appendTo(log.toFile()))
                .redirectInput(ProcessBuilder.Redirect.from(new File(File.separatorChar == '\\' ? "NUL" : "/dev/null")))
                .start();
        int status;
        try {
            status = process.waitFor();
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
            throw new Packager.Refusal("interrupted while making the image's CDS archive");
        }
        if (status != 0) {
            List<String> lines = Files.readAllLines(log, Charset.defaultCharset());
            throw new Packager.Refusal("the image's java could not make its CDS archive (status " + status + "): "
                    + String.join(" ", command) + "\n  " + String.join("\n  ",
                    lines.subList(Math.max(0, lines.size() - 20), lines.size())));
        }
    }
}
