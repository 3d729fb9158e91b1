#!/usr/bin/env bash
# deps.sh package|base|all|coverage - install, quietly and only where missing, the Debian packages a build needs
# (Unicorn, a CPU emulator, runs the 32-bit DLL in the Linux build's kestro_emulated, on tcmalloc's allocator):
# package for the three release archives alone (no test), base for the Linux build and its tests, all
# for every test (Windows cross-builds, Wine, fuzzing,
# sigrok-cli to read back the bus dumps, lld and llvm for the Microsoft-style import library, Mono's
# C# compiler and Free Pascal for the kit's bindings, qemu-user for the 486 CPU model the 32-bit DLLs
# run on); coverage for all that and gcovr and Python's coverage, which read the coverage run's map
# (tests/coverage/run.sh). qemu-user comes without its recommends: they would register binfmt
# handlers system-wide.
set -euo pipefail

base=(cmake ninja-build make g++ binutils pkg-config python3 libgtest-dev libgmock-dev googletest faketime libunicorn-dev libgoogle-perftools-dev nlohmann-json3-dev
      man-db groff-base) # man -l renders kestro(1) in its test
package=(cmake ninja-build make g++ binutils pkg-config nlohmann-json3-dev g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
         llvm zip)
all=("${base[@]}" zip g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 wine64 wine32:i386
     clang libclang-rt-14-dev lld llvm sigrok-cli mono-mcs mono-runtime fp-compiler fp-units-rtl qemu-user)
coverage=("${all[@]}" gcovr python3-coverage)
lean=(qemu-user) # installed without recommends
case ${1:-} in
package) packages=("${package[@]}") ;;
base) packages=("${base[@]}") ;;
all) packages=("${all[@]}") ;;
coverage) packages=("${coverage[@]}") ;;
*) echo "usage: $0 package|base|all|coverage" >&2; exit 64 ;;
esac

sudo=()
((EUID == 0)) || sudo=(sudo)

update=false
# 32-bit Wine comes from Debian's i386 architecture.
if [[ $1 == all || $1 == coverage ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    update=true
fi
# One dpkg-query for the whole list: each installed package by its name and with its architecture
# (wine32:i386 is asked for so).
declare -A installed
while read -r name qualified status; do
    [[ $status == *'ok installed'* ]] && installed[$name]=1 installed[$qualified]=1
done < <(dpkg-query -W -f='${Package} ${Package}:${Architecture} ${Status}\n' "${packages[@]}" 2>/dev/null)
missing=() missing_lean=()
for p in "${packages[@]}"; do
    [[ -n ${installed[$p]:-} ]] && continue
    if [[ " ${lean[*]} " == *" $p "* ]]; then missing_lean+=("$p"); else missing+=("$p"); fi
done
((${#missing[@]} + ${#missing_lean[@]})) || $update || exit 0

echo "installing: ${missing[*]} ${missing_lean[*]}"
log=$(mktemp)
install() {
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}
if ! { "${sudo[@]}" apt-get update -qq &&
       { ((${#missing[@]} == 0)) || install "${missing[@]}"; } &&
       { ((${#missing_lean[@]} == 0)) || install --no-install-recommends "${missing_lean[@]}"; }; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
rm -f "$log"
