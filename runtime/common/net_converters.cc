#include "runtime/common/net_converters.h"

#include <algorithm>

#include <node_buffer.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/upload_body_pipe.h"
#include "runtime/common/upload_stream_reader.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

static_assert(std::string_view(kReferrerUrlKey).size() == 3 && std::string_view(kReferrerPolicyKey).size() == 6);
static_assert(std::string_view(kUploadOffsetKey).size() == 6 && std::string_view(kUploadLengthKey).size() == 6 &&
              std::string_view(kUploadModificationTimeKey).size() == 16 && std::string_view(kUploadBlobType).size() == 4 &&
              std::string_view(kUploadStreamType).size() == 6);
static_assert(std::string_view(kRequestMethodKey).size() == 6 && std::string_view(kRequestUrlKey).size() == 3 && std::string_view(kRequestHeadersKey).size() == 7 &&
              std::string_view(kRequestUploadDataKey).size() == 10);

constexpr char kRedirectStatusKey[] = "statusCode";
constexpr char kRedirectSiteKey[] = "newSiteForCookies";
constexpr char kRedirectUpgradedKey[] = "insecureSchemeWasUpgraded";
constexpr char kRedirectFallbackKey[] = "isSignedExchangeFallbackRedirect";
static_assert(std::string_view(kRedirectStatusKey).size() == 10 && std::string_view(kRedirectSiteKey).size() == 17 &&
              std::string_view(kRedirectUpgradedKey).size() == 25 && std::string_view(kRedirectFallbackKey).size() == 32);

// By value; the default name also stands for any value outside 0..8.
constexpr char kDefaultPolicyName[] = "default";
constexpr std::string_view kPolicyNames[] = {
    "unsafe-url",  kDefaultPolicyName, "no-referrer-when-downgrade",      "no-referrer", "origin",
    "origin-when-cross-origin", "strict-origin-when-cross-origin", "same-origin", "strict-origin",
};
static_assert(std::size(kPolicyNames) == engine::kReferrerPolicyLast + 1);

constexpr EnumTableEntry kPolicyTable[] = {
    {"no-referrer", engine::kReferrerPolicyNever},
    {"no-referrer-when-downgrade", engine::kReferrerPolicyNoReferrerWhenDowngrade},
    {"origin", engine::kReferrerPolicyOrigin},
    {"origin-when-cross-origin", engine::kReferrerPolicyOriginWhenCrossOrigin},
    {"same-origin", engine::kReferrerPolicySameOrigin},
    {"strict-origin", engine::kReferrerPolicyStrictOrigin},
    {"strict-origin-when-cross-origin", engine::kReferrerPolicyStrictOriginWhenCrossOrigin},
    {"unsafe-url", engine::kReferrerPolicyAlways},
};
static_assert(std::size(kPolicyTable) == 8 && IsSortedEnumTable(kPolicyTable));

