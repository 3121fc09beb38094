package t;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

// A tool made for java -cp, for the tests of the class-list archive: each
// first argument is one way a real tool behaves on its first launch.
public class Main {
    public static void main(String[] args) throws Exception {
        String what = args.length > 0 ? args[0] : "hello";
        switch (what) {
            case "effect":
                // A side effect, as a build step or a migration has.
                Files.writeString(Path.of(args[1]), "effect\n", StandardCharsets.UTF_8,
                        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
                System.out.println("appended");
                break;
            case "echo": {
                BufferedReader in = new BufferedReader(
                        new InputStreamReader(System.in, StandardCharsets.UTF_8));
                String line;
                while ((line = in.readLine()) != null) {
                    System.out.println("read " + line);
                }
                break;
            }
            case "pipe": {
                // Like a tool that renders its input: some classes only some
                // inputs load.
                String input = new String(System.in.readAllBytes(), StandardCharsets.UTF_8);
                System.out.println(input.contains("special") ? new InputOnly().name() : "plain");
                break;
            }
            case "fail":
                System.out.println("some output");
                System.err.println("some error");
                System.exit(3);
                break;
            case "exit255":
                // A status a tool gives itself, as many do on an error.
                System.out.println("some output");
                System.exit(-1);
                break;
            case "throw":
                throw new IllegalStateException("boom");
            case "rich":
                System.out.println(Rich.all());
                break;
            case "sleep":
                System.out.println("sleeping");
                System.out.flush();
                Thread.sleep(60000);
                break;
            default:
                System.out.println("hello");
        }
    }
}
