package com.corvane.examples.jsonstats;

import com.google.gson.JsonElement;
import com.google.gson.JsonParseException;
import com.google.gson.JsonParser;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * json-stats [--depth] DOCUMENT...: for each JSON document (given as text, or @FILE), how
 * many values of each kind it holds, or with --depth how deeply it nests. A document that is
 * no JSON ends the tool with status 2.
 */
public final class JsonStats {

    private JsonStats() {
    }

    public static void main(String[] args) throws IOException {
        boolean depth = args.length > 0 && args[0].equals("--depth");
        String label = System.getProperty("json-stats.label", "json-stats");
        int status = 0;
        for (int i = depth ? 1 : 0; i < args.length; i++) {
            String text = args[i].startsWith("@")
                    ? Files.readString(Path.of(args[i].substring(1)), StandardCharsets.UTF_8) : args[i];
            try {
                JsonElement document = JsonParser.parseString(text);
                Tally tally = Tally.of(document);
                System.out.println(depth ? Report.depth(tally) : Report.counts(label, tally));
            } catch (JsonParseException e) {
                System.err.println("json-stats: not JSON: " + args[i]);
                status = 2;
            }
        }
        System.exit(status);
    }
}
