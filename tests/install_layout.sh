#!/usr/bin/env bash
# The installed layout (the Windows installer is built and run under Wine by
# scripts/windows-installer-tests.sh):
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

echo "installed layout: fine"
