#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a C++ source of ours differs from what .clang-format asks for.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
[ -n "$files" ] || exit 0
clang-format --dry-run --Werror $files
echo "format: ok"
