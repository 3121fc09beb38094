#!/usr/bin/env bash
# Makes the cross toolchain for Windows on 64-bit Arm (aarch64-w64-mingw32)
# from Debian's packages alone: the installed clang-14, lld-14 and llvm-14,
# and a sysroot built from Debian's source packages mingw-w64 (headers and C
# runtime, msvcrt as the default C runtime) and llvm-toolchain-14 (the
# compiler-rt builtins; libunwind, libc++abi and libc++, static only).
#
#   scripts/arm64-toolchain.sh
#
# The toolchain goes to LAUNCHER_ARM64_TOOLCHAIN (default:
# build/arm64-toolchain in the checkout; point it elsewhere to keep one
# toolchain per machine across clones). It is made once: a complete toolchain
# carries a stamp, and a second run only checks the stamp. The result:
#   bin/aarch64-w64-mingw32-clang, -clang++   compiler wrappers
#   aarch64-w64-mingw32/                      the sysroot
#   clang-resource/                           clang's headers and the builtins
#
# The sources come through a private apt source list (one deb-src line for
# the archive and suite of the system's own sources); apt checks them against
# the archive's signed index. The system's apt configuration and lists stay
# untouched.
#
# Why msvcrt and not ucrt: under Debian's arm64 Wine 8.0 every program that
# formats through the UCRT's printf family faults.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

toolchain=${LAUNCHER_ARM64_TOOLCHAIN:-$source_dir/build/arm64-toolchain}
case "$toolchain" in /*) ;; *) toolchain="$source_dir/$toolchain" ;; esac
triple=aarch64-w64-mingw32
llvm_bin=/usr/lib/llvm-14/bin
# What the stamp stands for: a toolchain made by another recipe is remade.
recipe="aarch64-w64-mingw32 sysroot 1: mingw-w64 msvcrt, compiler-rt builtins, static libunwind libc++abi libc++"

say() {
  echo "arm64-toolchain: $*"
}
fail() {
  echo "arm64-toolchain: $*" >&2
  exit 1
}

stamp="$toolchain/.complete"
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$recipe" ]; then
  say "reusing $toolchain ($(sed -n 2p "$stamp"))"
  exit 0
fi

missing=()
for program in clang-14 ld.lld llvm-ar llvm-ranlib llvm-dlltool llvm-rc; do
  [ -x "$llvm_bin/$program" ] || missing+=("$llvm_bin/$program")
done
for program in apt-get dpkg-source make cmake ninja tar; do
  command -v "$program" >/dev/null 2>&1 || missing+=("$program")
done
[ ${#missing[@]} -eq 0 ] ||
  fail "missing: ${missing[*]} (Debian: apt-get install clang-14 lld-14 llvm-14 dpkg-dev make cmake ninja-build)"

jobs=$(nproc 2>/dev/null || echo 4)
started=$(date +%s)
# A half-made toolchain of an earlier run goes; any other directory stays.
marker="$toolchain/.arm64-toolchain"
if [ -e "$toolchain" ] && [ -n "$(ls -A "$toolchain" 2>/dev/null)" ]; then
  [ -f "$marker" ] || fail "$toolchain exists and is not a toolchain of this script; remove it or choose another LAUNCHER_ARM64_TOOLCHAIN"
  rm -rf "$toolchain"
fi
mkdir -p "$toolchain"
touch "$marker"
work="$toolchain/work"
mkdir -p "$work"

# ----- Sources, through a private source list -----------------------------------

archive_line=$(scripts/debian-archive.sh) || fail "cannot tell the system's Debian archive"
read -r archive codename <<<"$archive_line"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || fail "no Debian archive keyring at $keyring (Debian: apt-get install debian-archive-keyring)"

apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=$keyring] $archive $codename main" >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root
  -qq)
say "source index of $archive $codename"
apt-get "${apt_options[@]}" update
mkdir -p "$work/sources"
say "downloading the sources of mingw-w64 and llvm-toolchain-14"
(cd "$work/sources" && apt-get "${apt_options[@]}" source --download-only mingw-w64 llvm-toolchain-14)

mingw_dsc=$(ls "$work/sources"/mingw-w64_*.dsc)
llvm_orig=$(ls "$work/sources"/llvm-toolchain-14_*.orig.tar.xz)
versions="$(basename "$mingw_dsc" .dsc), $(basename "$(ls "$work/sources"/llvm-toolchain-14_*.dsc)" .dsc)"
say "unpacking $versions"
dpkg-source --no-check -x "$mingw_dsc" "$work/mingw-w64" >/dev/null
# Only the runtimes' part of the LLVM sources is needed.
mkdir -p "$work/llvm"
tar -xJf "$llvm_orig" -C "$work/llvm" --strip-components=1 --wildcards --no-wildcards-match-slash \
  '*/cmake' '*/llvm/cmake' '*/llvm/utils' '*/compiler-rt' '*/runtimes' \
  '*/libunwind' '*/libcxxabi' '*/libcxx'

# ----- Compiler wrappers ---------------------------------------------------------

sysroot="$toolchain/$triple"
resource="$toolchain/clang-resource"
mkdir -p "$toolchain/bin" "$sysroot" "$resource/lib/windows"
ln -s "$("$llvm_bin/clang-14" -print-resource-dir)/include" "$resource/include"
for driver in clang clang++; do
  cat >"$toolchain/bin/$triple-$driver" <<EOF
