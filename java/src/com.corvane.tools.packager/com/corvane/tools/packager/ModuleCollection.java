package com.corvane.tools.packager;

import java.io.IOException;
import java.lang.module.FindException;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.net.URI;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.stream.Collectors;

/** The modules of the module path, each once, and the launcher module. */
final class ModuleCollection {

    /**
     * A module to install: its name, where it comes from, its entry under app/modules, its
     * packages, those of them it exports to every module (all of them, when automatic), and
     * whether it provides the Tool service.
     */
    record ModuleItem(String name, Path source, String entry, boolean automatic, Set<String> packages,
            Set<String> exported, boolean providesTool) {
    }

    private ModuleCollection() {
    }

    /**
     * Every module of the module path. Every jar and directory that is not a usable module is
     * named in one refusal, each with the module system's own reason.
     */
    static List<ModuleItem> collect(List<Path> modulePath) throws Packager.Refusal {
        Map<String, ModuleItem> byName = new LinkedHashMap<>();
        Map<String, ModuleItem> byEntry = new HashMap<>();
        List<String> problems = new ArrayList<>();
        for (Path path : modulePath) {
            if (!Files.exists(path)) {
                problems.add("module path entry not found: " + path);
                continue;
            }
            List<Path> candidates = new ArrayList<>();
            if (isModule(path)) {
                candidates.add(path);
            } else if (Files.isDirectory(path)) {
                try (DirectoryStream<Path> children = Files.newDirectoryStream(path)) {
                    for (Path child : children) {
                        if (isModule(child)) {
                            candidates.add(child);
                        }
                    }
                } catch (IOException e) {
                    problems.add("cannot read the directory " + path + ": " + e);
                }
                candidates.sort(Comparator.naturalOrder());
            } else {
                problems.add("module path entry is neither a jar nor a directory: " + path);
            }
            for (Path candidate : candidates) {
                ModuleItem item;
                try {
                    item = describe(candidate);
                } catch (Packager.Refusal e) {
                    problems.add(e.getMessage());
                    continue;
                }
                ModuleItem earlier = byName.putIfAbsent(item.name(), item);
                if (earlier != null) {
                    problems.add("the module " + item.name() + " is given twice: " + earlier.source()
                            + " and " + item.source());
                    continue;
                }
                earlier = byEntry.putIfAbsent(item.entry(), item);
                if (earlier != null) {
                    problems.add("two modules would be installed as app/modules/" + item.entry() + ": "
                            + earlier.source() + " and " + item.source());
                }
            }
        }
        Packager.refuseAll(problems);
        if (!byName.containsKey(Packager.LAUNCHER_MODULE)) {
            ModuleItem own = ownLauncherModule();
            if (byEntry.containsKey(own.entry())) {
                throw new Packager.Refusal("the launcher module would be installed as app/modules/" + own.entry()
                        + ", which " + byEntry.get(own.entry()).source() + " takes");
            }
            byName.put(Packager.LAUNCHER_MODULE, own);
        }
        return new ArrayList<>(byName.values());
    }

    private static boolean isModule(Path path) {
        if (Files.isRegularFile(path)) {
            return path.getFileName().toString().endsWith(".jar");
        }
        return Files.isRegularFile(path.resolve("module-info.class"));
    }

    static ModuleItem describe(Path path) throws Packager.Refusal {
        Set<ModuleReference> found;
        try {
            found = ModuleFinder.of(path).findAll();
        } catch (FindException e) {
            throw new Packager.Refusal("not a usable module: " + path + ": " + Packager.causes(e));
        }
        if (found.size() != 1) {
            throw new Packager.Refusal("not a module: " + path);
        }
        ModuleDescriptor descriptor = found.iterator().next().descriptor();
        // An exploded module gets its module name as its directory name.
        String entry = Files.isDirectory(path) ? descriptor.name() : path.getFileName().toString();
        Set<String> exported = descriptor.isAutomatic() ? descriptor.packages() : descriptor.exports().stream()
                .filter(e -> !e.isQualified()).map(ModuleDescriptor.Exports::source).collect(Collectors.toSet());
        boolean providesTool = descriptor.provides().stream().anyMatch(p -> p.service().equals(Packager.TOOL_SERVICE));
        return new ModuleItem(descriptor.name(), path, entry, descriptor.isAutomatic(), descriptor.packages(),
                exported, providesTool);
    }

    /** The launcher module this tool runs with, for a module path that does not hold one. */
    private static ModuleItem ownLauncherModule() throws Packager.Refusal {
        Optional<URI> location = ModuleLayer.boot().configuration().findModule(Packager.LAUNCHER_MODULE)
                .flatMap(m -> m.reference().location());
        if (location.isEmpty() || !"file".equals(location.get().getScheme())) {
            throw new Packager.Refusal("the launcher module " + Packager.LAUNCHER_MODULE
                    + " is not on the module path; add its jar to --module-path");
        }
        return describe(Paths.get(location.get()));
    }
}
