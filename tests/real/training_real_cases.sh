# The trainings of real tools in real use, on a JDK with AOT cache options: a tool whose
# normal status is not 0, a tool that starts another tool of its installation, a first
# launch interrupted by SIGINT (to its process group, as Ctrl-C), SIGTERM or SIGHUP, and a
# training parent killed outright while its record or its create child runs.
#
# Sourced by aot_cache_real_tests.sh, whose helpers and installation these cases use.
# shellcheck shell=bash

# The nested tools: `outer` runs its sibling `bin/inner -L-aot=auto ping` and reports what
# it said.
make_nested_installation() {
    local home=$1 src=$work/nested-src mods=$work/nested-modules
    rm -rf "$src" "$mods" "$work/nested-classes"
    mkdir -p "$src/test.nested/test/nested" "$mods" "$work/nested-classes"
    cat >"$src/test.nested/module-info.java" <<'EOF'
module test.nested {
    requires com.corvane.tools.launcher;
    provides com.corvane.tools.launcher.Tool with test.nested.Outer, test.nested.Inner;
}
EOF
    cat >"$src/test.nested/test/nested/Outer.java" <<'EOF'
package test.nested;

import com.corvane.tools.launcher.Tool;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

public final class Outer implements Tool {
    @Override
    public String name() {
        return "outer";
    }

    @Override
    public int run(String[] args) {
        try {
            Path self = Path.of(ProcessHandle.current().info().command().orElseThrow());
            Process inner = new ProcessBuilder(self.resolveSibling("inner").toString(), "-L-aot=auto", "ping")
                    .redirectError(ProcessBuilder.Redirect.INHERIT)
                    .start();
            String said = new String(inner.getInputStream().readAllBytes(),
                    StandardCharsets.UTF_8).trim();
            int status = inner.waitFor();
            System.out.println("inner said " + said + " with status " + status);
            return status;
        } catch (Exception e) {
            System.out.println("outer: " + e);
            return 3;
        }
    }
}
EOF
    cat >"$src/test.nested/test/nested/Inner.java" <<'EOF'
package test.nested;

import com.corvane.tools.launcher.Tool;

public final class Inner implements Tool {
    @Override
    public String name() {
        return "inner";
    }

    @Override
    public int run(String[] args) {
        System.out.println(args.length == 1 && args[0].equals("ping") ? "pong" : "what?");
        return 0;
    }
}
EOF
    cp "$work/demo/modules/"*.jar "$mods/"
    if ! "$jdk/bin/javac" --release 17 --module-path "$mods" --module-source-path "$src" \
            -d "$work/nested-classes" --module test.nested >"$work/nested-build.log" 2>&1 ||
        ! "$jdk/bin/jar" --create --file "$mods/test.nested.jar" \
            -C "$work/nested-classes/test.nested" . >>"$work/nested-build.log" 2>&1 ||
        ! "$jdk/bin/java" --module-path "$work/demo/packager" --module com.corvane.tools.packager \
            --output "$home" --launcher "$launcher" --module-path "$mods" \
            --tool outer --tool inner >>"$work/nested-build.log" 2>&1; then
        fail_now "the nested tools build and install" "$(cat "$work/nested-build.log")"
        return 1
    fi
}

# ---- a training in the background --------------------------------------------------------

bg_pid=
bg_status=

# start_training CACHE TOOL ARGS...: a first launch in mode auto in the background, in a
# session of its own (its process group is its id) and with every signal at its default,
# as a shell's foreground job has it.
start_training() {
    local cache=$1
    shift
    setsid env --default-signal env -i LC_ALL=C.UTF-8 HOME="$work/home" PATH=/usr/bin:/bin \
        XDG_CACHE_HOME="$cache" JAVA_HOME="$jdk" "$@" >"$out" 2>"$err" </dev/null &
    bg_pid=$!
    last_command="$*"
    training_cache=$cache
    trainer_pid=
}

