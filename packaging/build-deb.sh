#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages, ostrevan, ostrevan-tools and python3-ostrevan: the `package` preset's release build
# (build/package-deb) with Debian's hardening flags, then `cpack -G DEB`. Prints the packages'
# paths as its last three lines.
#
#   packaging/build-deb.sh
set -eu
cd "$(dirname "$0")/.."
build=build/package-deb

# The flags of Debian's own packages, with every hardening feature on (fortify, stack protector,
# read-only relocations bound at start). The preset reads them from these two variables.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
OSTREVAN_PACKAGE_CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
OSTREVAN_PACKAGE_LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export OSTREVAN_PACKAGE_CXXFLAGS OSTREVAN_PACKAGE_LDFLAGS

mkdir -p "$build"
rm -f "$build/CPackConfig.cmake"
# The exporter's unit and its arguments' file where Debian's systemd and administrators look.
cmake --preset package -DOSTREVAN_SYSTEM_PLACES=ON >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "build-deb.sh: the configure made no package description: no 'ostrevan' program target yet?" >&2
    exit 1
fi
# Only what the packages hold is built, so cpack's install step must not build everything else
# first.
cmake --build "$build" --target ostrevan ostrevan-query ostrevan-exporter check_ostrevan \
    ostrevan_packaging_docs ostrevan-sample-server ostrevan_completions _ostrevan

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
rm -f "$build"/ostrevan_*.deb "$build"/ostrevan-tools_*.deb "$build"/python3-ostrevan_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
for package in ostrevan ostrevan-tools python3-ostrevan; do
    deb="$build/${package}_${version}_$arch.deb"
    [ -f "$deb" ] || { echo "build-deb.sh: cpack made no $deb" >&2; cat "$build/cpack.log" >&2; exit 1; }
    echo "$deb"
done
