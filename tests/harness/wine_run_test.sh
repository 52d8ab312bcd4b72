#!/usr/bin/env bash
# cmake/wine-run against a stand-in for wine that plays each way a run can end:
# the program's own verdict must stand, and only a silent start that ends at
# once may be run again; a host process killed after the program ended keeps
# the program's verdict; a test run cut short without its closing line fails.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
# The stand-in: "$1" names the scenario; a counter file tells a second run apart.
cat >"$work/bin/wine" <<'WINE'
#!/usr/bin/env bash
count=$(( $(cat "$WORK/count" 2>/dev/null || echo 0) + 1 ))
echo "$count" >"$WORK/count"
report=${GTEST_OUTPUT#json:}
report=${report#Z:}
report=${report//\\//}
loader() { echo "Inconsistency detected by ld.so: dl-fini.c: 100: assertion failed" >&2; }
case $1 in
failed-then-loader) echo "[  FAILED  ] Suite.Test"; loader; exit 1 ;;
passed-then-loader) echo "[==========] 1 test ran."; echo "[  PASSED  ] 1 test."; loader; exit 1 ;;
list-then-loader) echo "Suite."; echo "  Test"; echo '{"tests": 1, "name": "AllTests"}' >"$report"; loader; exit 1 ;;
report-failure-then-loader) echo '{"tests": 1, "failures": 1}' >"$report"; loader; exit 1 ;;
nothing-then-loader) loader; exit 1 ;;
passed-then-killed) echo "[  PASSED  ] 1 test."; exit 137 ;;
failed-then-killed) echo "[  FAILED  ] Suite.Test"; echo "[  PASSED  ] 0 tests."; exit 137 ;;
nothing-then-killed) echo "started"; exit 137 ;;
silent-once) [ "$count" -eq 1 ] && exit 1; echo "[  PASSED  ] 1 test."; exit 0 ;;
silent-always) exit 1 ;;
silent-slow) [ "$count" -eq 1 ] && { sleep 1; exit 1; }; echo "[  PASSED  ] 1 test."; exit 0 ;;
output-then-failure) echo "started"; [ "$count" -eq 1 ] && exit 3; exit 0 ;;
cut-short) echo "[==========] Running 3 tests from 1 test suite."; echo "[ RUN      ] Suite.Test"; exit 0 ;;
ran-to-the-end) echo "[==========] Running 1 test from 1 test suite."; echo "[  PASSED  ] 1 test."; exit 0 ;;
not-a-test-run) echo "wrote pictures"; exit 0 ;;
esac
WINE
chmod +x "$work/bin/wine"

failures=0
# expect SCENARIO STATUS RUNS RERUN_LINES
expect() {
    rm -f "$work/count"
    : >"$work/reruns"
    PATH="$work/bin:$PATH" WORK="$work" TVH_WINE_RERUNS="$work/reruns" TVH_WINEPREFIX="$work/prefix" \
        "$here/cmake/wine-run" "$1" >/dev/null 2>&1
    local status=$? runs
    runs=$(cat "$work/count")
    local noted
    noted=$(wc -l <"$work/reruns")
    if [ "$status" -ne "$2" ] || [ "$runs" -ne "$3" ] || [ "$noted" -ne "$4" ]; then
        echo "FAIL $1: exit $status (want $2), $runs runs (want $3), $noted noted (want $4)"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}
expect failed-then-loader 1 1 0
expect passed-then-loader 0 1 0
expect list-then-loader 0 1 0
expect report-failure-then-loader 1 1 0
expect nothing-then-loader 1 1 0
expect passed-then-killed 0 1 0
expect failed-then-killed 137 1 0
expect nothing-then-killed 137 1 0
expect silent-once 0 2 1
expect silent-always 1 2 1
expect silent-slow 1 1 0
expect output-then-failure 3 1 0
expect cut-short 1 1 0
expect ran-to-the-end 0 1 0
expect not-a-test-run 0 1 0
exit $((failures > 0))
