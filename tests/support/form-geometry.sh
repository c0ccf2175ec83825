#!/bin/sh
# SPDX-License-Identifier: MIT
# Where a control of the form is: "X Y WIDTH HEIGHT" in pixels, from its geometry in the form file
# (resources/Unit1.ui), so that the drivers of the real window point where the form puts it. The
# form's own name (Form1) gives its client area.
#
#   tests/support/form-geometry.sh UI_FILE NAME
set -eu
[ $# -eq 2 ] || { echo "usage: $0 UI_FILE NAME" >&2; exit 2; }
command -v xmllint >/dev/null ||
    { echo "form-geometry.sh: xmllint is missing (Debian package libxml2-utils)" >&2; exit 1; }
case $2 in
    *[!A-Za-z0-9_]* | "") echo "form-geometry.sh: not a control name: $2" >&2; exit 2 ;;
esac
rect="//widget[@name='$2']/property[@name='geometry']/rect"
geometry=$(xmllint --xpath "concat($rect/x, ' ', $rect/y, ' ', $rect/width, ' ', $rect/height)" "$1")
case $geometry in
    [0-9]*" "[0-9]*" "[0-9]*" "[0-9]*) printf '%s\n' "$geometry" ;;
    *) echo "form-geometry.sh: no geometry for $2 in $1" >&2; exit 1 ;;
esac
