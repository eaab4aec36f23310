#ifndef SHADER_COMPILER_TRANSFORMS_IDENTIFIER_RENAMING_H_
#define SHADER_COMPILER_TRANSFORMS_IDENTIFIER_RENAMING_H_

// Gives generated names ("hule_symbol", "hule_symbol_1", ...) to the program's identifiers that
// could clash with the target language's reserved words, or to all of them. Names that must stay
// as written keep their text: builtin functions, builtin types and enumerants, swizzles and members
// of structures the source does not declare (such as builtin results). Every identifier of one name
// shares its new name.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "shader_compiler/transforms/transform.h"

namespace shc {

enum RenameTarget : uint32_t {
  kRenameAll = 0,
  // GLSL's reserved words, names beginning gl_ and names with two underscores in a row.
  kGlslReserved = 1,
  // Kept for the other back ends' keyword tables; until those exist they rename like kRenameAll.
  kKeywordTable2 = 2,
  kKeywordTable3 = 3,
  // Only the identifiers whose names RenameConfig::names holds, each given a fresh name after its own
  // (`min` becomes `min_1`); the identifiers that must keep their text still keep it.
  kRenameNamed = 4,
};

// Without the record the pass renames everything and renames non-ASCII names.
class RenameConfig final : public Castable<RenameConfig, TransformData> {
  SHC_CLASS_INFO(RenameConfig, TransformData);

 public:
  explicit RenameConfig(uint32_t target = kRenameAll, bool keep_non_ascii_names = false)
      : target(target), keep_non_ascii_names(keep_non_ascii_names) {}
  uint32_t target;  // a RenameTarget; any other value renames like kRenameAll
  bool keep_non_ascii_names;
  std::unordered_set<std::string> names;  // for kRenameNamed
};

// Output: old name text -> new name text, for the names that changed.
class RenameData final : public Castable<RenameData, TransformData> {
  SHC_CLASS_INFO(RenameData, TransformData);

 public:
  std::unordered_map<std::string, std::string> remappings;
};

// True when every byte of `text` is ASCII.
bool IsAsciiText(std::string_view text);

// Always produces a program (and a RenameData record in the outputs).
class IdentifierRenaming final : public Castable<IdentifierRenaming, Transform> {
  SHC_CLASS_INFO(IdentifierRenaming, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_IDENTIFIER_RENAMING_H_
