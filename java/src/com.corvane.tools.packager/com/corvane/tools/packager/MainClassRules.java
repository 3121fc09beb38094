package com.corvane.tools.packager;

import java.lang.module.ModuleFinder;
import java.lang.reflect.Constructor;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * Whether {@code java -cp ... CLASS} of a given release starts a class: the main methods that
 * release's launcher accepts. Up to 24: a {@code public static void main(String[])}, the
 * class's own or a public one it inherits, in a class of any access. From 25: a
 * {@code main(String[])}, else a {@code main()}, declared by the class or a superclass, not
 * private, static or not, returning void; an instance method needs a concrete class with a
 * constructor without parameters that is not private.
 */
final class MainClassRules {

    /** The first release whose launcher starts instance and no-argument main methods. */
    static final int FLEXIBLE_MAIN_RELEASE = 25;

    private MainClassRules() {
    }

    /** The feature release of the runtime's java.base, else that of the running JDK. */
    static int release(ModuleFinder runtime) {
        String version = runtime.find("java.base")
                .flatMap(module -> module.descriptor().rawVersion()).orElse("");
        int end = 0;
        while (end < version.length() && Character.isDigit(version.charAt(end))) {
            end++;
        }
        return end > 0 && end < 10 ? Integer.parseInt(version.substring(0, end)) : Runtime.version().feature();
    }

    /**
     * Why that release's java would not start the class, or null when it would. Looking the
     * methods up may throw what loading a class they name throws.
     */
    static String problem(Class<?> type, int release) {
        return release >= FLEXIBLE_MAIN_RELEASE ? flexibleProblem(type, release) : staticProblem(type);
    }

    private static String staticProblem(Class<?> type) {
        try {
            Method main = type.getMethod("main", String[].class);
            if (Modifier.isStatic(main.getModifiers()) && main.getReturnType() == void.class) {
                return null;
            }
        } catch (NoSuchMethodException e) {
            // Reported below, as a method that is there but not static.
        }
        return "has no public static void main(String[])";
    }

    private static String flexibleProblem(Class<?> type, int release) {
        Method main = declaredMain(type, String[].class);
        if (main == null) {
            main = declaredMain(type);
        }
        if (main == null || main.getReturnType() != void.class) {
            return "has no main method that java " + release
                    + " starts (a void main(String[]) or main(), static or not, that is not private)";
        }
        if (Modifier.isStatic(main.getModifiers())) {
            return null;
        }
        if (Modifier.isAbstract(type.getModifiers())) {
            return "is abstract, so java " + release + " cannot make the instance its main method needs";
        }
        for (Constructor<?> constructor : type.getDeclaredConstructors()) {
            if (constructor.getParameterCount() == 0 && !Modifier.isPrivate(constructor.getModifiers())) {
                return null;
            }
        }
        return "has an instance main method but no constructor without parameters that is not private";
    }

    /** The first main method with these parameters, from the class up, that is not private. */
    private static Method declaredMain(Class<?> type, Class<?>... parameters) {
        for (Class<?> c = type; c != null; c = c.getSuperclass()) {
            try {
                Method main = c.getDeclaredMethod("main", parameters);
                if (!Modifier.isPrivate(main.getModifiers())) {
                    return main;
                }
            } catch (NoSuchMethodException e) {
                // Not declared here; the superclass may.
            }
        }
        return null;
    }
}
