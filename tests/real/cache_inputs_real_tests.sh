#!/usr/bin/env bash
# What the VM of a real JDK compares when it opens a start-up cache, and what it does when a
# file differs: the refusal that the launcher's record of a cache's inputs guards against.
# The installation has the launcher's layout: app/classpath/*.jar, named in class-path order
# by app/classpath.list and given to the VM as java -cp takes them, and app/modules/ for a
# module path. Each
# cache is made with the JDK's own java, as the launcher's trainings make it.
#
#   JDK 17: a dynamic archive (-XX:ArchiveClassesAtExit) of a -cp launch is used as made;
#           refused after a touch of an unused jar named before the used one (the VM checks
#           the class path up to the last jar a class came from), and after a copy of the
#           installation without its times (cp -r) at the same place; the archive's own
#           classes are then loaded from the jars.
#   JDK 25: an AOT cache of a --module-path launch is used as made, and refused after a
#           touch of a module jar that the launch never resolved (the VM checks every jar of
#           the directory); then no class comes from any archive, the JDK's own included. A
#           static archive of a class list (-Xshare:dump, as the class-list archive of a
#           main-class tool) of a -cp launch is refused after a touch of its last jar.
#           A runtime image copied without its times keeps its cache: lib/modules' time is
#           not compared, only its size.
#
# usage: cache_inputs_real_tests.sh <work-dir> <feature-version>
#
# The JDK is looked up at run time in JAVA_HOME and in /usr/lib/jvm/*/release; without a
# JDK of that feature version the test is skipped (status 77) and says what is missing.
set -uo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$here/../lib/shell_tests.sh"
take_arguments "<work-dir> <feature-version>" work_root feature -- "$@"

on_failure() {
    show_last_launch "last command"
}

find_jdks bin/java bin/javac bin/jar bin/jlink lib/server/libjvm.so
jdk=${jdk_home[$feature]:-}
if [[ -z $jdk ]]; then
    notes=${jdk_note[$feature]:-}
    echo "SKIP: jdk$feature: no JDK $feature with java, javac, jar, jlink and the server VM"
    [[ -z $notes ]] || echo "    not usable:${notes%;}"
    echo "    install one under /usr/lib/jvm or point JAVA_HOME at one"
    exit 77
fi
echo "jdk$feature: $jdk"

work=$work_root/jdk$feature
clear_work_dir "$work" .cache-inputs-real-tests-work "jdk$feature" || finish
work=$(realpath "$work")
out=$work/stdout
err=$work/stderr

# ----- The application ----------------------------------------------------------------

src=$work/src
mkdir -p "$src/cp/p" "$src/mods/app.main/app/main" "$src/mods/app.lib/app/lib" \
    "$src/mods/app.extra/app/extra" "$src/classes" "$work/jars/cp" "$work/jars/mods" "$src/empty"
cat >"$src/cp/p/Main.java" <<'EOF'
package p;
public class Main { public static void main(String[] a) { System.out.println("main " + new Used().name()); } }
EOF
cat >"$src/cp/p/Used.java" <<'EOF'
package p;
public class Used { public String name() { return "used"; } }
EOF
cat >"$src/cp/p/Unused.java" <<'EOF'
package p;
public class Unused { }
EOF
cat >"$src/mods/app.main/module-info.java" <<'EOF'
module app.main { requires app.lib; }
EOF
cat >"$src/mods/app.main/app/main/Main.java" <<'EOF'
package app.main;
public class Main { public static void main(String[] a) { System.out.println("main " + app.lib.Lib.name()); } }
EOF
cat >"$src/mods/app.lib/module-info.java" <<'EOF'
module app.lib { exports app.lib; }
EOF
cat >"$src/mods/app.lib/app/lib/Lib.java" <<'EOF'
package app.lib;
public class Lib { public static String name() { return "lib"; } }
EOF
cat >"$src/mods/app.extra/module-info.java" <<'EOF'
module app.extra { exports app.extra; }
EOF
cat >"$src/mods/app.extra/app/extra/Extra.java" <<'EOF'
package app.extra;
public class Extra { }
EOF

