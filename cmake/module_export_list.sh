#!/bin/bash
# module_export_list.sh <module> <list>
# Writes the linker's dynamic list of what the executable exports: the symbols the module leaves
# undefined (those the executable does not define are ignored by the linker).
set -euo pipefail
module=$1
list=$2
{
  echo "{"
  nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//' | sort -u | sed 's/.*/  &;/'
  echo "};"
} > "$list.new"
mv "$list.new" "$list"
