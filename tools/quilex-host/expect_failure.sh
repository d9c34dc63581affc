#!/usr/bin/env bash
# expect_failure.sh PATTERN COMMAND...: passes when COMMAND exits non-zero and
# its output (standard output and error) has a line matching PATTERN.
pattern=$1
shift
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -eq 0 ]; then
  echo "expected a failure, got exit status 0"
  exit 1
fi
if ! grep -q -- "$pattern" <<<"$out"; then
  echo "no line matches: $pattern"
  exit 1
fi
