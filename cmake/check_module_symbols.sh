#!/bin/bash
# check_module_symbols.sh [--exact] <executable> <module>
# A module that leaves the program's own code to the executable (the media module) can only be
# loaded when the executable holds every such symbol: the linker keeps only the objects the
# executable itself uses. Fails, naming them, when one of the module's undefined symbols of the
# program's namespaces is not among the executable's exports.
# With --exact, fails as well when the executable exports a symbol that neither the module needs
# nor one of the shared libraries it links names (the linker exports those for them).
set -euo pipefail
exact=0
if [ "${1:-}" = --exact ]; then exact=1; shift; fi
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
if [ $exact = 1 ]; then
  libraries=$(ldd "$exe" | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
  extra=$(comm -23 <(symbols --defined-only "$exe") <(symbols --undefined-only "$module") |
    comm -23 - <(for library in $libraries; do symbols "$library"; done | sort -u) |
    grep -vxE '_init|_fini|_IO_stdin_used|__data_start|data_start|_edata|_end|__bss_start' | c++filt || true)
  if [ -n "$extra" ]; then
    echo "$exe exports symbols that $module does not need:" >&2
    echo "$extra" >&2
    exit 1
  fi
fi
