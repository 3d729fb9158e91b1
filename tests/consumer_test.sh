#!/usr/bin/env bash
# consumer_test.sh BUILD SOURCE - install the build into a fresh prefix, then build and run a consumer
# project that finds it with find_package(Kestro).
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
echo "installed:"
(cd "$work/prefix" && find . -type f | sort)
for f in include/kestro.h lib/libKestro.so lib/cmake/Kestro/KestroConfig.cmake; do
    [[ -f $work/prefix/$f ]] || { echo "FAILED: $f was not installed"; exit 1; }
done

cmake -S "$source/tests/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DKESTRO_SIM_DIR="$source/sim" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
