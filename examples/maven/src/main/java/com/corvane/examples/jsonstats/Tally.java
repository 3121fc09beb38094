package com.corvane.examples.jsonstats;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonPrimitive;
import java.util.Map;

/** How many values of each kind a document holds, and how deeply they nest. */
record Tally(int objects, int arrays, int strings, int numbers, int booleans, int nulls, int depth) {

    static Tally of(JsonElement element) {
        if (element.isJsonObject()) {
            JsonObject object = element.getAsJsonObject();
            Tally sum = new Tally(1, 0, 0, 0, 0, 0, 0);
            int deepest = 0;
            for (Map.Entry<String, JsonElement> member : object.entrySet()) {
                Tally inner = of(member.getValue());
                sum = sum.plus(inner);
                deepest = Math.max(deepest, inner.depth);
            }
            return sum.withDepth(deepest + 1);
        }
        if (element.isJsonArray()) {
            JsonArray array = element.getAsJsonArray();
            Tally sum = new Tally(0, 1, 0, 0, 0, 0, 0);
            int deepest = 0;
            for (JsonElement item : array) {
                Tally inner = of(item);
                sum = sum.plus(inner);
                deepest = Math.max(deepest, inner.depth);
            }
            return sum.withDepth(deepest + 1);
        }
        if (element.isJsonNull()) {
            return new Tally(0, 0, 0, 0, 0, 1, 0);
        }
        JsonPrimitive primitive = element.getAsJsonPrimitive();
        if (primitive.isString()) {
            return new Tally(0, 0, 1, 0, 0, 0, 0);
        }
        return primitive.isNumber() ? new Tally(0, 0, 0, 1, 0, 0, 0) : new Tally(0, 0, 0, 0, 1, 0, 0);
    }

    private Tally plus(Tally other) {
        return new Tally(objects + other.objects, arrays + other.arrays, strings + other.strings,
                numbers + other.numbers, booleans + other.booleans, nulls + other.nulls, depth);
    }

    private Tally withDepth(int value) {
        return new Tally(objects, arrays, strings, numbers, booleans, nulls, value);
    }
}
