package com.corvane.tools.demo;

import com.corvane.tools.launcher.Tool;
import com.corvane.tools.launcher.ToolLauncher;

/** Greets the names it is given, or the world. */
public final class Hello implements Tool {

    @Override
    public String name() {
        return "hello";
    }

    @Override
    public int run(String[] args) {
        if (ToolLauncher.isTraining()) {
            // A training run should touch what a real run touches: the formatting below.
            for (int i = 0; i < 100; i++) {
                greeting(new String[] {"name" + i});
            }
        }
        System.out.println(greeting(args));
        return 0;
    }

    static String greeting(String[] names) {
        return "Hello, " + (names.length == 0 ? "world" : String.join(", ", names)) + "!";
    }
}
