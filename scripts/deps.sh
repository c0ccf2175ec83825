#!/bin/sh
# Installs the Debian packages that a make target needs and that this machine lacks.
# As root it installs them; otherwise it prints the one apt-get line to run and stops.
#
#   scripts/deps.sh build|run|test
set -eu

build="cmake ninja-build g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev netbase"
case "${1:-build}" in
    build) wanted="$build" ;;
    run) wanted="$build xdg-utils" ;;
    test) wanted="$build libgtest-dev clang-format xvfb xdotool xclip x11-apps imagemagick" ;;
    *) echo "usage: $0 build|run|test" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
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
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