#!/bin/sh
# clang-14 for $triple against the sysroot beside this directory.
toolchain=\$(cd "\$(dirname "\$0")/.." && pwd)
exec $llvm_bin/$driver --target=$triple --sysroot="\$toolchain/$triple" \\
  -resource-dir="\$toolchain/clang-resource" "\$@"
EOF
  chmod +x "$toolchain/bin/$triple-$driver"
done
cc="$toolchain/bin/$triple-clang"
cxx="$toolchain/bin/$triple-clang++"
export PATH="$llvm_bin:$PATH"

# ----- mingw-w64 headers and C runtime -------------------------------------------

say "mingw-w64 headers"
mkdir -p "$work/build/headers"
(cd "$work/build/headers" &&
  "$work/mingw-w64/mingw-w64-headers/configure" --host=$triple --prefix="$sysroot" \
    --with-default-msvcrt=msvcrt && make install) >"$work/build/headers.log" 2>&1 ||
  { tail -n 40 "$work/build/headers.log" >&2; fail "the mingw-w64 headers did not install"; }

say "mingw-w64 C runtime"
mkdir -p "$work/build/crt"
(cd "$work/build/crt" &&
  "$work/mingw-w64/mingw-w64-crt/configure" --host=$triple --prefix="$sysroot" \
    --disable-lib32 --disable-lib64 --enable-libarm64 --with-default-msvcrt=msvcrt \
    CC="$cc -fuse-ld=lld" AR=llvm-ar RANLIB=llvm-ranlib DLLTOOL=llvm-dlltool &&
  make -j"$jobs" && make install) >"$work/build/crt.log" 2>&1 ||
  { tail -n 40 "$work/build/crt.log" >&2; fail "the C runtime did not build"; }

# ----- compiler-rt builtins (__chkstk and friends) -------------------------------

common_cmake=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_C_COMPILER="$cc"
  -DCMAKE_CXX_COMPILER="$cxx"
  -DCMAKE_AR="$llvm_bin/llvm-ar"
  -DCMAKE_RANLIB="$llvm_bin/llvm-ranlib"
  -DCMAKE_C_COMPILER_WORKS=TRUE
  -DCMAKE_CXX_COMPILER_WORKS=TRUE
  -DCMAKE_FIND_ROOT_PATH="$sysroot"
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY)

say "compiler-rt builtins"
cmake -S "$work/llvm/compiler-rt/lib/builtins" -B "$work/build/builtins" "${common_cmake[@]}" \
  -DCMAKE_INSTALL_PREFIX="$resource" \
  -DCMAKE_C_COMPILER_TARGET=aarch64-w64-windows-gnu \
  -DCOMPILER_RT_DEFAULT_TARGET_ONLY=TRUE \
  -DCOMPILER_RT_BUILD_BUILTINS=TRUE \
  -DCOMPILER_RT_USE_BUILTINS_LIBRARY=TRUE \
  -DLLVM_CONFIG_PATH= >"$work/build/builtins.log" 2>&1 &&
  cmake --build "$work/build/builtins" --target install >>"$work/build/builtins.log" 2>&1 ||
  { tail -n 40 "$work/build/builtins.log" >&2; fail "the compiler-rt builtins did not build"; }
[ -f "$resource/lib/windows/libclang_rt.builtins-aarch64.a" ] ||
  fail "no $resource/lib/windows/libclang_rt.builtins-aarch64.a after the builtins' install"

# ----- libunwind, libc++abi, libc++ (static) -------------------------------------

say "libunwind, libc++abi and libc++ (static)"
runtime_link_flags="-fuse-ld=lld -rtlib=compiler-rt --unwindlib=none"
cmake -S "$work/llvm/runtimes" -B "$work/build/runtimes" "${common_cmake[@]}" \
  -DCMAKE_INSTALL_PREFIX="$sysroot" \
  -DCMAKE_C_COMPILER_TARGET=aarch64-w64-windows-gnu \
  -DCMAKE_CXX_COMPILER_TARGET=aarch64-w64-windows-gnu \
  -DCMAKE_C_FLAGS_INIT=-Wno-dll-attribute-on-redeclaration \
  -DCMAKE_CXX_FLAGS_INIT=-Wno-dll-attribute-on-redeclaration \
  -DCMAKE_EXE_LINKER_FLAGS_INIT="$runtime_link_flags" \
  -DCMAKE_SHARED_LINKER_FLAGS_INIT="$runtime_link_flags" \
  -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" \
  -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF \
  -DLIBUNWIND_USE_COMPILER_RT=ON \
  -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_STATIC=ON \
  -DLIBUNWIND_INCLUDE_TESTS=OFF -DLIBUNWIND_INCLUDE_DOCS=OFF \
  -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON \
  -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_ENABLE_STATIC=ON \
  -DLIBCXXABI_INCLUDE_TESTS=OFF -DLIBCXXABI_LIBDIR_SUFFIX= \
  -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_CXX_ABI=libcxxabi \
  -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC=ON \
  -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=TRUE -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF \
  -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXX_INCLUDE_DOCS=OFF \
  -DLIBCXX_LIBDIR_SUFFIX= >"$work/build/runtimes.log" 2>&1 &&
  cmake --build "$work/build/runtimes" --target install >>"$work/build/runtimes.log" 2>&1 ||
  { tail -n 40 "$work/build/runtimes.log" >&2; fail "libunwind, libc++abi or libc++ did not build"; }

# ----- Done ---------------------------------------------------------------------

rm -rf "$work"
printf '%s\n%s\n' "$recipe" "$versions" >"$stamp"
say "made $toolchain in $(($(date +%s) - started)) s ($versions; $(du -sh "$toolchain" | cut -f1))"
