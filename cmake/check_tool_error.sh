#!/bin/sh
# check_tool_error.sh [--write NAME TEXT]... PATTERN COMMAND [ARGUMENT...]
# Runs COMMAND in a fresh directory holding the files given by --write (TEXT with printf escapes
# such as \n) and passes when it exits non-zero, writes nothing on standard output and writes on
# standard error a first line that matches PATTERN (an extended regular expression, anchored at
# the line's start).
set -u
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
while [ "$1" = "--write" ]; do
  printf "$3" > "$dir/$2" || exit 2
  shift 3
done
pattern=$1
shift
cd "$dir" || exit 2
"$@" > out.txt 2> err.txt
status=$?
fail=0
if [ "$status" -eq 0 ]; then echo "exit code 0, wanted a failure"; fail=1; fi
if [ -s out.txt ]; then echo "standard output is not empty:"; cat out.txt; fail=1; fi
if ! head -n 1 err.txt | grep -Eq "^($pattern)"; then
  echo "the first line of standard error does not match ^($pattern):"
  cat err.txt
  fail=1
fi
exit $fail
