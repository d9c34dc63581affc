#!/bin/sh
# guard_launch.sh runs a test again only when PoCL aborted on its build
# assertion; every other failure, that abort included when it repeats, is
# the test's status.
set -u
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

# A test that aborts N times with the given message, then passes.
cat >"$work/flaky.sh" <<'SCRIPT'
#!/bin/sh
count_file=$1; aborts=$2; message=$3
n=$(cat "$count_file" 2>/dev/null || echo 0)
echo $((n + 1)) >"$count_file"
if [ "$n" -lt "$aborts" ]; then
  echo "$message" >&2
  kill -ABRT $$
fi
echo "passed after $n aborts"
SCRIPT
chmod +x "$work/flaky.sh"

pocl="halide_tests: ./lib/CL/pocl_llvm_build.cc:638: int pocl_llvm_build_program(cl_program, unsigned int): Assertion \`program->data[device_i]' failed."
check() {  # name, aborts, message, expected status, expected runs
  rm -f "$work/count"
  "$launcher" "$work/flaky.sh" "$work/count" "$2" "$3" >"$work/out" 2>&1
  status=$?
  runs=$(cat "$work/count")
  if [ "$status" -ne "$4" ] || [ "$runs" -ne "$5" ]; then
    echo "FAIL $1: status $status (expected $4), runs $runs (expected $5)"; cat "$work/out"
    fails=$((fails + 1))
  else
    echo "ok $1"
  fi
}
check "a passing test runs once" 0 "" 0 1
check "the PoCL build abort runs the test again" 1 "$pocl" 0 2
check "a second PoCL build abort is the test's failure" 2 "$pocl" 134 2
check "any other abort is the test's failure" 1 "test: Assertion \`x' failed." 134 1
# The message of the first run still reaches the log.
rm -f "$work/count"
"$launcher" "$work/flaky.sh" "$work/count" 1 "$pocl" >"$work/out" 2>&1
grep -q "pocl_llvm_build_program" "$work/out" || { echo "FAIL the first run's output is lost"; fails=$((fails + 1)); }
exit "$fails"
