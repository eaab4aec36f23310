/*
 * Gives SPIR-V ids and struct members names that can be written in WGSL. Ids share one module-wide
 * table of taken names, seeded with the reserved words, and a name already in it gets a numeric
 * suffix. Members go through a separate table for each struct: suggestions are collected first,
 * then one resolving pass makes them unique and fills the gaps. The first name an id or member
 * gets is kept, so better suggestions must come before any call that falls back to a generated
 * name.
 */
#include "shader_compiler/spirv_reader/namer.h"

#include <algorithm>
#include <unordered_set>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/wgsl/lexer.h"

namespace shc {
namespace {

// ASCII only, so each byte of a multi-byte UTF-8 character counts as a non-identifier character.
bool IsIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The spellings of an enumeration: every value whose name parses back to it.
template <typename Enum, typename NameFn, typename ParseFn>
void AddEnumerants(std::vector<std::string>& out, NameFn name_of, ParseFn parse) {
  // Numbers without an enumerator are tried too; the round trip through the parser drops them. An
  // enumerator of 64 or more would not be reserved.
  for (unsigned value = 0; value < 64; ++value) {
    const auto enumerant = static_cast<Enum>(value);
    const std::string_view name = name_of(enumerant);
    const auto parsed = parse(name);
    if (parsed && *parsed == enumerant) out.emplace_back(name);
  }
}

// Names a member may not have: the ones that cannot be declared at all.
const std::unordered_set<std::string>& UndeclarableWords() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> set;
    for (const std::string_view word : wgsl::Keywords()) set.emplace(word);
    for (const std::string_view word : wgsl::ReservedWords()) set.emplace(word);
    return set;
  }();
  return words;
}

// `name` when `used` does not hold it, else the first of name_1, name_2, ... that it does not.
std::string UniqueInSet(const std::string& name, const std::unordered_set<std::string>& used) {
  // Does not add the result to `used`; the caller must insert it before asking for the next name.
  if (!used.count(name)) return name;
  for (uint64_t i = 1;; ++i) {
    std::string candidate = name + SpirvReaderNamer::kSeparator + std::to_string(i);
    if (!used.count(candidate)) return candidate;
  }
}

}  // namespace

const std::vector<std::string>& SpirvReaderNamer::ReservedNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const std::string_view word : wgsl::Keywords()) out.emplace_back(word);
    for (const std::string_view word : wgsl::ReservedWords()) out.emplace_back(word);
#define SHC_RESERVE_TYPE(name, text) out.emplace_back(text);
    SHC_BUILTIN_TYPES(SHC_RESERVE_TYPE)
#undef SHC_RESERVE_TYPE
    for (uint32_t i = 0; i < kBuiltinFnCount; ++i) out.emplace_back(BuiltinFnName(static_cast<BuiltinFn>(i)));
    AddEnumerants<AddressSpace>(out, AddressSpaceName, ParseAddressSpace);
    AddEnumerants<Access>(out, AccessName, ParseAccess);
    AddEnumerants<TexelFormat>(out, TexelFormatName, ParseTexelFormat);
    AddEnumerants<BuiltinValue>(out, BuiltinValueName, ParseBuiltinValue);
    AddEnumerants<InterpolationType>(out, InterpolationTypeName, ParseInterpolationType);
    AddEnumerants<InterpolationSampling>(out, InterpolationSamplingName, ParseInterpolationSampling);
    AddEnumerants<RuleSeverity>(out, RuleSeverityName, ParseRuleSeverity);
    AddEnumerants<Extension>(out, ExtensionName, ParseExtension);
    // IsReservedName searches by bisection and needs this order. A word may come from several of
    // the sources, hence the removal of duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return names;
}

