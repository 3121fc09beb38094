#!/usr/bin/env bash
# A small class-path tool packaged with --class-path and --main-class, on a real JDK: run
# through the launcher it prints, byte for byte, what java -cp <jars> <class> prints, on
# standard output and standard error, and ends with the same status, for a clean run, a
# failing run (System.exit(3)) and an uncaught exception with a cause (its stack trace,
# "... N more" included); also once its start-up cache is made and used. A class that is not
# public packages and runs; a main method that only a later java starts is refused by the
# packaging tool of an earlier one and runs on the JDK 25.
#
# usage: run_main_class_tests.sh <launcher> <source-dir> <work-dir> <feature-version>
#
# The JDK of that feature version is looked up at run time in JAVA_HOME and in
# /usr/lib/jvm/*/release; a missing one is a failure. Everything is written below
# <work-dir>/jdk<version>.
set -uo pipefail

# shellcheck source=SCRIPTDIR/../lib/shell_tests.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/shell_tests.sh"
take_arguments "<launcher> <source-dir> <work-dir> <feature-version>" \
    launcher source_dir work_root feature -- "$@"

on_failure() {
    show_last_launch command
}

require_launcher
require_jdk "$feature" "the main-class tests" bin/java bin/javac bin/jar lib/libjli.so
echo "jdk$feature: $jdk"

work=$work_root/jdk$feature
clear_work_dir "$work" .main-class-tests-work "jdk$feature" || finish
work=$(realpath "$work")
out=$work/stdout
err=$work/stderr

# run_tool [NAME=VALUE...] -- command [args...]: in a clean environment, from $work.
run_tool() {
    (cd "$work" && run_clean "$out" "$err" HOME="$work/home" XDG_CACHE_HOME="$work/cache" -- "$@"
     echo "$status" >"$work/status")
    status=$(cat "$work/status")
}

# ---- the fixture: two jars, a main class, one that is not public, one with an instance main ----

fx=$work/fixture
mkdir -p "$fx/src/t" "$fx/src/u" "$fx/classes"
cat >"$fx/src/t/Main.java" <<'JAVA'
package t;

public final class Main {
    public static void main(String[] args) {
        System.out.println("out " + String.join("|", args));
        System.err.println("err " + args.length);
        String what = args.length > 0 ? args[0] : "";
        if (what.equals("exit")) {
            System.out.flush();
            System.exit(3);
        }
        if (what.equals("throw")) {
            outer();
        }
        if (what.equals("properties")) {
            System.out.println("foo=" + System.getProperty("foo") + " bar=" + System.getProperty("bar"));
        }
        if (what.equals("class-path")) {
            // As a tool that looks for its own files does: split java.class.path.
            String classPath = System.getProperty("java.class.path");
            System.out.println("cp=" + classPath);
            for (String entry : classPath.split(java.io.File.pathSeparator)) {
                try (java.util.jar.JarFile jar = new java.util.jar.JarFile(entry)) {
                    if (jar.getEntry("u/Helper.class") != null) {
                        System.out.println("u/Helper.class in " + new java.io.File(entry).getName());
                    }
                } catch (java.io.IOException e) {
                    System.out.println("cannot open " + entry + ": " + e);
                }
            }
        }
    }

    static void outer() {
        try {
            u.Helper.fail();
        } catch (IllegalArgumentException e) {
            throw new IllegalStateException("outer", e);
        }
    }
}
JAVA
cat >"$fx/src/u/Helper.java" <<'JAVA'
package u;

public final class Helper {
    public static void fail() {
        deeper();
    }

    static void deeper() {
        throw new IllegalArgumentException("inner");
    }
}
JAVA
echo 'package t; class Hidden { public static void main(String[] args) { System.out.println("hidden " + args.length); } }' \
    >"$fx/src/t/Hidden.java"
