package com.corvane.tools.packager;

import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * The rules by which the native launcher reads a tool's launcher arguments file
 * ({@code conf/com.corvane.tools.launcher/<tool>.args}), applied to the lines the packaging
 * tool is about to write, so that a file the launcher would refuse is never written.
 *
 * <p>A line is an AOT mode line ({@code -L-aot=auto}, {@code create} or {@code off}; at most
 * one per file), exactly {@code --enable-preview}, or one of the prefixes
 * {@code --add-modules=}, {@code --enable-native-access=},
 * {@code --enable-final-field-mutation=}, {@code --add-exports=}, {@code --add-opens=} followed
 * by at least one character, {@code -Xmx}, {@code -Xms} or {@code -Xss} followed by a size
 * (decimal digits and at most one of {@code k K m M g G}), {@code -D<name>=<value>} with a name
 * and a value of at least one character each, {@code -ea} or {@code -da} alone or with
 * {@code :...}, {@code :<package>...} or {@code :<class>}, {@code -esa}, {@code -dsa}, one of the
 * collectors {@code -XX:+UseSerialGC}, {@code -XX:+UseParallelGC}, {@code -XX:+UseG1GC},
 * {@code -XX:+UseZGC}, {@code -XX:TieredStopAtLevel=} 0 to 4, or {@code -XX:MaxRAMPercentage=} or
 * {@code -XX:InitialRAMPercentage=} with a percentage from 0 to 100 (digits, at most one fraction
 * part); with no white space anywhere in the line. A main class's fixed argument
 * ({@code -Dcom.corvane.tools.launcher.main-arg=<arg>}) needs the main-class line in the same
 * file and may not begin with {@code -J}, which the JDK's launcher would take as a VM option. A line holds at most
 * 4094 bytes before its line end; at most 256 option lines, and nothing after the 256th, not
 * even a mode line. Empty lines are allowed in the file; as a given option an empty text is
 * refused, since the launcher would drop it.
 */
final class ArgumentsFileRules {

    static final String MODE_PREFIX = "-L-aot=";
    static final List<String> MODES = List.of("auto", "create", "off");
    static final String ENABLE_PREVIEW = "--enable-preview";
    static final String ADD_MODULES = "--add-modules=";
    static final List<String> VALUE_PREFIXES = List.of(
            ADD_MODULES,
            "--enable-native-access=",
            "--enable-final-field-mutation=",
            "--add-exports=",
            "--add-opens=");
    static final String MAIN_CLASS_PREFIX = "-Dcom.corvane.tools.launcher.main-class=";
    static final String MAIN_ARGUMENT_PREFIX = "-Dcom.corvane.tools.launcher.main-arg=";
    /** The collectors every HotSpot from 15 on has; Shenandoah is not in every build. */
    static final List<String> COLLECTORS = List.of(
            "-XX:+UseSerialGC", "-XX:+UseParallelGC", "-XX:+UseG1GC", "-XX:+UseZGC");
    static final String TIERED_STOP = "-XX:TieredStopAtLevel=";
    static final List<String> PERCENTAGE_PREFIXES = List.of(
            "-XX:MaxRAMPercentage=", "-XX:InitialRAMPercentage=");
    /** The launcher reads a line into 4095 bytes, line end included. */
    static final int MAX_LINE_BYTES = 4094;
    static final int MAX_OPTIONS = 256;

    private ArgumentsFileRules() {
    }

    /**
     * Checks the lines of one arguments file in the order they will be written.
     *
     * @return null when the launcher accepts every line, else why the first bad line is refused
     */
    static String check(List<String> lines) {
        int options = 0;
        boolean modeSeen = false;
        String firstMainArgument = null;
        boolean mainClassSeen = false;
        for (String line : lines) {
            if (options == MAX_OPTIONS) {
                return "more than " + MAX_OPTIONS + " launcher runtime options (nothing may follow the "
                        + MAX_OPTIONS + "th, not even an AOT mode line): " + quote(line);
            }
            if (line.isEmpty()) {
                return "an empty launcher runtime option";
            }
            if (line.indexOf('\0') >= 0 || line.indexOf('\n') >= 0 || line.indexOf('\r') >= 0) {
                return "a launcher runtime option holds a line end or a zero byte: " + quote(line);
            }
            if (line.getBytes(StandardCharsets.UTF_8).length > MAX_LINE_BYTES) {
                return "launcher runtime option longer than " + MAX_LINE_BYTES + " bytes: "
                        + quote(line.substring(0, 40)) + "...";
            }
            if (line.startsWith(MODE_PREFIX)) {
                if (!MODES.contains(line.substring(MODE_PREFIX.length()))) {
                    return "invalid AOT mode " + quote(line) + "; expected auto, create, or off";
                }
                if (modeSeen) {
                    return "more than one AOT mode: " + quote(line);
                }
                modeSeen = true;
                continue;
            }
            if (!isAcceptedOption(line)) {
                return "invalid launcher runtime option " + quote(line) + "; accepted: " + ENABLE_PREVIEW
                        + ", one of " + String.join(" ", VALUE_PREFIXES)
                        + " with a value, -Xmx<size>, -Xms<size>, -Xss<size>, -D<name>=<value>, -ea[:<target>],"
                        + " -da[:<target>], -esa, -dsa, " + String.join(" ", COLLECTORS)
                        + ", -XX:TieredStopAtLevel=<0..4>, -XX:MaxRAMPercentage=<0..100>"
                        + " or -XX:InitialRAMPercentage=<0..100>, all without white space";
            }
            if (line.startsWith(MAIN_CLASS_PREFIX)) {
                mainClassSeen = true;
            } else if (line.startsWith(MAIN_ARGUMENT_PREFIX) && firstMainArgument == null) {
                firstMainArgument = line;
            }
            options++;
        }
        if (firstMainArgument != null && !mainClassSeen) {
            return "a main argument without a main class: " + quote(firstMainArgument);
        }
        return null;
    }

