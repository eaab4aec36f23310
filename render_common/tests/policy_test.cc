/*
 * Checks which web features a frame may use for a given origin, and how document-wide policy
 * values are looked up, merged and compared. The frame tests set up a FramePolicyState with
 * InitFramePolicyState, feed it declarations whose sources come from the expression parser, and
 * then ask it about an origin. The document tests work on lists of feature ids paired with values,
 * judged against a fixed table of defaults. Each test builds its own states and lists, so the
 * tests share only constants and the library's tables, and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "render_common/document_policy.h"
#include "render_common/permissions_policy.h"
#include "render_common/policy_features.h"

namespace render_common {
namespace {

// The two origins differ in host alone, so an answer that tells them apart depends on the host.
const net::Origin kSelf = net::Origin::Create("https://self.test/");
const net::Origin kOther = net::Origin::Create("https://other.test/");

// Feature ids of the built-in defaults by their kind: 0 own origin, 1 every origin, 2 none.
constexpr int32_t kOwnOriginFeature = 0, kEveryOriginFeature = 3, kNoOriginFeature = 5;

// A null parent makes this a main frame, and the empty list means that no container narrows what
// it inherits. The tests below alter the returned copy freely.
FramePolicyState MainFrameState() {
  FramePolicyState state;
  InitFramePolicyState(&state, nullptr, {}, kSelf);
  return state;
}

// The parse result is dereferenced unchecked, so the source must be an expression that mode 0
// accepts; 'self', for example, gives no value. Fields other than the feature and its one source
// keep their defaults.
PolicyDeclaration Declaring(int32_t feature, const char* source) {
  PolicyDeclaration d(feature);
  d.sources.push_back(*ParsePolicySourceExpression(source, 0));
  return d;
}

TEST(PermissionsPolicyTest, FeatureLookups) {
  FramePolicyState state = MainFrameState();
  EXPECT_EQ((*state.defaults).at(kOwnOriginFeature), 0);
  EXPECT_EQ((*state.defaults).at(kEveryOriginFeature), 1);
  EXPECT_EQ((*state.defaults).at(kNoOriginFeature), 2);
  EXPECT_EQ((*state.defaults).at(104), 1);  // the host list's feature is off

  // The origin member is a reference, which is fine here because each row names one of the
  // namespace-scope origins and not a temporary.
  const struct {
    int32_t feature;
    const net::Origin& origin;
    std::set<int32_t> forced;
    bool enabled;
  } cases[] = {
      {kOwnOriginFeature, kSelf, {}, true},     {kOwnOriginFeature, kOther, {}, false},
      {kEveryOriginFeature, kOther, {}, true},  {kNoOriginFeature, kSelf, {}, false},
      {kNoOriginFeature, kSelf, {kNoOriginFeature}, true},
  };
  // The last two rows ask the same question about a feature that is off by default. With an empty
  // forced set the answer is false, and with the feature's id in the set it becomes true.
  for (const auto& c : cases) {
    EXPECT_EQ(IsFeatureEnabledForOrigin(&state, c.feature, c.origin, c.forced), c.enabled)
        << c.feature << " " << c.origin.Serialize();
  }
  // A lookup leaves a mark on the state, which is why the lookup functions take it by non-const
  // pointer.
  EXPECT_TRUE(state.queried);

  // An inherited false wins over everything and leaves `queried` alone.
  FramePolicyState blocked = MainFrameState();
  blocked.inherited[kEveryOriginFeature] = false;
  // The allowlist names kOther and the forced set below names the feature, so either would be
  // enough to enable it. The false answer can therefore come only from the inherited entry.
  OverwriteAllowlistsFromDeclarations(&blocked, {Declaring(kEveryOriginFeature, "https://other.test")});
  EXPECT_FALSE(IsFeatureEnabledForOrigin(&blocked, kEveryOriginFeature, kOther, {kEveryOriginFeature}));
  EXPECT_FALSE(blocked.queried);

  // Of two declarations of a feature the second wins.
  OverwriteAllowlistsFromDeclarations(&state, {Declaring(kNoOriginFeature, "https://self.test"),
                                               Declaring(kNoOriginFeature, "https://other.test")});
  // The feature's default admits no origin, so this true comes from the declared allowlist. The
  // false for kSelf on the next line shows that the second declaration replaces the first one's
  // sources instead of adding to them.
  EXPECT_TRUE(IsFeatureEnabledForOriginDefault(&state, kNoOriginFeature, kOther));
  EXPECT_FALSE(IsFeatureEnabledForOriginDefault(&state, kNoOriginFeature, kSelf));
}

TEST(PermissionsPolicyTest, AllowlistMembership) {
  PolicyAllowlist list;
  for (const char* source : {"https://*.wild.test", "https://port.test:8443", "https://any-port.test:*", "wss:"})
    list.sources.push_back(*ParsePolicySourceExpression(source, 0));
  const struct {
    const char* url;
    bool member;
  } cases[] = {
      {"https://a.wild.test/", true},        {"https://wild.test/", false},    {"http://a.wild.test/", false},
      {"https://port.test:8443/", true},     {"https://port.test/", false},    {"https://any-port.test:1/", true},
      {"wss://anything.test/", true},        {"https://self.test/", false},    {"data:,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowlistContains(list, net::Origin::Create(c.url)), c.member) << c.url;

  // The x.test source covers neither kSelf nor an opaque origin, so the two true answers below
  // come from self_origin and flag_b.
  PolicyDeclaration declaration = Declaring(1, "https://x.test");
  declaration.self_origin = kSelf;
  declaration.flag_b = true;
  const PolicyAllowlist made = MakeAllowlistFromDeclaration(declaration);
  EXPECT_TRUE(AllowlistContains(made, kSelf));
  EXPECT_TRUE(AllowlistContains(made, net::Origin()));
  EXPECT_FALSE(AllowlistContains(made, kOther));
  PolicyAllowlist all;
  // With no sources at all, flag_a admits an ordinary origin but still refuses the opaque one,
  // which a default-constructed net::Origin is.
  all.flag_a = true;
  EXPECT_TRUE(AllowlistContains(all, kOther));
  EXPECT_FALSE(AllowlistContains(all, net::Origin()));
}

TEST(PermissionsPolicyTest, FrameStatesCopiesAndDeclarations) {
  FramePolicyState parent = MainFrameState();
  PolicyDeclaration declaration = Declaring(kEveryOriginFeature, "https://self.test");
  FramePolicyState child;
  // The parent must be initialised first, since the child's inherited values are worked out from
  // it, from the container's declarations and from the child's own origin.
  InitFramePolicyState(&child, &parent, {declaration}, kOther);
  EXPECT_FALSE(child.inherited.at(kEveryOriginFeature));  // the container names another origin
  EXPECT_FALSE(child.inherited.at(kOwnOriginFeature));    // the parent keeps it to itself
  // The container says nothing about this feature, and its default admits no origin, so there is
  // nothing to pass down.
  EXPECT_FALSE(child.inherited.at(kNoOriginFeature));

  // The endpoint is added after the child was built, so it reaches only the parent, through the
  // call below.
  declaration.endpoint = "reports";
  SetFramePolicyDeclarations(&parent, {declaration});
  EXPECT_EQ(GetFeatureEndpoint(parent, kEveryOriginFeature), std::optional<std::string>("reports"));
  EXPECT_FALSE(GetFeatureEndpoint(parent, kOwnOriginFeature));
  // The answer is dropped. The call is there as a lookup on the parent before the copy is taken,
  // whose `queried` must nevertheless come out clear.
  IsFeatureEnabledForOriginDefault(&parent, kEveryOriginFeature, kSelf);
  // A copy takes over the allowlists and inherited values, but starts without endpoints and as not
  // yet queried. A null source gives a null copy.
  const std::unique_ptr<FramePolicyState> copy = CopyFramePolicyState(&parent);
  EXPECT_TRUE(copy->endpoints.empty());
  EXPECT_FALSE(copy->queried);
  EXPECT_EQ(copy->allowlists.size(), 1u);
  EXPECT_EQ(copy->inherited, parent.inherited);
  EXPECT_EQ(CopyFramePolicyState(nullptr), nullptr);

  FramePolicyState closed = MainFrameState();
  // The flag has to be set before the declarations arrive. The same declaration filled both the
  // allowlist and the endpoint of the parent above, and here it leaves neither.
  closed.accepts_no_declarations = true;
  SetFramePolicyDeclarations(&closed, {declaration});
  EXPECT_TRUE(closed.allowlists.empty());
  EXPECT_TRUE(closed.endpoints.empty());
}

TEST(PermissionsPolicyTest, SourceExpressions) {
  // Mode 1 is the stricter one: it refuses a wildcard host, a wildcard port and a scheme without a
  // host, all of which mode 0 can express. Port 99999 fails because ports end at 65535.
  const struct {
    const char* text;
    int32_t mode;
    bool parses;
  } cases[] = {
      {"https://*.a.test", 0, true}, {"https://*.a.test", 1, false}, {"https://a.test:*", 1, false},
      {"https://a.test", 1, true},   {"https:", 0, true},            {"https:", 1, false},
      {"'self'", 0, false},          {"", 0, false},                 {":x", 0, false},
      {"https://", 0, false},        {"https://a.test:99999", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePolicySourceExpression(c.text, c.mode).has_value(), c.parses) << c.text;

  // Parsing trims the spaces, lowercases scheme and host and does not keep "/path", so a URL with
  // another path still matches. The port is kept as 8443, so a URL with the default 443 does not.
  const auto parsed = ParsePolicySourceExpression(" HTTPS://A.test:8443/path ", 0);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (PolicySourceExpression{"https", "a.test", 8443, "", false, false}));
  EXPECT_TRUE(PolicySourceMatchesUrl(*parsed, "https://a.test:8443/other"));
  EXPECT_FALSE(PolicySourceMatchesUrl(*parsed, "https://a.test/"));

  EXPECT_FALSE(PolicySourceExpressionFromOrigin(net::Origin()));
  EXPECT_EQ(PolicySourceExpressionFromOrigin(kSelf)->second, "self.test");
}

TEST(PermissionsPolicyTest, DefaultTablesAndHostList) {
  PermissionsPolicyDefaults defaults;
  CopyPermissionsPolicyDefaults(&defaults);
  EXPECT_EQ(defaults.size(), 77u);
  PermissionsPolicyDefaults adjusted = defaults;
  // The value 7 is none of the three kinds, so a 1 afterwards shows that the adjustment wrote
  // these two entries itself. The loop then checks that it left the others as they were.
  adjusted[91] = adjusted[92] = 7;
  AdjustPermissionsPolicyDefaults(&adjusted);
  EXPECT_EQ(adjusted[91], 1);
  EXPECT_EQ(adjusted[92], 1);
  for (const auto& [id, kind] : defaults)
    if (id != 91 && id != 92) {
      EXPECT_EQ(adjusted[id], kind) << id;
    }

  // No host list: every HTTP(S) host goes on to the sampling, which takes all by default.
  EXPECT_TRUE(OriginMatchesHostList(kSelf));
  EXPECT_TRUE(OriginMatchesHostList(net::Origin::Create("http://b.test/")));
  EXPECT_FALSE(OriginMatchesHostList(net::Origin::Create("wss://b.test/")));
  EXPECT_FALSE(IsKnownPermissionsPolicyFeature(-1));
  EXPECT_FALSE(IsKnownPermissionsPolicyFeature(74));
  EXPECT_TRUE(IsKnownPermissionsPolicyFeature(104));
  // A known feature is exactly a key of the defaults, around the word edges of its bits too.
  for (int32_t id = -3; id < 260; ++id) EXPECT_EQ(IsKnownPermissionsPolicyFeature(id), defaults.count(id) == 1) << id;
  // These ids would pass for small ones if they were narrowed or used as a bit index before a
  // range check: 65536 cut to 16 bits is 0, which is a known feature.
  for (const int32_t id : {INT32_MIN, INT32_MAX, -128, 1 << 16}) EXPECT_FALSE(IsKnownPermissionsPolicyFeature(id)) << id;

  // The length is passed beside the text and the whole name must match, so the extra "x" is not
  // taken as entry 7. A miss returns the table size, which is one past the last index; callers
  // must compare before indexing.
  EXPECT_EQ(FindNamedTableEntry("policy-entry-7", 14), 7u);
  EXPECT_EQ(FindNamedTableEntry("policy-entry-7x", 15), kNamedTableSize);
  EXPECT_EQ(FindNamedTableEntry("policy-entry-95", 15), 95u);
}

TEST(DocumentPolicyTest, TablesStatesMergesAndCompatibility) {
  const DocumentPolicyFeatureTable& table = GetDocumentPolicyFeatureTable();
  // An assertion that ends the test, because the lines below index the table directly.
  ASSERT_EQ(table.size(), 13u);
  EXPECT_EQ(table[0].feature_name, "*");
  EXPECT_EQ(table[0].default_value, BoolPolicyValue(true));
  // These are numeric limits whose default is infinity, meaning no limit. The compatibility checks
  // at the end rely on this.
  for (int32_t id : {2, 4, 5, 6}) {
    EXPECT_EQ(table[id].default_value.type, 2u);
    EXPECT_TRUE(std::isinf(table[id].default_value.double_value)) << id;
  }
  EXPECT_EQ(GetDocumentPolicyNameTable().at("sync-xhr"), 12);
  EXPECT_EQ(GetDocumentPolicyNameTable().at("document-write"), 9);
  // Id 3 appears twice and takes one slot, so two entries remain.
  EXPECT_EQ(MakeFeatureIdTable({{3, "a", {}}, {1, "b", {}}, {3, "c", {}}}).size(), 2u);

  const DocumentPolicyEntries defaults = {{9, BoolPolicyValue(true)}, {12, BoolPolicyValue(true)}};
  // The defaults are laid down first and the declared values go over them: 9 keeps its default
  // true, while 12 turns false.
  const DocumentPolicyState state = MakeDocumentPolicyState({{12, BoolPolicyValue(false)}}, {{12, "ep"}}, defaults);
  EXPECT_EQ(state.values[9], BoolPolicyValue(true));
  EXPECT_EQ(state.values[12], BoolPolicyValue(false));
  EXPECT_EQ(state.endpoints, (std::vector<DocumentPolicyEndpoint>{{12, "ep"}}));

  const DocumentPolicyEntries first = {{2, DoublePolicyValue(1)}, {9, BoolPolicyValue(true)}};
  const DocumentPolicyEntries second = {{2, DoublePolicyValue(0.5)}, {7, BoolPolicyValue(false)}};
  EXPECT_EQ(MergeDocumentPolicies(first, {}), first);
  // The result holds the union of the ids in ascending order. Id 2 is in both lists and comes out
  // as 0.5 and not 1; 7 and 9 are each in one list and pass through unchanged.
  EXPECT_EQ(MergeDocumentPolicies(first, second),
            (DocumentPolicyEntries{{2, DoublePolicyValue(0.5)}, {7, BoolPolicyValue(false)}, {9, BoolPolicyValue(true)}}));

  EXPECT_TRUE(IsDocumentPolicyCompatible({}, first));
  // The first argument is what is required and the second what is offered. An offered number must
  // not exceed the required one: 1 fits under 2 but not under 0.5.
  EXPECT_TRUE(IsDocumentPolicyCompatible({{2, DoublePolicyValue(2)}}, first));
  EXPECT_FALSE(IsDocumentPolicyCompatible({{2, DoublePolicyValue(0.5)}}, first));
  // Missing from the offer: judged by the default (+infinity for 4, true for 10).
  EXPECT_FALSE(IsDocumentPolicyCompatible({{4, DoublePolicyValue(3)}}, first));
  EXPECT_TRUE(IsDocumentPolicyCompatible({{10, BoolPolicyValue(true)}}, first));
}

TEST(DocumentPolicyDeathTest, IdsOutsideTheTableEndTheProcess) {
  // The table has 13 entries, so valid ids run from 0 to 12 and these are the nearest invalid ones
  // on each side. EXPECT_DEATH runs its statement in a child process, so the loop survives the
  // first death and goes on to the second id.
  for (int32_t id : {-1, 13})
    EXPECT_DEATH(MakeDocumentPolicyState({{id, PolicyValue{}}}, {}, {}), "document-policy feature");
}

}  // namespace
}  // namespace render_common
