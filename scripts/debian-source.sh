#!/bin/sh
# SPDX-License-Identifier: MIT
# Fetches Debian's own source package PACKAGE (the release of this machine, from Debian's
# archive, checked by apt against the archive's signed index) into OUTDIR/src, for the Windows
# build of a library that Debian has no mingw build of (bzip2-windows.sh, unistring-windows.sh).
#
#   scripts/debian-source.sh OUTDIR PACKAGE
#
# The machine's apt configuration is left alone: apt runs on a sources list and a state folder
# of its own inside OUTDIR.
set -eu
out="$1"
package="$2"
. /etc/os-release
mkdir -p "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/src"
out="$(cd "$out" && pwd)"
apt_dir="$out/apt"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $VERSION_CODENAME main" >"$apt_dir/sources.list"
apt_private() {
    apt-get -qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User=root "$@"
}
echo "debian-source: fetching Debian's $package source package ($VERSION_CODENAME)"
apt_private update
(cd "$out/src" && apt_private source --download-only "$package")
