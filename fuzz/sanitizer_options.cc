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