build_app() {
    "$jdk/bin/javac" -d "$src/classes/cp" "$src/cp/p/"*.java || return 1
    local module
    for module in app.lib app.extra app.main; do
        "$jdk/bin/javac" --module-path "$work/jars/mods" -d "$src/classes/$module" \
            $(find "$src/mods/$module" -name '*.java') || return 1
        "$jdk/bin/jar" --create --file "$work/jars/mods/$module.jar" -C "$src/classes/$module" . ||
            return 1
    done
    "$jdk/bin/jar" --create --file "$work/jars/cp/first.jar" -C "$src/classes/cp" p/Unused.class &&
        "$jdk/bin/jar" --create --file "$work/jars/cp/main.jar" -C "$src/classes/cp" p/Main.class &&
        "$jdk/bin/jar" --create --file "$work/jars/cp/used.jar" -C "$src/classes/cp" p/Used.class &&
        cp "$work/jars/cp/first.jar" "$work/jars/cp/last.jar" &&
        printf '%s\n' first.jar main.jar used.jar last.jar >"$work/jars/classpath.list"
}
if ! build_app >"$work/build.log" 2>&1; then
    fail_now "jdk$feature: the test application builds" "$(sed 's/^/| /' "$work/build.log")"
    finish
fi

# fresh NAME: a new installation $home (and cache directory $cache) under $work/NAME, every
# file an hour old, so that a touch is a change of whole seconds.
fresh() {
    home=$work/$1/home
    cache=$work/$1/cache
    rm -rf "${work:?}/$1"
    mkdir -p "$home/app/classpath" "$home/app/modules" "$cache"
    cp "$work/jars/classpath.list" "$home/app/" &&
        cp "$work/jars/cp/"*.jar "$home/app/classpath/" &&
        cp "$work/jars/mods/"*.jar "$home/app/modules/" &&
        find "$home" -exec touch -d '1 hour ago' {} +
}

# java [ARG...]: the runtime's java ($java, the JDK's own unless a case says otherwise).
java=$jdk/bin/java
run_java() {
    run_clean "$out" "$err" -- -- "$java" "$@"
}

class_path_launch=()
module_launch=()
set_launches() {
    class_path=$(sed "s#^#$home/app/classpath/#" "$home/app/classpath.list" | paste -sd:)
    class_path_launch=(-cp "$class_path" p.Main)
    module_launch=(--module-path "$home/app/modules" -m app.main/app.main.Main)
}

# expect_shared WHAT CLASS: the last launch ran and loaded CLASS from the archive.
expect_shared() {
    if [[ $status -ne 0 ]] || ! grep -q '^main ' "$out"; then
        problem "$1: the tool ran (status $status)"
    fi
    if ! grep -qE " $2 source: shared objects file" "$out"; then
        problem "$1: $2 comes from the archive"
    fi
}

# expect_refused WHAT CLASS PATTERN: the last launch ran, the VM said PATTERN and CLASS came
# from its jar instead.
expect_refused() {
    if [[ $status -ne 0 ]] || ! grep -q '^main ' "$out"; then
        problem "$1: the tool ran (status $status)"
    fi
    if ! grep -qE "$3" "$out" "$err"; then
        problem "$1: the VM says: $3"
    fi
    if grep -qE " $2 source: shared objects file" "$out"; then
        problem "$1: $2 does not come from the archive"
    fi
}

class_log=-Xlog:class+load=info

if [[ $feature -lt 25 ]]; then
    # ----- JDK 17: a dynamic archive of a class-path launch -----------------------------
    cds_log=-Xlog:cds
    refusal='A jar file is not the one used while building the shared archive file'
    train_dynamic() {
        set_launches
        run_java -XX:ArchiveClassesAtExit="$cache/cds" "${class_path_launch[@]}"
        if [[ $status -ne 0 || ! -s $cache/cds ]]; then
            problem "the archive is made (status $status)"
            return 1
        fi
    }
    use_dynamic() {
        run_java -XX:SharedArchiveFile="$cache/cds" "$cds_log" "$class_log" "${class_path_launch[@]}"
    }

    begin "jdk$feature: a dynamic archive is used while its jars are as they were"
    if fresh dynamic-kept && train_dynamic; then
        use_dynamic
        expect_shared "unchanged" p.Main
    fi
    end

    begin "jdk$feature: a touched jar before the used ones refuses the archive"
    if fresh dynamic-touched && train_dynamic; then
        touch "$home/app/classpath/first.jar"
        use_dynamic
        expect_refused "first.jar touched" p.Main "$refusal: .*/app/classpath/first.jar"
    fi
    end

    begin "jdk$feature: an installation copied without its times refuses the archive"
    if fresh dynamic-copied && train_dynamic; then
        cp -r "$home" "$home.copy" && rm -rf "$home" && mv "$home.copy" "$home"
        use_dynamic
        expect_refused "cp -r" p.Main "$refusal: .*/app/classpath/first.jar"
    fi
    end