echo 'package t; class Instance { void main() { System.out.println("instance main"); } }' >"$fx/src/t/Instance.java"
# Uses runtime modules that java -cp resolves by itself (java.sql, java.scripting, jdk.xml.dom),
# and says whether the VM was given a module path.
cat >"$fx/src/t/Modules.java" <<'JAVA'
package t;

public final class Modules {
    public static void main(String[] args) {
        System.out.println("module.path=" + System.getProperty("jdk.module.path")
                + " sql=" + java.sql.Types.class.getModule().getName()
                + " script=" + javax.script.ScriptEngineManager.class.getModule().getName()
                + " xpath=" + org.w3c.dom.xpath.XPathEvaluator.class.getModule().getName());
    }
}
JAVA
if ! { "$jdk/bin/javac" --release 17 -d "$fx/classes" "$fx/src/t/"*.java "$fx/src/u/Helper.java" &&
        "$jdk/bin/jar" --create --file "$fx/tool.jar" -C "$fx/classes" t &&
        "$jdk/bin/jar" --create --file "$fx/helper.jar" -C "$fx/classes" u; } >"$work/fixture.log" 2>&1; then
    fail_now "jdk$feature: the fixture builds" "$(cat "$work/fixture.log")"
    finish
fi
jars=$fx/tool.jar:$fx/helper.jar

build_packager "$jdk" "$work/packager"

# package ARG...: the packaging tool on the JDK under test; its output in $out and $err.
package() {
    run_packager "$jdk" "$work/packager" "$@"
}

inst=$work/inst
instance_tool=()
if [[ $feature -ge 25 ]]; then
    instance_tool=(--tool instance --main-class t.Instance --aot-mode off)
fi
begin "jdk$feature: a class-path tool, a class that is not public and a cached tool package"
package --output "$inst" --launcher "$launcher" --class-path "$jars" \
    --tool main --main-class t.Main --aot-mode off --tool hidden --main-class t.Hidden --aot-mode off \
    --tool cached --main-class t.Main --aot-mode auto "${instance_tool[@]}" \
    --tool modules --main-class t.Modules --aot-mode off \
    --tool fixed --main-class t.Main --main-arg first --main-arg --flag --aot-mode off
[[ $status -eq 0 ]] || problem "the packaging tool ended with $status: $(cat "$err")"
end
[[ -x $inst/bin/main ]] || finish

# ---- byte for byte as java -cp ----

# same_as_java_cp TOOL ARG...: the tool and java -cp give the same streams and status.
same_as_java_cp() {
    local tool=$1
    shift
    run_tool -- "$jdk/bin/java" -cp "${java_cp:-$jars}" t.Main "$@"
    mv "$out" "$work/java.out"
    mv "$err" "$work/java.err"
    local java_status=$status
    run_tool JAVA_HOME="$jdk" -- "$inst/bin/$tool" "$@"
    [[ $status -eq $java_status ]] || problem "$tool $*: exit status $status, java -cp $java_status"
    cmp -s "$out" "$work/java.out" || problem "$tool $*: standard output differs: $(diff "$work/java.out" "$out" | head -5 | tr '\n' '|')"
    cmp -s "$err" "$work/java.err" || problem "$tool $*: standard error differs: $(diff "$work/java.err" "$err" | head -8 | tr '\n' '|')"
}

begin "jdk$feature: a clean run, System.exit(3) and an uncaught exception print and end as under java -cp"
same_as_java_cp main "a b" "" ü
same_as_java_cp main exit
same_as_java_cp main throw x
grep -qF 'Caused by: java.lang.IllegalArgumentException: inner' "$err" || problem "the exception's cause is not reported"
grep -qE '^	\.\.\. [0-9]+ more$' "$err" || problem "the cause's trace has no '... N more' line"
grep -qF 'ToolLauncher' "$err" && problem "the runner's frame is in the trace"
[[ $status -eq 1 ]] || problem "an uncaught exception ended with $status"
end

