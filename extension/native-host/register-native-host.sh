#!/usr/bin/env bash
# Registers the Tabfinch native messaging host for the current user with the
# Chromium-based browsers on Linux (Google Chrome, Chromium, Microsoft Edge
# and its Beta and Dev channels, Brave, Vivaldi, Opera, Yandex Browser), each
# in the NativeMessagingHosts folder of its own profile folder, so that the
# Tabfinch Tab Logger extension can reach it in any of them.
#
#   register-native-host.sh [--exe PATH] [--user-data-dir DIR] [--uninstall]
#
# --exe            the tabfinch executable (default: tabfinch on PATH)
# --user-data-dir  register only for the browser profile folder DIR (as given
#                  to the browser's --user-data-dir), instead of the default
#                  folders of every browser
# --uninstall      remove the registration
set -euo pipefail

name="com.veskaro.tabfinch"
here="$(cd "$(dirname "$0")" && pwd)"
template="$here/$name.json"
exe=""
user_data_dirs=()
uninstall=0
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe="${2:?--exe needs a path}"; shift 2 ;;
    --user-data-dir) user_data_dirs+=("${2:?--user-data-dir needs a folder}"); shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [ ${#user_data_dirs[@]} -eq 0 ]; then
  config="${XDG_CONFIG_HOME:-$HOME/.config}"
  # Chrome and Chromium always; the others where their profile folder exists
  # (a folder made for a browser that is not there would only be clutter).
  user_data_dirs=("$config/google-chrome" "$config/chromium")
  for other in google-chrome-beta google-chrome-unstable google-chrome-canary microsoft-edge \
    microsoft-edge-beta microsoft-edge-dev BraveSoftware/Brave-Browser \
    vivaldi opera yandex-browser; do
    if [ -d "$config/$other" ] || [ "$uninstall" -eq 1 ]; then user_data_dirs+=("$config/$other"); fi
  done
fi

if [ "$uninstall" -eq 1 ]; then
  for dir in "${user_data_dirs[@]}"; do
    rm -f "$dir/NativeMessagingHosts/$name.json"
  done
  exit 0
fi

if [ -z "$exe" ]; then
  exe="$(command -v tabfinch || true)"
  [ -n "$exe" ] || { echo "tabfinch was not found; pass --exe PATH" >&2; exit 1; }
fi
[ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 1; }
# Chrome needs an absolute path on Linux.
exe="$(realpath "$exe")"

case "$exe" in
  *[[:cntrl:]]*) echo "the executable's path contains control characters" >&2; exit 1 ;;
esac
# The path goes into a JSON string: escape backslashes and double quotes.
escaped="$(printf '%s' "$exe" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"
# Only our extension may start the host; its origin comes from the template.
origin="$(grep -o 'chrome-extension://[a-p]*/' "$template")"
for dir in "${user_data_dirs[@]}"; do
  mkdir -p "$dir/NativeMessagingHosts"
  target="$dir/NativeMessagingHosts/$name.json"
  printf '{\n  "name": "%s",\n  "description": "Tabfinch tab logger",\n  "path": "%s",\n  "type": "stdio",\n  "allowed_origins": [\n    "%s"\n  ]\n}\n' \
    "$name" "$escaped" "$origin" > "$target.tmp"
  mv "$target.tmp" "$target"
  echo "registered $name for $dir"
done
