#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a process of the build tree DIR is still running: its executable
# lies below DIR, or it is a user-mode emulator (qemu-*) running a program from
# there. Run after every test, it shows a test that left a process behind.
#   no_process_left.sh DIR
set -u
tree=$(cd "$1" && pwd -P) || exit 2

# This script's own ancestors (the ctest running it, say) are not leftovers.
ancestors=" "
pid=$$
while [ "$pid" -gt 1 ] 2>/dev/null; do
    ancestors="$ancestors$pid "
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || break
done

found=0
for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    case $ancestors in *" $pid "*) continue ;; esac
    exe=$(readlink "$entry/exe" 2>/dev/null) || continue
    case $exe in
    "$tree"/*) ;;
    */qemu-*)
        tr '\0' '\n' <"$entry/cmdline" 2>/dev/null | grep -q "^$tree/" || continue
        ;;
    *) continue ;;
    esac
    if [ "$found" -eq 0 ]; then
        echo "processes of $tree still running after the tests (a test left them behind):"
        echo "      PID     PPID     PGID STATE COMMAND"
    fi
    found=1
    # After the command's name in parentheses: state, parent, group.
    fields=$(sed 's/.*) //' "$entry/stat" 2>/dev/null)
    command=$(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null)
    set -- $fields
    printf '%9s %8s %8s %5s %s\n' "$pid" "${2:-?}" "${3:-?}" "${1:-?}" "${command:-$exe}"
done
if [ "$found" -ne 0 ]; then
    echo "end them by their PID (kill -KILL -- -PGID ends a whole group)"
    exit 1
fi
echo "no process of $tree is running"
