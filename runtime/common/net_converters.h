// The parts of an HTTP exchange as scripts see them (engine/common/url_request.h): referrers and
// their policies, header collections in three shapes, request bodies, requests, HTTP versions and
// redirects.
//
// Native-to-script converters return a new value in the current context; script-to-native ones
// return false and never throw.
#ifndef BRONTILE_RUNTIME_COMMON_NET_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_NET_CONVERTERS_H_

#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "engine/common/url_request.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

// Script keys shared by the readers and writers.
inline constexpr char kReferrerUrlKey[] = "url";
inline constexpr char kReferrerPolicyKey[] = "policy";
inline constexpr char kUploadTypeKey[] = "type";
inline constexpr char kUploadBytesKey[] = "bytes";
inline constexpr char kUploadFileKey[] = "file";
inline constexpr char kUploadFilePathKey[] = "filePath";
inline constexpr char kUploadOffsetKey[] = "offset";
inline constexpr char kUploadLengthKey[] = "length";
inline constexpr char kUploadModificationTimeKey[] = "modificationTime";
inline constexpr char kUploadBlobIdKey[] = "blobUUID";
inline constexpr char kUploadDataPipeKey[] = "dataPipe";
inline constexpr char kUploadStreamBodyKey[] = "body";
inline constexpr char kUploadRawDataType[] = "rawData";
inline constexpr char kUploadFileType[] = "file";
inline constexpr char kUploadBlobType[] = "blob";
inline constexpr char kUploadStreamType[] = "stream";
inline constexpr char kRequestMethodKey[] = "method";
inline constexpr char kRequestUrlKey[] = "url";
inline constexpr char kRequestReferrerKey[] = "referrer";
inline constexpr char kRequestHeadersKey[] = "headers";
inline constexpr char kRequestUploadDataKey[] = "uploadData";

// The policy's name; the default name for a value outside 0..8.
std::string_view ReferrerPolicyText(int32_t policy);
v8::Local<v8::Value> ReferrerPolicyToScript(v8::Isolate* isolate, int32_t policy);
// {url, policy}.
v8::Local<v8::Object> ReferrerToScript(v8::Isolate* isolate, const engine::Referrer& referrer);
v8::Local<v8::Object> ReferrerRecordToScript(v8::Isolate* isolate, const engine::Referrer& referrer);
// "url" must be a URL and "policy" a policy name (any letter case).
bool ScriptToReferrer(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::Referrer* out);
bool ScriptToReferrerPolicy(const ScriptDictionary& dictionary, int32_t* out);
// The policy of a name of the Referrer Policy standard (exact, lower case); false for another text.
bool ReferrerPolicyFromName(std::string_view name, int32_t* out);

// Lower-case name -> [values in order]; {} for no headers.
v8::Local<v8::Object> ResponseHeadersToScript(v8::Isolate* isolate, const engine::HttpResponseHeaders* headers);
// {name: value or [values]}: every value in its string form, one line each. A name that is not an
// HTTP token, a value with CR, LF or NUL, or a value without a string form stops the conversion
// with false; the lines added before stay.
bool ScriptToResponseHeaders(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::HttpResponseHeaders* out);
v8::Local<v8::Object> HeaderPairsToScript(v8::Isolate* isolate, const engine::HttpRequestHeaders& headers);
// String-valued entries become headers; entries of other types are skipped.
bool ScriptToHeaderMap(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::HttpRequestHeaders* out);

// An array of one object per element, null for no body. File offsets and lengths are published
// as whole numbers (exact up to 2^53; the to-the-end length as -1).
v8::Local<v8::Value> RequestBodyToScript(v8::Isolate* isolate, const base::RefPtr<engine::UploadBody>& body);
// A list of {type: "rawData", bytes} and {type: "file", filePath, offset?, length?,
// modificationTime?} entries; entries of other types are skipped. `out` is replaced by the new
// body at once, so a failure part-way leaves it with the elements read until then. Fails for a
// non-array, an entry without a string type, a "rawData" entry whose bytes are missing, not binary
// or 2^31 bytes or more, and a "file" entry without a path.
bool ScriptToUploadData(v8::Isolate* isolate, v8::Local<v8::Value> value, base::RefPtr<engine::UploadBody>* out);

// {method, url, referrer, headers, uploadData (only with a body)}.
v8::Local<v8::Object> RequestToScript(v8::Isolate* isolate, const engine::ResourceRequest& request);
// {major, minor}.
v8::Local<v8::Object> HttpVersionToScript(v8::Isolate* isolate, const engine::HttpVersion& version);
v8::Local<v8::Object> RedirectInfoToScript(v8::Isolate* isolate, const engine::RedirectInfo& redirect);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_NET_CONVERTERS_H_
