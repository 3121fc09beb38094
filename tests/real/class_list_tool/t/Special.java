package t;

// Loaded only when the input asks for it.

final class Special {
    String name() {
        return "special";
    }
}
