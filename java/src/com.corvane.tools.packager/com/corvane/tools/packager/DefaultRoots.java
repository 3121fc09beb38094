package com.corvane.tools.packager;

import java.io.IOException;
import java.io.InputStream;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReader;
import java.lang.module.ModuleReference;
import java.util.Optional;
import java.util.Set;
import java.util.TreeSet;

/**
 * The runtime modules that java resolves by itself when the main class is on the class path
 * (no -m): every system module that exports at least one package to all modules, unless its
 * module-info marks it as not resolved by default (the ModuleResolution attribute of the
 * incubator modules). Class-path code may use any of them without --add-modules, and a launch
 * that names none keeps the VM's optimized module handling and its archived module graph,
 * which --module-path and --add-modules turn off.
 */
final class DefaultRoots {

    /** The ModuleResolution attribute's flag of a module that is resolved only when it is named. */
    private static final int DO_NOT_RESOLVE_BY_DEFAULT = 0x0001;
    private static final String INCUBATOR_PREFIX = "jdk.incubator.";

    private DefaultRoots() {
    }

    /** The names of the runtime's modules that a class-path launch resolves by default. */
    static Set<String> of(ModuleFinder runtime) {
        Set<String> roots = new TreeSet<>();
        for (ModuleReference module : runtime.findAll()) {
            ModuleDescriptor descriptor = module.descriptor();
            boolean exportsApi = descriptor.exports().stream().anyMatch(e -> !e.isQualified());
            if (exportsApi && !notResolvedByDefault(module)) {
                roots.add(descriptor.name());
            }
        }
        return roots;
    }

    private static boolean notResolvedByDefault(ModuleReference module) {
        try (ModuleReader reader = module.open()) {
            Optional<InputStream> in = reader.open("module-info.class");
            if (in.isPresent()) {
                try (InputStream stream = in.get()) {
                    return (resolutionFlags(stream.readAllBytes()) & DO_NOT_RESOLVE_BY_DEFAULT) != 0;
                }
            }
        } catch (IOException | RuntimeException e) {
            // Read below by the name, as the JDK names its incubator modules.
        }
        return module.descriptor().name().startsWith(INCUBATOR_PREFIX);
    }

    /** The flags of a module-info class file's ModuleResolution attribute, 0 without one. */
    static int resolutionFlags(byte[] classFile) throws IOException {
        ClassFile read = ClassFile.read(classFile);
        if (read == null) {
            throw new IOException("not a class file");
        }
        return Math.max(read.shortAttribute("ModuleResolution"), 0);
    }
}
