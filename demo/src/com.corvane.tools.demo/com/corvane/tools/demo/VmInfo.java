package com.corvane.tools.demo;

import com.corvane.tools.launcher.Tool;
import com.corvane.tools.launcher.ToolLauncher;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.invoke.MethodHandles;

/**
 * Reports what the VM was started with, one "key=value" line each: whether preview features
 * are enabled, whether java.base opens java.lang to this module, the runtime's java.home and
 * java.version, and whether this is a training run.
 */
public final class VmInfo implements Tool {

    @Override
    public String name() {
        return "vm-info";
    }

    @Override
    public int run(String[] args) throws IOException {
        System.out.println("preview=" + (previewEnabled() ? "enabled" : "disabled"));
        System.out.println("java.lang=" + (javaLangOpen() ? "open" : "closed"));
        System.out.println("java.home=" + System.getProperty("java.home"));
        System.out.println("java.version=" + System.getProperty("java.version"));
        System.out.println("training=" + ToolLauncher.isTraining());
        return 0;
    }

    /**
     * The VM loads a class file marked as using preview features of its own release (minor
     * version 0xFFFF) only when preview features are enabled. Such a class is made here at
     * run time, so that the check works on every release the tools run on, while the tools
     * themselves are compiled for the oldest one.
     */
    private static boolean previewEnabled() throws IOException {
        try {
            MethodHandles.lookup().defineClass(previewClassFile());
            return true;
        } catch (UnsupportedClassVersionError e) {
            return false;
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }

    private static byte[] previewClassFile() throws IOException {
        String name = VmInfo.class.getPackageName().replace('.', '/') + "/PreviewProbe";
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(0xCAFEBABE);
        out.writeShort(0xFFFF);                                // minor version: preview
        out.writeShort(44 + Runtime.version().feature());      // major version of this release
        out.writeShort(5);                                     // constant pool count + 1
        out.writeByte(7);                                      // #1 Class #2
        out.writeShort(2);
        out.writeByte(1);                                      // #2 Utf8 the class name
        out.writeUTF(name);
        out.writeByte(7);                                      // #3 Class #4
        out.writeShort(4);
        out.writeByte(1);                                      // #4 Utf8 java/lang/Object
        out.writeUTF("java/lang/Object");
        out.writeShort(0x0030);                                // ACC_FINAL | ACC_SUPER
        out.writeShort(1);                                     // this class
        out.writeShort(3);                                     // super class
        out.writeShort(0);                                     // interfaces
        out.writeShort(0);                                     // fields
        out.writeShort(0);                                     // methods
        out.writeShort(0);                                     // attributes
        out.flush();
        return bytes.toByteArray();
    }

    /** Deep reflection on a private field of java.lang.String works only where java.lang is opened to us. */
    private static boolean javaLangOpen() {
        try {
            return String.class.getDeclaredField("value").trySetAccessible();
        } catch (NoSuchFieldException e) {
            throw new IllegalStateException(e);
        }
    }
}
