#ifndef SHADER_COMPILER_TRANSFORMS_NODE_SCAN_H_
#define SHADER_COMPILER_TRANSFORMS_NODE_SCAN_H_

// The skeleton most syntax-tree passes share: offer every node of the source, in the order of its
// node store, to the pass's collector; when the collector found nothing, the pass answers with the
// skip marker and no copy is made; otherwise `rewrite` registers its edits, copies and resolves.

#include <cstddef>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

// `collect` (const AstNode*) -> bool: whether the node is work for the pass (it records it).
// `rewrite` () -> TransformResult: runs only when some node was.
template <typename Collect, typename Rewrite>
TransformResult ScanNodesThenRewrite(const ShaderProgram& source, Collect&& collect, Rewrite&& rewrite) {
  bool found = false;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    if (collect(source.NodeAt(i))) found = true;
  }
  if (!found) return TransformResult::Skip();
  return rewrite();
}

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_NODE_SCAN_H_