begin "jdk$feature: with its start-up cache made and used, the tool still prints and ends as under java -cp"
run_tool JAVA_HOME="$jdk" -- "$inst/bin/cached" first
[[ $status -eq 0 ]] || problem "the first launch ended with $status: $(cat "$err")"
# The first launch was the tool's own run; its archive is assembled after it.
for _ in $(seq 600); do
    [[ -n $(find "$work/cache" -name attempted 2>/dev/null) ]] || break
    sleep 0.1
done
published=$(find "$work/cache" -type f -name jsa 2>/dev/null | head -1)
[[ -n $published ]] || problem "no start-up cache was published under $work/cache"
same_as_java_cp cached "a b"
same_as_java_cp cached exit
same_as_java_cp cached throw
run_tool JAVA_HOME="$jdk" -- "$inst/bin/cached" -J-Xlog:class+load=info
grep -qE '^\[.*\] t\.Main source: shared objects file' "$out" || problem "t.Main was not loaded from the cache"
end

begin "jdk$feature: java.class.path is what java -cp gives for the installed jars, and a tool that splits it finds its classes"
installed=$inst/app/classpath
java_cp=$installed/tool.jar:$installed/helper.jar
for tool in main cached; do
    same_as_java_cp "$tool" class-path
    grep -qxF "cp=$java_cp" "$out" || problem "$tool: java.class.path: $(grep '^cp=' "$out")"
    grep -qxF "u/Helper.class in helper.jar" "$out" || problem "$tool: printed $(tr '\n' '|' <"$out")"
done
java_cp=
end

begin "jdk$feature: JDK_JAVA_OPTIONS is read as java reads it: its note, its options before the command line's, its refusals"
printf -- '-Dbar=file\n' >"$work/options.txt"
for value in "-Dfoo=env -Dbar=env" "-Dfoo='a b' @options.txt" "-Dfoo=1 -version" "-Dfoo=1 t.Main"; do
    run_tool "JDK_JAVA_OPTIONS=$value" -- "$jdk/bin/java" -Dbar=cmd -cp "$jars" t.Main properties
    mv "$out" "$work/java.out"
    mv "$err" "$work/java.err"
    java_status=$status
    run_tool "JDK_JAVA_OPTIONS=$value" JAVA_HOME="$jdk" -- "$inst/bin/main" -J-Dbar=cmd properties
    [[ $status -eq $java_status ]] || problem "[$value]: exit status $status, java $java_status"
    cmp -s "$out" "$work/java.out" || problem "[$value]: standard output differs: $(diff "$work/java.out" "$out" | tr '\n' '|')"
    if [[ $java_status -eq 0 ]]; then
        cmp -s "$err" "$work/java.err" || problem "[$value]: standard error differs: $(diff "$work/java.err" "$err" | tr '\n' '|')"
    else
        # The same note; the refusal in the launcher's words, naming the same option.
        head -1 "$work/java.err" | cmp -s - <(head -1 "$err") || problem "[$value]: the note differs: $(head -1 "$err")"
        grep -qi "$(sed -n 2p "$work/java.err" | sed 's/^Error: //; s/ in environment.*//')" "$err" ||
            problem "[$value]: the refusal differs: $(tr '\n' '|' <"$err") against $(tr '\n' '|' <"$work/java.err")"
    fi
done
end

begin "jdk$feature: runtime modules that java -cp resolves by itself are named nowhere: the tool starts as -cp and its class"
printf '%s\n' -L-aot=off -Dcom.corvane.tools.launcher.main-class=t.Modules >"$work/expected.args"
cmp -s "$inst/conf/com.corvane.tools.launcher/modules.args" "$work/expected.args" ||
    problem "modules.args is: $(tr '\n' ' ' <"$inst/conf/com.corvane.tools.launcher/modules.args")"
