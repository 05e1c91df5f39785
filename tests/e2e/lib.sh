# Helpers for the end-to-end tests: a private Xvfb server and waiting on conditions.

# Starts Xvfb on a free display and exports DISPLAY, once the server answers. Stopped by stop_xvfb.
# A server that goes away before it answers (another one took its display) is started again.
start_xvfb() {
    local attempt
    for attempt in 1 2 3; do
        local fifo_dir
        fifo_dir=$(mktemp -d)
        mkfifo "$fifo_dir/display"
        # -noreset: by default the server resets when its last client leaves (the readiness
        # check below, a helper), and a program connecting during that reset is turned away.
        Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo_dir/display" >/dev/null 2>&1 &
        XVFB_PID=$!
        local number=
        read -r -t 20 number <"$fifo_dir/display" || number=
        rm -rf "$fifo_dir"
        if [ -n "$number" ] && wait_for 10 xdpyinfo -display ":$number" >/dev/null 2>&1; then
            export DISPLAY=":$number"
            return 0
        fi
        stop_xvfb
    done
    echo "Xvfb did not start" >&2
    return 1
}

# Safe under set -e and in EXIT traps: a server already gone is no failure.
stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    XVFB_PID=
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or the time is up.
wait_for() {
    # Sanitizer builds start and draw several times slower, the more so beside other tests.
    local tries=$(($1 * 10))
    if [ "${BILDREIGEN_INSTRUMENTED:-0}" = 1 ]; then
        tries=$((tries * 3))
    fi
    shift
    while ((tries-- > 0)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The id of the visible window titled exactly $1.
window_id() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

has_window() { [ -n "$(window_id "$1")" ]; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }
