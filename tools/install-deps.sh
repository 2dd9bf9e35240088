#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Vanu needs.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libpsl-dev libsecret-1-dev libx11-dev libidn2-dev libcld2-dev
  libgtest-dev libgmock-dev clang-tidy-14 clang-format-14 clang-14 libclang-rt-14-dev
  xvfb openbox xdotool x11-utils xclip imagemagick dbus dbus-x11 gnome-keyring libsecret-tools
  trayer desktop-file-utils
  curl openssl python3 ca-certificates nodejs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent WebAuthn relying party (from the npm registry, versions pinned by its lock file)
# that the passkey end-to-end tests check what the program makes against.
verifier="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/passkey"
if [ ! -d "$verifier/node_modules/@simplewebauthn/server" ]; then
  npm ci --prefix "$verifier" --no-audit --no-fund
fi

# A widely used HTML5 video player (from the npm registry, pinned by its lock file) whose own
# fullscreen button the fullscreen end-to-end test clicks.
player="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/video-player"
if [ ! -d "$player/node_modules/video.js/dist" ]; then
  npm ci --prefix "$player" --no-audit --no-fund
fi
