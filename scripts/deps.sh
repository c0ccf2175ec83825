#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a make target needs and that this machine lacks.
# As root it installs them; otherwise it prints the one apt-get line to run and stops. The
# services that some of them bring (icinga2, whose configuration checker a test runs) are kept
# from starting, now and at boot: the tests start what they need themselves.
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
kept_off="icinga2"
# invoke-rc.d and deb-systemd-invoke ask policy-rc.d before they start a service; status 101
# refuses. One of the machine's own stays as it is; should it have let the service start, the
# service is stopped below.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# scripts/deps.sh: no start of %s while it installs\ncase "$1" in %s) exit 101 ;; esac\nexit 0\n' \
        "$kept_off" "$(echo $kept_off | tr ' ' '|')" >"$policy"
    chmod 755 "$policy"
    own_policy=1
fi
status=0
apt-get -o DPkg::Lock::Timeout=900 update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends $missing || status=$?
[ "$own_policy" -eq 0 ] || rm -f "$policy"
for service in $kept_off; do
    case " $missing " in
    *" $service "*)
        if [ -d /run/systemd/system ]; then
            systemctl disable --now "$service.service" >/dev/null 2>&1 || true
        elif command -v systemctl >/dev/null; then
            systemctl disable "$service.service" >/dev/null 2>&1 || true
        fi
        update-rc.d "$service" disable >/dev/null 2>&1 || true
        ;;
    esac
done
exit "$status"
