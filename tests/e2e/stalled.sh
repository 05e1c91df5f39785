#!/usr/bin/env bash
# A folder on a share where reads of one file never return, and two more files whose look-ups
# never return: the window stays responsive (it answers a window manager's ping within 200 ms) while
# those files are selected, shown in the large view or the folder searched, the other entries are
# still shown after stepping over them (each waiting look-up holds a thread), and closing the window
# ends the program within a second, although decodes and look-ups still wait on the share. Then a folder whose
# listing never comes, and a file whose look-up never returns given on the command line: the window
# still opens, answers and closes. Last, saves on a share that stops answering, when the new file is
# made or when the copy reads the picture: the program still ends within a second of its window
# closing.
set -euo pipefail
app=$1
xclose=$2
xping=$3
here=$(dirname "$0")
source "$here/lib.sh"

work=$(mktemp -d)
mnt="$work/share"
mnt2="$work/share2"
mnt3="$work/share3"
fs_pid=
fs2_pid=
fs3_pid=
pid=
cleanup() {
    # Killing the file system aborts its connection: a read still waiting on it returns.
    [ -n "$fs_pid" ] && kill -9 "$fs_pid" 2>/dev/null || true
    [ -n "$fs2_pid" ] && kill -9 "$fs2_pid" 2>/dev/null || true
    [ -n "$fs3_pid" ] && kill -9 "$fs3_pid" 2>/dev/null || true
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    fusermount3 -u -z "$mnt" 2>/dev/null || true
    fusermount3 -u -z "$mnt2" 2>/dev/null || true
    fusermount3 -u -z "$mnt3" 2>/dev/null || true
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/source" "$mnt" "$work/source2" "$mnt2" "$work/source3" "$mnt3"
convert -size 400x300 xc:'rgb(220,30,30)' -quality 95 "$work/source/a.jpg"
convert -size 400x300 xc:'rgb(30,30,220)' -quality 95 "$work/source/b-haengt.jpg"
convert -size 400x300 xc:'rgb(30,200,30)' -quality 95 "$work/source/c.jpg"
convert -size 400x300 xc:'rgb(220,220,30)' -quality 95 "$work/source/d.jpg"
cp "$work/source/a.jpg" "$work/source/e-haengt-alles.jpg"
cp "$work/source/a.jpg" "$work/source/f-haengt-alles.jpg"
convert -size 400x300 xc:'rgb(30,200,200)' -quality 95 "$work/source/g.jpg"
mkdir "$work/source/haengt-liste"
cp "$work/source/a.jpg" "$work/source/haengt-liste/a.jpg"
cp "$work/source/a.jpg" "$work/source2/a.jpg"
cp "$work/source/a.jpg" "$work/source2/h-haengt-alles.jpg"
cp "$work/source/a.jpg" "$work/source3/a.jpg"
mkdir "$work/source3/spaeter"
cp "$work/source/a.jpg" "$work/source3/spaeter/b-haengt-spaeter.jpg"
/usr/bin/python3 "$here/stallfs.py" "$work/source" "$mnt" &
fs_pid=$!
# A share of its own for the last run, whose look-ups no earlier run has left waiting.
/usr/bin/python3 "$here/stallfs.py" "$work/source2" "$mnt2" &
fs2_pid=$!
# A share that takes files, but never answers when one whose name holds haengt-schreiben is made.
/usr/bin/python3 "$here/stallfs.py" --writable "$work/source3" "$mnt3" &
fs3_pid=$!
if ! wait_for 10 test -e "$mnt/c.jpg" || ! wait_for 10 test -e "$mnt2/a.jpg" || ! wait_for 10 test -e "$mnt3/a.jpg"; then
    echo "FAIL: the FUSE file system did not mount"; exit 1
fi
# This FUSE library serialises look-ups in a folder: once one hangs, a name the kernel has not
# looked up yet waits behind it, whoever asks. The names the viewer reaches later are looked up now.
stat "$mnt"/[a-d].jpg "$mnt/g.jpg" "$mnt/haengt-liste" >/dev/null

# No window manager: the window maps at once, and the keyboard follows the pointer.
start_xvfb
# The file that hangs, given on the command line: its folder is listed and it is selected.
# LeakSanitizer stops every thread at exit to scan memory, and a thread in a read the share never
# answers cannot be stopped: in an instrumented build this one run goes without the leak check.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$app" -- "$mnt/b-haengt.jpg" >"$work/out.log" 2>&1 &
pid=$!
if ! wait_for 20 has_window Bildbetrachter; then
    echo "FAIL: no main window"; cat "$work/out.log"
    for t in /proc/$pid/task/*; do echo "thread $(cat "$t/comm"): $(cat "$t/wchan")"; done
    exit 1
fi
win=$(window_id Bildbetrachter)

# The colour of the display box's top-left area, in the window's coordinates.
box_colour() { import -window "$win" -crop 1x1+340+45 txt:- 2>/dev/null | tail -n 1 | grep -o 'srgb([0-9,]*)'; }
shows_yellow() { box_colour | awk -F'[(,)]' '{ exit !($2 > 150 && $3 > 150 && $4 < 100) }'; }
shows_red() { box_colour | awk -F'[(,)]' '{ exit !($2 > 150 && $3 < 100 && $4 < 100) }'; }
shows_cyan() { box_colour | awk -F'[(,)]' '{ exit !($2 < 100 && $3 > 150 && $4 > 150) }'; }
threads() {
    local io t
    for t in /proc/$pid/task/*; do echo "thread $(cat "$t/comm"): $(cat "$t/wchan")"; done
    for io in $(pgrep -P "$pid" -x bildreigen-io); do
        for t in /proc/$io/task/*; do echo "look-ups thread: $(cat "$t/wchan")"; done
    done
}
# The window answers a window manager's ping within 200 ms ($1 says what is going on); a sanitizer's
# build gets more.
ping_limit=200
[ "${BILDREIGEN_INSTRUMENTED:-0}" = 1 ] && ping_limit=1000
answers() {
    local took
    if ! took=$("$xping" "$win" "$ping_limit"); then
        threads
        echo "FAIL: the window did not answer a ping within $ping_limit ms $1"; exit 1
    fi
    echo "the window answered a ping in $took ms $1"
}
# Input is answered: a click on the first row gives the list the focus, End selects g.jpg.
sleep 1
answers "while a read of b-haengt.jpg hangs"
xdotool mousemove --window "$win" 100 40 click 1
sleep 0.3
xdotool key --window "$win" End
if ! wait_for 10 shows_cyan; then
    import -window root "$work/../stalled-failure.png" 2>/dev/null || true
    threads
    echo "FAIL: g.jpg was not shown while b-haengt.jpg hangs (box shows $(box_colour))"; exit 1
fi
echo "g.jpg shown while a read of b-haengt.jpg hangs: $(box_colour)"
# Up onto f and e, whose look-ups hang and hold a decoding thread each (the window still takes the
# keys), and on to d.jpg, which nothing has decoded yet. First the viewer gives up waiting for the
# helper that reads b-haengt.jpg (2 s after g.jpg was chosen): then the two threads that hang are
# the viewer's own.
sleep 3
for name in f e d; do
    xdotool key --window "$win" Up
    sleep 0.5
    answers "after stepping onto $name"
done
if ! wait_for 10 shows_yellow; then
    import -window root "$work/../stalled-failure.png" 2>/dev/null || true
    threads
    echo "FAIL: d.jpg was not shown after stepping over two files that hang (box shows $(box_colour))"; exit 1
fi
echo "d.jpg shown after stepping over two files whose look-ups hang: $(box_colour)"
# The large view of a file whose look-up hangs waits for it without holding the window; so does a
# search, whose listing waits behind the look-ups that hang (this share answers none of them).
xdotool key --window "$win" Down Return
sleep 0.5
answers "after asking for the large view of e-haengt-alles.jpg"
xdotool key --window "$win" Escape ctrl+f c Return
sleep 0.5
answers "while a search lists the folder"

# A look-up the share has been handed is not taken back: the kernel waits for its answer even for a
# process that is being killed, and a process ends only once all its threads have. The program's
# own look-ups wait in a process of their own (bildreigen-io), which may stay behind until the
# share answers: the program has ended when its own process is gone.
ended() { process_gone "$pid"; }
# Whether a thread of the running program's look-ups process waits for the share's answer.
io_waits() {
    local io
    for io in $(pgrep -P "$pid" -x bildreigen-io); do
        # In the share's request, or for a page of a file it reads through the page cache.
        grep -qxE 'request_wait_answer|folio_wait_bit_common|wait_on_page_bit_common' /proc/"$io"/task/*/wchan \
            2>/dev/null && return 0
    done
    return 1
}
io_left() { pgrep -x bildreigen-io >/dev/null; }

