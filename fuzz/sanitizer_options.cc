// Default sanitizer options of every harness: where the symbolizer is, so that reports name their
// frames. ASAN_OPTIONS and UBSAN_OPTIONS still override them.
#ifdef BRONTILE_LLVM_SYMBOLIZER
extern "C" const char* __asan_default_options() { return "external_symbolizer_path=" BRONTILE_LLVM_SYMBOLIZER; }
extern "C" const char* __ubsan_default_options() { return "external_symbolizer_path=" BRONTILE_LLVM_SYMBOLIZER; }
#endif
