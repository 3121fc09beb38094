package com.corvane.tools.packager;

import com.corvane.tools.packager.CommandLine.Request;
import com.corvane.tools.packager.CommandLine.ToolSpec;
import com.corvane.tools.packager.ModuleCollection.ModuleItem;
import java.io.IOException;
import java.lang.module.ModuleFinder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

/**
 * Whether the tools start as they are given. A packaging is refused only for what java itself
 * would refuse at start: a main class it cannot load (its class, superclasses and interfaces)
 * or whose main method it does not find or does not call, and a Tool name that no provider of
 * the modules has. A class that other code refers to and no jar provides is a warning: java
 * starts such a tool, which fails only when it runs that code (optional dependencies, code
 * for another program, classes a build leaves out are common and harmless).
 */
final class LaunchChecks {

    /** How many of a jar's classes a warning or a note names. */
    private static final int SAMPLE = 3;

    private LaunchChecks() {
    }

    /**
     * A jar or directory given both on the class path and on the module path: java would load
     * its classes from the module for code that resolves it and from the class path for the
     * rest, and a class-path tool would need the module added to every launch, which costs
     * each launch the VM's archived module graph. The user says which one is meant.
     */
    static void checkGivenOnce(List<ClassPath.Item> classPath, List<ModuleItem> modules) throws Packager.Refusal {
        List<String> problems = new ArrayList<>();
        for (ClassPath.Item item : classPath) {
            for (ModuleItem module : modules) {
                if (sameContent(item.source(), module.source())) {
                    problems.add(item.source() + " is given both on --class-path and on --module-path"
                            + (item.source().equals(module.source()) ? "" : " (as " + module.source() + ")")
                            + ": give it on one of them, --module-path for the module " + module.name()
                            + " that the tools' modules require, --class-path for code that java -cp starts");
                }
            }
        }
        Packager.refuseAll(problems);
    }

