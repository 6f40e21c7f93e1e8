#!/usr/bin/env bash
# The installed layout, and the Windows installer script compiled by makensis:
# install_layout.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
home="$work/prefix/lib/tabfinch"
for file in tabfinch assets/tabfinch.ico assets/tabfinch-64.png website/index.html \
            extension/manifest.json extension/background.js \
            extension/native-host/com.veskaro.tabfinch.json \
            extension/native-host/register-native-host.sh \
            extension/native-host/register-native-host.ps1; do
  [ -e "$home/$file" ] || { echo "missing in the installed layout: $file"; exit 1; }
done
[ -x "$home/extension/native-host/register-native-host.sh" ] || { echo "registration script not executable"; exit 1; }
[ "$(readlink -f "$work/prefix/bin/tabfinch")" = "$(readlink -f "$home/tabfinch")" ] || { echo "bin/tabfinch does not lead to the program"; exit 1; }
# The installed program runs from its link.
LOCALAPPDATA="$work/local" "$work/prefix/bin/tabfinch" profiles >/dev/null

if ! command -v makensis >/dev/null; then
  echo "makensis is not installed: the installer script was not compiled"
  exit 77
fi
# The script is what is checked: the quickest compression will do.
(cd "$build" && cpack -G NSIS -D CPACK_NSIS_COMPRESSOR=zlib -B "$work/nsis" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
script="$(find "$work/nsis" -name project.nsi)"
grep -q 'register-native-host.ps1" -Exe "$INSTDIR\\tabfinch.exe"' "$script" || { echo "host registration missing from the installer"; exit 1; }
grep -q 'register-native-host.ps1" -Exe "$INSTDIR\\tabfinch.exe" -Uninstall' "$script" || { echo "host removal missing from the uninstaller"; exit 1; }
ls "$work/nsis"/Tabfinch-*.exe >/dev/null
echo "installed layout and installer script: fine"
