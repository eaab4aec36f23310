// Compiling the back end's program texts with the WGSL compiler: the prelude and the text are
// parsed and resolved, and the entry point of the expected stage must exist.
#ifndef BRONTILE_GRAPHICS_GPU_PROGRAM_CHECK_H_
#define BRONTILE_GRAPHICS_GPU_PROGRAM_CHECK_H_

#include <string>

namespace graphics::gpu {

// Program kinds: 0 vertex, 1 fragment, 2 compute.
enum ProgramKind : int { kVertexProgram = 0, kFragmentProgram = 1, kComputeProgram = 2 };

// The prelude followed by `text`.
std::string WithPrelude(const std::string& text);

// True when the prelude with `text` compiles and declares a `kind` entry point named "main";
// otherwise false with the compiler's messages in `diagnostics`. On success `translated` (when
// given) receives the text a shader module is made from.
bool TranslateProgram(const std::string& text, ProgramKind kind, std::string& diagnostics,
                      std::string* translated = nullptr);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_PROGRAM_CHECK_H_