bool SpirvReaderNamer::IsReservedName(std::string_view name) {
  const std::vector<std::string>& names = ReservedNames();
  return std::binary_search(names.begin(), names.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

SpirvReaderNamer::SpirvReaderNamer(const SpirvReaderFailStream& fail_stream) : fail_stream_(fail_stream) {
  // Id 0 marks a name as taken without an owner. A suggestion such as "if" therefore finds its
  // plain form taken and becomes "if_1".
  for (const std::string& name : ReservedNames()) id_of_name_.emplace(name, 0);
}

// Keeps the length apart from a possible leading 'x': "a.b" gives "a_b", "9lives" gives "x9lives"
// and "_t" gives "x_t". Different inputs can give the same result, and keywords pass unchanged;
// uniqueness is left to the callers.
std::string SpirvReaderNamer::SanitizeName(std::string_view suggested) {
  if (suggested.empty()) return std::string(kEmptyName);
  std::string result;
  const char first = suggested.front();
  if (first == '_' || (first >= '0' && first <= '9') || !IsIdentifierCharacter(first)) result += 'x';
  for (const char c : suggested) result += IsIdentifierCharacter(c) ? c : '_';
  return result;
}

std::string SpirvReaderNamer::NextFreeDerivedName(const std::string& base) {
  // The counter persists per base, so repeated requests do not retry suffixes already found taken.
  // It is not advanced past the returned name: the caller must register that name, or the next
  // call returns it again.
  uint32_t& counter = next_suffix_[base];
  while (counter != UINT32_MAX) {
    std::string candidate = counter == 0 ? base : base + kSeparator + std::to_string(counter);
    if (!IsRegistered(candidate)) return candidate;
    ++counter;
  }
  SHC_ICE() << "name derivation: " << "no free suffix is left for the name " << base;
  return "<u32 overflow>";
}

bool SpirvReaderNamer::SaveName(uint32_t id, const std::string& name) {
  // Both checks come before either insertion, so a refused call leaves the two maps unchanged and
  // in step.
  if (HasName(id) || IsRegistered(name)) return false;
  name_of_id_.emplace(id, name);
  id_of_name_.emplace(name, id);
  return true;
}

bool SpirvReaderNamer::SuggestName(uint32_t id, std::string_view suggested) {
  if (HasName(id)) return false;
  return SaveName(id, NextFreeDerivedName(SanitizeName(suggested)));
}

bool SpirvReaderNamer::SuggestMemberName(uint32_t struct_id, uint32_t index, std::string_view suggested) {
  // The index sizes the vector below, so the limit also bounds the allocation.
  if (index > kMaxMemberIndex) return false;
  std::vector<std::string>& names = member_names_[struct_id];
  // Skipped members stay empty, which marks them as having no suggestion yet.
  if (names.size() <= index) names.resize(static_cast<size_t>(index) + 1);
  if (!names[index].empty()) return false;
  names[index] = SanitizeName(suggested);
  return true;
}

void SpirvReaderNamer::ResolveMemberNames(uint32_t struct_id, uint32_t member_count) {
  std::vector<std::string>& names = member_names_[struct_id];
  // Drops suggestions for members the struct does not have and adds empty entries for those
  // without one.
  names.resize(member_count);
  // Members are reached as `s.name`, so only words that cannot be declared at all are kept out.
  std::unordered_set<std::string> used = UndeclarableWords();
  // Suggested names are settled before generated ones, so a default name never displaces a
  // suggestion. Members suggested as "a", "a" become "a", "a_1"; on a clash the lower index keeps
  // the plain name.
  for (std::string& name : names) {
    if (name.empty()) continue;
    name = UniqueInSet(name, used);
    used.insert(name);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) continue;
    names[i] = UniqueInSet(std::string(kMemberPrefix) + std::to_string(i), used);
    used.insert(names[i]);
  }
}

const std::string& SpirvReaderNamer::NameOf(uint32_t id) {
  // The generated name goes through the same derivation as a suggestion, so it gains a suffix if
  // another id already took it.
  if (!HasName(id)) SuggestName(id, std::string(kIdPrefix) + std::to_string(id));
  return name_of_id_[id];
}

// Unlike NameOf, creates nothing: an id without a name gives an empty string.
std::string SpirvReaderNamer::GetName(uint32_t id) const {
  const auto found = name_of_id_.find(id);
  return found == name_of_id_.end() ? std::string() : found->second;
}

// For names that must appear exactly as given: a clash is reported as a failure instead of being
// solved with a suffix.
bool SpirvReaderNamer::RegisterWithoutId(const std::string& name) {
  if (IsRegistered(name)) {
    return fail_stream_.Fail() << "the name '" << name << "' is registered already";
  }
  id_of_name_.emplace(name, 0);
  return true;
}

// Registers the name at once, so successive calls with a free base "v" give "v", "v_1", "v_2". The
// base is not sanitized and must already be a usable identifier.
std::string SpirvReaderNamer::MakeDerivedName(const std::string& base) {
  std::string name = NextFreeDerivedName(base);
  id_of_name_.emplace(name, 0);
  return name;
}

// Until ResolveMemberNames has run, the result may be empty, a keyword or a duplicate of another
// member's name.
std::string SpirvReaderNamer::MemberName(uint32_t struct_id, uint32_t index) const {
  const auto found = member_names_.find(struct_id);
  if (found == member_names_.end() || index >= found->second.size()) return {};
  return found->second[index];
}

// Accepts a single leading underscore before other characters, which SanitizeName would prefix
// with 'x'. Names of builtin functions, types and enumerants are refused along with the keywords.
bool SpirvReaderNamer::IsValidIdentifier(std::string_view name) {
  if (name.empty() || name == "_" || name.starts_with("__")) return false;
  if (name.front() >= '0' && name.front() <= '9') return false;
  if (!std::all_of(name.begin(), name.end(), IsIdentifierCharacter)) return false;
  return !IsReservedName(name);
}

}  // namespace shc
