// The context bridge: passing values between two script worlds of one isolate (a page's main world
// and the framework's isolated world, or any two contexts) without ever handing one world an
// object of the other.
//
// Values every world shares (strings, numbers, booleans, null, undefined, symbols, big integers)
// go as they are. Functions become function proxies of the destination world, promises new
// promises that follow their source, native errors new Errors carrying only the message, arrays
// new arrays of bridged elements, plain objects new objects whose properties are bridged values,
// page elements and blobs the same element or blob wrapped for the destination world; everything
// else is cloned through the serializer.
//
// One top-level operation (an exposure, one proxied call, one promise settlement) uses one
// BridgeObjectCache, so that every source object maps to one bridged value: shared sub-objects
// are bridged once and cycles through plain objects end. The cache holds local handles: it must
// not outlive the handle scope of its operation, and a pass opens no handle scope of its own.
#ifndef BRONTILE_RUNTIME_RENDERER_CONTEXT_BRIDGE_H_
#define BRONTILE_RUNTIME_RENDERER_CONTEXT_BRIDGE_H_

#include <cstddef>
#include <v8.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"

namespace runtime {

// Nesting at which a pass gives up with a TypeError. An array element adds 1, a plain-object
// level 2 (the proxy and each of its values); accessors of dynamic proxies start again at 1 and
// each proxied call at 0.
inline constexpr int kMaxBridgeDepth = 1000;
// Stack a pass keeps free below it, for the engine's calls and the error it may throw.
inline constexpr size_t kBridgeStackReserve = 256 * 1024;

inline constexpr char kBridgeDepthMessage[] =
    "The value is nested too deeply to be passed between script worlds.";
inline constexpr char kBridgeWrapperMessage[] =
    "A page element or blob can be passed only to a script world of a page.";
// A proxied function threw something without a usable message.
inline constexpr char kProxiedFunctionThrewMessage[] = "The function called across script worlds threw an error.";
// The result of a proxied function could not be passed back.
inline constexpr char kProxiedResultMessage[] =
    "The result of a function called across script worlds could not be passed back.";
// A promise's value could not be passed to the world that waits for it.
inline constexpr char kBridgedPromiseMessage[] =
    "The value a promise settled with could not be passed between script worlds.";

// Text of the bridge's private key (an engine private symbol: one text, one symbol per isolate).
inline constexpr char kOriginalFunctionKey[] = "brontile:bridge:originalFunction";

// The context in which a pass raises the errors it makes itself (depth limit, serializer
// failures).
enum class BridgeErrorSide { kSourceSide = 0, kDestinationSide = 1 };

class BridgeObjectCache {
 public:
  BridgeObjectCache();
  BridgeObjectCache(const BridgeObjectCache&) = delete;
  BridgeObjectCache& operator=(const BridgeObjectCache&) = delete;

  // Records source -> bridged; nothing unless the source is an object.
  void CacheBridgedValue(v8::Local<v8::Value> source, v8::Local<v8::Value> bridged);
  // The bridged value recorded for this very object (identity, not equal contents); empty when
  // none was, or when `source` is no object.
  v8::MaybeLocal<v8::Value> FindBridgedValue(v8::Local<v8::Value> source) const;

 private:
  using Pair = std::pair<v8::Local<v8::Object>, v8::Local<v8::Value>>;
  // Most operations bridge a handful of objects (a call's arguments, its answer): those pairs are
  // searched in place by handle identity, newest first, without giving any object an identity
  // hash (the engine makes one on first request, which reshapes the object's storage). Past
  // kRecentPairs the pairs move to the table below.
  static constexpr size_t kRecentPairs = 8;
  absl::InlinedVector<Pair, kRecentPairs> recent_;
  // By the engine's identity hash; objects of one hash are told apart by handle identity. Each
  // list is searched newest first. One open-addressed table with the first pair of each hash held
  // in place: a pass asks once per object, mostly for objects it has not seen.
  absl::flat_hash_map<int, absl::InlinedVector<Pair, 1>> pairs_;
  bool hashed_ = false;
};

// Stores `value` on `object` under the private symbol of `key`; a failed store is a broken
// invariant.
void SetPrivateValue(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view key,
                     v8::Local<v8::Value> value);

// Passes `value` of the source world to the destination world. `parent` is the object that held
// the value (or a global object): it becomes the receiver of a function proxy. With
// `dynamic_properties`, accessors of plain objects stay accessors whose functions are proxies
// (reads and writes reach the source object when they happen); without it getters run once, now.
// Empty means failure; an exception is then normally pending (in the error side's context for the
// failures the pass raises itself).
v8::MaybeLocal<v8::Value> PassValueAcrossWorlds(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                                v8::Local<v8::Value> value, v8::Local<v8::Value> parent,
                                                BridgeObjectCache* cache, bool dynamic_properties, int depth,
                                                BridgeErrorSide error_side);

// A new plain object of the destination world standing for `object`, cached before any property
// is passed; its own enumerable properties (symbols included) are bridged values.
v8::MaybeLocal<v8::Object> CreateApiProxy(v8::Local<v8::Object> object, v8::Local<v8::Context> source,
                                          v8::Local<v8::Context> destination, BridgeObjectCache* cache,
                                          bool dynamic_properties, int depth, BridgeErrorSide error_side);

// Whether the bridge copies `value` property by property (an object that is none of the engine's
// special kinds: dates, errors, arrays, promises, collections, buffers, proxies, ...).
bool IsPlainBridgeObject(v8::Local<v8::Value> value);

// The call handler of every function proxy; its data is the proxy's state object.
void InvokeProxiedFunction(const v8::FunctionCallbackInfo<v8::Value>& info);

// Whether the framework's trace category records bridge operations, and how many complete events
// were recorded (a pass, a proxied call, an exposure each count one).
void SetContextBridgeTracingEnabled(bool enabled);
uint64_t ContextBridgeTraceEventCount();

// One complete trace event named `name` (a literal) over the scope's lifetime, when the
// framework's category is on.
class BridgeTraceScope {
 public:
  explicit BridgeTraceScope(const char* name);
  BridgeTraceScope(const BridgeTraceScope&) = delete;
  BridgeTraceScope& operator=(const BridgeTraceScope&) = delete;
  ~BridgeTraceScope();

 private:
  const bool recording_;
  const char* name_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_CONTEXT_BRIDGE_H_
