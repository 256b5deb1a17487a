#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and idempotent;
# runs unattended as root (or through sudo) on a fresh Debian 12 machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libtbb-dev
  locales
  libicu-dev
  libraw-dev liblcms2-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libheif-dev libexiv2-dev liblensfun-dev
  libopencv-dev libopencv-contrib-dev opencv-data
  opencv-doc  # real photographs (examples/data) that the decoding tests turn into RAW files
  libglib2.0-dev  # lensfun.pc requires glib-2.0
  libpango1.0-dev libcairo2-dev fonts-dejavu-core  # watermark text
  libimage-exiftool-perl  # the export tests read outputs with a second, independent reader
  qt6-base-dev qcoro-qt6-dev  # the application: widgets, concurrency, coroutines
  qt6-svg-dev adwaita-icon-theme  # symbols: theme icons with bundled SVG fallbacks
  xvfb xauth  # one smoke run of the whole window under xvfb-run
  desktop-file-utils shared-mime-info xdg-utils  # the desktop entry, its file types, the reveal fallback
  libblkid-dev  # volume labels
  dosfstools e2fsprogs mount  # the media tests make card images and loop-mount them (as root)
  dbus-daemon  # the workspace tests run fake UDisks2 and file-manager services on a private bus
)

# The MCP bridge's tests drive it with the MCP client from npm: any Node.js 18 or newer with npm.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
