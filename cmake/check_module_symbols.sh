#!/bin/bash
# check_module_symbols.sh <executable> <module>
# A module that leaves the program's own code to the executable (the media module) can only be
# loaded when the executable holds every such symbol: the linker keeps only the objects the
# executable itself uses. Fails, naming them, when one of the module's undefined symbols of the
# program's namespaces is not among the executable's exports.
set -euo pipefail
exe=$1
module=$2
symbols() { nm -D "$@" | awk '{print $NF}' | sed 's/@.*//' | sort -u; }
missing=$(comm -23 <(symbols --undefined-only "$module") <(symbols --defined-only "$exe") | c++filt |
  grep -E '^((vtable|typeinfo|typeinfo name|VTT|guard variable) for )?(media|base)::' || true)
if [ -n "$missing" ]; then
  echo "$module needs symbols that $exe does not hold (keep their objects in the executable):" >&2
  echo "$missing" >&2
  exit 1
fi