run_tool -- "$jdk/bin/java" -cp "$jars" t.Modules
cp "$out" "$work/java.out"
run_tool JAVA_HOME="$jdk" -- "$inst/bin/modules"
[[ $status -eq 0 ]] || problem "exit status $status: $(cat "$err")"
cmp -s "$out" "$work/java.out" || problem "printed $(cat "$out"), java -cp $(cat "$work/java.out")"
grep -qx 'module.path=null sql=java.sql script=java.scripting xpath=jdk.xml.dom' "$out" || problem "printed: $(cat "$out")"
end

begin "jdk$feature: --main-arg gives the main class fixed leading arguments, before the user's"
printf '%s\n' -L-aot=off -Dcom.corvane.tools.launcher.main-class=t.Main -Dcom.corvane.tools.launcher.main-arg=first \
    -Dcom.corvane.tools.launcher.main-arg=--flag >"$work/expected.args"
cmp -s "$inst/conf/com.corvane.tools.launcher/fixed.args" "$work/expected.args" ||
    problem "fixed.args is: $(tr '\n' ' ' <"$inst/conf/com.corvane.tools.launcher/fixed.args")"
# The launcher's side of these lines comes with its own change; a launcher without it passes
# them to the VM as properties.
if grep -qa 'com.corvane.tools.launcher.main-arg' "$launcher"; then
    run_tool -- "$jdk/bin/java" -cp "$jars" t.Main first --flag "a b"
    cp "$out" "$work/java.out"
    run_tool JAVA_HOME="$jdk" -- "$inst/bin/fixed" "a b"
    [[ $status -eq 0 ]] || problem "exit status $status: $(cat "$err")"
    cmp -s "$out" "$work/java.out" || problem "printed $(cat "$out"), java -cp with the arguments $(cat "$work/java.out")"
else
    echo "SKIP: jdk$feature: the run of a tool with --main-arg (this launcher does not read main-arg lines yet)"
fi
end

begin "jdk$feature: a main class that is not public runs"
run_tool JAVA_HOME="$jdk" -- "$inst/bin/hidden" one two
[[ $status -eq 0 ]] || problem "exit status $status"
[[ $(cat "$out") == "hidden 2" && ! -s $err ]] || problem "printed: $(cat "$out" "$err" | tr '\n' '|')"
end

if [[ $feature -ge 25 ]]; then
    begin "jdk$feature: an instance main without parameters, in a class that is not public, runs"
    run_tool JAVA_HOME="$jdk" -- "$inst/bin/instance"
    [[ $status -eq 0 && $(cat "$out") == "instance main" ]] || problem "exit status $status, printed: $(cat "$out" "$err" | tr '\n' '|')"
    end
else
    begin "jdk$feature: the packaging tool refuses an instance main, as this java does"
    package --output "$work/refused" --launcher "$launcher" --class-path "$jars" --tool instance --main-class t.Instance
    [[ $status -eq 1 ]] || problem "exit status $status"
    grep -qF "tool instance: the main class t.Instance has no public static void main(String[])" "$err" ||
        problem "standard error: $(cat "$err")"
    [[ ! -e $work/refused ]] || problem "a refused run left $work/refused"
    run_tool -- "$jdk/bin/java" -cp "$jars" t.Instance
    [[ $status -eq 1 ]] || problem "java -cp ran it: status $status"
    end
fi


# ---- refused exactly when java -cp does not start the main class ----

# A jar of main classes whose library (package m) is left out: java -cp cannot load a class
# whose superclass or interface is missing, nor look up the main method of one whose public
# methods name a missing type; it starts one whose private methods or method bodies do, and
# one whose methods name a type of a runtime module that class-path code resolves (java.sql).
sf=$work/start-fixture
mkdir -p "$sf/src/s" "$sf/src/m" "$sf/classes"
for class in Base:class Iface:interface Sig:class A:class B:class C:class D:class; do
    echo "package m; public ${class#*:} ${class%:*} { }" >"$sf/src/m/${class%:*}.java"
