#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command inside one wine session made for the Windows tests, and stops the session after:
# a fresh wine prefix under the build folder, set up as a Russian system (ANSI code page 1251), a
# virtual X server (tests/support/with-xvfb.sh), and one persistent wineserver that every wine
# process of the run shares.
#
#   tests/wine/wine-session.sh BUILD_DIR COMMAND...    e.g. ... build/windows ctest --preset windows
set -eu
# The session runs this script again on its own virtual X server, which goes when the run ends.
if [ "${1:-}" != --on-own-display ]; then
    [ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR COMMAND..." >&2; exit 2; }
    exec "$(dirname "$0")/../support/with-xvfb.sh" --screen 1280x800x24 sh "$0" --on-own-display "$@"
fi
shift
build=$(cd "$1" && pwd)
shift
session="$build/wine-session"

export WINEPREFIX="$session/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine takes the system's code page from the Unix locale. Make ru_RU.UTF-8 under the build
# folder if the machine has not got it.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\{0,1\}8'; then
    if [ ! -d "$build/locale/ru_RU.UTF-8" ]; then
        mkdir -p "$build/locale"
        localedef -i ru_RU -f UTF-8 "$build/locale/ru_RU.UTF-8"
    fi
    export LOCPATH="$build/locale"
fi
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8

stop_session() {
    wineserver -k 2>/dev/null || true
}
trap stop_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

rm -rf "$session"
mkdir -p "$WINEPREFIX"

# One wineserver for the whole run, its output detached; else ctest waits for it at every test.
wineserver -p </dev/null >/dev/null 2>&1

echo "wine-session: creating the prefix $WINEPREFIX"
wineboot -i </dev/null >"$session/wineboot.log" 2>&1
# No window manager here: wine manages its windows itself (else every exit stalls). A crash ends
# the test instead of opening a debugger.
cat >"$session/settings.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="false"
"Auto"="1"
REG
wine regedit /S "$session/settings.reg" </dev/null >/dev/null 2>&1
# Wine's own Tahoma and Marlett, else the dialog font falls back to another face.
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
   /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

status=0
"$@" || status=$?
exit $status
