/**
 * The launcher module: the native launcher starts {@link com.corvane.tools.launcher.ToolLauncher}
 * with the tool name as the first argument, and the tool is looked up among the
 * {@link com.corvane.tools.launcher.Tool} services of the boot layer.
 */
module com.corvane.tools.launcher {
    exports com.corvane.tools.launcher;

    uses com.corvane.tools.launcher.Tool;
}
