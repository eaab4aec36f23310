// Names of the SPIR-V reader's declarations. SPIR-V ids are numbers and its debug names arbitrary
// strings that may repeat, be empty or clash with the output language's own words; the namer
// turns suggestions into valid identifiers that no other id holds, remembers the name of every
// id and the member names of structures, and names the ids nobody named.
//
// Reserved, and so never handed out unchanged: the keywords and reserved words of the language,
// and every predeclared name (types and type aliases, builtin functions, enumerants), since a
// declaration of one of those would take over the reader's own uses of it.
#ifndef SHADER_COMPILER_SPIRV_READER_NAMER_H_
#define SHADER_COMPILER_SPIRV_READER_NAMER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/spirv_reader/fail_stream.h"

namespace shc {

class SpirvReaderNamer {
 public:
  // Appended to a base name before the number of a derived name: v, v_1, v_2.
  static constexpr char kSeparator = '_';
  // Given for an empty suggestion.
  static constexpr std::string_view kEmptyName = "empty";
  // Member i without a name becomes field<i>.
  static constexpr std::string_view kMemberPrefix = "field";
  // An id nobody named becomes x_<id>.
  static constexpr std::string_view kIdPrefix = "x_";
  // Member indices above this are refused: SPIR-V allows at most 16,383 members in a structure.
  static constexpr uint32_t kMaxMemberIndex = 16382;

  explicit SpirvReaderNamer(const SpirvReaderFailStream& fail_stream);

  // Valid identifier text for any suggestion: "x" in front of a leading '_' or digit or of any
  // other character outside [A-Za-z0-9_], and each such character replaced by '_'.
  static std::string SanitizeName(std::string_view suggested);
  // The first unused name among base, base_1, base_2, ... (not registered by this call). At the
  // end of the counter an internal error and "<u32 overflow>".
  std::string NextFreeDerivedName(const std::string& base);
  // Names an id that has no name yet after the suggestion; false when it has one already.
  bool SuggestName(uint32_t id, std::string_view suggested);
  // Names member `index` of a structure, unless it has a name; false then.
  bool SuggestMemberName(uint32_t struct_id, uint32_t index, std::string_view suggested);
  // Makes the structure's member list exactly `member_count` long and its names unique within it:
  // named members first, in order, then field<i> for the others.
  void ResolveMemberNames(uint32_t struct_id, uint32_t member_count);
  // The id's name; an id without one is named x_<id> first.
  const std::string& NameOf(uint32_t id);

  bool HasName(uint32_t id) const { return name_of_id_.count(id) != 0; }
  // Empty when the id has no name.
  std::string GetName(uint32_t id) const;
  bool IsRegistered(const std::string& name) const { return id_of_name_.count(name) != 0; }
  // Marks a name as in use by no id; a name in use already is a failure.
  bool RegisterWithoutId(const std::string& name);
  // A new name derived from the base, registered as in use.
  std::string MakeDerivedName(const std::string& base);
  // Member `index`'s name as `ResolveMemberNames` left it; empty when there is none.
  std::string MemberName(uint32_t struct_id, uint32_t index) const;

  // Whether a name can be declared unchanged: ASCII letters, digits and '_', not starting with a
  // digit or "__", not "_", and not reserved.
  static bool IsValidIdentifier(std::string_view name);
  // The reserved names (see the file comment).
  static const std::vector<std::string>& ReservedNames();
  static bool IsReservedName(std::string_view name);

  // Lets a test start a base's counter near its end.
  void SetNextSuffixForTesting(const std::string& base, uint32_t next) { next_suffix_[base] = next; }

 private:
  // Gives `id` the name; false when the id has a name or the name is in use.
  bool SaveName(uint32_t id, const std::string& name);

  SpirvReaderFailStream fail_stream_;
  std::unordered_map<uint32_t, std::string> name_of_id_;
  // Reserved names map to id 0.
  std::unordered_map<std::string, uint32_t> id_of_name_;
  std::unordered_map<uint32_t, std::vector<std::string>> member_names_;
  std::unordered_map<std::string, uint32_t> next_suffix_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_NAMER_H_
