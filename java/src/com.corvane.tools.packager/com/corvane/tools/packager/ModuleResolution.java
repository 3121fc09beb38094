package com.corvane.tools.packager;

import com.corvane.tools.packager.CommandLine.Request;
import com.corvane.tools.packager.CommandLine.ToolSpec;
import com.corvane.tools.packager.ModuleCollection.ModuleItem;
import java.lang.module.Configuration;
import java.lang.module.FindException;
import java.lang.module.ModuleFinder;
import java.lang.module.ResolutionException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

/**
 * Resolves the modules as a launch of the installation does: for a tool that the launcher
 * module starts, that module as the main module, the --add-modules of the arguments files as
 * further roots, and service binding (the tools are found as service providers); for a tool
 * that starts as java -cp starts it, the runtime's default roots of class-path code. What such
 * a launch would leave out but the tool needs is added to its arguments file.
 */
final class ModuleResolution {

    private ModuleResolution() {
    }

    /**
     * The modules to add to every launch of a tool that the launcher module starts, in one or
     * more --add-modules= lines: the modules of the module path that the launch would not
     * resolve (a named module that nothing requires), and the runtime modules that class-path
     * jars and automatic modules use. Also checks that the modules resolve.
     */
    static List<String> addedModuleLines(Request request, List<ModuleItem> modules, ModuleFinder runtime,
            Set<String> runtimeModulesUsed) throws Packager.Refusal {
        Set<String> roots = userRoots(request);
        Configuration resolved = resolve(modules, runtime, roots);
        Set<String> added = new TreeSet<>();
        for (ModuleItem item : modules) {
            if (resolved.findModule(item.name()).isEmpty()) {
                added.add(item.name());
            }
        }
        for (String module : runtimeModulesUsed) {
            if (resolved.findModule(module).isEmpty()) {
                added.add(module);
            }
        }
        if (!added.isEmpty()) {
            Set<String> all = new LinkedHashSet<>(roots);
            all.addAll(added);
            resolved = resolve(modules, runtime, all);
        }
        if (request.anyServiceTool() && resolved.modules().stream()
                .noneMatch(m -> m.reference().descriptor().provides().stream()
                        .anyMatch(p -> p.service().equals(Packager.TOOL_SERVICE)))) {
            throw new Packager.Refusal("no module provides " + Packager.TOOL_SERVICE);
        }
        return lines(added);
    }

    /**
     * The modules of a tool that starts as java -cp starts it (a main class and a class path,
     * without -m), in --add-modules= lines: such a launch resolves by itself every runtime
     * module that exports an API (see DefaultRoots), so only a runtime module that the class
     * path uses and that rule leaves out is named, and of the module path the modules that hold
     * a main class or a class that the class path refers to, since without -m a module of the
     * module path resolves only as a root. With no such line the tool's vector is -cp and its
     * class, as under java -cp. With no class path, none: the launcher module's runner starts
     * the tool and resolves the modules as a Tool's launch does.
     */
    static List<String> classPathToolLines(Request request, List<ModuleItem> modules, ModuleFinder runtime,
            Set<String> runtimeModulesUsed, List<ClassReferences.Scan> classPathScans) {
        if (classPathScans.isEmpty()) {
            return List.of();
        }
        Set<String> names = new TreeSet<>(runtimeModulesUsed);
        names.removeAll(DefaultRoots.of(runtime));
        Map<String, String> moduleOfPackage = new HashMap<>();
        for (ModuleItem item : modules) {
            if (!item.name().equals(Packager.LAUNCHER_MODULE)) {
                for (String pkg : item.packages()) {
                    moduleOfPackage.put(pkg, item.name());
                }
            }
        }
        List<String> packages = new ArrayList<>();
        for (ToolSpec tool : request.tools) {
            if (tool.mainClass != null) {
                packages.add(ClassReferences.packageOf(tool.mainClass.replace('.', '/')));
            }
        }
        for (ClassReferences.Scan scan : classPathScans) {
            for (String name : scan.referenced()) {
                packages.add(ClassReferences.packageOf(name));
            }
        }
        for (String pkg : packages) {
            String module = moduleOfPackage.get(pkg.replace('/', '.'));
            if (module != null) {
                names.add(module);
            }
        }
        return lines(names);
    }

    /** The launcher module and every module named by an --add-modules= option of a tool. */
    private static Set<String> userRoots(Request request) {
        Set<String> roots = new LinkedHashSet<>();
        roots.add(Packager.LAUNCHER_MODULE);
        List<String> options = new ArrayList<>(request.commonOptions);
        for (ToolSpec tool : request.tools) {
            options.addAll(tool.options);
        }
        for (String option : options) {
            if (option.startsWith(ArgumentsFileRules.ADD_MODULES)) {
                for (String module : option.substring(ArgumentsFileRules.ADD_MODULES.length()).split(",")) {
                    // ALL-DEFAULT, ALL-SYSTEM and ALL-MODULE-PATH are the VM's own sets.
                    if (!module.isEmpty() && !module.startsWith("ALL-")) {
                        roots.add(module);
                    }
                }
            }
        }
        return roots;
    }

    private static Configuration resolve(List<ModuleItem> modules, ModuleFinder runtime, Set<String> roots)
            throws Packager.Refusal {
        List<Path> paths = new ArrayList<>();
        for (ModuleItem item : modules) {
            paths.add(item.source());
        }
        try {
            return Configuration.empty().resolveAndBind(ModuleFinder.of(paths.toArray(new Path[0])), runtime,
                    roots);
        } catch (FindException | ResolutionException e) {
            throw new Packager.Refusal("the modules do not resolve: " + Packager.causes(e));
        }
    }

    /** Module names joined by commas, in lines that the launcher reads whole. */
    private static List<String> lines(Set<String> modules) {
        List<String> lines = new ArrayList<>();
        StringBuilder line = new StringBuilder();
        for (String module : modules) {
            int bytes = line.toString().getBytes(StandardCharsets.UTF_8).length + 1
                    + module.getBytes(StandardCharsets.UTF_8).length;
            if (line.length() > 0 && bytes > ArgumentsFileRules.MAX_LINE_BYTES) {
                lines.add(line.toString());
                line.setLength(0);
            }
            line.append(line.length() == 0 ? ArgumentsFileRules.ADD_MODULES : ",").append(module);
        }
        if (line.length() > 0) {
            lines.add(line.toString());
        }
        return lines;
    }
}