# Closes the window and waits for the program to end, within a second ($1 says what was going on).
# A sanitizer's own work at exit takes about a second more; what counts there is that the program
# never waits for the share.
close_and_time() {
    local limit=1000
    [ "${BILDREIGEN_INSTRUMENTED:-0}" = 1 ] && limit=5000
    local start
    start=$(date +%s%N)
    "$xclose" "$win"
    if ! wait_for 5 ended; then
        threads
        echo "FAIL: the program did not end $1"; kill -9 "$pid"; exit 1
    fi
    ms=$((($(date +%s%N) - start) / 1000000))
    [ "$ms" -le "$limit" ] || { echo "FAIL: ending took ${ms} ms $1 (at most $limit)"; exit 1; }
}

close_and_time "after its window was closed"
echo "responsive beside a hanging read, ended in ${ms} ms"
io_left && echo "its look-ups process waits for the share"

# `$1` given on the command line, while its share does not answer ($2 says how): the window opens,
# takes the close request, and the program ends.
open_and_close() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$app" -- "$1" >"$work/out.log" 2>&1 &
    pid=$!
    if ! wait_for 20 has_window Bildbetrachter; then
        echo "FAIL: no main window while $2"; cat "$work/out.log"; threads; exit 1
    fi
    win=$(window_id Bildbetrachter)
    sleep 1
    answers "while $2"
    close_and_time "while $2"
    echo "responsive while $2, ended in ${ms} ms"
}
# A folder whose listing never comes, and a picture whose look-up never returns (on a share of its
# own, where no earlier run left look-ups waiting).
open_and_close "$mnt/haengt-liste" "the folder's listing hangs"
open_and_close "$mnt2/h-haengt-alles.jpg" "the picture's look-up hangs"

