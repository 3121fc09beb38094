/**
 * The packaging tool: lays out an installation of the native launcher from module jars or
 * exploded module directories and from class-path jars and directories (a tool of those is
 * a main class), in the separate-runtime layout or as a self-contained runtime image made
 * with jlink. Run it with
 * {@code java --module-path <dir> --module com.corvane.tools.packager --help}, where the
 * directory holds this module and the launcher module; it can also be installed as the tool
 * {@code launcher-package} of an installation of its own.
 */
module com.corvane.tools.packager {
    requires com.corvane.tools.launcher;

    // The launch probe asks the installation's Tool providers for their names.
    uses com.corvane.tools.launcher.Tool;

    provides com.corvane.tools.launcher.Tool with com.corvane.tools.packager.PackagerTool;
}
