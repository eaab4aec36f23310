// Router rules on the wire, read and written with bounds checked by the reader itself.
//
//   part       {32, 0}: +8 inline union {16, tag, pointer to texts {40, 0; +8 name, +16 prefix,
//              +24 value, +32 suffix (byte arrays)}}, size 0 when absent; tag 0 a full wildcard,
//              1 fixed text, 2 a segment wildcard; +24 modifier (0 none, 1 optional, 2 zero or
//              more, 3 one or more)
//   pattern    {80, 0}: +8 .. +64 the eight components' arrays of pointers to parts (a null
//              element a default part), +72 options {16, 0; +8 bit 0 ignore case}
//   request    {32, 0}: +8 method (byte array or null), +16 mode, +20 destination, +24 bit 0 mode
//              present, bit 1 destination present
//   condition  {48, 0}: +8 pattern, +16 request, +24 running status {16, 0; +8 i32}, +32 array of
//              pointers to alternative conditions (each nullable)
//   source     an inline union {16, kind, pointer}; kind 3 points to {16, 0; +8 cache name
//              (byte array or null)}
//   rule       {24, 0}: +8 condition, +16 array of sources
//   rule list  an array of pointers to rules
//
// Conditions nest at most kMaxRouterConditionDepth deep.
#ifndef BRONTILE_RENDER_COMMON_NETWORK_ROUTER_READERS_H_
#define BRONTILE_RENDER_COMMON_NETWORK_ROUTER_READERS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/network/router_rules.h"

namespace render_common {

inline constexpr int kMaxRouterConditionDepth = 200;

using ipc::bindings::PayloadReader;

// `at` is the struct's offset; list readers take the pointer field of their array.
bool ReadPatternPart(const PayloadReader& r, uint64_t at, PatternPart* out);
bool ReadPatternPartList(const PayloadReader& r, uint64_t field, std::vector<PatternPart>* out);
bool ReadUrlPatternRecord(const PayloadReader& r, uint64_t at, UrlPatternRecord* out);
bool ReadRouterRequestPart(const PayloadReader& r, uint64_t field, std::optional<RouterRequestPart>* out);
bool ReadRouterCondition(const PayloadReader& r, uint64_t at, RouterCondition* out, int depth = 1);
bool ReadRouterConditionList(const PayloadReader& r, uint64_t field, std::vector<RouterCondition>* out,
                             int depth = 1);
bool ReadRouterSourceList(const PayloadReader& r, uint64_t field, std::vector<RouterSource>* out);
bool ReadRouterRule(const PayloadReader& r, uint64_t at, RouterRule* out);
bool ReadRouterRuleList(const PayloadReader& r, uint64_t field, std::vector<RouterRule>* out);

// A rule list as its array; the fragment names the array.
void SerializeRouterRuleList(const std::vector<RouterRule>& rules, ipc::bindings::PayloadFragment* fragment);
// A buffer holding {16, 0; +8 pointer to the rule list} for the readers and the fuzzer.
std::vector<uint8_t> WriteRouterRulesPayload(const std::vector<RouterRule>& rules);
bool ReadRouterRulesPayload(const uint8_t* data, size_t size, std::vector<RouterRule>* out);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_NETWORK_ROUTER_READERS_H_
