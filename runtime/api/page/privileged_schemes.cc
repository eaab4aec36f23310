#include "runtime/api/page/privileged_schemes.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>

#include "absl/strings/ascii.h"
#include "base/command_line.h"
#include "engine/browser/process_security_policy.h"
#include "engine/common/url_schemes.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/common/scheme_switches.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

std::vector<std::string>& StandardList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}
std::vector<std::string>& StreamList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}
std::vector<std::string>& CodeCacheList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

// Writes the switch with each scheme once, in first-registration order; an empty list writes none.
void WriteSwitch(const char* name, const std::vector<std::string>& schemes) {
  if (schemes.empty()) return;
  std::vector<std::string> unique;
  for (const std::string& scheme : schemes)
    if (std::find(unique.begin(), unique.end(), scheme) == unique.end()) unique.push_back(scheme);
  std::string value;
  for (const std::string& scheme : unique) {
    if (!value.empty()) value += kSwitchListSeparator;
    value += scheme;
  }
  base::CommandLine::ForCurrentProcess()->AppendSwitch(name, value);
}

void Throw(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::Error(StringToScript(isolate, message)));
}

// The privileges an element may name; any other key is a mistake worth telling (a privilege put
// beside "scheme", or misspelt, would otherwise be dropped without a word).
constexpr std::string_view kPrivilegeNames[] = {"standard", "listed", "bypassCSP", "acceptedOrigin",
                                                "supportFetchAPI", "corsEnabled", "stream", "codeCache"};
constexpr char kExpectedShape[] =
    "registerPrivilegedSchemes takes [{scheme: 'app', privileges: {standard: true, ...}}], the privileges "
    "among standard, listed, bypassCSP, acceptedOrigin, supportFetchAPI, corsEnabled, stream, codeCache";

void ThrowShape(v8::Isolate* isolate, uint32_t index, const std::string& problem) {
  isolate->ThrowException(v8::Exception::TypeError(StringToScript(
      isolate, "Element " + std::to_string(index) + " of the schemes " + problem + ": " + kExpectedShape)));
}

// The first own key of `object` that `allowed` does not hold; empty when there is none.
template <size_t N>
std::string UnknownKey(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> object,
                       const std::string_view (&allowed)[N]) {
  v8::Local<v8::Array> keys;
  if (!object->GetOwnPropertyNames(context).ToLocal(&keys)) return std::string();
  for (uint32_t i = 0; i < keys->Length(); ++i) {
    v8::Local<v8::Value> key;
    if (!keys->Get(context, i).ToLocal(&key)) continue;
    std::string name;
    ConvertFromScript(isolate, key, &name);
    if (std::find(std::begin(allowed), std::end(allowed), name) == std::end(allowed)) return name;
  }
  return std::string();
}

// Reads a boolean privilege; a missing key or a value that is no boolean leaves it false.
bool ReadPrivilege(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> privileges,
                   const char* key) {
  v8::Local<v8::Value> value;
  if (!privileges->Get(context, StringToScript(isolate, key)).ToLocal(&value) || !value->IsBoolean()) return false;
  return value->BooleanValue(isolate);
}

}  // namespace