done
main_body='{ System.out.println("started"); }'
echo "package s; public class Sub extends m.Base { public static void main(String[] a) $main_body }" >"$sf/src/s/Sub.java"
echo "package s; public class Impl implements m.Iface { public static void main(String[] a) $main_body }" >"$sf/src/s/Impl.java"
echo "package s; public class Signature { public static void main(String[] a) $main_body public static m.Sig make() { return null; } }" >"$sf/src/s/Signature.java"
echo "package s; public class PrivateSignature { public static void main(String[] a) $main_body private static m.Sig make() { return null; } }" >"$sf/src/s/PrivateSignature.java"
echo "package s; public class Body { public static void main(String[] a) { if (a.length > 0) { new m.A(); new m.B(); new m.C(); new m.D(); } System.out.println(\"started\"); } }" >"$sf/src/s/Body.java"
echo "package s; public class Sql { public static void main(String[] a) $main_body public static java.sql.Connection open() { return null; } }" >"$sf/src/s/Sql.java"
if ! { "$jdk/bin/javac" --release 17 -d "$sf/classes" "$sf/src/m/"*.java "$sf/src/s/"*.java &&
        "$jdk/bin/jar" --create --file "$sf/starts.jar" -C "$sf/classes" s; } >"$work/start-fixture.log" 2>&1; then
    fail_now "jdk$feature: the start fixture builds" "$(cat "$work/start-fixture.log")"
    finish
fi

# Each row: main class | what java -cp does (starts, or fails) | the packaging tool's line for it.
starts=(
    "s.Sub|fails|tool t: java cannot load the main class s.Sub: java.lang.NoClassDefFoundError: m/Base"
    "s.Impl|fails|tool t: java cannot load the main class s.Impl: java.lang.NoClassDefFoundError: m/Iface"
    "s.Signature|fails|tool t: java cannot look up the main method of s.Signature: java.lang.NoClassDefFoundError: m/Sig"
    "s.PrivateSignature|starts|"
    "s.Body|starts|warning: starts.jar refers to 4 classes that no jar provides, in code that the main class s.Body reaches: m.A, m.B, m.C and 1 more (s.Body -> m.A)"
    "s.Sql|starts|"
)
for row in "${starts[@]}"; do
    IFS='|' read -r class java_does line <<<"$row"
    begin "jdk$feature: $class: java -cp $java_does, and the packaging tool agrees"
    run_tool -- "$jdk/bin/java" -cp "$sf/starts.jar" "$class"
    if [[ $java_does == starts ]]; then
        [[ $status -eq 0 && $(cat "$out") == started ]] || problem "java -cp: status $status: $(cat "$out" "$err" | head -3 | tr '\n' '|')"
    else
        [[ $status -ne 0 ]] || problem "java -cp started it"
    fi
    rm -rf "$work/start-inst"
    package --output "$work/start-inst" --launcher "$launcher" --class-path "$sf/starts.jar" --tool t --main-class "$class" \
        --aot-mode off
    [[ -z $line ]] || grep -qF -- "$line" "$err" || problem "standard error lacks: $line; it is: $(cat "$err")"
    if [[ $java_does == starts ]]; then
        [[ $status -eq 0 ]] || problem "the packaging tool ended with $status: $(cat "$err")"
        grep -q 'cannot look up' "$err" && problem "a note that the main method cannot be looked up: $(cat "$err")"
        if [[ $status -eq 0 ]]; then
            run_tool JAVA_HOME="$jdk" -- "$work/start-inst/bin/t"
            [[ $status -eq 0 && $(cat "$out") == started ]] || problem "the installed tool: status $status: $(cat "$out" "$err" | head -3 | tr '\n' '|')"
        fi
    else
        [[ $status -eq 1 ]] || problem "the packaging tool ended with $status, expected 1"
        [[ ! -e $work/start-inst ]] || problem "a refused run left $work/start-inst"
    fi
    end
done

finish
