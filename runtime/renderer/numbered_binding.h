// What a frame's script global shares with its native binding: the global's function holds the
// binding's number, not a pointer, so that nothing is allocated per function and a function that
// outlives its binding (its frame went) finds none. Render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_NUMBERED_BINDING_H_
#define BRONTILE_RUNTIME_RENDERER_NUMBERED_BINDING_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <string_view>

namespace runtime {

// The live bindings of one kind by their number.
template <typename Binding>
class NumberedBindings {
 public:
  static uint32_t Add(Binding* binding) {
    static uint32_t next = 0;
    Map()[++next] = binding;
    return next;
  }
  static void Remove(uint32_t number) { Map().erase(number); }
  // The binding a function's data names; null once it went.
  static Binding* Find(v8::Local<v8::Value> data) {
    if (data.IsEmpty() || !data->IsUint32()) return nullptr;
    auto found = Map().find(data.As<v8::Uint32>()->Value());
    return found == Map().end() ? nullptr : found->second;
  }

 private:
  static std::map<uint32_t, Binding*>& Map() {
    static auto* map = new std::map<uint32_t, Binding*>();
    return *map;
  }
};

// Defines `global` = {`function`: callback} on the context's global object (read-only, not
// enumerable), the callback's data being `number`.
void InstallNumberedGlobalFunction(v8::Local<v8::Context> context, std::string_view global, std::string_view function,
                                   v8::FunctionCallback callback, uint32_t number);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_NUMBERED_BINDING_H_
