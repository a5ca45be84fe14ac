#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
# Quiet when everything is present; uses sudo when not run as root.
set -eu

PACKAGES="
cmake
make
g++
g++-mingw-w64-x86-64
binutils-mingw-w64-x86-64
wine
wine64
googletest
libgtest-dev
libbenchmark-dev
robin-map-dev
zlib1g-dev
libz-mingw-w64-dev
glslang-tools
spirv-tools
mesa-vulkan-drivers
libvulkan-dev
libpng-dev
libopenexr-dev
gnuplot-nox
fonts-dejavu-core
libstb-dev
"

missing=""
for package in $PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    "install ok installed") ;;
    *) missing="$missing $package" ;;
  esac
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
