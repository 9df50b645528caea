#!/bin/sh
# Runs a program on a private X display (Xvfb, 1600x1000) with openbox as its
# window manager, as an operator's desktop would have one; both go when it ends.
set -u
# Without them the program runs offscreen, where it skips what needs a display.
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  QT_QPA_PLATFORM=offscreen exec "$@"
fi
n=$(( 50 + $$ % 200 ))
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
# A Russian operator's keyboard: the Latin and the Russian layout.
if command -v setxkbmap >/dev/null 2>&1; then
  DISPLAY=":$n" setxkbmap -layout us,ru -option grp:alt_shift_toggle
fi
DISPLAY=":$n" openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $status
