#!/usr/bin/env bash
# Every test name of the given GoogleTest programs stays the same from build to
# build: a parameter without a printer shows as raw bytes (pointer values
# among them) in the name CTest gives the test.
# Usage: test_names.sh RUNNER PROGRAM...
set -u
runner=$1
shift
status=0
for program in "$@"; do
    if ! list=$("$runner" "$program" --gtest_list_tests 2>&1 | tr -d '\r'); then
        echo "$program: could not list its tests"
        status=1
        continue
    fi
    raw=$(grep -- '-byte object <' <<<"$list")
    if [ -n "$raw" ]; then
        echo "$program: parameters without a name:"
        sed 's/^/  /' <<<"$raw"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "every parameter of $# programs has a name"
exit $status
