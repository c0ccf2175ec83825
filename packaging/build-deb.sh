#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages, ostrevan, ostrevan-tools, libostrevan0, libostrevan-dev and
# python3-ostrevan: the `package` preset's release build (build/package-deb) with Debian's
# hardening flags, the library's symbols checked against packaging/libostrevan0.symbols, then
# `cpack -G DEB`. Prints the packages' paths as its last lines, one a package.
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
    ostrevan_packaging_docs ostrevan-sample-server ostrevan_completions ostrevan_shared \
    ostrevan_static _ostrevan
# One name a package, in the order they are printed; a new package is one more name here.
packages="ostrevan ostrevan-tools libostrevan0 libostrevan-dev python3-ostrevan"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)

# The library's interface: every symbol of the committed list, and no other (-c4), so that a
# symbol lost or added on the way fails here, before any package is made. Its output is the
# package's symbols file.
library=$(find "$build/src/library" -maxdepth 1 -name 'libostrevan.so.*.*.*' | head -1)
mkdir -p "$build/packaging/library-control"
dpkg-gensymbols -plibostrevan0 -v"$version" -e"$library" -Ipackaging/libostrevan0.symbols \
    -O"$build/packaging/library-control/symbols" -c4 >"$build/symbols.log" 2>&1 || {
    cat "$build/symbols.log" >&2
    echo "build-deb.sh: libostrevan.so.0's symbols are not packaging/libostrevan0.symbols" \
        "(docs/library.md, "Stability", says how to change them on purpose)" >&2
    exit 1
}

for package in $packages; do
    rm -f "$build/${package}_"*.deb
done
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
for package in $packages; do
    deb="$build/${package}_${version}_$arch.deb"
    [ -f "$deb" ] || { echo "build-deb.sh: cpack made no $deb" >&2; cat "$build/cpack.log" >&2; exit 1; }
done
# CPack writes no Multi-Arch field: the library's packages get theirs here, the package taken
# apart and made again by dpkg-deb. CPack also gives a package holding a shared library
# postinst and postrm scripts that call ldconfig, which the library's ldconfig trigger already
# does (Debian's policy, 8.1.1): they go.
for package in libostrevan0 libostrevan-dev; do
    deb="$build/${package}_${version}_$arch.deb"
    unpacked="$build/multiarch-$package"
    rm -rf "$unpacked"
    dpkg-deb -R "$deb" "$unpacked"
    sed -i '/^Architecture:/a Multi-Arch: same' "$unpacked/DEBIAN/control"
    rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
    dpkg-deb --root-owner-group -Zxz -b "$unpacked" "$deb" >/dev/null
    rm -rf "$unpacked"
done
for package in $packages; do
    echo "$build/${package}_${version}_$arch.deb"
done
