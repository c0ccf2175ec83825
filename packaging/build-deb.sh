#!/bin/sh
# Builds the Debian package: a release build of its own with Debian's hardening flags, then
# `cpack -G DEB`. Prints the package's path as its last line.
#
#   packaging/build-deb.sh [BUILD_DIR]    (default build/package-deb)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/package-deb}

# The flags of Debian's own packages, with every hardening feature on (fortify, stack protector,
# read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

mkdir -p "$build"
rm -f "$build/CPackConfig.cmake"
# Only what the package holds is built (plus the sample server that its check asks), so cpack's
# install step must not build everything else first.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "build-deb.sh: the configure made no package description: no 'ostrevan' program target yet?" >&2
    exit 1
fi
cmake --build "$build" --target ostrevan ostrevan-query ostrevan_packaging_docs ostrevan-sample-server

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/ostrevan_${version}_$(dpkg --print-architecture).deb"
rm -f "$build"/ostrevan_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
[ -f "$deb" ] || { echo "build-deb.sh: cpack made no $deb" >&2; cat "$build/cpack.log" >&2; exit 1; }
echo "$deb"