# `$1` shown, then saved as `$2` in its folder while the share does not answer ($3 says how; `$4`,
# when given, is run once the picture is shown): the window answers while the save waits, and
# closing the window gives the save up and ends the program.
save_and_close() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$app" -- "$1" >"$work/out.log" 2>&1 &
    pid=$!
    if ! wait_for 20 has_window Bildbetrachter; then
        echo "FAIL: no main window while $3"; cat "$work/out.log"; exit 1
    fi
    win=$(window_id Bildbetrachter)
    if ! wait_for 10 shows_red; then
        threads
        echo "FAIL: the picture was not shown while $3 (box shows $(box_colour))"; exit 1
    fi
    [ -z "${4:-}" ] || $4
    xdotool mousemove --window "$win" 100 40 click 1
    sleep 0.3
    xdotool key --window "$win" ctrl+s
    if ! wait_for 10 has_window "Datei speichern als \.\.\."; then
        import -window root "$work/../stalled-failure.png" 2>/dev/null || true
        threads
        echo "FAIL: no save dialog while $3"; exit 1
    fi
    local dialog
    dialog=$(window_id "Datei speichern als \.\.\.")
    sleep 0.5
    xdotool type --window "$dialog" "$2"
    # The dialog is gone before the key is let go: xdotool then finds the window it sent that to
    # missing, and the server would hold the key down for the next program.
    xdotool key --window "$dialog" Return 2>/dev/null || true
    xdotool keyup Return
    if ! wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Datei speichern als" >/dev/null'; then
        import -window root "$work/../stalled-failure.png" 2>/dev/null || true
        echo "FAIL: the save dialog did not close while $3"; exit 1
    fi
    # The save has reached the share: a thread of the program's own look-ups process waits there.
    if ! wait_for 10 io_waits; then
        threads
        echo "FAIL: the save did not reach the share while $3"; exit 1
    fi
    answers "while $3"
    io_pid=$(pgrep -P "$pid" -x bildreigen-io | head -n 1)
    close_and_time "while $3"
    echo "responsive while $3, ended in ${ms} ms"
}
# A copy that reads its picture again, after the share stopped answering reads (alone in its folder:
# the click that gives the list the focus selects it) until the program has ended.
stop_reads() { touch "$work/source3/.haengt"; }
save_and_close "$mnt3/spaeter/b-haengt-spaeter.jpg" "kopie.jpg" "the share does not answer the copy's reads" stop_reads
# Once the share answers again, the look-ups process removes the copy it was making, and ends.
rm -f "$work/source3/.haengt"
if ! wait_for 5 process_gone "$io_pid"; then
    echo "FAIL: the look-ups process did not end once the share answered"; exit 1
fi
left=$(ls -A "$work/source3/spaeter" | grep -vx 'b-haengt-spaeter.jpg' || true)
[ -z "$left" ] || { echo "FAIL: the copy given up was left behind: $left"; exit 1; }
echo "the copy given up was removed once the share answered"
# A file the share never makes holds its folder: this one comes last.
save_and_close "$mnt3/a.jpg" "kopie-haengt-schreiben.jpg" "the share never makes the saved file"
echo "PASS: responsive beside a hanging read, look-ups, listing and save"
