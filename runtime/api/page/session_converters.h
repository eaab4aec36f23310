// The parameter types of the session's bindings that the binding layer does not convert by
// itself: lists of file paths and the TLS options record.
#ifndef BRONTILE_RUNTIME_API_PAGE_SESSION_CONVERTERS_H_
#define BRONTILE_RUNTIME_API_PAGE_SESSION_CONVERTERS_H_

#include <v8.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "ipc/bindings/records.h"
#include "runtime/common/script_converter.h"

namespace runtime {

// The two TLS version texts: code 0 for the first, 1 for the second; false, `code` untouched, for
// any other text.
inline constexpr std::string_view kTlsVersionTexts[] = {"tls1.2", "tls1.3"};
bool MapTwoValueText(std::string_view text, int32_t* code);

// An object with the TLS keys ({lowestVersion, highestVersion, blockedCipherSuites}) as a new
// settings record (first number the lowest version's code, second the highest's, the codes the
// blocked suites in ascending order) with the defaults for the absent ones: a text that names no version, a suite list that is
// no array or an element that is no number fails (and leaves `out` as it was). No check relates
// the lowest version to the highest.
bool ConvertValueToTlsOptions(v8::Isolate* isolate, v8::Local<v8::Value> value,
                              std::unique_ptr<ipc::bindings::IpcValue80>* out);

template <>
struct ScriptConverter<std::unique_ptr<ipc::bindings::IpcValue80>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                         std::unique_ptr<ipc::bindings::IpcValue80>* out) {
    return ConvertValueToTlsOptions(isolate, value, out);
  }
};

// An array of paths, element by element (the first that fails fails the whole); an empty array
// gives an empty list.
template <>
struct ScriptConverter<std::vector<base::FilePath>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<base::FilePath>* out);
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_SESSION_CONVERTERS_H_
