package t;

// Classes that only a richer run loads, as a real transform loads many more
// of a tool's classes, and of the runtime's, than its --help does.
final class Rich {
    interface Part {
        String name();
    }

    static final class A implements Part { public String name() { return "a"; } }
    static final class B implements Part { public String name() { return "b"; } }
    static final class C implements Part { public String name() { return "c"; } }
    static final class D implements Part { public String name() { return "d"; } }
    static final class E implements Part { public String name() { return "e"; } }
    static final class F implements Part { public String name() { return "f"; } }
    static final class G implements Part { public String name() { return "g"; } }
    static final class H implements Part { public String name() { return "h"; } }
    static final class I implements Part { public String name() { return "i"; } }
    static final class J implements Part { public String name() { return "j"; } }
    static final class K implements Part { public String name() { return "k"; } }
    static final class L implements Part { public String name() { return "l"; } }

    static String all() {
        Part[] parts = {new A(), new B(), new C(), new D(), new E(), new F(), new G(), new H(),
                        new I(), new J(), new K(), new L()};
        StringBuilder text = new StringBuilder();
        for (Part part : parts) {
            text.append(part.name());
        }
        // And the runtime's XML parser, as a transform reads its input: hundreds of the
        // runtime's classes that a --help never loads.
        try {
            javax.xml.parsers.DocumentBuilder parser =
                    javax.xml.parsers.DocumentBuilderFactory.newInstance().newDocumentBuilder();
            text.append(parser.parse(new java.io.ByteArrayInputStream("<m/>".getBytes()))
                    .getDocumentElement().getTagName());
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
        return text.toString();
    }
}
