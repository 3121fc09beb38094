package com.corvane.tools.packager;

import com.corvane.tools.packager.ModuleCollection.ModuleItem;
import java.io.File;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import java.util.spi.ToolProvider;

/** Links the self-contained layout: a runtime image with jlink that holds the modules. */
final class ImageLinker {

    /** Key of the release file entry that carries the application hash of a self-contained image. */
    static final String RELEASE_KEY = "COM_CORVANE_TOOLS_LAUNCHER_MODULES_HASH";

    private ImageLinker() {
    }

    static ToolProvider jlink() throws Packager.Refusal {
        return ToolProvider.findFirst("jlink").orElseThrow(() -> new Packager.Refusal(
                "jlink is not in the runtime that runs this tool (" + System.getProperty("java.home")
                + "); run it with a JDK"));
    }

    /**
     * Links the image with the modules as roots, and the runtime modules asked for or needed
     * by the class path.
     */
    static void link(ToolProvider jlink, Path jmods, List<ModuleItem> modules,
            Collection<String> runtimeModules, Path image, String hash) throws Packager.Refusal {
        StringBuilder modulePath = new StringBuilder();
        StringBuilder roots = new StringBuilder();
        for (ModuleItem item : modules) {
            modulePath.append(modulePath.length() == 0 ? "" : File.pathSeparator).append(item.source());
            roots.append(roots.length() == 0 ? "" : ",").append(item.name());
        }
        if (jmods != null) {
            modulePath.append(File.pathSeparator).append(jmods);
        }
        for (String module : runtimeModules) {
            roots.append(',').append(module);
        }
        // The launcher folds the release file into the identity of its start-up cache; the
        // hash of the application there makes any change to it start a new cache.
        List<String> args = new ArrayList<>(List.of(
                "--module-path", modulePath.toString(),
                "--add-modules", roots.toString(),
                "--release-info", "add:" + RELEASE_KEY + "=" + hash,
                "--no-header-files", "--no-man-pages",
                "--output", image.toString()));
        // The default CDS archive is made after the link (BaseArchive), so that the VM's
        // output goes into a log: jlink's own plugin lets it through to the terminal.
        StringWriter log = new StringWriter();
        int status;
        try (PrintWriter writer = new PrintWriter(log)) {
            status = jlink.run(writer, writer, args.toArray(new String[0]));
        }
        if (status != 0) {
            throw new Packager.Refusal("jlink failed with status " + status + ":\n" + log.toString().strip());
        }
    }
}
