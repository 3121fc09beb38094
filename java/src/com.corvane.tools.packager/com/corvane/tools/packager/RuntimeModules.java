package com.corvane.tools.packager;

import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.lang.module.InvalidModuleDescriptorException;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReader;
import java.lang.module.ModuleReference;
import java.net.URI;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.ProviderNotFoundException;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.HashSet;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.TreeMap;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The modules of a runtime that is not the one running this tool: a directory of jmod files
 * (--jmods), or the lib/modules image of a runtime (--runtime), read through the jrt file
 * system of that runtime's own lib/jrt-fs.jar. Only the module descriptors are read: they are
 * what resolution and the packages of the runtime need. The java.lang.module finders read
 * neither (ModuleFinder.of takes modular jars and exploded modules only).
 */
final class RuntimeModules {

    private static final String JMOD_DESCRIPTOR = "classes/module-info.class";
    private static final String JMOD_CLASSES = "classes/";
    /** The magic number of a jmod file: "JM", then its major and minor version 1.0. */
    private static final byte[] JMOD_MAGIC = {'J', 'M', 1, 0};

    private RuntimeModules() {
    }

    /** A module known by its descriptor alone; its content is never read here. */
    private static final class Described extends ModuleReference {
        Described(ModuleDescriptor descriptor, URI location) {
            super(descriptor, location);
        }

        @Override
        public ModuleReader open() throws IOException {
            throw new IOException("the content of " + descriptor().name() + " is not read by the packaging tool");
        }
    }

    /** A finder over modules found beforehand, by name. */
    private record Found(Map<String, ModuleReference> modules) implements ModuleFinder {
        @Override
        public Optional<ModuleReference> find(String name) {
            return Optional.ofNullable(modules.get(name));
        }

        @Override
        public Set<ModuleReference> findAll() {
            return Set.copyOf(modules.values());
        }
    }

    /** Every module of the directory's *.jmod files. */
    static ModuleFinder ofJmods(Path dir) throws Packager.Refusal {
        Map<String, ModuleReference> modules = new TreeMap<>();
        try (DirectoryStream<Path> files = Files.newDirectoryStream(dir, "*.jmod")) {
            for (Path file : files) {
                ModuleDescriptor descriptor = jmodDescriptor(file);
                if (modules.putIfAbsent(descriptor.name(), new Described(descriptor, file.toUri())) != null) {
                    throw new Packager.Refusal("the jmods directory " + dir + " holds the module "
                            + descriptor.name() + " twice");
                }
            }
        } catch (IOException | InvalidModuleDescriptorException e) {
            throw new Packager.Refusal("cannot read the jmods of " + dir + ": " + e);
        }
        return new Found(modules);
    }

    private static ModuleDescriptor jmodDescriptor(Path file) throws IOException {
        try (InputStream in = Files.newInputStream(file)) {
            byte[] magic = in.readNBytes(JMOD_MAGIC.length);
            if (!Arrays.equals(magic, JMOD_MAGIC)) {
                throw new IOException(file + " is not a jmod file");
            }
        }
        // ZipFile finds the entries behind the jmod's header from the end of the file.
        try (ZipFile zip = new ZipFile(file.toFile())) {
            ZipEntry entry = zip.getEntry(JMOD_DESCRIPTOR);
            if (entry == null) {
                throw new IOException(file + " has no " + JMOD_DESCRIPTOR);
            }
            try (InputStream in = zip.getInputStream(entry)) {
                return ModuleDescriptor.read(in, () -> jmodPackages(zip));
            }
        }
    }

    private static Set<String> jmodPackages(ZipFile zip) {
        Set<String> packages = new HashSet<>();
        for (Enumeration<? extends ZipEntry> entries = zip.entries(); entries.hasMoreElements(); ) {
            String name = entries.nextElement().getName();
            int slash = name.lastIndexOf('/');
            if (name.startsWith(JMOD_CLASSES) && name.endsWith(".class") && slash > JMOD_CLASSES.length()) {
                packages.add(name.substring(JMOD_CLASSES.length(), slash).replace('/', '.'));
            }
        }
        packages.remove("META-INF");
        return packages;
    }

    /**
     * Every module of the runtime image's lib/modules. The runtime's own jrt-fs.jar reads it
     * (the image format is that runtime's), so that jar must load in this VM: a runtime of a
     * later feature version than this one cannot be read.
     */
    static ModuleFinder ofImage(Path home) throws Packager.Refusal {
        Map<String, ModuleReference> modules = new TreeMap<>();
        try (FileSystem jrt = FileSystems.newFileSystem(URI.create("jrt:/"),
                Map.of("java.home", home.toAbsolutePath().toString()))) {
            try (DirectoryStream<Path> dirs = Files.newDirectoryStream(jrt.getPath("/modules"))) {
                for (Path dir : dirs) {
                    Path info = dir.resolve("module-info.class");
                    if (!Files.isRegularFile(info)) {
                        continue;
                    }
                    try (InputStream in = Files.newInputStream(info)) {
                        ModuleDescriptor descriptor = ModuleDescriptor.read(in, () -> imagePackages(dir));
                        modules.put(descriptor.name(), new Described(descriptor,
                                home.resolve("lib").resolve("modules").toUri()));
                    }
                }
            }
        } catch (IOException | UncheckedIOException | InvalidModuleDescriptorException | LinkageError
                | IllegalArgumentException | UnsupportedOperationException | ProviderNotFoundException e) {
            throw new Packager.Refusal("cannot read the modules of the runtime " + home + " (lib/modules, with its"
                    + " lib/jrt-fs.jar) on Java " + Runtime.version().feature() + ": " + Packager.causes(e)
                    + "; run launcher-package with a JDK of the runtime's feature version or a later one");
        }
        if (!modules.containsKey("java.base")) {
            throw new Packager.Refusal("the runtime " + home + " has no module java.base in lib/modules");
        }
        return new Found(modules);
    }

    private static Set<String> imagePackages(Path moduleDir) {
        Set<String> packages = new HashSet<>();
        try (Stream<Path> walk = Files.walk(moduleDir)) {
            walk.filter(p -> p.toString().endsWith(".class") && p.getNameCount() > moduleDir.getNameCount() + 1)
                    .forEach(p -> packages.add(moduleDir.relativize(p.getParent()).toString().replace('/', '.')));
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        packages.remove("META-INF");
        return packages;
    }
}