// Times of upload files: seconds since 1970 to microseconds since 1601, 0 for none; saturated.
int64_t UploadFileTimeFromSeconds(double seconds) {
  if (seconds == 0 || std::isnan(seconds)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const double micros = std::trunc(seconds * 1000000.0);
  int64_t since_1970;
  if (micros >= kLimit) since_1970 = std::numeric_limits<int64_t>::max();
  else if (micros < -kLimit) since_1970 = std::numeric_limits<int64_t>::min();
  else since_1970 = static_cast<int64_t>(micros);
  int64_t since_1601;
  if (__builtin_add_overflow(since_1970, base::Time::kTimeTToMicrosecondsOffset, &since_1601))
    since_1601 = std::numeric_limits<int64_t>::max();
  return since_1601;
}

// A whole number of a tree value (integers, and doubles without a fraction inside the 64-bit
// range); negative values wrap to their 64-bit unsigned form.
bool ReadUnsigned64(const VariantValue* value, uint64_t* out) {
  if (!value) return false;
  if (value->is_int()) {
    *out = static_cast<uint64_t>(static_cast<int64_t>(value->GetInt()));
    return true;
  }
  if (!value->is_double()) return false;
  const double d = value->GetDouble();
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  if (d >= 0 && d < 18446744073709551616.0) {
    *out = static_cast<uint64_t>(d);
    return true;
  }
  if (d < 0 && d >= -9223372036854775808.0) {
    *out = static_cast<uint64_t>(static_cast<int64_t>(d));
    return true;
  }
  return false;
}

v8::Local<v8::Object> ElementToScript(v8::Isolate* isolate, const base::RefPtr<engine::UploadBody>& body,
                                      engine::UploadElement& element) {
  ScriptDictionary entry = ScriptDictionary::CreateEmpty(isolate);
  switch (element.type) {
    case engine::UploadElement::kBytes: {
      ScriptDictionaryDefine(entry, kUploadTypeKey, kUploadRawDataType);
      v8::Local<v8::Object> bytes;
      CHECK(node::Buffer::Copy(isolate, reinterpret_cast<const char*>(element.bytes.data()), element.bytes.size())
                .ToLocal(&bytes))
          << "out of memory making a script byte buffer";
      ScriptDictionaryDefine(entry, kUploadBytesKey, bytes);
      break;
    }
    case engine::UploadElement::kFile: {
      ScriptDictionaryDefine(entry, kUploadTypeKey, kUploadFileType);
      ScriptDictionaryDefine(entry, kUploadFileKey, element.path);
      ScriptDictionaryDefine(entry, kUploadFilePathKey, element.path.value());
      // Whole numbers: offsets past 4 GiB stay intact (exact up to 2^53); the to-the-end length
      // reads as -1.
      ScriptDictionaryDefine(entry, kUploadOffsetKey, static_cast<double>(element.offset));
      ScriptDictionaryDefine(entry, kUploadLengthKey, static_cast<double>(static_cast<int64_t>(element.length)));
      ScriptDictionaryDefine(entry, kUploadModificationTimeKey, CertificateTimeToScript(element.modification_time));
      break;
    }
    case engine::UploadElement::kDataPipe: {
      ScriptDictionaryDefine(entry, kUploadTypeKey, kUploadBlobType);
      UploadBodyPipeHandle holder = CreateUploadBodyPipe(isolate, element);
      CHECK(holder.holder) << "cannot make a body pipe";
      ScriptDictionaryDefine(entry, kUploadBlobIdKey, holder.holder->id());
      ScriptDictionaryDefine(entry, kUploadDataPipeKey, holder.wrapper);
      break;
    }
    case engine::UploadElement::kStream: {
      ScriptDictionaryDefine(entry, kUploadTypeKey, kUploadStreamType);
      ScriptDictionaryDefine(entry, kUploadStreamBodyKey, UploadStreamReader::Create(isolate, body, &element));
      break;
    }
  }
  return entry.object();
}

}  // namespace

std::string_view ReferrerPolicyText(int32_t policy) {
  if (policy < 0 || policy > engine::kReferrerPolicyLast) return kDefaultPolicyName;
  return kPolicyNames[policy];
}

v8::Local<v8::Value> ReferrerPolicyToScript(v8::Isolate* isolate, int32_t policy) {
  return StringToScript(isolate, ReferrerPolicyText(policy));
}

v8::Local<v8::Object> ReferrerToScript(v8::Isolate* isolate, const engine::Referrer& referrer) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(dictionary, kReferrerUrlKey, referrer.url.spec());
  ScriptDictionaryDefine(dictionary, kReferrerPolicyKey, ReferrerPolicyToScript(isolate, referrer.policy));
  return dictionary.object();
}

v8::Local<v8::Object> ReferrerRecordToScript(v8::Isolate* isolate, const engine::Referrer& referrer) {
  return ReferrerToScript(isolate, referrer);
}

bool ScriptToReferrerPolicy(const ScriptDictionary& dictionary, int32_t* out) {
  return ScriptDictionaryGetEnum(dictionary, kReferrerPolicyKey, kPolicyTable, out, LowerCaseAscii);
}

