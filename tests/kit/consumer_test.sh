#!/usr/bin/env bash
# consumer_test.sh BUILD SOURCE - install the build into a fresh prefix, then build and run a consumer
# project that finds it with find_package(Kestro): with the simulated device behind the ports, and
# against the installed simulator library and example script.
set -euo pipefail
build=$(cd "$1" && pwd) source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
echo "installed:"
(cd "$work/prefix" && find . -type f | sort)
for f in include/kestro.h lib/libKestro.so lib/cmake/Kestro/KestroConfig.cmake lib/pkgconfig/kestro.pc; do
    [[ -f $work/prefix/$f ]] || { echo "FAILED: $f was not installed"; exit 1; }
done

cmake -S "$source/tests/kit/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DKESTRO_SIM_DIR="$source/sim" -DKESTRO_SIM_LIBRARY="$build/sim/libkestro_sim.a" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"

# The same program against the installed simulator library and the installed example script.
out=$(LD_LIBRARY_PATH="$work/prefix/lib/simulator" \
      KESTRO_DEVICE="$work/prefix/share/doc/Kestro/examples/rehearsal.device" "$work/build/rehearse" 2>&1)
echo "rehearsed: $out"
[[ $out == "result 0, buffer 02 00 41 05" ]] || { echo "FAILED: the simulator library did not answer"; exit 1; }

# pkg-config, from wherever the tree was put: kestro.pc names its paths from its own folder.
mv "$work/prefix" "$work/moved"
flags=$(PKG_CONFIG_PATH="$work/moved/lib/pkgconfig" pkg-config --cflags --libs kestro)
echo "pkg-config: $flags (version $(PKG_CONFIG_PATH="$work/moved/lib/pkgconfig" pkg-config --modversion kestro))"
# shellcheck disable=SC2086
c++ "$source/tests/kit/consumer/rehearse.cpp" $flags -o "$work/rehearse_pc"
out=$(LD_LIBRARY_PATH="$work/moved/lib/simulator" \
      KESTRO_DEVICE="$work/moved/share/doc/Kestro/examples/rehearsal.device" "$work/rehearse_pc" 2>&1)
echo "rehearsed through pkg-config: $out"
[[ $out == "result 0, buffer 02 00 41 05" ]] || { echo "FAILED: the pkg-config build did not answer"; exit 1; }
