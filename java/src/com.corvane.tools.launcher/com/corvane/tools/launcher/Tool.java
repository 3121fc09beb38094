package com.corvane.tools.launcher;

/**
 * A command-line tool of an installation, started by the copy of the native launcher that
 * carries its name.
 *
 * <p>A tool is a service provider: its module {@code provides com.corvane.tools.launcher.Tool}
 * with the implementing class, which needs a public class with a public no-argument
 * constructor (or a public static {@code provider()} method). {@link ToolLauncher} creates
 * every provider of the boot layer to ask its {@link #name()}, so constructors should be cheap
 * and free of side effects; do the work in {@link #run(String[])}.
 *
 * <p>When the start-up cache of the installation is being built, the tool runs once more in a
 * training run before the real run (see {@link ToolLauncher#isTraining()}).
 */
public interface Tool {

    /**
     * The tool name: the file name of its launcher copy in the installation's {@code bin}
     * directory, without ".exe". Compared exactly, letter case included.
     */
    String name();

    /**
     * Runs the tool.
     *
     * @param args the user's arguments, exactly as given on the command line, behind the
     *     launcher's own options
     * @return the process exit status, 0 to 255 (0 means success)
     * @throws Exception any failure; {@link ToolLauncher} reports it on standard error and the
     *     process exits with status 1
     */
    int run(String[] args) throws Exception;
}
