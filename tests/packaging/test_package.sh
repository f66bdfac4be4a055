#!/usr/bin/env bash
# Builds the Debian package from the build, checks it with lintian, unpacks it into a temporary root
# and runs the programs from there:
#   test_package.sh BUILD_DIR SOURCE_DIR CORPUS_DIR
# Exits 77 when a tool or the corpus is missing.
set -euo pipefail
build=$1 source=$2 corpus=$3
for tool in cpack dpkg-deb dpkg-shlibdeps lintian python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 77; }
done
workbook=$corpus/12561-1.xls
[ -f "$workbook" ] && [ -f "$corpus/MANIFEST.tsv" ] || { echo "no corpus at $corpus"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >/dev/null
debs=("$tmp"/out/quillset_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single package in $tmp/out"; exit 1; }
deb=${debs[0]}

echo "== lintian"
status=0
findings=$(lintian --fail-on error "$deb" 2>&1) || status=$?
# A run as root draws a note that is not a finding.
grep -v 'running with root privileges' <<<"$findings" || true
[ $status -eq 0 ] || { echo "lintian reports errors"; exit 1; }

echo "== dependencies from dpkg-shlibdeps"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
for library in libc6 libqt6widgets6 libpugixml1v5; do
  grep -q "$library (>=" <<<"$depends" || { echo "Depends lacks $library"; exit 1; }
done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
before=$(cd "$root" && find . -printf '%p %s %T@ %m\n' | sort)

echo "== quillset-cli from the package"
version=$("$root/usr/bin/quillset-cli" --version)
[ "$version" = "$("$build/src/cli/quillset-cli" --version)" ] || { echo "version: $version"; exit 1; }
shown=$("$root/usr/bin/quillset-cli" --show "$workbook")
echo "$shown"
# The eight properties as the corpus manifest lists them (columns 7 to 14).
expected=$(awk -F'\t' -v name="$(basename "$workbook")" '$1 == name { OFS = "\t"; print $7, $8, $9, $10, $11, $12, $13, $14 }' \
  "$corpus/MANIFEST.tsv")
[ "$(sed -n 2p <<<"$shown" | cut -f2-)" = "$expected" ] || { echo "expected properties: $expected"; exit 1; }

echo "== quillset from the package: help and version without a display, usage errors"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quillset" --version)
[ "$version" = "quillset $(dpkg-deb -f "$deb" Version)" ] || { echo "version: $version"; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quillset" --help | grep -q '^Usage: quillset '
status=0
errors=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/quillset" a.xlsx --bogus 2>&1 >/dev/null) || status=$?
[ $status -eq 2 ] && grep -q '^quillset: unknown option --bogus$' <<<"$errors" ||
  { echo "usage error: status $status, $errors"; exit 1; }

echo "== quillset from the package, offscreen"
home=$tmp/home
"$source/scripts/smoke-start" "$root/usr/bin/quillset" "$home"
# The first start records the samples it finds in its program folder: those of share/quillset.
python3 - "$home/.config/Tarnwick.conf" "$root/usr/share/quillset/Samples" <<'PY'
import os, re, sys

settings, samples = sys.argv[1], sys.argv[2]
line = next(l for l in open(settings, encoding="utf-8").read().splitlines() if l.startswith("Snapshot="))
value = line[len("Snapshot="):]
# QSettings quotes a value holding separators and escapes with a backslash.
if value.startswith('"') and value.endswith('"'):
    value = value[1:-1]
simple = {"\\": "\\", '"': '"', "0": "\0", "a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v"}
text, i = [], 0
while i < len(value):
    c = value[i]
    if c == "\\" and value[i + 1] == "x":
        match = re.match(r"[0-9a-fA-F]{1,4}", value[i + 2:])
        text.append(chr(int(match.group(), 16)))
        i += 2 + len(match.group())
    elif c == "\\":
        text.append(simple[value[i + 1]])
        i += 2
    else:
        text.append(c)
        i += 1
# The sample cipher: each code minus the key's code, wrapped into 1..255.
key = b"lanterns"
plain = bytes(((ord(c) - key[n % len(key)] - 1) % 255) + 1 for n, c in enumerate(text)).decode("utf-8")
found = sorted(plain.split("|"))
wanted = sorted(os.path.join(samples, name) for name in os.listdir(samples))
print("samples recorded:", *found, sep="\n  ")
assert found == wanted, f"expected {wanted}"
PY

echo "== nothing written into the unpacked package"
after=$(cd "$root" && find . -printf '%p %s %T@ %m\n' | sort)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after"); exit 1; }
echo "package test: passed"
