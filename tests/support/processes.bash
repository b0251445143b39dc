# Shell functions for the wrappers that start servers for tests: stopping what they started,
# by process id. Sourced, not run.

# The processes under a process, children first.
descendants() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        descendants "$child"
        echo "$child"
    done
}

# Whether any of the processes still runs; one that has ended but awaits its parent does not.
any_running() {
    local pid
    for pid in "$@"; do
        [ -r /proc/"$pid"/status ] && ! grep -q '^State:[[:space:]]*Z' /proc/"$pid"/status 2>/dev/null &&
            return 0
    done
    return 1
}

# Stops processes by id: a request first, then, after 5 s, the end.
stop_processes() {
    [ $# -eq 0 ] && return
    kill "$@" 2>/dev/null
    for _ in $(seq 50); do
        any_running "$@" || return 0
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null
}

# Stops a server, then whatever it started that outlives it.
stop_with_descendants() {
    local started
    started=$(descendants "$1")
    stop_processes "$1"
    # shellcheck disable=SC2086
    stop_processes $started
}