    static boolean isAcceptedOption(String line) {
        if (line.equals(ENABLE_PREVIEW)) {
            return true;
        }
        if (hasWhiteSpace(line)) {
            return false;
        }
        if (line.startsWith("-Xmx") || line.startsWith("-Xss") || line.startsWith("-Xms")) {
            return isMemorySize(line.substring(4));
        }
        if (line.startsWith(MAIN_ARGUMENT_PREFIX)) {
            String argument = line.substring(MAIN_ARGUMENT_PREFIX.length());
            return !argument.isEmpty() && !argument.startsWith("-J");
        }
        if (line.startsWith("-D")) {
            int equals = line.indexOf('=');
            return equals > 2 && equals < line.length() - 1;
        }
        if (line.equals("-esa") || line.equals("-dsa")) {
            return true;
        }
        if (line.startsWith("-ea") || line.startsWith("-da")) {
            String rest = line.substring(3);
            return rest.isEmpty() || (rest.startsWith(":") && isAssertionTarget(rest.substring(1)));
        }
        if (COLLECTORS.contains(line)) {
            return true;
        }
        if (line.startsWith(TIERED_STOP)) {
            String level = line.substring(TIERED_STOP.length());
            return level.length() == 1 && level.charAt(0) >= '0' && level.charAt(0) <= '4';
        }
        for (String prefix : PERCENTAGE_PREFIXES) {
            if (line.startsWith(prefix)) {
                return isPercentage(line.substring(prefix.length()));
            }
        }
        for (String prefix : VALUE_PREFIXES) {
            if (line.startsWith(prefix) && line.length() > prefix.length()) {
                return true;
            }
        }
        return false;
    }

    /**
     * What {@code -ea:} and {@code -da:} name: {@code ...} (the unnamed package), a package and its
     * subpackages ({@code a.b...}) or a class ({@code a.b.C$D}). Names are ASCII letters, digits,
     * {@code _} and {@code $}, not beginning with a digit, and any character above 0x7f, as the
     * launcher takes every byte of their UTF-8 for a letter.
     */
    private static boolean isAssertionTarget(String text) {
        if (text.equals("...")) {
            return true;
        }
        int at = 0;
        while (true) {
            if (at >= text.length() || !isIdentifierStart(text.charAt(at))) {
                return false;
            }
            while (at < text.length() && isIdentifierPart(text.charAt(at))) {
                at++;
            }
            if (at == text.length() || text.substring(at).equals("...")) {
                return true;
            }
            if (text.charAt(at) != '.') {
                return false;
            }
            at++;
        }
    }

    private static boolean isIdentifierStart(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c > 0x7f;
    }

    private static boolean isIdentifierPart(char c) {
        return isIdentifierStart(c) || (c >= '0' && c <= '9');
    }

    /** A percentage from 0 to 100: ASCII digits, at most one fraction part. */
    private static boolean isPercentage(String text) {
        int at = 0;
        int whole = 0;
        while (at < text.length() && text.charAt(at) >= '0' && text.charAt(at) <= '9') {
            whole = whole * 10 + (text.charAt(at) - '0');
            if (whole > 100) {
                return false;
            }
            at++;
        }
        if (at == 0) {
            return false;
        }
        boolean fractionNonZero = false;
        if (at < text.length() && text.charAt(at) == '.') {
            int digits = ++at;
            while (at < text.length() && text.charAt(at) >= '0' && text.charAt(at) <= '9') {
                fractionNonZero |= text.charAt(at) != '0';
                at++;
            }
            if (at == digits) {
                return false;
            }
        }
        return at == text.length() && (whole < 100 || !fractionNonZero);
    }

    /** A size as the VM reads it: decimal digits (ASCII only) and at most one unit letter. */
    private static boolean isMemorySize(String text) {
        int digits = 0;
        while (digits < text.length() && text.charAt(digits) >= '0' && text.charAt(digits) <= '9') {
            digits++;
        }
        if (digits == 0) {
            return false;
        }
        String unit = text.substring(digits);
        return unit.isEmpty() || (unit.length() == 1 && "kKmMgG".contains(unit));
    }

    /** White space as the launcher tests it (the C locale's): bytes above 0x7f never are. */
    private static boolean hasWhiteSpace(String line) {
        for (int i = 0; i < line.length(); i++) {
            switch (line.charAt(i)) {
                case ' ', '\t', '\n', '\u000b', '\f', '\r':
                    return true;
                default:
                    break;
            }
        }
        return false;
    }

    static String quote(String text) {
        return "\"" + text + "\"";
    }
}