bool ScriptToReferrer(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::Referrer* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  std::string text;
  if (!ScriptDictionaryGet(dictionary, kReferrerUrlKey, &text)) return false;
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(text);
  if (!url) return false;
  int32_t policy = 0;
  if (!ScriptToReferrerPolicy(dictionary, &policy)) return false;
  out->url = *url;
  out->policy = policy;
  return true;
}

v8::Local<v8::Object> ResponseHeadersToScript(v8::Isolate* isolate, const engine::HttpResponseHeaders* headers) {
  // Lines grouped by their lower-case name, each group's values in the order they came. The
  // names are sorted once and the dictionary built in key order, so a response with many distinct
  // names does not cost an insertion in the middle of the dictionary per line.
  std::vector<std::pair<std::string, const std::string*>> lines;
  if (headers) {
    lines.reserve(headers->lines().size());
    for (const auto& [name, value] : headers->lines()) {
      std::string lower = name;
      LowerCaseAscii(&lower);
      lines.emplace_back(std::move(lower), &value);
    }
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  VariantValue::Dict tree;
  for (size_t i = 0; i < lines.size();) {
    VariantValue::List values;
    size_t j = i;
    for (; j < lines.size() && lines[j].first == lines[i].first; ++j) values.emplace_back(*lines[j].second);
    tree.try_emplace(std::move(lines[i].first), std::move(values));
    i = j;
  }
  v8::Local<v8::Value> object = VariantValueViewToScript(isolate, VariantValue(std::move(tree)));
  if (object.IsEmpty() || !object->IsObject()) return v8::Object::New(isolate);
  return object.As<v8::Object>();
}

bool ScriptToResponseHeaders(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::HttpResponseHeaders* out) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Local<v8::Array> names;
  // Own enumerable names: what the object says, not what it inherits.
  if (!object->GetOwnPropertyNames(context, v8::ONLY_ENUMERABLE, v8::KeyConversionMode::kConvertToString).ToLocal(&names))
    return false;
  auto add = [&](const std::string& name, v8::Local<v8::Value> entry) {
    v8::Local<v8::String> form;
    if (!entry->ToString(context).ToLocal(&form)) return false;
    std::string text;
    if (!ConvertFromScript(isolate, form, &text) || !engine::IsValidHeaderValue(text)) return false;
    out->AddHeader(name, std::move(text));
    return true;
  };
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> key, entry;
    std::string name;
    if (!names->Get(context, i).ToLocal(&key) || !ConvertFromScript(isolate, key, &name)) return false;
    // A name that is no token could split the head it is written into.
    if (!engine::IsValidHeaderName(name)) return false;
    if (!object->Get(context, key).ToLocal(&entry)) return false;
    if (entry->IsArray()) {
      v8::Local<v8::Array> list = entry.As<v8::Array>();
      for (uint32_t j = 0; j < list->Length(); ++j) {
        v8::Local<v8::Value> element;
        if (!list->Get(context, j).ToLocal(&element) || !add(name, element)) return false;
      }
    } else if (!add(name, entry)) {
      return false;
    }
  }
  return true;
}

v8::Local<v8::Object> HeaderPairsToScript(v8::Isolate* isolate, const engine::HttpRequestHeaders& headers) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  for (const auto& [name, value] : headers.headers()) ScriptDictionaryDefine(dictionary, name, value);
  return dictionary.object();
}

bool ScriptToHeaderMap(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::HttpRequestHeaders* out) {
  VariantValue::Dict tree;
  if (value.IsEmpty() || !ScriptToVariantDict(isolate, value, &tree)) return false;
  for (const auto& [name, entry] : tree)
    if (entry.is_string()) out->SetHeader(name, entry.GetString());
  return true;
}

v8::Local<v8::Value> RequestBodyToScript(v8::Isolate* isolate, const base::RefPtr<engine::UploadBody>& body) {
  if (!body) return v8::Null(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<engine::UploadElement>& elements = body->elements();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) {
    CHECK(array->Set(context, static_cast<uint32_t>(i), ElementToScript(isolate, body, elements[i])).FromMaybe(false))
        << "cannot store an upload element";
  }
  return array;
}

