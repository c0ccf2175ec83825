#!/bin/sh
# SPDX-License-Identifier: MIT
# libbz2 for the Windows program: Debian has no mingw build of it, so this fetches Debian's own
# source package of bzip2 (debian-source.sh) and builds the library with the cross compiler.
#
#   scripts/bzip2-windows.sh OUTDIR    leaves OUTDIR/include/bzlib.h and OUTDIR/lib/libbz2.a
#
# Nothing is done when both are there already.
set -eu
out="$1"
if [ -f "$out/include/bzlib.h" ] && [ -f "$out/lib/libbz2.a" ]; then
    exit 0
fi
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar

"$(dirname "$0")/debian-source.sh" "$out" bzip2
out="$(cd "$out" && pwd)"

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
