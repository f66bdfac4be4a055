# Shared by scripts/run and scripts/test: install what is missing, configure and build.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages listed in the given files that are not installed yet.
install_missing() {
  local missing=() package entry
  # A line "command:package" installs the package only when the command is missing, for tools that
  # may come from another package (npm ships inside some builds of nodejs, which conflict with it).
  for entry in $(cat "$@" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$'); do
    package=${entry#*:}
    if [ "$entry" != "$package" ] && command -v "${entry%%:*}" >/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