bool IsValidSchemeName(std::string_view name) {
  if (name.empty() || !absl::ascii_isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

const std::vector<std::string>& GetPrivilegedStandardSchemes() { return StandardList(); }
const std::vector<std::string>& GetPrivilegedStreamSchemes() { return StreamList(); }
const std::vector<std::string>& GetPrivilegedCodeCacheSchemes() { return CodeCacheList(); }

std::string_view RegisterPrivilegedSchemeEntries(std::vector<PrivilegedSchemeEntry> entries) {
  for (PrivilegedSchemeEntry& entry : entries) {
    if (!IsValidSchemeName(entry.scheme)) return kSchemesShapeMessage;
    entry.scheme = absl::AsciiStrToLower(entry.scheme);
  }
  for (const PrivilegedSchemeEntry& entry : entries)
    if (entry.code_cache && !entry.standard) return kCodeCacheWithoutStandardMessage;
  std::vector<std::string> listed, bypass_csp, cors, fetch, accepted;
  for (const PrivilegedSchemeEntry& entry : entries) {
    const char* scheme = entry.scheme.c_str();
    if (entry.standard) {
      engine::AddStandardUrlScheme(scheme, engine::kSchemeWithHostPortAndUserInformation);
      StandardList().push_back(entry.scheme);
      engine::ProcessSecurityPolicy::GetInstance()->RegisterWebSafeScheme(entry.scheme, false);
    }
    if (entry.listed) {
      listed.push_back(entry.scheme);
      engine::AddListedUrlScheme(scheme);
    }
    if (entry.bypass_csp) {
      bypass_csp.push_back(entry.scheme);
      engine::AddCspBypassingUrlScheme(scheme);
    }
    if (entry.cors_enabled) {
      cors.push_back(entry.scheme);
      engine::AddCorsEnabledUrlScheme(scheme);
    }
    if (entry.support_fetch_api) fetch.push_back(entry.scheme);
    if (entry.accepted_origin) {
      accepted.push_back(entry.scheme);
      engine::AddAcceptedOriginScheme(entry.scheme);
    }
    if (entry.stream) StreamList().push_back(entry.scheme);
    if (entry.code_cache) {
      CodeCacheList().push_back(entry.scheme);
      engine::AddCodeCacheUrlScheme(scheme);
    }
  }
  WriteSwitch(kSecureSchemesSwitch, listed);
  WriteSwitch(kCspBypassingSchemesSwitch, bypass_csp);
  WriteSwitch(kCorsEnabledSchemesSwitch, cors);
  WriteSwitch(kFetchSchemesSwitch, fetch);
  WriteSwitch(kServiceWorkerSchemesSwitch, accepted);
  WriteSwitch(kStandardSchemesSwitch, StandardList());
  WriteSwitch(kStreamingSchemesSwitch, StreamList());
  WriteSwitch(kCodeCacheSchemesSwitch, CodeCacheList());
  return {};
}

void RegisterPrivilegedSchemesFunction(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (IsAppReady()) return Throw(isolate, kSchemesAfterReadyMessage);
  if (info.Length() < 1 || !info[0]->IsArray()) return Throw(isolate, kSchemesShapeMessage);
  v8::Local<v8::Array> array = info[0].As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<PrivilegedSchemeEntry> entries;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    v8::Local<v8::Value> scheme;
    if (!array->Get(context, i).ToLocal(&element) || !element->IsObject() ||
        !element.As<v8::Object>()->Get(context, StringToScript(isolate, "scheme")).ToLocal(&scheme) ||
        !scheme->IsString())
      return Throw(isolate, kSchemesShapeMessage);
    PrivilegedSchemeEntry entry;
    ConvertFromScript(isolate, scheme, &entry.scheme);
    static constexpr std::string_view kElementKeys[] = {"scheme", "privileges"};
    if (std::string key = UnknownKey(isolate, context, element.As<v8::Object>(), kElementKeys); !key.empty())
      return ThrowShape(isolate, i, "has \"" + key + "\", which is neither scheme nor privileges");
    v8::Local<v8::Value> privileges;
    if (!element.As<v8::Object>()->Get(context, StringToScript(isolate, "privileges")).ToLocal(&privileges))
      return;
    if (!privileges->IsUndefined() && !privileges->IsObject())
      return ThrowShape(isolate, i, "has privileges that are not an object");
    if (privileges->IsObject()) {
      v8::Local<v8::Object> object = privileges.As<v8::Object>();
      if (std::string key = UnknownKey(isolate, context, object, kPrivilegeNames); !key.empty())
        return ThrowShape(isolate, i, "names the privilege \"" + key + "\", which is none");
      entry.standard = ReadPrivilege(isolate, context, object, "standard");
      entry.listed = ReadPrivilege(isolate, context, object, "listed");
      entry.bypass_csp = ReadPrivilege(isolate, context, object, "bypassCSP");
      entry.accepted_origin = ReadPrivilege(isolate, context, object, "acceptedOrigin");
      entry.support_fetch_api = ReadPrivilege(isolate, context, object, "supportFetchAPI");
      entry.cors_enabled = ReadPrivilege(isolate, context, object, "corsEnabled");
      entry.stream = ReadPrivilege(isolate, context, object, "stream");
      entry.code_cache = ReadPrivilege(isolate, context, object, "codeCache");
    }
    entries.push_back(std::move(entry));
  }
  // A getter that threw leaves its exception pending: nothing is registered then either.
  std::string_view error = RegisterPrivilegedSchemeEntries(std::move(entries));
  if (!error.empty()) Throw(isolate, error);
}

void ListStandardSchemesFunction(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const std::vector<std::string>& schemes = StandardList();
  v8::Local<v8::Array> out = v8::Array::New(isolate, static_cast<int>(schemes.size()));
  for (uint32_t i = 0; i < schemes.size(); ++i) std::ignore = out->Set(context, i, StringToScript(isolate, schemes[i]));
  info.GetReturnValue().Set(out);
}

}  // namespace runtime
