#!/usr/bin/env bash
# Runs scripts/check-format on two small files: one laid out as the house
# style wants (must pass) and one with a misplaced brace and cramped spacing
# (must fail and be named).
set -euo pipefail
check="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

cat > "$dir/tidy.cpp" <<'CPP'
// A function laid out as the house style wants.
int twice(int value)
{
    if (value > 0)
        return value * 2;
    return 0;
}
CPP
cat > "$dir/untidy.cpp" <<'CPP'
int twice(int value) {
  if(value>0) return value*2;
  return 0;
}
CPP

"$check" "$dir/tidy.cpp" || { echo "FAIL: a tidy file was refused" >&2; exit 1; }

status=0
output="$("$check" "$dir/tidy.cpp" "$dir/untidy.cpp" 2>&1)" || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: a misformatted file gave status $status, not 1" >&2; exit 1; }
grep -q "untidy.cpp" <<<"$output" || { echo "FAIL: the misformatted file is not named: $output" >&2; exit 1; }
if grep -q "  .*tidy.cpp$" <<<"$(grep -v untidy <<<"$output")"; then
  echo "FAIL: the tidy file was named as misformatted" >&2; exit 1
fi
echo "format check: tidy file passes, misformatted file is named"
