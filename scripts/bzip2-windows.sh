#!/bin/sh
# SPDX-License-Identifier: MIT
# libbz2 for the Windows program: Debian has no mingw build of it, so this fetches Debian's own
# source package of bzip2 (the release of this machine, from Debian's archive, checked by apt
# against the archive's signed index) and builds the library with the cross compiler.
#
#   scripts/bzip2-windows.sh OUTDIR    leaves OUTDIR/include/bzlib.h and OUTDIR/lib/libbz2.a
#
# Nothing is done when both are there already. The machine's apt configuration is left alone:
# apt runs on a sources list and a state folder of its own inside OUTDIR.
set -eu
out="$1"
if [ -f "$out/include/bzlib.h" ] && [ -f "$out/lib/libbz2.a" ]; then
    exit 0
fi
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar

. /etc/os-release
apt_dir="$out/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/src"
out="$(cd "$out" && pwd)"
apt_dir="$out/apt"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $VERSION_CODENAME main" >"$apt_dir/sources.list"
apt_private() {
    apt-get -qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User=root "$@"
}
echo "bzip2-windows: fetching Debian's bzip2 source package ($VERSION_CODENAME)"
apt_private update
(cd "$out/src" && apt_private source --download-only bzip2)

# The library's sources are those of the upstream tarball (Debian's patches touch only the
# Makefile, the programs and the manual).
tarball="$(ls "$out"/src/bzip2_*.orig.tar.gz | head -n 1)"
rm -rf "$out/build"
mkdir -p "$out/build" "$out/include" "$out/lib"
tar -xzf "$tarball" -C "$out/build" --strip-components=1
for unit in blocksort huffman crctable randtable compress decompress bzlib; do
    "$cc" -O2 -D_FILE_OFFSET_BITS=64 -c "$out/build/$unit.c" -o "$out/build/$unit.o"
done
rm -f "$out/lib/libbz2.a"
"$ar" rcs "$out/lib/libbz2.a" "$out"/build/*.o
cp "$out/build/bzlib.h" "$out/include/bzlib.h"
echo "bzip2-windows: built $out/lib/libbz2.a"
