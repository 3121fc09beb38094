package com.corvane.tools.packager;

import com.corvane.tools.launcher.Tool;
import com.corvane.tools.launcher.ToolLauncher;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/** The packaging tool as a tool of an installation: {@code bin/launcher-package}. */
public final class PackagerTool implements Tool {

    @Override
    public String name() {
        return "launcher-package";
    }

    @Override
    public int run(String[] args) {
        if (!ToolLauncher.isTraining()) {
            return Packager.run(args, System.out, System.err);
        }
        // A training run of the start-up cache runs with the user's own arguments, before the
        // run the user sees: it lays the installation out in a temporary directory of its own,
        // which it then removes, so that the output is made once, by the user's run.
        Path scratch;
        try {
            scratch = Files.createTempDirectory("launcher-package-training.");
        } catch (IOException e) {
            System.err.println(Packager.NAME + ": cannot make a temporary directory for the training run: " + e);
            return 1;
        }
        try {
            return Packager.run(withOutput(args, scratch.resolve("output").toString()), System.out, System.err);
        } finally {
            Packager.deleteTree(scratch);
        }
    }

    /** The arguments with the value of every --output replaced, read as the command line is. */
    static String[] withOutput(String[] args, String output) {
        String[] copy = args.clone();
        for (int i = 0; i < copy.length; i++) {
            if (copy[i].startsWith("--output=")) {
                copy[i] = "--output=" + output;
            } else if (copy[i].equals("--output") && i + 1 < copy.length) {
                copy[++i] = output;
            } else if (copy[i].startsWith("--") && copy[i].indexOf('=') < 0 && !copy[i].equals("--help")
                    && !copy[i].equals("--allow-missing-classes")) {
                i++; // the option's value, whatever it looks like
            }
        }
        return copy;
    }
}
