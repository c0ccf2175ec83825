#!/bin/bash
# SPDX-License-Identifier: MIT
# libostrevan as another program finds it: installed under a scratch prefix (the components
# library and development, what libostrevan0 and libostrevan-dev hold), examples/cpp is built
# against the installed files alone, by find_package (against the shared library and the
# archive) and by pkg-config, and each build asks a sample server and a closed port on
# 127.0.0.1 and prints its table. Nothing of the source tree's include/ or src/ may be seen.
#
#   check-installed.sh BUILD_DIR SOURCE_DIR SAMPLE_SERVER [EXTRA_CXXFLAGS]
set -uo pipefail
build=$1
source=$2
sample_server=$3
extra_flags=${4:-}
work=$(mktemp -d)
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
run() {  # run LOG COMMAND...: the command's output in LOG, shown when it fails
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "FAIL: $*" >&2; exit 1; }
}

for component in library development; do
    run "$work/install.log" cmake --install "$build" --prefix "$prefix" --component "$component"
done
libdir=$(dirname "$(find "$prefix" -name 'libostrevan.so.0' | head -1)")
[ -d "$libdir" ] || { echo "FAIL: no libostrevan.so.0 under the prefix" >&2; exit 1; }
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||; s|^lib/[^/]*-linux-gnu/|lib/|' | LC_ALL=C sort)
expected="include/ostrevan/ostrevan.h
include/ostrevan/version.h
lib/cmake/Ostrevan/OstrevanConfig.cmake
lib/cmake/Ostrevan/OstrevanConfigVersion.cmake
lib/cmake/Ostrevan/OstrevanTargets-$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]').cmake
lib/cmake/Ostrevan/OstrevanTargets.cmake
lib/libostrevan.a
lib/libostrevan.so
lib/libostrevan.so.0
lib/libostrevan.so.$(sed -n 's/^#define OSTREVAN_VERSION "\(.*\)"$/\1/p' "$prefix/include/ostrevan/version.h")
lib/pkgconfig/ostrevan.pc
share/doc/libostrevan-dev/changelog.gz
share/doc/libostrevan-dev/copyright
share/doc/libostrevan0/changelog.gz
share/doc/libostrevan0/copyright"
[ "$installed" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
    fail "the library's components installed other files than expected:"$'\n'"$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$installed"))"

# The example, by find_package: CMAKE_PREFIX_PATH is the one place it may look.
run "$work/example.log" cmake -S "$source/examples/cpp" -B "$work/example" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$extra_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
run "$work/example-build.log" cmake --build "$work/example" --verbose
if grep -e "-I$source/" -e "$build/" "$work/example-build.log" >/dev/null; then
    fail "the example's build saw the source or build tree:"$'\n'"$(grep -e "$source/" -e "$build/" "$work/example-build.log")"
fi
# And by pkg-config, the shared library and the archive.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion ostrevan)" = "$(sed -n 's/^#define OSTREVAN_VERSION "\(.*\)"$/\1/p' "$prefix/include/ostrevan/version.h")" ] ||
    fail "ostrevan.pc's version is not the header's"
# shellcheck disable=SC2046,SC2086  # the flags are words
run "$work/pc.log" c++ -std=c++17 $extra_flags $(pkg-config --cflags ostrevan) \
    "$source/examples/cpp/servers-table.cpp" -o "$work/servers-table-pc" $(pkg-config --libs ostrevan)
# shellcheck disable=SC2046,SC2086
run "$work/pc-static.log" c++ -std=c++17 $extra_flags $(pkg-config --cflags ostrevan) \
    "$source/examples/cpp/servers-table.cpp" -o "$work/servers-table-pc-static" \
    -Wl,-Bstatic $(pkg-config --libs-only-l ostrevan) -Wl,-Bdynamic \
    $(pkg-config --static --libs-only-L --libs-only-other ostrevan) -pthread -ldl

# shellcheck source=../support/sample-server.sh
. "$source/tests/support/sample-server.sh"
start_sample_server env "$sample_server" "$work" any --challenge ||
    { cat "$work/server.log" >&2; echo "FAIL: the sample server did not start" >&2; exit 1; }
# A port nobody listens on: the sample server's, once it is gone, is not sure to stay free, so
# one the system has just handed out and taken back is used.
closed=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

for program in example/servers-table example/servers-table-static servers-table-pc servers-table-pc-static; do
    out=$work/$(basename "$program").out
    LD_LIBRARY_PATH=$libdir "$work/$program" -t 300 "127.0.0.1:$port" "127.0.0.1:$closed" \
        >"$out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "$program: status $status, not 1 (one server does not answer)"
    grep -Eq "^127\.0\.0\.1:$port +Остреван: пробный сервер +de_dust2 +3/16 +[0-9]+\.[0-9]{2}  $" "$out" ||
        fail "$program: no answered line for the sample server:"$'\n'"$(cat "$out")"
    grep -Eq "^127\.0\.0\.1:$closed +- +- +- +-  refused$" "$out" ||
        fail "$program: no refused line for the closed port:"$'\n'"$(cat "$out")"
    grep -q "^libostrevan " "$out" || fail "$program: no version line"$'\n'"$(cat "$out")"
done
# The shared builds run the installed library, not the build tree's.
LD_LIBRARY_PATH=$libdir ldd "$work/example/servers-table" | grep -q "libostrevan.so.0 => $libdir/" ||
    fail "the example does not load the installed libostrevan.so.0:"$'\n'"$(ldd "$work/example/servers-table")"
if ldd "$work/example/servers-table-static" | grep -q libostrevan; then
    fail "the static example still loads libostrevan"
fi

[ "$failures" -eq 0 ] || exit 1
echo "libostrevan installed and embedded: ok"
