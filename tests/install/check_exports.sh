#!/usr/bin/env bash
# check_exports.sh NM LIBRARY OBJECT_LIST KEPT: the library exports the
# functions and data of its own objects (OBJECT_LIST names them, one a line)
# and, of what it only carries, nothing but the names of the list KEPT
# (separated by ";"); and its interface is whole: the QX_ API, the
# bounds-checked functions, the C++ classes and the Halide layer's own
# functions are all there.
set -euo pipefail
nm=$1 library=$2 objects=$3 kept=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nm" -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u >"$work/exported"
xargs "$nm" -g --defined-only <"$objects" | awk 'NF == 3 { print $3 }' | sort -u >"$work/own"
tr ';' '\n' <<<"$kept" | sed '/^$/d' | sort -u >"$work/kept"
status=0

comm -23 "$work/exported" "$work/own" | comm -23 - "$work/kept" >"$work/foreign"
if [ -s "$work/foreign" ]; then
  echo "exported but defined by none of the library's own objects ($(wc -l <"$work/foreign")):"
  head -20 "$work/foreign"
  status=1
fi
comm -13 "$work/exported" "$work/kept" | sed 's/^/kept but not exported: /'
[ -z "$(comm -13 "$work/exported" "$work/kept")" ] || status=1

# What must be there, by exact name or by pattern.
required=(QX_Init QX_Tone2GetCommonCfg QX_Tone2ParamInit QX_Tone2Process QX_VignettingProcess QX_Uninit
          memcpy_s memset_s strcpy_s sprintf_s snprintf_s vsnprintf_s sscanf_s swprintf_s
          halide_opencl_image_device_interface halide_error_access_out_of_bounds HalideOpenCLRun)
for name in "${required[@]}"; do
  if ! grep -qx -- "$name" "$work/exported"; then
    echo "not exported: $name"
    status=1
  fi
done
patterns=('^_Z9GetOpenCLv$' '^_Z10InitOpencl' '^_Z11MallocAlign' '^_Z9FreeAlign' '^_Z13getIBufByAddr'
          '^_Z10RunQuilex2' '^_Z25Tone3DSliceByTFMethod1Opt' '^_ZN3QRX6OpenCL4Call' '^_ZN3QRX6Logger'
          '^_ZN5ZVMat' '^_ZN9XmlConfig' '^_ZN18QuilexModelManager' '^_ZN9NpuEngine')
for pattern in "${patterns[@]}"; do
  if ! grep -q -- "$pattern" "$work/exported"; then
    echo "no exported C++ symbol matches $pattern"
    status=1
  fi
done
echo "$(wc -l <"$work/exported") symbols exported, $(wc -l <"$work/own") defined by the library's own objects"
exit $status
