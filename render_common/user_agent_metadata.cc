/*
 * Converts user-agent metadata to and from a versioned pickle, compares it, and turns text pairs
 * into a structured-field list. Marshalling writes the version, both pair lists and the remaining
 * fields in a fixed sequence; unmarshalling reads the same sequence into a local record and
 * returns it only once every read has succeeded. Absent metadata stays absent both ways, distinct
 * from metadata whose fields are all empty. The equality helpers build on one another, from pair
 * to list to metadata to override.
 */
#include "render_common/user_agent_metadata.h"

#include <utility>

#include "base/pickle.h"
#include "net/http/structured_fields.h"

namespace render_common {

const base::Feature kUserAgentOverrideMetadata{"UserAgentOverrideMetadata",
                                               base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// The count goes first, then each pair's two texts in turn, which is the order ReadPairs consumes
// them in.
void WritePairs(const std::vector<UserAgentTextPair>& pairs, base::Pickle* pickle) {
  pickle->WriteInt32(static_cast<int32_t>(pairs.size()));
  for (const UserAgentTextPair& pair : pairs) {
    pickle->WriteString(pair.first);
    pickle->WriteString(pair.second);
  }
}

// The count is checked against what is left before anything is built: every pair takes at least
// two 4-byte lengths, so a count the remaining bytes cannot hold is refused at once.
bool ReadPairs(base::PickleIterator* it, size_t payload_size, std::vector<UserAgentTextPair>* out) {
  int32_t count = 0;
  if (!it->ReadInt32(&count) || count < 0) return false;
  // The product is taken in 64 bits, so no count can overflow it: a count of 3 needs 24 bytes and
  // is refused for a payload of 20.
  if (static_cast<uint64_t>(count) * 8 > payload_size) return false;
  for (int32_t i = 0; i < count; ++i) {
    UserAgentTextPair pair;
    // Pairs read before a failure stay in `out`; the caller drops its whole record then.
    if (!it->ReadString(&pair.first) || !it->ReadString(&pair.second)) return false;
    out->push_back(std::move(pair));
  }
  return true;
}

}  // namespace

void AssignUserAgentMetadata(UserAgentMetadata* dst, const UserAgentMetadata& src) {
  if (dst != &src) *dst = src;
}

void CopyUserAgentMetadata(UserAgentMetadata* dst, const UserAgentMetadata& src) {
  AssignUserAgentMetadata(dst, src);
}

std::optional<std::string> MarshalUserAgentMetadata(
    const std::optional<UserAgentMetadata>& metadata) {
  if (!metadata) return std::nullopt;
  const UserAgentMetadata& m = *metadata;
  base::Pickle pickle;
  // The order of writes from here on is the format itself, as nothing in the bytes names a field.
  // A change to it has to be matched in UnmarshalUserAgentMetadata and needs a new version number.
  pickle.WriteInt32(kUserAgentMetadataVersion);
  WritePairs(m.pair_list_1, &pickle);
  WritePairs(m.pair_list_2, &pickle);
  for (const std::string* text : {&m.text_1, &m.text_2, &m.text_3, &m.text_4, &m.text_5}) {
    pickle.WriteString(*text);
  }
  pickle.WriteBool(m.flag_1);
  pickle.WriteString(m.text_6);
  pickle.WriteBool(m.flag_2);
  pickle.WriteString(m.text_7);
  return std::string(reinterpret_cast<const char*>(pickle.data()), pickle.size());
}

std::optional<UserAgentMetadata> UnmarshalUserAgentMetadata(
    const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  const base::Pickle pickle = base::Pickle::FromBytes(bytes->data(), bytes->size());
  if (!pickle.valid()) return std::nullopt;
  base::PickleIterator it(pickle);
  int32_t version = 0;
  // Checked before any other item, so that bytes of a different layout are never read as these
  // fields.
  if (!it.ReadInt32(&version) || version != kUserAgentMetadataVersion) return std::nullopt;
  UserAgentMetadata m;
  if (!ReadPairs(&it, pickle.payload_size(), &m.pair_list_1) ||
      !ReadPairs(&it, pickle.payload_size(), &m.pair_list_2)) {
    return std::nullopt;
  }
  for (std::string* text : {&m.text_1, &m.text_2, &m.text_3, &m.text_4, &m.text_5}) {
    if (!it.ReadString(text)) return std::nullopt;
  }
  if (!it.ReadBool(&m.flag_1) || !it.ReadString(&m.text_6) || !it.ReadBool(&m.flag_2) ||
      !it.ReadString(&m.text_7)) {
    return std::nullopt;
  }
  return m;
}

bool UserAgentTextPairsEqual(const UserAgentTextPair& a, const UserAgentTextPair& b) {
  return a.first == b.first && a.second == b.second;
}

namespace {
// Order counts: the same pairs in a different sequence compare unequal.
bool PairListsEqual(const std::vector<UserAgentTextPair>& a,
                    const std::vector<UserAgentTextPair>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!UserAgentTextPairsEqual(a[i], b[i])) return false;
  }
  return true;
}
}  // namespace

bool UserAgentMetadataEqual(const UserAgentMetadata& a, const UserAgentMetadata& b) {
  return PairListsEqual(a.pair_list_1, b.pair_list_1) &&
         PairListsEqual(a.pair_list_2, b.pair_list_2) && a.text_1 == b.text_1 &&
         a.text_2 == b.text_2 && a.text_3 == b.text_3 && a.text_4 == b.text_4 &&
         a.text_5 == b.text_5 && a.flag_1 == b.flag_1 && a.text_6 == b.text_6 &&
         a.flag_2 == b.flag_2 && a.text_7 == b.text_7;
}

bool UserAgentOverridesEqual(const UserAgentOverride& a, const UserAgentOverride& b) {
  if (a.user_agent != b.user_agent) return false;
  if (a.metadata.has_value() != b.metadata.has_value()) return false;
  // Both sides are present or both absent by now, so testing `a` alone covers both dereferences.
  return !a.metadata || UserAgentMetadataEqual(*a.metadata, *b.metadata);
}

UserAgentTextPair MakeUserAgentTextPair(const std::string& first, const std::string& second) {
  return UserAgentTextPair{first, second};
}

std::optional<std::string> SerializeTextPairList(const std::vector<UserAgentTextPair>& list) {
  namespace sh = net::structured_headers;
  sh::List members;
  members.reserve(list.size());
  for (const UserAgentTextPair& pair : list) {
    // The pairs {"A", "1"} and {"B", ""} come out as "A";v="1", "B".
    sh::ParameterizedMember member{sh::Item::String(pair.first), {}};
    if (!pair.second.empty()) {
      member.params.emplace_back(kTextPairParameterKey, sh::Item::String(pair.second));
    }
    members.push_back(std::move(member));
  }
  return sh::SerializeList(members);
}

UserAgentOverride MakeUserAgentOverride(const std::string& user_agent) {
  UserAgentOverride result;
  result.user_agent = user_agent;
  if (!user_agent.empty() && base::FeatureList::IsEnabled(kUserAgentOverrideMetadata)) {
    // Present but empty metadata: UserAgentOverridesEqual tells it apart from an override with
    // none.
    result.metadata.emplace();
  }
  return result;
}

}  // namespace render_common
