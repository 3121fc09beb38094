package com.corvane.tools.maven;

import java.util.ArrayList;
import java.util.List;

/**
 * One {@code <tool>} of the configuration: a tool of the installation, its copy of the
 * launcher {@code bin/<name>} and its launcher arguments file.
 */
public class Tool {

    /** The tool's name: its launcher copy is bin/NAME (bin\NAME.exe on Windows). */
    String name;
    /** An existing main class, started as {@code java -cp} starts it; none: a Tool service provider. */
    String mainClass;
    /** The tool's default AOT mode: auto, create or off. */
    String aotMode;
    /** Lines of the tool's launcher arguments file, each a {@code <javaOption>}. */
    List<String> javaOptions = new ArrayList<>();
    /** Fixed leading arguments of the main class, each a {@code <mainArg>}. */
    List<String> mainArgs = new ArrayList<>();
    /** The arguments of a training when the image is packaged, each a {@code <trainingArg>}. */
    List<String> trainingArgs = new ArrayList<>();

    public Tool() {
    }
}
