# Sourced by the scripts: the build tree's private Wine prefix and its server.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${TVH_WINEPREFIX:-$root/build/wineprefix}
export TVH_WINEPREFIX=$WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all

# Starts this prefix's wineserver and warms the prefix with its helper processes
# detached, so that no test runner waits on their output.
wine_start() {
    mkdir -p "$WINEPREFIX"
    wineserver -p
    wineboot -i </dev/null >/dev/null 2>&1 || true
    # A crashing test program ends at once instead of waiting in the debugger.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d false /f </dev/null >/dev/null 2>&1 || true
}

# Stops this prefix's wineserver, and only that one.
wine_stop() {
    wineserver -k 2>/dev/null || true
}
