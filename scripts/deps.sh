#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a make target needs and that this machine lacks.
# As root it installs them; otherwise it prints the one apt-get line to run and stops.
#
#   scripts/deps.sh GROUP...    (each GROUP is a list in scripts/packages/GROUP.txt)
set -eu
lists="$(dirname "$0")/packages"

wanted=""
for group in "$@"; do
    if [ ! -f "$lists/$group.txt" ]; then
        echo "deps.sh: no package list $lists/$group.txt" >&2
        exit 2
    fi
    wanted="$wanted $(grep -v '^#' "$lists/$group.txt" | tr '\n' ' ')"
done

missing=""
for package in $wanted; do
    case " $missing " in *" $package "*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
fi
echo "Installing:$missing"
apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing
