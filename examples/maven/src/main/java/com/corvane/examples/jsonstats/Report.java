package com.corvane.examples.jsonstats;

/** The lines the tool prints. */
final class Report {

    private Report() {
    }

    static String counts(String label, Tally tally) {
        return label + ": " + tally.objects() + " objects, " + tally.arrays() + " arrays, " + tally.strings()
                + " strings, " + tally.numbers() + " numbers, " + tally.booleans() + " booleans, " + tally.nulls()
                + " nulls";
    }

    static String depth(Tally tally) {
        return "depth " + tally.depth();
    }
}
