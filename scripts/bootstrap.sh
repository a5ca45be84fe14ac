#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing,
# then fetches the DXIL compiler (scripts/fetch-dxc.sh) and the HDR photographs
# of the preview and the GPU tests (scripts/fetch-hdri.sh). Quiet when
# everything is present; uses sudo when not run as root.
set -eu
cd "$(dirname "$0")/.."

# libclang-rt-14-dev matches Debian 12's clang (14): libFuzzer and the
# ThreadSanitizer runtime of the `fuzz` and `tsan` presets.
PACKAGES="
cmake
make
ccache
g++
g++-mingw-w64-x86-64
binutils-mingw-w64-x86-64
clang
lld
libclang-rt-14-dev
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
libimgui-dev
openssl
zip
"

missing=""
for package in $PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    "install ok installed") ;;
    *) missing="$missing $package" ;;
  esac
done

# npm fetches the DXIL compiler and the photographs; a machine whose Node.js
# came from elsewhere keeps its own npm.
command -v npm >/dev/null 2>&1 || missing="$missing npm"

if [ -n "$missing" ]; then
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
fi

scripts/fetch-dxc.sh
scripts/fetch-hdri.sh