bool ScriptToUploadData(v8::Isolate* isolate, v8::Local<v8::Value> value, base::RefPtr<engine::UploadBody>* out) {
  VariantValue tree;
  if (value.IsEmpty() || !ScriptToVariantValue(isolate, value, &tree) || !tree.is_list()) return false;
  auto body = base::MakeRefCounted<engine::UploadBody>();
  *out = body;
  for (const VariantValue& entry : tree.GetList()) {
    const VariantValue* type = entry.is_dict() ? entry.Find(kUploadTypeKey) : nullptr;
    if (!type || !type->is_string()) return false;
    if (type->GetString() == kUploadRawDataType) {
      const VariantValue* bytes = entry.Find(kUploadBytesKey);
      if (!bytes || !bytes->is_blob() || bytes->GetBlob().size() > engine::UploadBody::kMaxBytesElementSize)
        return false;
      body->AppendBytes(bytes->GetBlob());
    } else if (type->GetString() == kUploadFileType) {
      const VariantValue* path = entry.Find(kUploadFilePathKey);
      if (!path || !path->is_string()) return false;
      double seconds = 0;
      if (const VariantValue* time = entry.Find(kUploadModificationTimeKey);
          time && (time->is_int() || time->is_double()))
        seconds = time->GetDouble();
      uint64_t offset = 0;
      uint64_t length = engine::UploadElement::kToTheEnd;
      ReadUnsigned64(entry.Find(kUploadOffsetKey), &offset);
      ReadUnsigned64(entry.Find(kUploadLengthKey), &length);
      body->AppendFile(base::FilePath::FromUtf8(path->GetString()), offset, length, UploadFileTimeFromSeconds(seconds));
    }
  }
  return true;
}

v8::Local<v8::Object> RequestToScript(v8::Isolate* isolate, const engine::ResourceRequest& request) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(dictionary, kRequestMethodKey, request.method);
  ScriptDictionaryDefine(dictionary, kRequestUrlKey, request.url.spec());
  ScriptDictionaryDefine(dictionary, kRequestReferrerKey, request.referrer.spec());
  ScriptDictionaryDefine(dictionary, kRequestHeadersKey, HeaderPairsToScript(isolate, request.headers));
  if (request.body) ScriptDictionaryDefine(dictionary, kRequestUploadDataKey, RequestBodyToScript(isolate, request.body));
  return dictionary.object();
}

v8::Local<v8::Object> HttpVersionToScript(v8::Isolate* isolate, const engine::HttpVersion& version) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(dictionary, "major", static_cast<int32_t>(version.major));
  ScriptDictionaryDefine(dictionary, "minor", static_cast<int32_t>(version.minor));
  return dictionary.object();
}

v8::Local<v8::Object> RedirectInfoToScript(v8::Isolate* isolate, const engine::RedirectInfo& redirect) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(dictionary, kRedirectStatusKey, redirect.status_code);
  ScriptDictionaryDefine(dictionary, "newMethod", redirect.new_method);
  ScriptDictionaryDefine(dictionary, "newUrl", redirect.new_url.spec());
  ScriptDictionaryDefine(dictionary, kRedirectSiteKey, redirect.new_site_for_cookies.spec());
  ScriptDictionaryDefine(dictionary, "newReferrer", redirect.new_referrer);
  ScriptDictionaryDefine(dictionary, kRedirectUpgradedKey, redirect.insecure_scheme_was_upgraded);
  ScriptDictionaryDefine(dictionary, kRedirectFallbackKey, redirect.is_signed_exchange_fallback_redirect);
  return dictionary.object();
}

bool ReferrerPolicyFromName(std::string_view name, int32_t* out) {
  for (const EnumTableEntry& entry : kPolicyTable) {
    if (entry.text == name) {
      *out = entry.value;
      return true;
    }
  }
  return false;
}

}  // namespace runtime
