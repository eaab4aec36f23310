// Default sanitizer options of every harness: where the symbolizer is, so that reports name their
// frames, and the leak suppressions of the script engine's own memory. ASAN_OPTIONS, UBSAN_OPTIONS
// and LSAN_OPTIONS still override them.
#ifdef BRONTILE_LLVM_SYMBOLIZER
extern "C" const char* __asan_default_options() { return "external_symbolizer_path=" BRONTILE_LLVM_SYMBOLIZER; }
extern "C" const char* __ubsan_default_options() { return "external_symbolizer_path=" BRONTILE_LLVM_SYMBOLIZER; }
#endif
#ifdef BRONTILE_LSAN_SUPPRESSIONS
extern "C" const char* __lsan_default_options() { return "suppressions=" BRONTILE_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
#endif

// LeakSanitizer suppressions of every harness beside the script engine's file; each entry says why it
// is not ours.
extern "C" const char* __lsan_default_suppressions() {
  return
      // libfontconfig's process-wide default configuration, built once by the first font lookup
      // (poppler's, libavfilter's) and kept to the end: its patterns address their elements by
      // offset, which LeakSanitizer cannot follow (288 bytes, the same for 1 or 100 documents).
      // Unwinding stops at libfontconfig, which keeps no frame pointers: the library is named.
      // No harness reaches fontconfig through code of ours.
      "leak:libfontconfig.so\n";
}
