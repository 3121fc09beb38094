package com.corvane.tools.packager;

import java.lang.module.ModuleFinder;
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

    /*
     * Release 25's launcher looks for main(String[]) among the public methods, then among all,
     * then for main(), each time from the class up through its superclasses and the default
     * methods of its interfaces; the first one found must return void and not be private.
     * Each look at a class loads the types of the methods it looks at (public ones first), so
     * the look-up is made in the same order, and fails where the launcher's fails.
     */
    private static String flexibleProblem(Class<?> type, int release) {
        Method main;
        try {
            main = type.getMethod("main", String[].class);
        } catch (NoSuchMethodException e) {
            main = null;
        }
        if (main == null) {
            main = find(type, true, String[].class);
        }
        if (main == null || !valid(main)) {
            main = find(type, true);
        }
        if (main == null || !valid(main)) {
            return "has no main method that java " + release
                    + " starts (a void main(String[]) or main(), static or not, that is not private)";
        }
        if (Modifier.isStatic(main.getModifiers())) {
            return null;
        }
        if (Modifier.isAbstract(type.getModifiers())) {
            return "is abstract, so java " + release + " cannot make the instance its main method needs";
        }
        if (type.isMemberClass() && !Modifier.isStatic(type.getModifiers())) {
            return "is an inner class, so java " + release + " cannot make the instance its main method needs";
        }
        try {
            if (!Modifier.isPrivate(type.getDeclaredConstructor().getModifiers())) {
                return null;
            }
        } catch (NoSuchMethodException e) {
            // Reported below.
        }
        return "has an instance main method but no constructor without parameters that is not private";
    }

    private static boolean valid(Method main) {
        return main.getReturnType() == void.class && !Modifier.isPrivate(main.getModifiers());
    }

    /**
     * The method declared by the class, else found in its superclasses, else a default method
     * of its interfaces, of any access; null when there is none.
     */
    private static Method find(Class<?> type, boolean includeStatic, Class<?>... parameters) {
        try {
            Method declared = type.getDeclaredMethod("main", parameters);
            if (includeStatic || !Modifier.isStatic(declared.getModifiers())) {
                return declared;
            }
        } catch (NoSuchMethodException e) {
            // Not declared here.
        }
        Method found = type.getSuperclass() == null ? null : find(type.getSuperclass(), includeStatic, parameters);
        for (Class<?> face : type.getInterfaces()) {
            Method inherited = find(face, false, parameters);
            // A class's method overrides an interface's, and the launcher takes a concrete one first.
            if (found == null || Modifier.isAbstract(found.getModifiers()) && inherited != null
                    && !Modifier.isAbstract(inherited.getModifiers())) {
                found = inherited != null ? inherited : found;
            }
        }
        return found;
    }
}
