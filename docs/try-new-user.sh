#!/usr/bin/env bash
# A new user's first run, driven on a virtual display as a person would click it: start the program
# with scripts/run, add a folder with "Add All Excel File(s) In Folder", set an output folder, go on
# with "Next >", type an Author, press "Start Changing", press OK on every failure report, and take
# a screenshot of the page while the run is under way. Then the copies are read with quillset-cli.
# Not part of the tests; needs xvfb, xdotool and imagemagick. Settings go to a temporary home.
#
#   xvfb-run -a -s "-screen 0 1280x1024x24" docs/try-new-user.sh FOLDER OUTPUT SCREENSHOT.png [AUTHOR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=$1 output=$2 screenshot=$3 author=${4:-Ada Lovelace}
mkdir -p "$output"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Desktop"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache

"$top/scripts/run" >"$home/run.log" 2>&1 &
program=$!

# The one visible window of that title, waiting for it.
window() { xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
press() { xdotool windowfocus --sync "$1"; xdotool key --clearmodifiers "$2"; sleep 0.05; }

main=$(window "Quillset Software")
click "$main" 400 230                         # Add All Excel File(s) In Folder
press "$(window Quillset)" Return             # the extension prompt: keep "xl*"
picker=$(window "Please select folder:")
click "$picker" 300 357                       # the folder picker's Directory box
xdotool type --delay 5 "$folder"
press "$picker" Return
sleep 1
click "$main" 245 313                         # the output folder box
xdotool key ctrl+a
xdotool type --delay 5 "$output"
click "$main" 268 357                         # Next >

page=$(window "Quillset Software")
click "$page" 323 258                         # Author's box: typing selects "Change to:"
xdotool type --delay 5 "$author"
click "$page" 780 379                         # Start Changing
sleep 1
# A box this early, before any copy, is the question about a spreadsheet application already running.
if [ -n "$(xdotool search --onlyvisible --name '^Quillset$' 2>/dev/null || true)" ] && [ -z "$(ls -A "$output")" ]; then
    echo "asked whether to go on although a spreadsheet application runs: Yes"
    press "$(window Quillset)" Return
fi

# Every failure report is answered with OK. The 60th is first moved off the page, and the page is
# photographed as it stands in the middle of the run: SCREENSHOT. Without reports, the last picture
# of the page before "Done." is taken instead.
reports=0
while true; do
    report=$(xdotool search --onlyvisible --name "^Application Error$" 2>/dev/null | head -1 || true)
    if [ -n "$report" ]; then
        reports=$((reports + 1))
        if [ $reports -eq 60 ]; then
            xdotool windowmove --sync "$report" 200 560
            sleep 0.3
            import -window root -crop 1064x434+0+0 "$screenshot"
        fi
        press "$report" Return
        continue
    fi
    done=$(xdotool search --onlyvisible --name "^Quillset\$" 2>/dev/null | head -1 || true)
    if [ -n "$done" ]; then
        echo "failure reports answered: $reports"
        [ $reports -ge 60 ] || import -window root -crop 1064x434+0+0 "$screenshot"
        press "$done" Return
        break
    fi
    kill -0 $program 2>/dev/null || { echo "the program ended on its own"; exit 1; }
    sleep 0.05
done

kill $program
wait $program 2>/dev/null || true

listed=$(find "$folder" -type f -iname '*.xl*' ! -name '~*' | wc -l)
copies=$(find "$output" -maxdepth 1 -type f | wc -l)
echo "workbooks found in $folder: $listed; copies in $output: $copies"
cli=$top/build-run/src/cli/quillset-cli
[ -x "$cli" ] || cli=$top/build/src/cli/quillset-cli
"$cli" --show "$output"/* | awk -F'\t' 'NR > 1 { print $4 }' | sort | uniq -c | sed 's/^/Author of the copies: /'
