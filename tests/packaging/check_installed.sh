#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks one kind of desktop file there with the
# ecosystem's own validator: check_installed.sh BUILD_DIR SOURCE_DIR desktop|metainfo|manual|completion
# Exits 77 when the validator is missing.
set -euo pipefail
build=$1 source=$2 what=$3
need() { command -v "$1" >/dev/null || { echo "$1 is missing"; exit 77; }; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
share=$root/usr/share
# The office files the engine edits, one "extension<TAB>MIME type" a line.
types=$(grep -v '^#' "$source/packaging/document-types.tsv")
extensions=$(cut -f1 <<<"$types")

case $what in
desktop)
  need desktop-file-validate
  entry=$share/applications/org.tarnwick.Quillset.desktop
  # The validator passes hints; a warning or error fails the test.
  out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out"; exit 1; }
  echo "$out"
  if grep -E ': (error|warning):' <<<"$out"; then exit 1; fi
  # The entry names an icon that is installed, in every size.
  for icon in scalable/apps/org.tarnwick.Quillset.svg 48x48/apps/org.tarnwick.Quillset.png \
              128x128/apps/org.tarnwick.Quillset.png 256x256/apps/org.tarnwick.Quillset.png; do
    [ -s "$share/icons/hicolor/$icon" ] || { echo "missing icon $icon"; exit 1; }
  done
  grep -qx 'Icon=org.tarnwick.Quillset' "$entry"
  # Its one action opens the Properties window of the file it is given.
  grep -qx 'Actions=Properties;' "$entry"
  grep -qx 'Exec=quillset --properties %f' "$entry"
  # The entry offers to open every kind of file the engine edits, and no other.
  listed=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | grep -v '^$' | sort)
  wanted=$(cut -f2 <<<"$types" | sort -u)
  [ "$listed" = "$wanted" ] || { echo "MimeType:"; echo "$listed"; echo "supported:"; echo "$wanted"; exit 1; }
  # Each type is the one the shared MIME database gives the extension.
  while IFS=$'\t' read -r extension type; do
    awk -F: -v type="$type" -v glob="*.$extension" '$2 == type && $3 == glob { found = 1 } END { exit !found }' \
      /usr/share/mime/globs2 ||
      { echo "the MIME database does not give *.$extension the type $type"; exit 1; }
  done <<<"$types"
  # Each PNG has the size its folder names.
  for size in 48 128 256; do
    python3 - "$share/icons/hicolor/${size}x${size}/apps/org.tarnwick.Quillset.png" "$size" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
size = int(sys.argv[2])
assert (width, height) == (size, size), f"{sys.argv[1]} is {width}x{height}"
PY
  done
  ;;
metainfo)
  need appstreamcli
  out=$(appstreamcli validate --no-net --pedantic "$share/metainfo/org.tarnwick.Quillset.metainfo.xml" 2>&1) ||
    { echo "$out"; exit 1; }
  echo "$out"
  # Errors fail the validator; warnings and infos (an unknown tag, say) fail here. Pedantic notes stay.
  if grep -E '^[EWI]:' <<<"$out"; then exit 1; fi
  # It provides every MIME type of the office files the engine edits, and no other.
  provided=$(grep -o '<mediatype>[^<]*</mediatype>' "$share/metainfo/org.tarnwick.Quillset.metainfo.xml" |
    sed -E 's|</?mediatype>||g' | sort)
  wanted=$(cut -f2 <<<"$types" | sort -u)
  [ "$provided" = "$wanted" ] || { echo "provided:"; echo "$provided"; echo "supported:"; echo "$wanted"; exit 1; }
  # The screenshots are exactly those of the README, each at the project's address of its file.
  listed=$(grep -o '<image>[^<]*</image>' "$share/metainfo/org.tarnwick.Quillset.metainfo.xml" |
    sed -E 's|<image>.*/(docs/screenshots/[^/]*)</image>|\1|' | sort)
  shown=$(grep -oE '\(docs/screenshots/[^)]*\.png\)' "$source/README.md" | tr -d '()' | sort)
  [ "$listed" = "$shown" ] || { echo "metainfo: $listed"; echo "README: $shown"; exit 1; }
  ;;
