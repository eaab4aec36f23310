// Content-security policies as far as script worlds use them: whether a policy lets code be made
// from strings (eval, the Function constructor, string timers). A policy text is a list of
// policies separated by commas, each a list of directives separated by semicolons, each a name and
// its source expressions. A policy refuses such code when its effective script directive
// (script-src, else default-src; only the first occurrence of a name counts) lacks
// 'unsafe-eval'. A list allows it only when every policy in it does.
// And the features an iframe's `allow` attribute gives the documents its frame shows.
#ifndef BRONTILE_ENGINE_RENDERER_CONTENT_POLICY_H_
#define BRONTILE_ENGINE_RENDERER_CONTENT_POLICY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/dom_document.h"

namespace engine {

struct PolicyDirective {
  std::string name;                  // lower case
  std::vector<std::string> sources;  // as written
};

// One policy's directives in order; empty directives are dropped.
std::vector<PolicyDirective> ParsePolicyDirectives(std::string_view policy);
bool PolicyAllowsEval(std::string_view policy_list);

// The contents of the document's <meta http-equiv="Content-Security-Policy"> elements, in tree
// order.
std::vector<std::string> FindMetaPolicies(const DomDocument& document);

// What an iframe's `allow` attribute (directives separated by semicolons, each a feature and its
// allowlist) says of `feature` for a document of `frame_origin` ("null": opaque) in a frame whose
// parent's document is of `parent_origin`. The first directive naming the feature decides: with
// no allowlist, or with * or 'src' in it, allowed; 'self' allows a document of the parent's
// origin, an origin one of that origin (ASCII case aside), 'none' nothing. nullopt when no
// directive names the feature.
std::optional<bool> AllowAttributeAllows(std::string_view allow, std::string_view feature,
                                         std::string_view frame_origin, std::string_view parent_origin);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_CONTENT_POLICY_H_