    private static boolean sameContent(Path a, Path b) {
        try {
            if (Files.isSameFile(a, b)) {
                return true;
            }
            return Files.isRegularFile(a) && Files.isRegularFile(b) && Files.size(a) == Files.size(b)
                    && Files.mismatch(a, b) == -1;
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * Every main class is in a jar of the installation and java starts it; every Tool name is
     * a provider's. What java would do is asked of a VM started as a launch of the class path
     * starts (see LaunchProbe). A main class of a module, which the launch resolves as a named
     * module, and a runtime whose modules the running one lacks give a note where the answer
     * may not be the launch's.
     */
    static void checkLaunches(Request request, List<ClassPath.Item> classPath, List<ModuleItem> modules,
            Set<String> installedClasses, Set<String> classPathClasses, ModuleFinder runtime, List<String> notes)
            throws Packager.Refusal {
        List<String> problems = new ArrayList<>();
        List<Path> classPathSources = new ArrayList<>();
        for (ClassPath.Item item : classPath) {
            classPathSources.add(item.source());
        }
        List<LaunchProbe.MainClass> mainClasses = new ArrayList<>();
        List<ToolSpec> mainTools = new ArrayList<>();
        for (ToolSpec tool : request.tools) {
            if (tool.mainClass == null) {
                continue;
            }
            if (!installedClasses.contains(tool.mainClass.replace('.', '/'))) {
                problems.add("tool " + tool.name + ": the main class " + tool.mainClass
                        + " is in no jar or directory of --class-path or --module-path");
                continue;
            }
            mainTools.add(tool);
            mainClasses.add(new LaunchProbe.MainClass(tool.mainClass,
                    classPath.isEmpty() ? LaunchProbe.Start.RUNNER : LaunchProbe.Start.CLASS_PATH));
        }
        Packager.refuseAll(problems);
        Set<String> defaultRoots = DefaultRoots.of(runtime);
        Set<String> roots = LaunchProbe.rootsHere(defaultRoots);
        Set<String> lacking = new TreeSet<>(defaultRoots);
        lacking.removeAll(roots);
        List<Path> classes = new ArrayList<>(classPathSources);
        List<Path> modulePath = new ArrayList<>();
        Set<String> toolModules = new TreeSet<>();
        for (ModuleItem item : modules) {
            classes.add(item.source());
            modulePath.add(item.source());
            if (item.providesTool()) {
                toolModules.add(item.name());
            }
        }
        StringBuilder why = new StringBuilder();
        LaunchProbe.Answers answers = LaunchProbe.run(roots, classes, modulePath,
                request.anyServiceTool() ? toolModules : Set.of(), MainClassRules.release(runtime), mainClasses, why);
        if (answers == null) {
            notes.add("cannot check that java starts the tools: " + why);
            return;
        }
        for (int i = 0; i < mainTools.size(); i++) {
            ToolSpec tool = mainTools.get(i);
            LaunchProbe.Verdict verdict = answers.verdicts().get(i);
            if (verdict.problem() == null) {
                continue;
            }
            if (verdict.stage().equals(LaunchProbe.STAGE_RULE)) {
                problems.add("tool " + tool.name + ": the main class " + tool.mainClass + " " + verdict.problem());
                continue;
            }
            // java -cp loads a class of the class path as this VM did; a module's class is
            // loaded by the launch as a named module's, which it was not here.
            boolean exact = classPathClasses.contains(tool.mainClass.replace('.', '/')) && lacking.isEmpty();
            String what = verdict.stage().equals(LaunchProbe.STAGE_LOAD)
                    ? "java cannot load the main class " + tool.mainClass
                    : "java cannot look up the main method of " + tool.mainClass;
            if (exact) {
                problems.add("tool " + tool.name + ": " + what + ": " + verdict.problem()
                        + " (the class, its superclasses, its interfaces and the types of its methods must be"
                        + " in a jar of --class-path or a module of the runtime)");
            } else {
                notes.add("tool " + tool.name + ": cannot look up the main method of " + tool.mainClass + ": "
                        + verdict.problem() + (lacking.isEmpty() ? "" : " (the runtime that runs this tool lacks "
                        + String.join(", ", lacking) + ")"));
            }
        }
        checkExports(request, classPath, modules, problems);
        checkToolNames(request, answers, problems, notes);
        Packager.refuseAll(problems);
    }

    /**
     * Without a class path the launcher module's runner starts a main class, which must be in a
     * package that its module exports to every module.
     */
    private static void checkExports(Request request, List<ClassPath.Item> classPath, List<ModuleItem> modules,
            List<String> problems) {
        if (!classPath.isEmpty()) {
            return;
        }
        for (ToolSpec tool : request.tools) {
            if (tool.mainClass == null) {
                continue;
            }
            String pkg = ClassReferences.packageOf(tool.mainClass.replace('.', '/')).replace('/', '.');
            for (ModuleItem item : modules) {
                if (item.packages().contains(pkg) && !item.exported().contains(pkg)) {
                    problems.add("tool " + tool.name + ": the main class " + tool.mainClass
                            + " is in the package " + pkg + ", which its module " + item.name()
                            + " does not export to all modules, so the launcher cannot start it");
                }
            }
        }
    }

    /** A Tool tool's name must be the name() of a provider, which the launcher looks it up by. */
    private static void checkToolNames(Request request, LaunchProbe.Answers answers, List<String> problems,
            List<String> notes) {
        for (ToolSpec tool : request.tools) {
            if (tool.mainClass != null || answers.toolNames().contains(tool.name)) {
                continue;
            }
            if (answers.providerError() != null) {
                notes.add("tool " + tool.name + ": cannot tell whether a Tool provider has this name, since a"
                        + " provider cannot be created: " + answers.providerError());
                continue;
            }
            problems.add("tool " + tool.name + ": no Tool provider of the modules has the name " + tool.name
                    + "; their names are: " + (answers.toolNames().isEmpty() ? "(none)"
                    : String.join(", ", answers.toolNames())));
        }
    }

    /**
     * The classes that no jar provides: those that code a main class reaches refers to (it
     * refers to them, directly or through the classes it uses) are a warning, one per jar that
     * refers to them; the others, which only code that no main class reaches refers to, are
     * notes, one per jar.
     */
    static List<String> missingClassWarnings(Request request, List<ClassReferences.Scan> classPathScans,
            List<ClassReferences.Scan> moduleScans, Map<String, String> runtimePackages, List<String> notes) {
        List<ClassReferences.Scan> all = new ArrayList<>(classPathScans);
        all.addAll(moduleScans);
        NeededClasses needed = new NeededClasses(all, runtimePackages);
        Set<String> installedClasses = new HashSet<>();
        all.forEach(scan -> installedClasses.addAll(scan.defined()));
        // By jar: the first main class that reaches its missing classes, the way to the first
        // of them, and all of them whichever main class reaches them.
        Map<Path, NeededClasses.Missing> first = new LinkedHashMap<>();
        Map<Path, String> firstMain = new LinkedHashMap<>();
        Map<Path, Set<String>> reached = new LinkedHashMap<>();
        for (ToolSpec tool : request.tools) {
            if (tool.mainClass == null) {
                continue;
            }
            for (NeededClasses.Missing missing : needed.missingFrom(tool.mainClass)) {
                first.putIfAbsent(missing.source(), missing);
                firstMain.putIfAbsent(missing.source(), tool.mainClass);
                reached.computeIfAbsent(missing.source(), k -> new TreeSet<>()).addAll(missing.classes());
            }
        }
        List<String> warnings = new ArrayList<>();
        for (Map.Entry<Path, Set<String>> entry : reached.entrySet()) {
            warnings.add(NeededClasses.warning(firstMain.get(entry.getKey()), entry.getKey(), entry.getValue(),
                    first.get(entry.getKey()).path()));
        }
        for (Map.Entry<Path, Set<String>> missing : ClassReferences.unprovided(classPathScans, installedClasses,
                runtimePackages).entrySet()) {
            Set<String> names = new TreeSet<>(missing.getValue());
            names.removeAll(reached.getOrDefault(missing.getKey(), Set.of()));
            int count = names.size();
            if (count == 0) {
                continue;
            }
            notes.add(missing.getKey().getFileName() + " refers to " + count
                    + (count == 1 ? " class that no jar provides: " : " classes that no jar provides, such as ")
                    + String.join(", ", ClassReferences.sample(names, SAMPLE))
                    + " (no main class reaches the code that uses "
                    + (count == 1 ? "it" : "them") + ": an optional dependency, or code the tool does not run)");
        }
        return warnings;
    }
}
