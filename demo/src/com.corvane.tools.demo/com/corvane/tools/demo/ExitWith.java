package com.corvane.tools.demo;

import com.corvane.tools.launcher.Tool;

/** Ends with the exit status given as its one argument. */
public final class ExitWith implements Tool {

    @Override
    public String name() {
        return "exit-with";
    }

    @Override
    public int run(String[] args) {
        if (args.length == 1) {
            try {
                int status = Integer.parseInt(args[0]);
                if (status >= 0 && status <= 255) {
                    return status;
                }
            } catch (NumberFormatException e) {
                // reported below
            }
        }
        System.err.println("exit-with: usage: exit-with <status 0 to 255>");
        return 2;
    }
}
