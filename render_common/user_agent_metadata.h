// The structured companion of a user-agent text, the override that pairs the two, and the
// versioned stored form of the metadata (a pickle's complete bytes).
#ifndef BRONTILE_RENDER_COMMON_USER_AGENT_METADATA_H_
#define BRONTILE_RENDER_COMMON_USER_AGENT_METADATA_H_

#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"

namespace render_common {

struct UserAgentTextPair {
  std::string first;
  std::string second;
};

struct UserAgentMetadata {
  std::vector<UserAgentTextPair> pair_list_1;
  std::vector<UserAgentTextPair> pair_list_2;
  std::string text_1;
  std::string text_2;
  std::string text_3;
  std::string text_4;
  std::string text_5;
  bool flag_1 = false;
  std::string text_6;
  bool flag_2 = false;
  std::string text_7;
};

struct UserAgentOverride {
  std::string user_agent;
  std::optional<UserAgentMetadata> metadata;
};

// The version the stored form is written with and the only one it is read back from.
inline constexpr int kUserAgentMetadataVersion = 2;

// With this on, an override made from a non-empty user-agent text carries empty metadata.
extern const base::Feature kUserAgentOverrideMetadata;

// The parameter key of a pair's second text in SerializeTextPairList.
inline constexpr char kTextPairParameterKey[] = "v";

void AssignUserAgentMetadata(UserAgentMetadata* dst, const UserAgentMetadata& src);
void CopyUserAgentMetadata(UserAgentMetadata* dst, const UserAgentMetadata& src);

std::optional<std::string> MarshalUserAgentMetadata(const std::optional<UserAgentMetadata>& metadata);
// No metadata for a truncated, malformed or wrongly versioned form; items after the last are
// ignored.
std::optional<UserAgentMetadata> UnmarshalUserAgentMetadata(const std::optional<std::string>& bytes);

bool UserAgentTextPairsEqual(const UserAgentTextPair& a, const UserAgentTextPair& b);
bool UserAgentMetadataEqual(const UserAgentMetadata& a, const UserAgentMetadata& b);
bool UserAgentOverridesEqual(const UserAgentOverride& a, const UserAgentOverride& b);

UserAgentTextPair MakeUserAgentTextPair(const std::string& first, const std::string& second);
// The pairs as a structured-field list: each a string item, with the second text as parameter
// "v" when it is not empty. Empty when the list cannot be written in that format.
std::optional<std::string> SerializeTextPairList(const std::vector<UserAgentTextPair>& list);
UserAgentOverride MakeUserAgentOverride(const std::string& user_agent);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_USER_AGENT_METADATA_H_
