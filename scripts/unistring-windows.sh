#!/bin/sh
# SPDX-License-Identifier: MIT
# libunistring's width functions for the Windows program: Debian has no mingw build of it, so
# this fetches Debian's own source package of libunistring (debian-source.sh), configures it for
# the cross compiler and builds only the units that measure widths (uniwidth) and read UTF-8
# (unistr's u8_mbtouc), not the whole library: its full build takes minutes, these seconds.
#
#   scripts/unistring-windows.sh OUTDIR    leaves OUTDIR/include/uniwidth.h (and the headers it
#                                          includes) and OUTDIR/lib/libunistring.a
#
# Nothing is done when both are there already.
set -eu
out="$1"
if [ -f "$out/include/uniwidth.h" ] && [ -f "$out/lib/libunistring.a" ]; then
    exit 0
fi
host=x86_64-w64-mingw32
cc=$host-gcc-posix
ar=$host-ar

"$(dirname "$0")/debian-source.sh" "$out" libunistring
out="$(cd "$out" && pwd)"

# The sources are those of the upstream tarball: Debian's patches touch none of these units.
tarball="$(ls "$out"/src/libunistring_*.orig.tar.* | grep -v '\.asc$' | head -n 1)"
rm -rf "$out/build"
mkdir -p "$out/build" "$out/include/unistring" "$out/lib"
tar -xf "$tarball" -C "$out/build" --strip-components=1
echo "unistring-windows: configuring for $host"
(cd "$out/build" && ./configure -q --host=$host CC=$cc --disable-shared --enable-static \
    --disable-dependency-tracking >"$out/configure.log" 2>&1) || {
    tail -n 20 "$out/configure.log" >&2
    exit 1
}
# The generated headers first (every BUILT_SOURCES of lib/), then the units wanted.
units="uniwidth/u8-width uniwidth/width unistr/u8-mbtouc unistr/u8-mbtouc-aux unistr/u8-mbtouc-unsafe
    unistr/u8-mbtouc-unsafe-aux"
objects=""
for unit in $units; do
    objects="$objects $unit.lo"
done
printf 'ostrevan-headers: $(BUILT_SOURCES)\n' | make -s -C "$out/build/lib" -f Makefile -f - ostrevan-headers
make -s -C "$out/build/lib" $objects
rm -f "$out/lib/libunistring.a"
(cd "$out/build/lib" && for unit in $units; do echo "$unit.o"; done | xargs "$ar" rcs "$out/lib/libunistring.a")
cp "$out/build/lib/uniwidth.h" "$out/build/lib/unitypes.h" "$out/build/lib/unistr.h" "$out/include/"
for header in "$out"/build/lib/unistring/*.h; do
    case "$header" in *.in.h | */stdint.h) ;; *) cp "$header" "$out/include/unistring/" ;; esac
done
# The library's own <unistring/stdint.h> takes the system's header only on glibc and elsewhere
# renames uint8_t and its kin by macros, which breaks std::uint8_t in C++. mingw-w64's GCC has a
# whole C99 <stdint.h>, with the same types, so it is taken as on glibc.
printf '%s\n' '/* scripts/unistring-windows.sh: the system header, as on glibc */' \
    '#include <stddef.h>' '#include <stdint.h>' >"$out/include/unistring/stdint.h"
echo "unistring-windows: built $out/lib/libunistring.a"
