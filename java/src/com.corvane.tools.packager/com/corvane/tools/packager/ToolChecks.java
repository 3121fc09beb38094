package com.corvane.tools.packager;

import com.corvane.tools.launcher.ToolLauncher;
import com.corvane.tools.packager.CommandLine.Request;
import com.corvane.tools.packager.CommandLine.ToolSpec;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/** The tools of a request: their names, main classes and the lines of their arguments files. */
final class ToolChecks {

    private ToolChecks() {
    }

    /** The system property of a main class's fixed leading arguments, one line per argument. */
    static final String MAIN_ARG_PROPERTY = "com.corvane.tools.launcher.main-arg";
    /**
     * The mode of a main-class tool that is given none: the one that builds and uses its
     * start-up cache. Such a tool's first launch is its only run (the VM records the class list
     * of its archive while it runs), so the mode costs it nothing but the recording. A Tool gets
     * no mode line (the launcher's default, off): in mode auto its first launch runs it in
     * hidden training runs with the user's arguments first, which a Tool that does not ask
     * ToolLauncher.isTraining() would take for the user's own runs.
     */
    static final String MAIN_CLASS_DEFAULT_MODE = "auto";
    /** The launcher's mode for a tool whose arguments file has no mode line. */
    static final String LAUNCHER_DEFAULT_MODE = "off";

    /** A tool that starts as java -cp starts it: a main class and a class path, no launcher module. */
    static boolean startsAsClassPathTool(Request request, ToolSpec tool) {
        return tool.mainClass != null && !request.classPath.isEmpty();
    }

    /**
     * The tool's AOT mode line's mode: its own, else the one given before the first --tool,
     * else auto for a main-class tool; null for a Tool given none.
     */
    static String mode(Request request, ToolSpec tool) {
        if (tool.mode != null) {
            return tool.mode;
        }
        if (request.commonMode != null) {
            return request.commonMode;
        }
        return tool.mainClass != null ? MAIN_CLASS_DEFAULT_MODE : null;
    }

    /** The mode the tool's launches start in when the command line gives none. */
    static String effectiveMode(Request request, ToolSpec tool) {
        String mode = mode(request, tool);
        return mode != null ? mode : LAUNCHER_DEFAULT_MODE;
    }

    /**
     * The lines of a tool's arguments file: its AOT mode line first (so that 256 options still
     * leave room for it), its main class and its fixed arguments, the modules the installation
     * adds to its launches ({@code launcherModuleLines} for a tool that the launcher module
     * starts, {@code classPathToolLines} for one that starts as java -cp does), then the
     * options given.
     */
    static List<String> argumentsFileLines(Request request, ToolSpec tool, List<String> launcherModuleLines,
            List<String> classPathToolLines) {
        List<String> lines = new ArrayList<>();
        String mode = mode(request, tool);
        if (mode != null) {
            lines.add(ArgumentsFileRules.MODE_PREFIX + mode);
        }
        if (tool.mainClass != null) {
            lines.add("-D" + ToolLauncher.MAIN_CLASS_PROPERTY + "=" + tool.mainClass);
            for (String arg : tool.mainArgs) {
                lines.add("-D" + MAIN_ARG_PROPERTY + "=" + arg);
            }
        }
        lines.addAll(startsAsClassPathTool(request, tool) ? classPathToolLines : launcherModuleLines);
        lines.addAll(request.commonOptions);
        lines.addAll(tool.options);
        return lines;
    }

    /**
     * A tool name is a file name on every platform, read back by the launcher as it was
     * written: the launcher cuts a ".exe" of any letter case from its own name.
     */
    static String checkToolName(String name) {
        if (name.isEmpty()) {
            return "an empty tool name";
        }
        if (name.equals(".") || name.equals("..")) {
            return "the tool name " + name + " is not a file name";
        }
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            if (c < 0x20 || c == 0x7f || "/\\:*?\"<>|".indexOf(c) >= 0) {
                return "the tool name " + ArgumentsFileRules.quote(name)
                        + " holds a character that is not allowed in a file name on every platform";
            }
        }
        if (name.toLowerCase(Locale.ROOT).endsWith(".exe")) {
            return "the tool name " + name + " ends in .exe, which the launcher cuts from its own name";
        }
        return null;
    }

    /** A binary class name: Java identifiers joined by dots. */
    static boolean isClassName(String name) {
        if (name.isEmpty()) {
            return false;
        }
        for (String part : name.split("\\.", -1)) {
            if (part.isEmpty() || !Character.isJavaIdentifierStart(part.codePointAt(0))) {
                return false;
            }
            for (int i = 0; i < part.length(); i = part.offsetByCodePoints(i, 1)) {
                if (!Character.isJavaIdentifierPart(part.codePointAt(i))) {
                    return false;
                }
            }
        }
        return true;
    }

    /**
     * Checks every tool: its name, its main class, and the lines its arguments file has
     * before any module is added to it.
     */
    static void checkTools(Request request) throws Packager.Refusal {
        Map<String, String> seen = new HashMap<>();
        for (ToolSpec tool : request.tools) {
            String problem = checkToolName(tool.name);
            if (problem != null) {
                throw new Packager.Refusal(problem);
            }
            // Windows file names ignore letter case: two such tools would share one file.
            String earlier = seen.put(tool.name.toLowerCase(Locale.ROOT), tool.name);
            if (earlier != null) {
                throw new Packager.Refusal(earlier.equals(tool.name)
                        ? "the tool " + tool.name + " is given twice"
                        : "the tools " + earlier + " and " + tool.name + " differ only in letter case");
            }
            if (tool.mainClass != null && !isClassName(tool.mainClass)) {
                throw new Packager.Refusal("tool " + tool.name + ": the main class "
                        + ArgumentsFileRules.quote(tool.mainClass) + " is not a class name");
            }
            checkArgumentsFile(request, tool, List.of(), List.of());
        }
    }

    /** Checks every tool's arguments file again once the installation adds modules to it. */
    static void checkArgumentsFiles(Request request, List<String> launcherModuleLines,
            List<String> classPathToolLines) throws Packager.Refusal {
        for (ToolSpec tool : request.tools) {
            checkArgumentsFile(request, tool, launcherModuleLines, classPathToolLines);
        }
    }

    private static void checkArgumentsFile(Request request, ToolSpec tool, List<String> launcherModuleLines,
            List<String> classPathToolLines) throws Packager.Refusal {
        String problem = ArgumentsFileRules.check(argumentsFileLines(request, tool, launcherModuleLines,
                classPathToolLines));
        if (problem != null) {
            throw new Packager.Refusal("tool " + tool.name + ": " + problem);
        }
    }
}
