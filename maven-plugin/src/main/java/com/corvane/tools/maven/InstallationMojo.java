package com.corvane.tools.maven;

import java.io.File;
import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import org.apache.maven.artifact.Artifact;
import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugins.annotations.Component;
import org.apache.maven.plugins.annotations.LifecyclePhase;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.plugins.annotations.ResolutionScope;
import org.apache.maven.project.MavenProject;
import org.apache.maven.project.MavenProjectHelper;

/**
 * Lays out an installation of the native launcher for each platform, with the packaging
 * tool, from the project's artifact and its runtime dependencies, in
 * {@code target/launcher/<platform>/}, and the archive of each beside it,
 * {@code target/<artifactId>-<version>-<platform>.zip} (Windows) or {@code .tar.gz} (Linux),
 * attached to the project with the platform as its classifier.
 */
@Mojo(name = "installation", defaultPhase = LifecyclePhase.PACKAGE,
        requiresDependencyResolution = ResolutionScope.RUNTIME, threadSafe = true)
public class InstallationMojo extends AbstractMojo {

    /** The launcher module: the packaging tool adds its own, of this plugin's version. */
    private static final String LAUNCHER_GROUP = "com.corvane.tools";
    private static final String LAUNCHER_ARTIFACT = "launcher";

    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    @Component
    private MavenProjectHelper projectHelper;

    /** The tools, one {@code <tool>} each. */
    @Parameter
    private List<Tool> tools;

    /** linux-x64, linux-aarch64, windows-x64, windows-arm64; default the building machine's. */
    @Parameter
    private List<String> platforms;

    /** separate (the tools find a runtime on the target) or self-contained (an image). */
    @Parameter(defaultValue = "separate")
    private String layout;

    /** self-contained: link the image from these jmods (another platform's, say). */
    @Parameter
    private File jmods;

    /** self-contained: the image is a copy of this runtime (an unpacked JDK or JRE). */
    @Parameter
    private File runtime;

    /** self-contained: more modules of the runtime for the image, each an {@code <addRuntimeModule>}. */
    @Parameter
    private List<String> addRuntimeModules;

    /** Package although classes a main class needs are in no jar (they are then warnings). */
    @Parameter(defaultValue = "false")
    private boolean allowMissingClasses;

    /** Makes nothing. */
    @Parameter(property = "launcher.skip", defaultValue = "false")
    private boolean skip;

    @Override
    public void execute() throws MojoExecutionException, MojoFailureException {
        if (skip) {
            getLog().info("skipped (launcher.skip)");
            return;
        }
        List<String> targets = targetPlatforms();
        if (tools == null || tools.isEmpty()) {
            throw new MojoFailureException("the configuration names no <tool> in <tools>");
        }
        for (Tool tool : tools) {
            if (tool.name == null || tool.name.isEmpty()) {
                throw new MojoFailureException("a <tool> of <tools> has no <name>");
            }
        }
        Path build = Path.of(project.getBuild().getDirectory());
        Path work = build.resolve("launcher-maven-plugin");
        Path packager;
        try {
            packager = CarriedFiles.packagerModules(work);
        } catch (IOException e) {
            throw new MojoExecutionException("cannot write the packaging tool: " + e.getMessage(), e);
        }
        List<String> application = applicationArguments();
        String top = project.getArtifactId() + "-" + project.getVersion();
        // What an earlier build made is this build's to replace, for every platform before the
        // first is packaged: a refused build leaves nothing stale that looks like its result.
        for (String platform : targets) {
            try {
                deleteTree(output(build, platform));
                Files.deleteIfExists(archive(build, top, platform));
            } catch (IOException e) {
                throw new MojoExecutionException("cannot remove what an earlier build made for " + platform + ": "
                        + e.getMessage(), e);
            }
        }
        for (String platform : targets) {
            packagePlatform(platform, build, work, packager, application, top);
        }
    }

