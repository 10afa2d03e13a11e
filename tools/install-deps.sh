#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Runs apt-get as root (or through sudo when there is one).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config dpkg-dev
  libgtest-dev libbenchmark-dev
  zlib1g-dev liblz4-dev libcurl4-openssl-dev libsqlite3-dev
  libboost-dev libsodium-dev libdtl-dev libgumbo-dev libre2-dev ccache
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  gzip openssl python3-minimal
  qt6-base-dev qt6-svg-dev qt6-webengine-dev libqscintilla2-qt6-dev fonts-wqy-zenhei
  qt6-translations-l10n
  xvfb xauth x11-utils imagemagick
  chromium curl poppler-utils
  nodejs
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
run_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "need root to install: ${missing[*]}" >&2; exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive
run_root apt-get update -qq
run_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
