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
 * by at least one character, {@code -Xmx} or {@code -Xss} followed by a size (decimal digits and
 * at most one of {@code k K m M g G}), or {@code -D<name>=<value>} with a name and a value of at
 * least one character each; with no white space anywhere in the line. A line holds at most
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
                        + " with a value, -Xmx<size>, -Xss<size> or -D<name>=<value>, all without white space";
            }
            options++;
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
        if (line.startsWith("-Xmx") || line.startsWith("-Xss")) {
            return isMemorySize(line.substring(4));
        }
        if (line.startsWith("-D")) {
            int equals = line.indexOf('=');
            return equals > 2 && equals < line.length() - 1;
        }
        for (String prefix : VALUE_PREFIXES) {
            if (line.startsWith(prefix) && line.length() > prefix.length()) {
                return true;
            }
        }
        return false;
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
