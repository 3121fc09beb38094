package com.corvane.tools.demo;

import com.corvane.tools.launcher.Tool;
import java.nio.charset.StandardCharsets;

/**
 * Prints every argument it receives in a form that shows it exactly: its index, its length
 * in UTF-8 bytes, those bytes in hexadecimal, and the text in brackets with everything
 * outside printable ASCII escaped. The output is pure ASCII, so it reads the same whatever
 * the encoding of standard output.
 */
public final class EchoArgs implements Tool {

    @Override
    public String name() {
        return "echo-args";
    }

    @Override
    public int run(String[] args) {
        StringBuilder out = new StringBuilder();
        out.append("count=").append(args.length).append('\n');
        for (int i = 0; i < args.length; i++) {
            byte[] bytes = args[i].getBytes(StandardCharsets.UTF_8);
            out.append('[').append(i).append("] len=").append(bytes.length).append(" utf8=");
            for (byte b : bytes) {
                out.append(Character.forDigit((b >> 4) & 0xf, 16)).append(Character.forDigit(b & 0xf, 16));
            }
            out.append(" text=[");
            escape(args[i], out);
            out.append("]\n");
        }
        System.out.print(out);
        return 0;
    }

    private static void escape(String text, StringBuilder out) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\') {
                out.append("\\\\");
            } else if (c >= 0x20 && c < 0x7f) {
                out.append(c);
            } else {
                out.append(String.format("\\u%04x", (int) c));
            }
        }
    }
}
