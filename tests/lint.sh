#!/bin/sh
# Static checks over the whole tree: formatting, clang-tidy on the program's
# sources (warnings are errors, see .clang-tidy) and the man page.
# usage: tests/lint.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
cd "$src"
status=0
clang=$(scripts/clang-version.sh)
for tool in clang-format-$clang clang-tidy-$clang mandoc; do
    if ! command -v "$tool" >/dev/null; then
        echo "lint: $tool is not installed (scripts/install-deps.sh test installs it)"
        exit 1
    fi
done

files=$(find src tests bench fuzz -name '*.cpp' -o -name '*.h')
if ! "clang-format-$clang" --dry-run --Werror $files; then
    echo "lint: run clang-format-$clang -i on the files above"
    status=1
fi

# clang before 17 knows C++23 as c++2b, and none knows g++'s -Wno-restrict.
if ! find src -name '*.cpp' ! -name '*_test.cpp' | xargs -P "$(nproc)" -n 1 "clang-tidy-$clang" --quiet -p "$build" \
    --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option; then
    status=1
fi

lint=$(mandoc -Tlint doc/soundpeel.1 2>&1 || true)
if [ -n "$lint" ]; then
    echo "$lint"
    status=1
fi
exit $status