# The helper that trains after a launch in mode auto with the user cache directory $1: the
# process started in the assembly phase with that directory in its environment.
trainer_of() {
    local -a marked
    mapfile -t marked < <(grep -slzx -e "XDG_CACHE_HOME=$1" /proc/[0-9]*/environ 2>/dev/null)
    [[ ${#marked[@]} -gt 0 ]] || return 0
    grep -slzx -e "_ORVEL_LAUNCHER_AOT_PHASE=assembly" "${marked[@]}" 2>/dev/null |
        sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | head -n 1
}

# The training child of the background launcher that is running now, other than $2.
current_child() {
    local parent=$1 other=${2:-} pid
    for pid in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do
        [[ $pid != "$other" ]] && echo "$pid" && return 0
    done
    return 1
}

# wait_for_stage record|create: sets child_pid to the running child of that stage.
# The create child is the one that follows the record child. A guard of 120 s
# against a hang only.
child_pid=
record_pid=
wait_for_stage() {
    local stage=$1 tries=0
    child_pid=
    while ((tries++ < 12000)); do
        # The training runs in the helper after the launch.
        [[ -n $trainer_pid ]] || trainer_pid=$(trainer_of "$training_cache")
        if [[ -n $trainer_pid ]]; then
            kill -0 "$trainer_pid" 2>/dev/null || return 1
            if [[ $stage == record ]]; then
                record_pid=$(current_child "$trainer_pid") && child_pid=$record_pid && return 0
            else
                child_pid=$(current_child "$trainer_pid" "$record_pid") && return 0
            fi
        fi
        sleep 0.01
    done
    return 1
}

wait_background() {
    wait "$bg_pid"
    bg_status=$?
}

# The process is gone (not even a zombie of ours); a guard of 60 s.
expect_gone() {
    local pid=$1 what=$2 tries=0
    while kill -0 "$pid" 2>/dev/null && ((tries++ < 6000)); do
        sleep 0.01
    done
    ! kill -0 "$pid" 2>/dev/null || problem "$what (pid $pid) is still running"
}

training_cases() {
    local bin=$work/inst/bin cache image

    # -- the tool's own status --
    local mode status
    for status in 1 255; do
    for mode in auto create; do
        begin "mode $mode: a tool that returns $status still gets its cache; the status stays the tool's"
        cache=$work/cache-status-$status-$mode
        run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=$mode $status
        expect_status $status
        expect_stdout
        if only_image_dir "$cache"; then
            if [[ $mode == auto ]]; then
                expect_said_in_out "$image" "$(announcement exit-with "$image")" \
                    "exit-with: AOT training run ended with status $status; the cache was made"
            else
                expect_stderr "$(announcement exit-with "$image")" \
                    "exit-with: AOT training run ended with status $status; the cache was made"
            fi
            expect_entries "$image" aot aot.inputs aot.size log out
            rm -f "$work/status.log"
            run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/exit-with" -L-aot=auto \
                "$(aot_log_option "$work/status.log")" $status
            expect_status $status
            expect_stderr
            expect_cache_opened "$work/status.log" "$image/aot"
        fi
        end
    done
    done

    # -- a tool that starts a tool --
    if make_nested_installation "$work/nested"; then
        begin "a tool that starts another tool of its installation gets its cache, and so does the other"
        cache=$work/cache-nested
        run_tool "$cache" JAVA_HOME="$jdk" -- "$work/nested/bin/outer" -L-aot=auto
        expect_status 0
        expect_stdout "inner said pong with status 0"
        local -a dirs
        mapfile -t dirs < <(image_dirs "$cache")
        if [[ ${#dirs[@]} -ne 2 ]]; then
            problem "expected two image cache directories (outer, inner), found ${#dirs[@]}"
        else
            local dir outer_dir=
            for dir in "${dirs[@]}"; do
                expect_entries "$dir" aot aot.inputs aot.size log out
                grep -q "inner said pong" "$dir/out" && outer_dir=$dir
            done
            if [[ -z $outer_dir ]]; then
                problem "no image cache directory holds outer's training output"
            else
                expect_said_in_out "$outer_dir" "$(announcement outer "$outer_dir")"
            fi
        fi
        # Later launches of both are silent and use their caches.
        run_tool "$cache" JAVA_HOME="$jdk" -- "$work/nested/bin/outer" -L-aot=auto
        expect_status 0
        expect_stdout "inner said pong with status 0"
        expect_stderr
        end
    fi

    # -- interruptions --
    local signal stage
    for signal in INT TERM HUP; do
        begin "SIG$signal to the training after a first launch, during its record child: the child ends, the training is removed, the next launch trains"
        cache=$work/cache-sig$signal
        start_training "$cache" "$bin/hello" -L-aot=auto Ann
        if ! wait_for_stage record; then
            wait_background
            problem "the launch ended before its record child ran (status $bg_status)"
            end
            continue
        fi
        kill -"$signal" "$trainer_pid"
        wait_background
        [[ $bg_status -eq 0 ]] || problem "the launch ended with $bg_status, not 0"
        expect_gone "$trainer_pid" "the training helper"
        expect_gone "$child_pid" "the record child"
        if only_image_dir "$cache"; then
            [[ -z $(ls -A "$image") ]] || problem "$image holds: $(ls -A "$image" | tr '\n' ' ')"
            run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Bob
            expect_status 0
            expect_stdout "Hello, Bob!"
            expect_said_in_out "$image" "$(announcement hello "$image")"
            expect_entries "$image" aot aot.inputs aot.size log out
        fi
        end
    done

    for stage in record create; do
        begin "SIGKILL of the training helper during its $stage child: the child goes too, the next launch trains"
        cache=$work/cache-kill-$stage
        start_training "$cache" "$bin/hello" -L-aot=auto Ann
        if ! wait_for_stage record || { [[ $stage == create ]] && ! wait_for_stage create; }; then
            wait_background
            problem "the launch ended before its $stage child ran (status $bg_status)"
            end
            continue
        fi
        kill -KILL "$trainer_pid"
        wait_background
        [[ $bg_status -eq 0 ]] || problem "the launch ended with $bg_status, not 0"
        expect_gone "$trainer_pid" "the training helper"
        expect_gone "$child_pid" "the $stage child"
        if only_image_dir "$cache"; then
            [[ -e $image/attempted ]] || problem "the killed training left no marker"
            run_tool "$cache" JAVA_HOME="$jdk" -- "$bin/hello" -L-aot=auto Bob
            expect_status 0
            expect_stdout "Hello, Bob!"
            expect_said_in_out "$image" "$(announcement hello "$image")"
            # The abandoned training's temporaries went with its marker.
            expect_entries "$image" aot aot.inputs aot.size log out
        fi
        end
    done
}
