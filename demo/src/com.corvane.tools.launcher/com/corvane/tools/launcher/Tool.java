package com.corvane.tools.launcher;

/**
 * A command-line tool of the installation. Each tool is a service provider; the native
 * launcher copy named after {@link #name()} starts it.
 */
public interface Tool {

    /** The tool name, the file name of its launcher copy in the installation's bin directory. */
    String name();

    /**
     * Runs the tool.
     *
     * @param args the user's arguments, exactly as given on the command line
     * @return the process exit status
     * @throws Exception any failure; the launcher reports it and exits with status 1
     */
    int run(String[] args) throws Exception;
}