else
    # ----- JDK 25: an AOT cache, a static class-list archive, a copied runtime ---------
    aot_log=-Xlog:aot
    changed="This file is not the one used while building the shared archive file: '[^']*"
    train_aot() {
        set_launches
        run_java -XX:AOTMode=record -XX:AOTConfiguration="$cache/config" "${module_launch[@]}" &&
            run_java -XX:AOTMode=create -XX:AOTConfiguration="$cache/config" \
                -XX:AOTCache="$cache/aot" "${module_launch[@]}"
        if [[ $status -ne 0 || ! -s $cache/aot ]]; then
            problem "the AOT cache is made (status $status)"
            return 1
        fi
    }
    use_aot() {
        run_java -XX:AOTCache="$cache/aot" "$aot_log" "$class_log" "${module_launch[@]}"
    }

    begin "jdk$feature: an AOT cache is used while its module jars are as they were"
    if fresh aot-kept && train_aot; then
        use_aot
        expect_shared "unchanged" app.main.Main
        expect_shared "unchanged" java.lang.Object
    fi
    end

    begin "jdk$feature: a touched module jar refuses the AOT cache, even one never resolved"
    if fresh aot-touched && train_aot; then
        touch "$home/app/modules/app.extra.jar"
        use_aot
        expect_refused "app.extra.jar touched" app.main.Main \
            "$changed/app/modules/app.extra.jar', timestamp has changed"
        # Nothing of any archive: the JDK's own classes come from lib/modules too.
        expect_refused "app.extra.jar touched" java.lang.Object "shared class paths mismatch"
    fi
    end

    begin "jdk$feature: a touched last jar refuses a static archive of a class list"
    if fresh static-touched; then
        set_launches
        run_java -Xshare:off -XX:DumpLoadedClassList="$cache/classlist" "${class_path_launch[@]}" &&
            run_java -Xshare:dump -XX:+AOTClassLinking -XX:SharedClassListFile="$cache/classlist" \
                -XX:SharedArchiveFile="$cache/jsa" -cp "$class_path"
        if [[ $status -ne 0 || ! -s $cache/jsa ]]; then
            problem "the archive is made (status $status)"
        else
            run_java -XX:SharedArchiveFile="$cache/jsa" "$aot_log" "$class_log" "${class_path_launch[@]}"
            expect_shared "unchanged" p.Main
            touch "$home/app/classpath/last.jar"
            run_java -XX:SharedArchiveFile="$cache/jsa" "$aot_log" "$class_log" "${class_path_launch[@]}"
            expect_refused "last.jar touched" p.Main \
                "$changed/app/classpath/last.jar', timestamp has changed"
        fi
    fi
    end

    begin "jdk$feature: a runtime image copied without its times keeps its AOT cache"
    image=$work/image
    rm -rf "$image"
    if ! "$jdk/bin/jlink" --add-modules java.base --output "$image" >"$work/jlink.log" 2>&1; then
        problem "jlink makes an image: $(tr '\n' ' ' <"$work/jlink.log")"
    elif fresh image-copied; then
        java=$image/bin/java
        if train_aot; then
            cp -r "$image" "$image.copy" && rm -rf "$image" && mv "$image.copy" "$image"
            use_aot
            expect_shared "lib/modules with a new time" app.main.Main
        fi
        java=$jdk/bin/java
    fi
    end

    # Not a case: the JDK 25.0.3 here checks no class-path jar of an AOT cache at all
    # (JDK-8377932, fixed in later releases), so a changed jar's classes are served from the
    # cache. Shown, so that a run on another JDK says which it is.
    if fresh aot-class-path; then
        set_launches
        run_java -XX:AOTMode=record -XX:AOTConfiguration="$cache/config" "${class_path_launch[@]}" &&
            run_java -XX:AOTMode=create -XX:AOTConfiguration="$cache/config" \
                -XX:AOTCache="$cache/aot" "${class_path_launch[@]}"
        touch "$home/app/classpath/main.jar"
        run_java -XX:AOTCache="$cache/aot" "$aot_log" "$class_log" "${class_path_launch[@]}"
        if grep -qE ' p.Main source: shared objects file' "$out"; then
            echo "NOTE: jdk$feature: an AOT cache of a class path is still used after a touch of its main jar: this VM does not compare class-path jars of an AOT cache"
        else
            echo "NOTE: jdk$feature: an AOT cache of a class path is refused after a touch of its main jar"
        fi
    fi
fi

finish
