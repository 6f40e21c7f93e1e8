#!/usr/bin/env bash
# The Linux registration script: the host manifest goes into each browser's
# own NativeMessagingHosts folder (Chrome and Chromium always, the others
# where their profile folder exists), and --uninstall removes every one.
#   tests/native_host_registration.sh <tabfinch executable>
set -euo pipefail
exe="$1"
script="$(dirname "$0")/../extension/native-host/register-native-host.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
config="$work/config"
mkdir -p "$config/microsoft-edge" "$config/BraveSoftware/Brave-Browser" "$config/vivaldi" "$config/opera"
XDG_CONFIG_HOME="$config" HOME="$work" "$script" --exe "$exe" >/dev/null
name=com.veskaro.tabfinch.json
for folder in google-chrome chromium microsoft-edge BraveSoftware/Brave-Browser vivaldi opera; do
  manifest="$config/$folder/NativeMessagingHosts/$name"
  [ -f "$manifest" ] || { echo "not registered for $folder"; exit 1; }
  grep -q "\"path\": \"$(realpath "$exe")\"" "$manifest" || { echo "wrong path for $folder"; exit 1; }
  grep -q '"chrome-extension://mjipiblljclfmihgglpeiegfopgfdnkc/"' "$manifest" || { echo "wrong origin for $folder"; exit 1; }
done
# No folder is made for a browser that is not there.
for folder in microsoft-edge-beta microsoft-edge-dev yandex-browser; do
  [ ! -e "$config/$folder" ] || { echo "made a folder for $folder"; exit 1; }
done
XDG_CONFIG_HOME="$config" HOME="$work" "$script" --uninstall
if find "$config" -name "$name" | grep -q .; then echo "left a registration"; exit 1; fi
echo "native host registration: fine"
