#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a make target needs and that this machine lacks.
# As root it installs them, with no service started by their installation (nor, for
# icinga2, whose configuration checker a test runs, at boot); otherwise it prints the one
# apt-get line to run and stops.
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

# No service starts on install: the tests start the programs they need themselves, on ports of
# their own (Debian's prometheus package would otherwise start a server on :9090). Maintainer
# scripts start services through invoke-rc.d or deb-systemd-invoke, which both ask
# /usr/sbin/policy-rc.d first; its status 101 forbids the action. The policy that was there is
# put back afterwards, and a lock keeps two installs from saving each other's. A policy left by a
# run that was killed is ours: the saved one beside it is still the one to put back.
policy=/usr/sbin/policy-rc.d
saved=$policy.ostrevan-deps-saved
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/ostrevan-deps.lock"
flock 9
restore_policy() {
    rm -f "$policy"
    if [ -e "$saved" ] || [ -L "$saved" ]; then
        mv "$saved" "$policy"
    fi
}
if [ ! -e "$saved" ] && [ ! -L "$saved" ] && { [ -e "$policy" ] || [ -L "$policy" ]; }; then
    mv "$policy" "$saved"
fi
trap restore_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
printf '#!/bin/sh\n# scripts/deps.sh: no service starts while it installs packages\nexit 101\n' >"$policy"
chmod 755 "$policy"

apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing
# icinga2 would start at the next boot: its configuration checker is all that a test runs.
case " $missing " in
*" icinga2 "*)
    systemctl disable icinga2.service >/dev/null 2>&1 || true
    update-rc.d icinga2 disable >/dev/null 2>&1 || true
    ;;
esac
