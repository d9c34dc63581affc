#!/usr/bin/env bash
# consume_installed.sh CMAKE GENERATOR CXX BUILD_DIR WORK_DIR CONSUMER_DIR [TOOLCHAIN RUN]: installs
# the build into WORK_DIR/root, checks that the tree holds what a device image
# holds, builds the consumer program against it once through its CMake
# package and once through pkg-config, and runs both in the tree
# (QUILEX_SYSROOT = the tree's root). A cross build gives its toolchain file
# and the command that runs its programs.
set -euo pipefail
cmake=$1 generator=$2 cxx=$3 build=$4 work=$5 consumer=$6 toolchain=${7:-} run=${8:-}
rm -rf "$work"
mkdir -p "$work"
root=$work/root
"$cmake" --install "$build" --prefix "$root" >"$work/install.log"

for file in vendor/lib64/libquilex.so vendor/include/quilex/quilex_api.h \
            chip_prod/etc/camera/libcl/quilex.bin chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf \
            chip_prod/etc/camera/quilex/morva_tone2.xml chip_prod/etc/camera/quilex/morva_tone2_inner_bayer.xml \
            chip_prod/etc/camera/cnnmodel/MORVA_V2/morva_net1.nnx \
            vendor/share/cmake/quilex/quilexConfig.cmake vendor/lib64/pkgconfig/quilex.pc; do
  if [ ! -e "$root/$file" ]; then
    echo "the install tree has no $file"
    exit 1
  fi
done

"$cmake" -S "$consumer" -B "$work/cmake" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$root/vendor" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >"$work/configure.log"
"$cmake" --build "$work/cmake" >"$work/build.log"
read -r -a flags <<<"$(PKG_CONFIG_PATH="$root/vendor/lib64/pkgconfig" pkg-config --cflags --libs quilex)"
"$cxx" -std=c++17 -o "$work/consumer_pkgconfig" "$consumer/main.cpp" "${flags[@]}" -Wl,-rpath,"$root/vendor/lib64"

for program in "$work/cmake/quilex_consumer" "$work/consumer_pkgconfig"; do
  echo "== $program"
  QUILEX_SYSROOT=$root $run "$program"
done
