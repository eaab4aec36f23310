# Writes OUT: the two list files as C++ text constants (raw string literals).
file(READ "${BLOCKLIST}" blocklist)
file(READ "${WORKAROUNDS}" workarounds)
file(WRITE "${OUT}.tmp" "// Generated from gpu/config/lists/ by embed_lists.cmake.\nnamespace gpu {\n"
  "extern const char kGpuBlocklistJson[];\nextern const char kGpuWorkaroundListJson[];\n"
  "const char kGpuBlocklistJson[] = R\"gpulist(${blocklist})gpulist\";\n"
  "const char kGpuWorkaroundListJson[] = R\"gpulist(${workarounds})gpulist\";\n}  // namespace gpu\n")
file(RENAME "${OUT}.tmp" "${OUT}")
