#!/bin/sh
# Regenerates the expected-value table into the build tree and compares it with the committed one.
# Exits 77 (skipped) when the interpreter or numpy is missing.
#   check_generated.sh PYTHON SCRIPT COMMITTED OUTPUT
python=$1 script=$2 committed=$3 output=$4
if ! "$python" -c "import numpy" >/dev/null 2>&1; then
  echo "numpy is not installed for $python; skipping"
  exit 77
fi
"$python" "$script" > "$output" || exit 1
if ! cmp -s "$output" "$committed"; then
  echo "$committed is out of date; regenerate it: $python $script > $committed"
  diff "$committed" "$output" | head -20
  exit 1
fi
