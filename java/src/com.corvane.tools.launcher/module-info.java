/**
 * The launcher module of an installation made for the native launcher.
 *
 * <p>Every copy of the native launcher ({@code bin/<tool>}) starts
 * {@link com.corvane.tools.launcher.ToolLauncher} of this module with the tool name as the
 * first argument and the user's arguments behind it. The tool is found among the
 * {@link com.corvane.tools.launcher.Tool} service providers of the boot layer: a module of the
 * installation declares
 *
 * <pre>{@code
 * module org.example.tools {
 *     requires com.corvane.tools.launcher;
 *     provides com.corvane.tools.launcher.Tool with org.example.tools.Greet;
 * }
 * }</pre>
 *
 * <p>and its tool {@code greet} is then started by {@code bin/greet}. A tool of a class-path
 * application is instead a main class, named by the system property
 * {@code com.corvane.tools.launcher.main-class} in the tool's launcher arguments file.
 */
module com.corvane.tools.launcher {
    exports com.corvane.tools.launcher;

    uses com.corvane.tools.launcher.Tool;
}
