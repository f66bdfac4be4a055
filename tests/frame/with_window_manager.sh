#!/bin/sh
# Runs a command on this X display with a window manager, which frames and places windows in its own
# time as a desktop user's would. Run it under xvfb-run.
openbox >/dev/null 2>&1 &
manager=$!
# The manager has taken the display once it names itself on the root window.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    [ $tries -gt 100 ] && { echo "the window manager did not start" >&2; kill $manager; exit 1; }
    sleep 0.1
done
"$@"
status=$?
kill $manager
exit $status
