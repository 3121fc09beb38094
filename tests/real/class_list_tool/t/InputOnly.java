package t;

// Loaded only when the input asks for it.

final class InputOnly {
    String name() {
        return "special";
    }
}
