package com.corvane.tools.packager;

import java.io.ByteArrayInputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import java.util.Set;

/**
 * What the packaging tool reads of a class file: its constant pool's texts and class
 * entries, and its own attributes (those of the class, not of its fields or methods). The
 * one reader of the format for the class references of jars and the attributes of module
 * descriptors.
 */
final class ClassFile {

    private static final int MAGIC = 0xCAFEBABE;

    private final String[] utf8;
    private final int[] classEntries;
    private final Map<String, byte[]> attributes;

    private ClassFile(String[] utf8, int[] classEntries, Map<String, byte[]> attributes) {
        this.utf8 = utf8;
        this.classEntries = classEntries;
        this.attributes = attributes;
    }

    /**
     * Reads a class file; null when it does not start as one. Throws when the constant pool or
     * the structures behind it are not well formed.
     */
    static ClassFile read(byte[] bytes) throws IOException {
        DataInputStream in = new DataInputStream(new ByteArrayInputStream(bytes));
        if (bytes.length < 4 || in.readInt() != MAGIC) {
            return null;
        }
        in.skipNBytes(4); // minor and major version
        int count = in.readUnsignedShort();
        String[] utf8 = new String[count];
        int[] classes = new int[count];
        int classCount = 0;
        for (int i = 1; i < count; i++) {
            int tag = in.readUnsignedByte();
            switch (tag) {
                case 1 -> utf8[i] = in.readUTF();
                case 7 -> classes[classCount++] = in.readUnsignedShort();
                case 8, 16, 19, 20 -> in.skipNBytes(2);
                case 15 -> in.skipNBytes(3);
                case 3, 4, 9, 10, 11, 12, 17, 18 -> in.skipNBytes(4);
                case 5, 6 -> {
                    // A long or a double takes two entries.
                    in.skipNBytes(8);
                    i++;
                }
                default -> throw new IOException("constant pool tag " + tag);
            }
        }
        in.skipNBytes(6); // access flags, this class, super class
        in.skipNBytes(2L * in.readUnsignedShort()); // interfaces
        for (int members = 0; members < 2; members++) { // fields, then methods
            int n = in.readUnsignedShort();
            for (int m = 0; m < n; m++) {
                in.skipNBytes(6); // access flags, name, descriptor
                skipAttributes(in);
            }
        }
        Map<String, byte[]> attributes = new HashMap<>();
        int n = in.readUnsignedShort();
        for (int a = 0; a < n; a++) {
            int name = in.readUnsignedShort();
            byte[] info = new byte[in.readInt()];
            in.readFully(info);
            if (name < count && utf8[name] != null) {
                attributes.putIfAbsent(utf8[name], info);
            }
        }
        int[] classEntries = new int[classCount];
        System.arraycopy(classes, 0, classEntries, 0, classCount);
        return new ClassFile(utf8, classEntries, attributes);
    }

    private static void skipAttributes(DataInputStream in) throws IOException {
        int n = in.readUnsignedShort();
        for (int a = 0; a < n; a++) {
            in.skipNBytes(2);
            in.skipNBytes(in.readInt() & 0xFFFFFFFFL);
        }
    }

    /** The text of a constant pool entry, or null when the index names no text. */
    String text(int index) {
        return index > 0 && index < utf8.length ? utf8[index] : null;
    }

    /** Adds the classes of the constant pool's class entries, array types by their element class. */
    void addClassNames(Set<String> into) {
        for (int index : classEntries) {
            String name = text(index);
            if (name == null) {
                continue;
            }
            int dims = 0;
            while (dims < name.length() && name.charAt(dims) == '[') {
                dims++;
            }
            if (dims > 0) {
                // An array of primitives names no class.
                if (name.length() < dims + 2 || name.charAt(dims) != 'L') {
                    continue;
                }
                name = name.substring(dims + 1, name.length() - 1);
            }
            into.add(name);
        }
    }

    /** The class's own attribute of this name, or null. */
    byte[] attribute(String name) {
        return attributes.get(name);
    }

    /** An attribute that holds one unsigned two-byte value (a flag word, an index), or -1. */
    int shortAttribute(String name) {
        byte[] info = attributes.get(name);
        return info == null || info.length != 2 ? -1 : ((info[0] & 0xFF) << 8) | (info[1] & 0xFF);
    }
}
