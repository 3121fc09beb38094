/**
 * A class-heavy demo tool: compile-java compiles Java sources with the JDK's own compiler
 * through javax.tools, which loads thousands of classes at start-up.
 */
module com.corvane.tools.demo.compiler {
    requires com.corvane.tools.launcher;
    requires java.compiler;

    provides com.corvane.tools.launcher.Tool with com.corvane.tools.demo.compiler.CompileJava;
}