    /**
     * Lays out the platform's installation with the packaging tool, the platform's launcher
     * and the application's arguments, then writes its archive and attaches it.
     */
    private void packagePlatform(String platform, Path build, Path work, Path packager, List<String> application,
            String top) throws MojoExecutionException, MojoFailureException {
        Path output = output(build, platform);
        Path archive = archive(build, top, platform);
        Path launcher;
        try {
            launcher = CarriedFiles.launcher(work, platform);
        } catch (IOException e) {
            throw new MojoExecutionException("cannot prepare the " + platform + " installation: " + e.getMessage(), e);
        }
        List<String> arguments = new ArrayList<>(List.of("--output", output.toString(), "--launcher", launcher.toString()));
        arguments.addAll(application);
        arguments.addAll(toolArguments());
        List<String> command = PackagerRun.command(Path.of(System.getProperty("java.home")), packager, arguments);
        getLog().info("making the " + platform + " installation " + output);
        getLog().debug("running " + String.join(" ", command));
        PackagerRun.Result result;
        try {
            result = PackagerRun.run(command, getLog());
        } catch (IOException e) {
            throw new MojoExecutionException("cannot run the packaging tool: " + e.getMessage(), e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new MojoExecutionException("interrupted while the packaging tool ran", e);
        }
        if (result.status() != 0) {
            throw new MojoFailureException(result.message().isEmpty()
                    ? "the packaging tool ended with status " + result.status() : result.message());
        }
        if (!result.message().isEmpty()) {
            // Standard error of a run that went well that is no warning or note: the JVM's.
            result.message().lines().forEach(getLog()::info);
        }
        try {
            ArchiveWriter.write(output, top, archive, TargetPlatform.isWindows(platform));
        } catch (IOException e) {
            throw new MojoExecutionException("cannot write the archive " + archive + ": " + e.getMessage(), e);
        }
        getLog().info("made the archive " + archive);
        projectHelper.attachArtifact(project, TargetPlatform.archiveExtension(platform), platform, archive.toFile());
    }

    private static Path output(Path build, String platform) {
        return build.resolve("launcher").resolve(platform);
    }

    private static Path archive(Path build, String top, String platform) {
        return build.resolve(top + "-" + platform + "." + TargetPlatform.archiveExtension(platform));
    }

    private List<String> targetPlatforms() throws MojoFailureException {
        if (platforms == null || platforms.isEmpty()) {
            String here = TargetPlatform.of(System.getProperty("os.name"), System.getProperty("os.arch"));
            if (here == null) {
                throw new MojoFailureException("no <platforms> given, and this machine (" + System.getProperty("os.name")
                        + ", " + System.getProperty("os.arch") + ") is none of " + String.join(", ", TargetPlatform.NAMES));
            }
            return List.of(here);
        }
        List<String> targets = new ArrayList<>();
        for (String platform : platforms) {
            String name = platform == null ? "" : platform.trim();
            if (!TargetPlatform.NAMES.contains(name)) {
                throw new MojoFailureException("unknown <platform> " + name + "; expected one of "
                        + String.join(", ", TargetPlatform.NAMES));
            }
            if (!targets.contains(name)) {
                targets.add(name);
            }
        }
        return targets;
    }

    /**
     * The layout, and the project's artifact with its runtime dependencies in Maven's order: a
     * class path when every tool has a main class, else a module path (the Tool service
     * providers are in the project's own module).
     */
    private List<String> applicationArguments() throws MojoFailureException {
        List<String> arguments = new ArrayList<>(List.of("--layout", layout));
        if (jmods != null) {
            arguments.addAll(List.of("--jmods", jmods.getAbsolutePath()));
        }
        if (runtime != null) {
            arguments.addAll(List.of("--runtime", runtime.getAbsolutePath()));
        }
        if (addRuntimeModules != null && !addRuntimeModules.isEmpty()) {
            arguments.addAll(List.of("--add-runtime-modules", String.join(",", addRuntimeModules)));
        }
        if (allowMissingClasses) {
            arguments.add("--allow-missing-classes");
        }
        boolean modules = tools.stream().anyMatch(tool -> tool.mainClass == null);
        String option = modules ? "--module-path" : "--class-path";
        File own = project.getArtifact().getFile();
        if (own == null) {
            // Run before the jar is made (mvn compile launcher:installation): the classes.
            own = new File(project.getBuild().getOutputDirectory());
        }
        if (!own.exists()) {
            throw new MojoFailureException("the project has no artifact or classes to install yet: " + own
                    + " (run the goal in the package phase)");
        }
        arguments.addAll(List.of(option, own.getAbsolutePath()));
        Set<Artifact> artifacts = project.getArtifacts();
        for (Artifact artifact : artifacts) {
            if (!artifact.getArtifactHandler().isAddedToClasspath() || artifact.getFile() == null
                    || !(Artifact.SCOPE_COMPILE.equals(artifact.getScope())
                    || Artifact.SCOPE_RUNTIME.equals(artifact.getScope())
                    || Artifact.SCOPE_SYSTEM.equals(artifact.getScope()))) {
                continue;
            }
            if (LAUNCHER_GROUP.equals(artifact.getGroupId()) && LAUNCHER_ARTIFACT.equals(artifact.getArtifactId())) {
                continue;
            }
            arguments.addAll(List.of(option, artifact.getFile().getAbsolutePath()));
        }
        return arguments;
    }

    private List<String> toolArguments() {
        List<String> arguments = new ArrayList<>();
        for (Tool tool : tools) {
            arguments.addAll(List.of("--tool", tool.name));
            if (tool.mainClass != null) {
                arguments.addAll(List.of("--main-class", tool.mainClass));
            }
            for (String arg : tool.mainArgs) {
                arguments.addAll(List.of("--main-arg", arg == null ? "" : arg));
            }
            for (String option : tool.javaOptions) {
                arguments.addAll(List.of("--java-option", option == null ? "" : option));
            }
            if (tool.aotMode != null) {
                arguments.addAll(List.of("--aot-mode", tool.aotMode));
            }
            for (String arg : tool.trainingArgs) {
                arguments.addAll(List.of("--training-arg", arg == null ? "" : arg));
            }
        }
        return arguments;
    }

    private static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        Files.walkFileTree(root, new SimpleFileVisitor<>() {
            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attributes) throws IOException {
                Files.delete(file);
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
                if (e != null) {
                    throw e;
                }
                Files.delete(dir);
                return FileVisitResult.CONTINUE;
            }
        });
    }
}
