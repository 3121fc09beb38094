package com.corvane.tools.launcher;

import java.util.Map;
import java.util.ServiceLoader;
import java.util.TreeMap;

/**
 * Main class that the native launcher starts: the first argument is the tool name (the
 * launcher's own file name), the rest are the user's arguments.
 */
public final class ToolLauncher {

    /**
     * System property that a training run of the start-up cache sets to "true"; a tool may
     * then do a representative workload so that the cache covers it.
     */
    public static final String TRAINING_PROPERTY = "com.corvane.tools.launcher.aot.training";

    private ToolLauncher() {
    }

    /** Whether this run is a training run of the start-up cache. */
    public static boolean isTraining() {
        return Boolean.parseBoolean(System.getProperty(TRAINING_PROPERTY));
    }

    public static void main(String[] args) {
        int status = launch(args);
        System.out.flush();
        // Returning from main ends the VM with status 0 only; any other status needs exit.
        if (status != 0) {
            System.exit(status);
        }
    }

    private static int launch(String[] args) {
        Map<String, Tool> tools = installedTools();
        if (args.length == 0) {
            System.err.println(ToolLauncher.class.getName() + ": no tool name given; available tools: "
                    + String.join(", ", tools.keySet()));
            return 1;
        }
        String name = args[0];
        Tool tool = tools.get(name);
        if (tool == null) {
            System.err.println(name + ": no such tool in this installation; available tools: "
                    + (tools.isEmpty() ? "(none)" : String.join(", ", tools.keySet())));
            return 1;
        }
        String[] toolArgs = new String[args.length - 1];
        System.arraycopy(args, 1, toolArgs, 0, toolArgs.length);
        try {
            return tool.run(toolArgs);
        } catch (Exception e) {
            System.err.println(name + ": " + e);
            return 1;
        }
    }

    // Sorted by name so that the list of available tools reads the same on every run.
    private static Map<String, Tool> installedTools() {
        Map<String, Tool> tools = new TreeMap<>();
        for (Tool tool : ServiceLoader.load(ModuleLayer.boot(), Tool.class)) {
            tools.putIfAbsent(tool.name(), tool);
        }
        return tools;
    }
}
