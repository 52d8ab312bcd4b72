# Sourced by the scripts, cmake/wine-run and the test scripts: the one place
# where Wine is set up. The build tree's private prefix (TVH_WINEPREFIX
# overrides it), the DXVK leg's prefix beside it, the virtual display, the
# servers' start and stop, and the names of this machine's paths in Wine.
# The entry: with_wine [--dxvk] COMMAND...
tvh_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${TVH_WINEPREFIX:-$tvh_root/build/wineprefix}
export TVH_WINEPREFIX=$WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
# The DXVK leg (tests/dxvk/leg): its package's files, and its own prefix, whose
# system32 holds DXVK's d3d11 and dxgi.
tvh_dxvk=$tvh_root/build/dxvk
tvh_dxvk_prefix=$WINEPREFIX-dxvk

# windows_path PATH: PATH as Wine's programs name it. The prefix's drive Z: is
# the root of this machine, so no Wine process is needed for the name.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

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

# Makes the programs started from here run on DXVK, in the leg's prefix.
wine_use_dxvk() {
    export WINEPREFIX=$tvh_dxvk_prefix
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};d3d11,dxgi=n"
    export DXVK_LOG_LEVEL=${DXVK_LOG_LEVEL:-warn} DXVK_LOG_PATH=none DXVK_STATE_CACHE=disable
}

# Warms the leg's prefix and puts DXVK's DLLs in its system32, when
# "tests/dxvk/leg prepare" has fetched them; the leg's check reads "ready".
wine_dxvk_start() {
    [ -s "$tvh_dxvk/dlls" ] || return 0
    local dlls dll
    dlls=$(cat "$tvh_dxvk/dlls")
    (
        export WINEPREFIX=$tvh_dxvk_prefix
        wine_start || true # a server already running for the prefix is fine
    )
    for dll in d3d11 dxgi; do
        cp "$dlls/$dll.dll.so" "$tvh_dxvk_prefix/drive_c/windows/system32/$dll.dll"
    done
    echo "ready" >"$tvh_dxvk/status"
}

wine_dxvk_stop() {
    [ ! -d "$tvh_dxvk_prefix" ] || WINEPREFIX=$tvh_dxvk_prefix wine_stop
}

# with_wine [--dxvk] COMMAND...: runs COMMAND on a virtual X display (the
# render tests need one) with the prefix's server started, and with --dxvk the
# DXVK leg's too; stops them after it and returns COMMAND's status.
with_wine() {
    local dxvk=0
    if [ "${1:-}" = --dxvk ]; then
        dxvk=1
        shift
    fi
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        source "$1"
        dxvk=$2
        shift 2
        wine_start
        [ "$dxvk" = 0 ] || wine_dxvk_start
        status=0
        "$@" || status=$?
        [ "$dxvk" = 0 ] || wine_dxvk_stop
        wine_stop
        exit $status
    ' with-wine "${BASH_SOURCE[0]}" "$dxvk" "$@"
}
