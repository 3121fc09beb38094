package com.corvane.tools.packager;

import com.corvane.tools.launcher.Tool;

/** The packaging tool as a tool of an installation: {@code bin/launcher-package}. */
public final class PackagerTool implements Tool {

    @Override
    public String name() {
        return "launcher-package";
    }

    @Override
    public int run(String[] args) {
        return Packager.run(args, System.out, System.err);
    }
}