manual)
  need groff
  for page in quillset quillset-cli; do
    file=$share/man/man1/$page.1.gz
    [ -s "$file" ] || { echo "missing $file"; exit 1; }
    # -ww: every warning; groff reports them on standard error and still exits 0.
    warnings=$(zcat "$file" | groff -ww -z -man 2>&1)
    [ -z "$warnings" ] || { echo "$page(1): $warnings"; exit 1; }
    zcat "$file" | grep -q '^\.SH EXAMPLES' || { echo "$page(1) has no examples"; exit 1; }
  done
  # Every option of a program's --help appears in its page.
  # The page is read once: grep -q leaving a pipe early fails the pipeline under pipefail.
  for program in quillset quillset-cli; do
    page=$(zcat "$share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
    for option in $("$root/usr/bin/$program" --help | grep -oE '^ +--[a-z-]*' | tr -d ' '); do
      grep -qe "$option" <<<"$page" || { echo "$program(1) lacks $option"; exit 1; }
    done
  done
  # Each program's help and page name every extension it takes.
  for program in quillset quillset-cli; do
    help=$("$root/usr/bin/$program" --help)
    page=$(zcat "$share/man/man1/$program.1.gz" | sed -e 's/\\-/-/g' -e 's/\\&//g')
    for extension in $extensions; do
      grep -qE "(^|[ (,])\\.$extension\b" <<<"$help" || { echo "$program --help lacks .$extension"; exit 1; }
      grep -qE "(^|[ (,])\\.$extension\b" <<<"$page" || { echo "$program(1) lacks .$extension"; exit 1; }
    done
  done
  ;;
completion)
  completion=$share/bash-completion/completions/quillset-cli
  [ -f /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is missing"; exit 77; }
  # The options offered are exactly those of --help.
  offered=$(bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"
    COMP_WORDS=(quillset-cli --); COMP_CWORD=1; COMP_LINE="quillset-cli --"; COMP_POINT=${#COMP_LINE}
    _quillset_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" | grep -v '^--$' | sort)
  # An option's line begins with two spaces (and maybe a short form, "-h, "); wrapped text is indented
  # further. The long forms are compared: completion is asked after "--".
  documented=$("$root/usr/bin/quillset-cli" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' |
    grep -oE -- '--[a-z-]+' | sort)
  [ "$offered" = "$documented" ] || { echo "offered:"; echo "$offered"; echo "documented:"; echo "$documented"; exit 1; }
  # After --output only folders are offered; elsewhere folders and the office files of every supported
  # extension (in lower or upper case), not other files.
  tree=$(mktemp -d)
  mkdir "$tree/out"
  for extension in $extensions; do
    touch "$tree/a.$extension" "$tree/b.${extension^^}"
  done
  offices=$(cd "$tree" && ls -A | LC_ALL=C sort | tr '\n' ' ')
  touch "$tree/notes.txt" "$tree/flat.fods" "$tree/a.xlsx.bak"
  complete_at() {
    (cd "$tree" && bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
      COMP_WORDS=(quillset-cli "$@"); COMP_CWORD=$(($# )); COMP_LINE="quillset-cli $*"; COMP_POINT=${#COMP_LINE}
      _quillset_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | LC_ALL=C sort | tr '\n' ' ')
  }
  got=$(complete_at --output "")
  [ "$got" = "out " ] || { echo "after --output: $got"; rm -rf "$tree"; exit 1; }
  got=$(complete_at --author "")
  [ "$got" = " " ] || [ -z "$got" ] || { echo "after --author: $got"; rm -rf "$tree"; exit 1; }
  got=$(complete_at --jobs "")
  [ "$got" = "1 $(nproc) " ] || [ "$got" = "1 " ] || { echo "after --jobs: $got"; rm -rf "$tree"; exit 1; }
  # A value after "=" completes as it does after a space: files for the table, the list and the report.
  everything=$(cd "$tree" && ls -A | LC_ALL=C sort | tr '\n' ' ')
  for option in --values --report --files-from; do
    got=$(complete_at "$option=")
    [ "$got" = "$everything" ] || { echo "after $option=: $got"; rm -rf "$tree"; exit 1; }
  done
  # Every short form of --help is offered too.
  got=$(complete_at -)
  for short in $("$root/usr/bin/quillset-cli" --help | grep -oE '^  -[a-zA-Z0-9]\b' | tr -d ' '); do
    grep -qe " $short " <<<" $got" || { echo "after -: $short is not offered"; rm -rf "$tree"; exit 1; }
  done
  got=$(complete_at --show "")
  rm -rf "$tree"
  [ "$got" = "$offices" ] || { echo "files: $got"; echo "wanted: $offices"; exit 1; }
  ;;
*)
  echo "unknown check $what"; exit 2 ;;
esac
echo "$what: passed"
