/*
 * Gives scripts the application object: one native object per process whose methods are laid on a
 * script object that inherits from the event emitter, and which turns native notifications into
 * script events. InitAppModule creates the object, wraps it, records the isolate and then runs the
 * module's own script; until that isolate is recorded, Emit returns false and native notifications
 * reach no listener. Calls from script go either to a method of the object or straight to the
 * application's lifetime object and its shell, and slower answers come back as promises. Much of
 * the state depends on startup order: several settings are refused before or after readiness, and
 * requests made too early are kept in flags that OnBeforeThreads and OnBeforeMainLoop act on
 * later.
 */
#include "runtime/api/app_object.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <utility>

#include <json/value.h>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/feature_list.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "base/path_service.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "base/threading/scoped_blocking_call.h"
#include "engine/browser/accessibility_state.h"
#include "engine/browser/gpu_data_manager.h"
#include "engine/browser/network_service.h"
#include "engine/browser/prefs/in_memory_pref_store.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "engine/browser/renderer_host.h"
#include "net/dns/doh_server_config.h"
#include "platform/locale_info.h"
#include "platform/process_metrics.h"
#include "platform/shell_folders.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/api/app_records.h"
#include "runtime/api/gpu_info_requests.h"
#include "runtime/api/certificate_converters.h"
#include "runtime/browser/badge_service.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/common/archive/app_archive.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/renderer/builtin_code_cache.h"
#include "runtime/common/main_thread.h"
#include "runtime/common/native_image.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/saved_command_line.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"
#include "runtime/js/builtin_scripts.h"
#include "runtime/renderer/serialized_value.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"
#include "runtime/startup/relauncher.h"

namespace runtime {
namespace {

// Made once, under the lock, by whichever thread asks first; read without the lock afterwards.
std::atomic<AppObject*> g_app_object{nullptr};
// Guards creation in GetAppObject. The destructor clears the pointer with an atomic exchange and
// does not take this lock.
std::mutex g_app_object_lock;

// Matched by text against the ids in kBuiltinScripts. When no entry has this id,
// RunAppModuleScript returns without running anything, so the two must change together.
constexpr char kAppModuleScriptId[] = "brontile/app";

// The desktop entry the application names itself by (setDesktopName), empty when it named none.
std::string& DesktopEntryName() {
  // Allocated once and not freed, so no destructor runs at process exit and the returned reference
  // stays valid for late callers. The callers read and write it without a lock.
  static std::string* name = new std::string;
  return *name;
}

// The windows' WM_CLASS follows the application: its class the application's name, its instance
// the desktop entry's name (without ".desktop"), else the name in lower case with dashes for blanks,
// so that the desktop groups the windows as this application's and finds its entry.
void UpdateWindowClass() {
  // Called after setName and after setDesktopName, each time with the new value already stored,
  // because this function reads both back rather than taking them as arguments.
  std::string name;
  GetAppName(&name);
  std::string instance = DesktopEntryName();
  // The size test keeps a name that consists of the suffix alone from becoming empty. With
  // "viewer.desktop", 14 characters shrink to 6 and leave "viewer"; a name without the suffix is
  // used as it stands.
  if (instance.size() > 8 && instance.ends_with(".desktop")) instance.resize(instance.size() - 8);
  if (instance.empty()) {
    // Used when no desktop entry was named: "My App" gives "my-app". The cast to unsigned char
    // matters because std::tolower is undefined for negative values, which bytes above 127 are
    // where char is signed.
    for (char c : name) instance.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  platform::x11::SetWindowClass(instance, name);
}

// An array rather than a string_view, so sizeof counts the terminating zero; the assertion
// subtracts 1 for that reason.
constexpr char kInvalidCertificateMessage[] = "Expected an object for certificate.";
static_assert(sizeof(kInvalidCertificateMessage) - 1 == 35);

// The names scripts give to path keys, sorted by name.
struct NamedPath {
  // The text a script passes to getPath or setPath, compared exactly, case included.
  std::string_view name;
  // A path service key. GetNamedPath and SetNamedPath treat a negative key as if the name were
  // unknown.
  int key;
};
// "exe" and "module" share one key, so overriding either through setPath changes what both return.
// A new row must go at its sorted place, since the lookup is a binary search, and the count
// asserted below must be raised with it.
constexpr NamedPath kNamedPaths[] = {
    {"appData", base::DIR_USER_CONFIG},
    {"cache", base::DIR_USER_CACHE},
    {"crashDumps", DIR_CRASH_DUMPS},
    {"desktop", platform::DIR_USER_DESKTOP},
    {"documents", platform::DIR_USER_DOCUMENTS},
    {"downloads", platform::DIR_USER_DOWNLOADS},
    {"exe", base::FILE_EXE},
    {"home", base::DIR_HOME},
    {"logs", DIR_APP_LOGS},
    {"module", base::FILE_EXE},
    {"music", platform::DIR_USER_MUSIC},
    {"pictures", platform::DIR_USER_PICTURES},
    {"publicShare", platform::DIR_USER_PUBLIC_SHARE},
    {"recent", DIR_RECENT},
    {"sessionData", DIR_SESSION_DATA},
    {"temp", base::DIR_TEMP},
    {"templates", platform::DIR_USER_TEMPLATES},
    {"userData", DIR_USER_DATA},
    {"videos", platform::DIR_USER_VIDEOS},
};
// Catches a row added or lost by accident; it has to be edited along with the table.
static_assert(std::size(kNamedPaths) == 19);
// Checks neighbours with the same comparison the lookup uses, at compile time. The comparison is
// strict, so two rows with the same name fail as well as two in the wrong order.
static_assert([] {
  for (size_t i = 1; i < std::size(kNamedPaths); ++i)
    if (!EnumTextLess(kNamedPaths[i - 1].name, kNamedPaths[i].name)) return false;
  return true;
}());

// Finds the first row not less than the name and then checks that it is an exact match. For "foo"
// the search stops at "home", the texts differ and the result is null; for a name after "videos"
// it stops at the end, which must be tested before the row is read.
const NamedPath* FindNamedPath(std::string_view name) {
  const NamedPath* end = std::end(kNamedPaths);
  const NamedPath* it = std::lower_bound(std::begin(kNamedPaths), end, name,
                                         [](const NamedPath& entry, std::string_view text) {
                                           return EnumTextLess(entry.name, text);
                                         });
  return it != end && it->name == name ? it : nullptr;
}

// The logs directory's component under the user-data directory.
constexpr char kLogsComponent[] = "logs";
// Pins the length of the component, so a change to the text must be made here too.
static_assert(sizeof(kLogsComponent) - 1 == 4);

// The texts from here on are what scripts see as error messages. Their lengths are asserted
// together below, so rewording one means correcting its number as well; the exception is the GPU
// prefix, which is not in that list.
constexpr std::string_view kPathNotAbsoluteMessage = "Path must be absolute";
constexpr std::string_view kSetPathFailedMessage = "Failed to set path";
constexpr std::string_view kSystemLocaleNotReadyMessage =
    "app.getSystemLocale() can only be called after app is ready";
constexpr std::string_view kAccessibilityNotReadyMessage =
    "app.setAccessibilitySupportEnabled() can only be called after app is ready";
constexpr std::string_view kHardwareAccelerationReadyMessage =
    "app.disableHardwareAcceleration() can only be called before app is ready";
constexpr std::string_view kDomainBlockingReadyMessage =
    "app.disableDomainBlockingFor3DAPIs() can only be called before app is ready";
constexpr std::string_view kHostResolverNotReadyMessage =
    "configureHostResolver() can only be called after app is ready.";
constexpr std::string_view kSandboxReadyMessage = "app.enableSandbox() can only be called before app is ready";
constexpr std::string_view kProxyNotReadyMessage = "app.setProxy() can only be called after app is ready.";
// Used by both setProxy and resolveProxy when the browser-side object they need does not exist.
constexpr std::string_view kNoNetworkContextMessage = "The system network context is not available.";
// Covers two failures of getFileIcon: the browser stages do not exist, or the load finished with
// an empty image.
constexpr std::string_view kFileIconFailedMessage = "Failed to get file icon.";
constexpr std::string_view kBadGpuInfoTypeMessage = "Invalid info type. Use 'basic' or 'complete'";
// The reason reported by the GPU data manager is appended to this, hence the trailing space.
constexpr std::string_view kGpuAccessPrefix = "GPU access not allowed. Reason: ";
constexpr std::string_view kBuiltInResolverTypeMessage = "enableBuiltInResolver must be a boolean";
constexpr std::string_view kSecureDnsModeTypeMessage = "secureDnsMode must be \"off\", \"automatic\" or \"secure\"";
constexpr std::string_view kSecureDnsServersTypeMessage = "secureDnsServers must be an array of strings";
// The offending template is appended, so that a script passing several can tell which one was
// refused.
constexpr std::string_view kBadDohTemplatePrefix = "Not a valid DoH template: ";
constexpr std::string_view kAdditionalQueryTypesTypeMessage = "enableAdditionalDnsQueryTypes must be a boolean";
constexpr std::string_view kJumpListArgumentMessage = "Argument must be null or an array of categories";
constexpr std::string_view kJumpListBeginFailedMessage = "Failed to begin jump list transaction.";
constexpr std::string_view kJumpListCommitFailedMessage = "Failed to commit changes to custom jump list.";
// Each number is the length without a terminator, as string_view counts it: "Path must be
// absolute" is 21. The check happens at compile time and costs nothing when the program runs.
static_assert(kPathNotAbsoluteMessage.size() == 21 && kSetPathFailedMessage.size() == 18 &&
              kSystemLocaleNotReadyMessage.size() == 59 && kAccessibilityNotReadyMessage.size() == 74 &&
              kHardwareAccelerationReadyMessage.size() == 72 && kDomainBlockingReadyMessage.size() == 75 &&
              kHostResolverNotReadyMessage.size() == 62 && kSandboxReadyMessage.size() == 58 &&
              kProxyNotReadyMessage.size() == 53 && kNoNetworkContextMessage.size() == 44 &&
              kBadProxyModeMessage.size() == 85 && kFileIconFailedMessage.size() == 24 &&
              kBadGpuInfoTypeMessage.size() == 44 && kBuiltInResolverTypeMessage.size() == 39 &&
              kSecureDnsModeTypeMessage.size() == 52 && kSecureDnsServersTypeMessage.size() == 44 &&
              kBadDohTemplatePrefix.size() == 26 && kAdditionalQueryTypesTypeMessage.size() == 47 &&
              kJumpListArgumentMessage.size() == 47 && kJumpListBeginFailedMessage.size() == 38 &&
              kJumpListCommitFailedMessage.size() == 45);

// The scale of file icons, for lookups and loads alike.
constexpr float kFileIconScale = 1.0f;


// Maps the script's text to the resolver's mode value. Rows are kept in text order, which the
// assertion below enforces at compile time.
constexpr EnumTableEntry kSecureDnsModes[] = {
    {"automatic", net::dns::kSecureDnsAutomatic},
    {"off", net::dns::kSecureDnsOff},
    {"secure", net::dns::kSecureDnsSecure},
};
static_assert(IsSortedEnumTable(kSecureDnsModes));

// Converts by recursion, so the depth of the calls follows the nesting of the value. It feeds the
// about panel, whose options are stored as a variant but handed to the shell as JSON.
Json::Value VariantValueToJson(const VariantValue& value) {
  switch (value.type()) {
    case VariantValue::Type::kBoolean:
      return Json::Value(value.GetBool());
    case VariantValue::Type::kInteger:
      return Json::Value(value.GetInt());
    case VariantValue::Type::kDouble:
      return Json::Value(value.GetDouble());
    case VariantValue::Type::kString:
      return Json::Value(value.GetString());
    case VariantValue::Type::kDictionary: {
      Json::Value object(Json::objectValue);
      // A nested dictionary or list comes back from the inner call as a complete JSON value. An
      // empty dictionary still gives an object and an empty list an array, not null, because the
      // container is created before the loop.
      for (const auto& [key, item] : value.GetDict()) object[key] = VariantValueToJson(item);
      return object;
    }
    case VariantValue::Type::kList: {
      Json::Value list(Json::arrayValue);
      for (const VariantValue& item : value.GetList()) list.append(VariantValueToJson(item));
      return list;
    }
    // Types without a case above become JSON null, so an entry of such a type keeps its key in the
    // object instead of disappearing.
    default:
      return Json::Value();
  }
}

// configureHostResolver(options): how the network service's stub resolver looks names up.
void ConfigureHostResolver(ScriptArguments* args) {
  // Works on a local configuration and hands it over in the last statement. Each failed check
  // throws and returns before that, so a call with one bad option changes nothing, even if the
  // options before it were good.
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  // The argument is checked before readiness, so a call with no usable object reports a conversion
  // error even when it also comes too early.
  if (args->Length() < 1 || !ConvertValueToDictionary(isolate, args->At(0), &options)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  ScriptErrorThrower thrower(isolate);
  if (!IsAppReady()) {
    thrower.ThrowError(kHostResolverNotReadyMessage);
    return;
  }
  // Defaults: what every new network service is given.
  engine::StubResolverConfig config = StubResolverConfigFromFeatures();

  v8::Local<v8::Value> value;
  // Each option follows this pattern: when the property is not read, the field keeps the default
  // taken above; when it is read but has the wrong type, the call throws.
  if (internal::ReadDictionaryProperty(options, "enableBuiltInResolver", &value)) {
    // A strict type test. BooleanValue alone would accept anything, for instance turning 1 or
    // "false" into true.
    if (!value->IsBoolean()) {
      thrower.ThrowTypeError(kBuiltInResolverTypeMessage);
      return;
    }
    config.built_in_resolver = value->BooleanValue(isolate);
  }
  if (internal::ReadDictionaryProperty(options, "secureDnsMode", &value)) {
    int32_t mode = 0;
    // The table lookup writes the mode when the text is one of the three rows; on failure the zero
    // in mode is not used, because the function returns.
    if (!ConvertValueToEnumTable(isolate, value, kSecureDnsModes, &mode)) {
      thrower.ThrowTypeError(kSecureDnsModeTypeMessage);
      return;
    }
    config.secure_dns_mode = static_cast<net::dns::SecureDnsMode>(mode);
  }
  if (internal::ReadDictionaryProperty(options, "secureDnsServers", &value)) {
    std::vector<std::string> templates;
    if (!ConvertArrayToStringVector(isolate, value, &templates)) {
      thrower.ThrowTypeError(kSecureDnsServersTypeMessage);
      return;
    }
    // Parsed into a separate list first, so the configuration receives either all the templates or
    // none. If the second of three is malformed, the loop stops there and the error names that
    // one.
    net::dns::DohServerList servers;
    for (const std::string& server_template : templates) {
      std::optional<net::dns::DohServerConfig> server = net::dns::DohServerConfig::Parse(server_template);
      if (!server) {
        thrower.ThrowTypeError(std::string(kBadDohTemplatePrefix) + server_template);
        return;
      }
      servers.push_back(std::move(*server));
    }
    config.doh_config.set_servers(std::move(servers));
  }
  if (internal::ReadDictionaryProperty(options, "enableAdditionalDnsQueryTypes", &value)) {
    if (!value->IsBoolean()) {
      thrower.ThrowTypeError(kAdditionalQueryTypesTypeMessage);
      return;
    }
    // Passed on to the resolver exactly as given; a missing option leaves the default in place.
    config.additional_dns_query_types = value->BooleanValue(isolate);
  }
  engine::ConfigureStubHostResolver(std::move(config));
}

// The decision of one certificate error: the first run decides, later runs are ignored.
struct CertificateDecision {
  // Set by the first call to Run. The exchange reads and sets the flag in one step, so two calls
  // at the same moment cannot both see false.
  std::atomic<bool> ran{false};
  // Consumed when it runs, since it is invoked through std::move. That is why a second run must be
  // stopped before it gets here.
  base::BoundCallback<void(int32_t)> callback;

  // Lets the script's answer and the default answer both be given without coordination. If a
  // listener calls back with true but does not prevent the default, the first run continues the
  // request and the later deny from OnCertificateError returns at once.
  void Run(int32_t result) {
    if (ran.exchange(true)) return;
    std::move(callback).Run(result);
  }
};

// Asks the identity for its private key and gives the delegate certificate and key together once
// the key arrives. The certificate is taken out first and captured along with the delegate, so the
// continuation holds both itself and does not read the identity pointer later.
void ContinueWithPrivateKey(const std::shared_ptr<ClientCertificateDelegate>& delegate,
                            ClientIdentity* identity) {
  CertificateRef certificate = identity->certificate();
  identity->AcquirePrivateKey([delegate, certificate](std::shared_ptr<ClientPrivateKey> key) {
    delegate->ContinueWithCertificate(certificate, std::move(key));
  });
}

// Runs when a listener of "select-client-certificate" calls the function it was given. The
// script's object serves only to name one of the identities offered: its data is parsed and
// compared with that list, and what goes on to the server is the listed identity with its own key.
void OnClientCertificateChosen(const std::shared_ptr<ClientCertificateDelegate>& delegate,
                               const std::shared_ptr<ClientIdentityList>& identities,
                               ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> chosen;
  // No argument and null both mean that the request goes on without a certificate. This has to
  // come before the dictionary conversion, which is there to catch values that are neither.
  if (!args->GetNext(&chosen) || chosen->IsNull()) {
    delegate->ContinueWithCertificate(nullptr, nullptr);
    return;
  }
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, chosen, &dictionary)) {
    args->ThrowError(kInvalidCertificateMessage);
    return;
  }
  std::string data;
  if (!dictionary.Get("data", &data)) return;
  // The format is detected from the data, which may hold several certificates; the comparison
  // below uses the first one.
  std::vector<CertificateRef> parsed = Certificate::ParseCertificateList(data, Certificate::kFormatAuto);
  if (parsed.empty()) return;
  for (const std::unique_ptr<ClientIdentity>& identity : *identities) {
    // Intermediate certificates are left out of the comparison, so an identity still matches when
    // the script's copy carries a different chain. The null test comes first because the
    // certificate is dereferenced right after it.
    if (identity->certificate() && identity->certificate()->EqualsExcludingChain(*parsed[0])) {
      ContinueWithPrivateKey(delegate, identity.get());
      return;
    }
  }
}

// readFile(path): the whole manifest file as text (inside application archives too); undefined
// when it cannot be read or is larger than a manifest may be.
void ReadAppFile(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // Each early return leaves the return value unset, which the script sees as undefined; no
  // exception is thrown from here.
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return;
  v8::String::Utf8Value path(isolate, info[0]);
  std::string contents;
  // Utf8Value holds a null pointer when the conversion to text failed, so that is tested before a
  // path is built from it. The size limit is passed to the read itself.
  if (!*path || !ReadFileWithArchiveSupport(std::filesystem::path(*path), &contents, kMaxAppManifestSize)) return;
  info.GetReturnValue().Set(StringToScript(isolate, contents));
}

// Runs the module's script side, a function of (app, process, readFile), once per environment.
void RunAppModuleScript(v8::Local<v8::Context> context, v8::Local<v8::Object> app) {
  // If several entries had the same id, the last one would be used, as the loop does not stop at
  // the first match.
  const BuiltinScript* script = nullptr;
  for (size_t i = 0; i < kBuiltinScriptCount; ++i)
    if (std::string_view(kBuiltinScripts[i].id) == kAppModuleScriptId) script = &kBuiltinScripts[i];
  if (!script) return;
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  // Catches what the script throws while it is compiled or run, so a failure ends up in the log
  // below and InitAppModule still completes.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> process;
  // The module function receives the process object as a parameter, read from the global object
  // here. It must therefore be installed on the context before this module is loaded.
  if (!context->Global()->Get(context, StringToScript(isolate, "process")).ToLocal(&process)) return;
  // The origin gives the script the name "node:brontile/app", which is what stack traces show.
  v8::ScriptOrigin origin(isolate, StringToScript(isolate, std::string("node:") + kAppModuleScriptId));
  BuiltinCompile compile(kAppModuleScriptId, script->source);
  v8::Local<v8::Function> read_file;
  if (!v8::Function::New(context, &ReadAppFile).ToLocal(&read_file)) return;
  // The order of the names must match the order of the values in args below, because the function
  // is called by position.
  v8::Local<v8::String> params[] = {StringToScript(isolate, "app"), StringToScript(isolate, "process"),
                                    StringToScript(isolate, "readFile")};
  v8::Local<v8::Value> args[] = {app, process, read_file};
  v8::Local<v8::Function> function;
  v8::Local<v8::Value> result;
  // The call is attempted only if compiling succeeded, as the left side of the condition is
  // evaluated first. Either failure leads to the same log entry.
  if (!compile.Compile(context, origin, {params, params + 3}).ToLocal(&function) ||
      !function->Call(context, v8::Undefined(isolate), 3, args).ToLocal(&result)) {
    // Stays as it is when V8 recorded no message or when the message cannot be turned into text.
    std::string message = "unknown error";
    if (!try_catch.Message().IsEmpty()) {
      v8::String::Utf8Value text(isolate, try_catch.Message()->Get());
      if (*text) message = *text;
    }
    LOG(ERROR) << "the application module's script failed: " << message;
    return;
  }
  // Reached only when the function compiled and its call returned without an exception.
  compile.Finish(function);
}

// The engine's English name of a process type.
const char* ProcessTypeToString(int32_t type) {
  // The texts appear in two places that scripts can compare: "type" in the entries of
  // getAppMetrics and "type" in the details of "child-process-gone".
  switch (type) {
    case kProcessTypeBrowser:
      return "Browser";
    case kProcessTypeRenderer:
      return "Renderer";
    case kProcessTypeUtility:
      return "Utility";
    case kProcessTypeGpu:
      return "GPU";
    default:
      return "Unknown";
  }
}

}  // namespace

// Besides naming the class, the address of this object is the key under which
// GetAppObjectTemplateBuilder stores the constructor template for an isolate, so there must be a
// single instance of it.
const WrapperTypeInfo AppObject::kWrapperInfo = {"App"};

// Gives the text used as "reason" when a child process ends. A status the engine has no name for
// is reported as unexpected and gives an empty string, so the event is still sent.
std::string TerminationStatusToString(uint32_t status) {
  if (const char* name = engine::TerminationStatusName(status)) return name;
  base::ReportNotReached();
  return std::string();
}

std::string GetLocaleCountryCode() {
  std::string code = platform::GetLocaleCountryCode();
  // Scripts get a two-character code or nothing: "DE" is passed on, while a three-digit region
  // such as "419" becomes empty.
  return code.size() == 2 ? code : std::string();
}

// Decides by the file name of the executable, in lower case: "Brontile" counts as unpackaged and
// "viewer" as packaged. The environment variable is looked at first and wins over the name,
// whatever its value. When the executable's path cannot be found, the answer is packaged.
bool IsPackagedApp() {
  if (base::GetEnv(kForceIsPackagedVariable)) return true;
  base::FilePath executable;
  if (!base::PathService::Get(base::FILE_EXE, &executable)) return true;
  std::string name = executable.BaseName().value();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name != "brontile";
}

// The first load lets callers skip the lock once the object exists. It acquires what the store
// below releases, so a thread that sees the pointer also sees the finished object. The destructor
// sets the pointer back to null, after which the next call builds a new object.
AppObject& GetAppObject() {
  if (AppObject* app = g_app_object.load(std::memory_order_acquire)) return *app;
  std::lock_guard<std::mutex> hold(g_app_object_lock);
  // Looked at again because another thread may have created the object while this one waited.
  // Relaxed order is enough here, since the lock already orders this read after that thread's
  // store.
  AppObject* app = g_app_object.load(std::memory_order_relaxed);
  if (!app) {
    // The constructor runs with the lock held, and std::mutex must not be locked twice by one
    // thread, so nothing called from the constructor may call GetAppObject.
    app = new AppObject();
    g_app_object.store(app, std::memory_order_release);
  }
  return *app;
}

// Connects the object to the browser hooks and the lifetime object, each only if it exists at this
// moment. The lifetime pointer is kept so that the destructor can tell whether it is still the
// current one before touching it.
AppObject::AppObject() {
  if (BrowserHooks* hooks = GetBrowserHooks()) hooks->set_delegate(this);
  lifetime_ = GetAppLifetime();
  if (lifetime_) lifetime_->AddObserver(this);
  // The application's own process is entered under -1, while child processes use the ids they are
  // reported with. It is there from the start, so getAppMetrics can list it before any child
  // exists.
  AddProcessMetric(-1, ProcessMetricsRecord(kProcessTypeBrowser, getpid(),
                                            platform::ProcessMetrics::CreateCurrentProcessMetrics(), "", ""));
}

AppObject::~AppObject() {
  // The hooks may have been given another delegate since, and that one must be left in place.
  if (BrowserHooks* hooks = GetBrowserHooks(); hooks && hooks->delegate() == this) hooks->set_delegate(nullptr);
  // The lifetime object may have gone before the script side that owns this object.
  if (lifetime_ && GetAppLifetime() == lifetime_) lifetime_->RemoveObserver(this);
  // The observer was added in OnBeforeThreads, which may not have run; asking Initialized first
  // avoids going to the manager in a process that has not set it up.
  if (engine::GpuDataManager::Initialized()) engine::GpuDataManager::GetInstance()->RemoveObserver(this);
  // The exchange clears the global pointer only if it still refers to this object. A local copy is
  // needed because a failed exchange writes the value it found into its first argument.
  AppObject* self = this;
  g_app_object.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

const char* AppObject::GetTypeName() { return kWrapperInfo.type_name; }

// Sends an event to the script side and returns what EmitWithEvent reports, which callers read as
// "a listener prevented the default". False therefore also covers the cases where nothing was
// sent: no isolate yet, or no wrapper. The handle scope here covers the wrapper; a caller that
// builds arguments needs a scope of its own, opened before it creates them.
bool AppObject::Emit(const char* name, std::vector<v8::Local<v8::Value>> args) {
  if (!wrapper_isolate_) return false;
  v8::Isolate* isolate = wrapper_isolate_;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!GetWrapper(isolate).ToLocal(&wrapper)) return false;
  return EmitWithEvent(isolate, wrapper, name, std::move(args));
}

// An id that is already present has its record replaced, so a process started again under the same
// id does not keep the old pid.
void AppObject::AddProcessMetric(int32_t id, ProcessMetricsRecord record) {
  process_metrics_.insert_or_assign(id, std::move(record));
}

// Erasing an id that is not there does nothing, so more than one report about the same process
// ending is harmless.
void AppObject::RemoveProcessMetric(int32_t id) { process_metrics_.erase(id); }

// Only ever sets the flag to true. A refusal already recorded by the caller is not undone when no
// listener objects.
void AppObject::OnQuitRequested(bool* prevent) {
  if (Emit("before-quit")) *prevent = true;
}

// Same rule as for the quit request: the flag is raised when a listener prevents the default and
// is otherwise left untouched.
void AppObject::OnAboutToQuit(bool* prevent) {
  if (Emit("will-quit")) *prevent = true;
}

void AppObject::OnAllWindowsClosed() { Emit("window-all-closed"); }

void AppObject::OnQuit() {
  // The isolate is checked here and not left to Emit, because the integer argument has to be
  // created in it first. Without browser stages the exit code passed to listeners is 0.
  if (wrapper_isolate_) {
    v8::HandleScope handles(wrapper_isolate_);
    BrowserMainStages* stages = GetBrowserMainStages();
    int32_t code = stages ? stages->GetExitCode() : 0;
    Emit("quit", {v8::Integer::New(wrapper_isolate_, code)});
  }
}

void AppObject::OnLaunchStarting() { Emit("will-finish-launching"); }

void AppObject::OnLaunched(VariantValue launch_info) {
  // Before the script side exists there is no isolate in which to convert the launch information,
  // so the notification is dropped.
  if (!wrapper_isolate_) return;
  v8::HandleScope handles(wrapper_isolate_);
  VariantValue copy = launch_info;
  v8::Local<v8::Value> info = VariantValueViewToScript(wrapper_isolate_, copy);
  // Listeners of "ready" are given an empty object if the conversion fails, so the event is sent
  // in either case.
  if (info.IsEmpty()) info = v8::Object::New(wrapper_isolate_);
  Emit("ready", {info});
}

// The notification carries no value, so the current state is read at the time of sending.
void AppObject::OnAccessibilitySupportChanged() {
  if (!wrapper_isolate_) return;
  v8::HandleScope handles(wrapper_isolate_);
  Emit("accessibility-support-changed",
       {v8::Boolean::New(wrapper_isolate_, engine::AccessibilityState::GetInstance()->IsAccessibleBrowser())});
}

// Second half of a lock taken before readiness: RequestSingleInstanceLock set the flag and
// listening starts now. The lock is tested as well, because ReleaseSingleInstanceLock may have
// dropped it in between without clearing the flag.
void AppObject::OnBeforeMainLoop() {
  if (listen_when_ready_ && single_instance_lock_) single_instance_lock_->StartListening();
  listen_when_ready_ = false;
}

void AppObject::OnGpuInfoUpdate() { Emit("gpu-info-update"); }

void AppObject::OnGpuCollectionEnded(bool complete) {
  Emit("gpu-collection-done", {v8::Boolean::New(wrapper_isolate_, true)});
}

// Runs once the GPU data manager can be used, and passes on what DisableHardwareAcceleration and
// DisableDomainBlockingFor3DAPIs could only remember. The destructor removes the observer added
// here.
void AppObject::OnBeforeThreads() {
  // The GPU side tells this object of its information from now on.
  engine::GpuDataManager::GetInstance()->AddObserver(this);
  // What the application switched off before the GPU side existed.
  if (hardware_acceleration_disabled_) engine::GpuDataManager::GetInstance()->DisableHardwareAcceleration();
  if (domain_blocking_for_3d_disabled_) engine::GpuDataManager::GetInstance()->DisableDomainBlockingFor3DAPIs();
}

// The name arrives as UTF-16 and is stored as UTF-8, the form in which getAppMetrics hands it to
// scripts.
void AppObject::ChildProcessLaunched(const ChildProcessData& data) {
  AddProcessMetric(data.id, ProcessMetricsRecord(data.process_type, data.pid, nullptr, data.service_name,
                                                 base::Utf16ToUtf8(data.name)));
}

// Drops the record without an event. ChildProcessEnded is the path that also tells the script side
// how the process ended.
void AppObject::ChildProcessDisconnected(const ChildProcessData& data) { RemoveProcessMetric(data.id); }

// The record goes first, so a listener that calls getAppMetrics during the event no longer finds
// the process in it.
void AppObject::ChildProcessEnded(const ChildProcessData& data,
                                  const ChildProcessTermination& termination) {
  RemoveProcessMetric(data.id);
  EmitChildProcessGone(data, termination);
}

// Packs the end of a child process into one details object. ChildProcessEnded calls it for each
// kind of process, renderers included, since RenderProcessEnded goes through there too.
void AppObject::EmitChildProcessGone(const ChildProcessData& data,
                                     const ChildProcessTermination& termination) {
  if (!wrapper_isolate_) return;
  v8::Isolate* isolate = wrapper_isolate_;
  v8::HandleScope handles(isolate);
  ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
  details.Set("type", std::string(ProcessTypeToString(data.process_type)));
  details.Set("reason", TerminationStatusToString(termination.status));
  details.Set("exitCode", termination.exit_code);
  details.Set("serviceName", data.service_name);
  // The key is left out for a process without a name, so scripts find undefined there and not an
  // empty string.
  if (!data.name.empty()) details.SetValue("name", WideStringToScript(isolate, data.name));
  Emit("child-process-gone", {details.object()});
}

// Renderers share the map with other child processes and are keyed by their host id. Service name
// and name are empty, so both keys are missing from a renderer's metrics entry.
void AppObject::RenderProcessReady(int32_t host_id, int32_t pid) {
  AddProcessMetric(host_id, ProcessMetricsRecord(kProcessTypeRenderer, pid, nullptr, "", ""));
}

void AppObject::RenderProcessGone(int32_t host_id) { RemoveProcessMetric(host_id); }

// Puts the renderer's figures into the form used for other children and takes the same path. If
// RenderProcessGone already removed the record, the second removal has no effect and the event is
// still sent.
void AppObject::RenderProcessEnded(int32_t host_id, int32_t pid, uint32_t status, int32_t exit_code) {
  ChildProcessData data;
  data.process_type = kProcessTypeRenderer;
  data.id = host_id;
  data.pid = pid;
  ChildProcessEnded(data, ChildProcessTermination{status, exit_code});
}

// Asks the script whether a request with a bad certificate may go on. A listener that prevents the
// default takes over the decision and may answer later, even after this function has returned. In
// all other cases, including when there is no script side yet, the request is denied.
void AppObject::OnCertificateError(engine::PageContents* page, int32_t error_code, CertificateRef certificate,
                                   const std::string& request_url, bool is_main_frame,
                                   base::BoundCallback<void(int32_t)> callback) {
  // Shared between this function and the script's callback, because the callback may be called
  // long after this call has ended.
  auto decision = std::make_shared<CertificateDecision>();
  decision->callback = std::move(callback);
  bool prevented = false;
  if (wrapper_isolate_) {
    v8::Isolate* isolate = wrapper_isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Function> decide = WrapNativeCallbackAsFunction(
        isolate, base::BindRepeating([](std::shared_ptr<CertificateDecision> state, ScriptArguments* args) {
          bool allow = false;
          // A call without a usable boolean throws into the script and leaves the decision open,
          // rather than taking a missing value for a refusal.
          if (!args->GetNext(&allow)) {
            args->ThrowArgumentsConversionError();
            return;
          }
          state->Run(allow ? kCertificateRequestContinue : kCertificateRequestDeny);
        }, decision),
        /*one_time=*/true);
    // Pages have no script objects here yet.
    (void)page;
    prevented = Emit("certificate-error",
                     {v8::Null(isolate), StringToScript(isolate, request_url),
                      StringToScript(isolate, net::ErrorToString(error_code)),
                      CertificateToScript(isolate, certificate), decide,
                      v8::Boolean::New(isolate, is_main_frame)});
  }
  // The object ignores this if a listener has already answered, so no check is needed for a
  // listener that called back without preventing the default.
  if (!prevented) decision->Run(kCertificateRequestDeny);
}

// Lets a listener pick a client certificate, with a default when none takes over. List and
// delegate are turned into shared pointers since both the script's function and the default path
// need them, and the function may run after this call returns. The returned function does nothing
// when called.
std::function<void()> AppObject::OnSelectClientCertificate(
    engine::PageContents* page, const std::string& host_and_port, ClientIdentityList identities,
    std::unique_ptr<ClientCertificateDelegate> delegate) {
  auto shared_identities = std::make_shared<ClientIdentityList>(std::move(identities));
  std::shared_ptr<ClientCertificateDelegate> shared_delegate(std::move(delegate));
  bool prevented = false;
  if (wrapper_isolate_) {
    v8::Isolate* isolate = wrapper_isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> certificates = v8::Array::New(isolate, static_cast<int>(shared_identities->size()));
    // The array holds certificates in the order of the identities. Keys are not exposed to the
    // script; they are fetched after the choice is made.
    for (size_t i = 0; i < shared_identities->size(); ++i)
      (void)certificates->Set(context, static_cast<uint32_t>(i),
                              CertificateToScript(isolate, (*shared_identities)[i]->certificate()))
          .FromMaybe(false);
    v8::Local<v8::Function> choose = WrapOnceCallbackAsFunction(
        isolate, base::BindOnce(&OnClientCertificateChosen, shared_delegate, shared_identities));
    (void)page;
    prevented = Emit("select-client-certificate",
                     {v8::Null(isolate), StringToScript(isolate, host_and_port), certificates, choose});
  }
  if (!prevented) {
    // The first identity; with none the request goes on without a certificate.
    if (shared_identities->empty())
      shared_delegate->ContinueWithCertificate(nullptr, nullptr);
    else
      ContinueWithPrivateKey(shared_delegate, (*shared_identities)[0].get());
  }
  return [] {};
}

// True lets the window be created. Before the script side exists the answer is no; afterwards it
// is yes unless a listener of "create-window" prevents the default.
bool AppObject::OnCanCreateWindow(engine::FrameHost* opener, const std::string& opener_url,
                                  const std::string& target_url, bool user_gesture, bool* no_script_access) {
  // Frames have no script objects here yet; the no-script-access flag stays as the engine set it.
  (void)opener;
  (void)no_script_access;
  if (!wrapper_isolate_) return false;
  v8::Isolate* isolate = wrapper_isolate_;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  // Checked here although Emit looks for the wrapper itself: Emit returns false when there is
  // none, and the negation below would turn that into permission.
  if (!GetWrapper(isolate).ToLocal(&wrapper)) return false;
  return !Emit("create-window", {StringToScript(isolate, opener_url), StringToScript(isolate, target_url),
                                 v8::Boolean::New(isolate, user_gesture)});
}

// Reports that another instance was started. Before readiness the report is put on the current
// thread's task queue, so that the event does not reach listeners at once during startup. The
// result tells the caller whether this instance is still running.
bool AppObject::OnSecondInstance(std::vector<std::string> argv, base::FilePath working_directory,
                                 std::vector<uint8_t> additional_data) {
  // Arguments, directory and data are moved into the closure, because a posted task runs after the
  // parameters are gone.
  auto emit = [this, argv = std::move(argv), working_directory = std::move(working_directory),
               additional_data = std::move(additional_data)]() {
    // A posted report may find the object gone with its script side.
    if (g_app_object.load(std::memory_order_acquire) != this || !wrapper_isolate_) return;
    // Here the object has been confirmed to be the current one. The check above compares the
    // global pointer first, so a member is read only when the object still exists.
    v8::Isolate* isolate = wrapper_isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(argv.size()));
    for (size_t i = 0; i < argv.size(); ++i)
      (void)list->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, argv[i])).FromMaybe(false);
    // The additional data arrives as the script-value serialiser's bytes.
    v8::Local<v8::Value> data = v8::Null(isolate);
    // No data from the other instance reaches listeners as null.
    if (!additional_data.empty()) data = DeserializeScriptValue(isolate, {additional_data.data(), additional_data.size()});
    Emit("second-instance", {list, ConvertFilePathToValue(isolate, working_directory), data});
  };
  if (IsAppReady()) {
    emit();
  } else if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner()) {
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(std::move(emit)));
  }
  return !IsAppShutDown();
}

// Fails the same way for an unknown name and for a known one whose path cannot be determined; for
// "foo" the script gets "Failed to get 'foo' path". The empty path returned then is only a filler,
// since an exception is pending.
base::FilePath AppObject::GetNamedPath(ScriptErrorThrower thrower, const std::string& name) {
  base::FilePath path;
  const NamedPath* entry = FindNamedPath(name);
  if (entry && entry->key >= 0 && base::PathService::Get(entry->key, &path)) return path;
  thrower.ThrowError("Failed to get '" + name + "' path");
  return base::FilePath();
}

// The path is checked before the name, so a relative path gives its own message even when the name
// is unknown too. The override is made without creating the directory.
void AppObject::SetNamedPath(ScriptErrorThrower thrower, const std::string& name,
                             const base::FilePath& path) {
  if (!path.IsAbsolute()) {
    thrower.ThrowError(kPathNotAbsoluteMessage);
    return;
  }
  const NamedPath* entry = FindNamedPath(name);
  if (!entry || entry->key < 0 || !base::PathService::Override(entry->key, path, /*create=*/false))
    thrower.ThrowError(kSetPathFailedMessage);
}

// With a path, the logs directory becomes that path, which must be absolute. Without one, it
// becomes "logs" inside the user-data directory: user data in /home/u/.config/viewer gives
// /home/u/.config/viewer/logs. The second form uses the user-data directory as it is at this
// moment, so a later change of "userData" does not move the logs.
void AppObject::SetLogsPath(ScriptErrorThrower thrower, std::optional<base::FilePath> path) {
  if (path) {
    if (!path->IsAbsolute()) {
      thrower.ThrowError(kPathNotAbsoluteMessage);
      return;
    }
    // Tells the scheduler that the thread may wait here, as setting the path can touch the disk.
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    base::PathService::Override(DIR_APP_LOGS, *path);
    return;
  }
  base::FilePath user_data;
  if (!base::PathService::Get(DIR_USER_DATA, &user_data)) return;
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  base::PathService::Override(DIR_APP_LOGS, user_data.Append(kLogsComponent));
}

// The argument narrows the question put to the shell; a missing one leaves the default options.
// Without a lifetime object the options themselves are returned, so the script still gets an
// object of the usual shape.
v8::Local<v8::Value> AppObject::GetLoginItemSettings(ScriptArguments* args) {
  platform::LoginItemSettings options;
  if (args->Length() > 0) ConvertValueToLoginItemSettings(args->isolate(), args->At(0), &options);
  AppLifetime* lifetime = GetAppLifetime();
  platform::LoginItemSettings settings = lifetime ? lifetime->GetAppShell()->GetLoginItemSettings(options) : options;
  return LoginItemSettingsToScript(args->isolate(), std::move(settings));
}

// The two figures can only be read by opening a transaction, so one is begun and then aborted,
// which leaves the existing list as it was.
v8::Local<v8::Value> AppObject::GetJumpListSettings(v8::Isolate* isolate) {
  // What the script sees when there is no lifetime object to ask.
  int32_t min_slots = 10;
  std::vector<platform::JumpListItem> removed;
  if (AppLifetime* lifetime = GetAppLifetime()) {
    platform::AppShell* shell = lifetime->GetAppShell();
    std::unique_ptr<platform::JumpList> list = shell->OpenJumpList(shell->GetAppUserModelId());
    if (list->BeginTransaction(&min_slots, &removed))
      list->AbortTransaction();
    else
      LOG(ERROR) << kJumpListBeginFailedMessage;
  }
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "minItems", min_slots);
  internal::WriteDictionaryProperty(result, "removedItems", JumpListItemsToArray(isolate, removed));
  return result.object();
}

// Null removes the custom list, an array replaces it, and anything else throws. The result is a
// text that names the outcome, so failures of the list itself are returned and not thrown.
v8::Local<v8::Value> AppObject::SetJumpList(v8::Local<v8::Value> value, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  const bool clear = value->IsNull();
  std::vector<platform::JumpListCategory> categories;
  if (!clear && !ConvertArrayToJumpListCategories(isolate, value, &categories)) {
    args->ThrowError(kJumpListArgumentMessage);
    return JumpListResultToText(isolate, platform::kJumpListArgumentError);
  }
  AppLifetime* lifetime = GetAppLifetime();
  if (!lifetime) return JumpListResultToText(isolate, platform::kJumpListError);
  platform::AppShell* shell = lifetime->GetAppShell();
  std::unique_ptr<platform::JumpList> list = shell->OpenJumpList(shell->GetAppUserModelId());
  int32_t result;
  if (clear) {
    // Deleting needs no transaction, which is why this branch comes before the one that begins
    // one.
    result = list->Delete() ? platform::kJumpListOk : platform::kJumpListError;
  } else if (!list->BeginTransaction()) {
    result = platform::kJumpListError;
  } else {
    // The commit follows even if some categories were refused, so those accepted can still take
    // effect. A commit failure replaces the result only when it was still good; an earlier, more
    // precise error from the categories is kept.
    result = list->AppendCategories(categories);
    if (!list->CommitTransaction()) {
      LOG(ERROR) << kJumpListCommitFailedMessage;
      if (result == platform::kJumpListOk) result = platform::kJumpListError;
    }
  }
  return JumpListResultToText(isolate, result);
}

// Reads the locale the system is configured with, not the one the application runs in, which
// getLocale returns. If the browser core does not exist, the environment is consulted.
std::string AppObject::GetSystemLocale(ScriptErrorThrower thrower) {
  if (!IsAppReady()) {
    thrower.ThrowError(kSystemLocaleNotReadyMessage);
    return std::string();
  }
  BrowserProcessCore* core = GetBrowserProcessCore();
  return core ? core->GetConfiguredLocale() : GetConfiguredLocaleFromEnvironment();
}

// Tries to make this process the only instance for its name and user-data directory. False means
// that another instance holds the lock, or that the directory or the script's data could not be
// used.
bool AppObject::RequestSingleInstanceLock(ScriptArguments* args) {
  // Asking again while the lock is held succeeds without any work; data passed with that later
  // call is not looked at.
  if (single_instance_lock_) return true;
  v8::Isolate* isolate = args->isolate();
  std::string name;
  GetAppName(&name);
  base::FilePath user_data;
  if (!base::PathService::Get(DIR_USER_DATA, &user_data)) return false;
  // The lock is given this directory, which may not exist yet on a first start.
  base::CreateDirectory(user_data);
  std::vector<uint8_t> data;
  if (args->Length() > 0) {
    engine::SerializedValueMessage message;
    // A value the serialiser refuses leaves its exception for the script.
    if (!ForwardSerializeScriptValue(isolate, args->At(0), &message)) return false;
    // Copied out because the bytes belong to the message, which ends with this block.
    data.assign(message.encoded_message.data, message.encoded_message.data + message.encoded_message.length);
  }
  // The callback holds a plain pointer to this object. It is handed to the lock, which this object
  // owns.
  auto notify = base::BindRepeating(
      [](AppObject* self, std::vector<std::string> argv, base::FilePath cwd, std::vector<uint8_t> bytes) {
        return self->OnSecondInstance(std::move(argv), std::move(cwd), std::move(bytes));
      },
      this);
  // Without a command line the lock is told the process is sandboxed. Otherwise the enabling
  // switch wins: both switches give true, the disabling one alone gives false, and neither gives
  // true. EnableSandboxSwitch changes these switches, so it has to be called before the lock is
  // requested to count here.
  bool sandboxed = true;
  if (base::CommandLine::InitializedForCurrentProcess()) {
    const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
    sandboxed = command_line->HasSwitch(kEnableSandboxSwitch) || !command_line->HasSwitch(kNoSandboxSwitch);
  }
  single_instance_lock_ = std::make_unique<engine::SingleInstanceLock>(
      name, user_data, std::move(data), sandboxed, std::move(notify), SavedCommandLineArgumentsUtf8(),
      base::GetCurrentDirectory());
  // Any result but kProcessNone means that the lock was not obtained. The object is dropped, so
  // that a later request starts afresh and hasSingleInstanceLock does not see a lock.
  if (single_instance_lock_->NotifyOtherProcessOrCreate() != engine::SingleInstanceLock::kProcessNone) {
    single_instance_lock_.reset();
    return false;
  }
  // Before readiness listening is put off, and OnBeforeMainLoop starts it.
  if (IsAppReady())
    single_instance_lock_->StartListening();
  else
    listen_when_ready_ = true;
  return true;
}

// Does nothing when no lock is held, so scripts may call it repeatedly. Cleanup has to run while
// the lock object still exists, hence before the reset.
void AppObject::ReleaseSingleInstanceLock() {
  if (!single_instance_lock_) return;
  single_instance_lock_->Cleanup();
  single_instance_lock_.reset();
}

// With neither option readable, the saved command line is used whole. As soon as one is given, a
// new command line is built and nothing of the old one is carried over: {args: ["--x"]} gives this
// executable followed by "--x", and {execPath: "/opt/a"} gives "/opt/a" with no arguments.
bool AppObject::RelaunchApp(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  base::FilePath exec_path;
  std::vector<std::u16string> arguments;
  bool given = false;
  if (args->Length() > 0 && ConvertValueToDictionary(isolate, args->At(0), &options)) {
    given |= ScriptDictionaryGet(options, "execPath", &exec_path);
    given |= ScriptDictionaryGet(options, "args", &arguments);
  }
  std::vector<std::u16string> argv;
  if (!given) {
    argv = SavedCommandLineArguments();
  } else {
    // One place more than the arguments, for the program that goes first.
    argv.reserve(arguments.size() + 1);
    if (exec_path.empty()) base::PathService::Get(base::FILE_EXE, &exec_path);
    argv.push_back(base::Utf8ToUtf16(exec_path.value()));
    for (const std::u16string& argument : arguments) argv.push_back(argument);
  }
  return RelaunchApplication(argv);
}

// Switching on goes through the same call the engine uses when a screen reader is detected. The
// lifetime object is notified in both directions, even if the state was already the requested one.
void AppObject::SetAccessibilitySupportEnabled(ScriptErrorThrower thrower, bool enabled) {
  if (!IsAppReady()) {
    thrower.ThrowError(kAccessibilityNotReadyMessage);
    return;
  }
  engine::AccessibilityState* state = engine::AccessibilityState::GetInstance();
  if (enabled)
    state->OnScreenReaderDetected();
  else
    state->DisableAccessibility();
  if (AppLifetime* lifetime = GetAppLifetime()) lifetime->NotifyAccessibilityChanged();
}

// Must come before readiness. If the GPU data manager exists the request is passed on at once;
// otherwise it is stored in a flag that OnBeforeThreads applies.
void AppObject::DisableHardwareAcceleration(ScriptErrorThrower thrower) {
  if (IsAppReady()) {
    thrower.ThrowError(kHardwareAccelerationReadyMessage);
    return;
  }
  if (engine::GpuDataManager::Initialized())
    engine::GpuDataManager::GetInstance()->DisableHardwareAcceleration();
  else
    hardware_acceleration_disabled_ = true;
}

// Follows the same two routes as DisableHardwareAcceleration, with a flag of its own, so either
// can be requested without the other.
void AppObject::DisableDomainBlockingFor3DAPIs(ScriptErrorThrower thrower) {
  if (IsAppReady()) {
    thrower.ThrowError(kDomainBlockingReadyMessage);
    return;
  }
  if (engine::GpuDataManager::Initialized())
    engine::GpuDataManager::GetInstance()->DisableDomainBlockingFor3DAPIs();
  else
    domain_blocking_for_3d_disabled_ = true;
}

// Returns a promise in each case: settled at once when the icon is cached or no browser stages
// exist, and otherwise when the load finishes.
v8::Local<v8::Value> AppObject::GetFileIcon(const base::FilePath& path, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  // Taken before the promise is moved into the load callback; afterwards the local object can no
  // longer supply it.
  v8::Local<v8::Promise> handle = promise.GetHandle();
  base::FilePath normalized = base::MakeAbsoluteFilePath(path);
  // Making the path absolute gives an empty result when it cannot be resolved, for example for a
  // file that does not exist. The lookup then uses the path as given.
  if (normalized.empty()) normalized = path;
  IconManager::IconSize size = IconManager::kNormal;
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  std::string size_text;
  v8::Local<v8::Value> given;
  if (args->GetNext(&given) && ConvertValueToDictionary(isolate, given, &options) &&
      ScriptDictionaryGet(options, "size", &size_text)) {
    // Any other text, "normal" included, leaves the normal size set above and is not an error.
    if (size_text == "small") size = IconManager::kSmall;
    if (size_text == "large") size = IconManager::kLarge;
  }
  BrowserMainStages* stages = GetBrowserMainStages();
  if (!stages) {
    RejectScriptPromiseWithError(promise, kFileIconFailedMessage);
    return handle;
  }
  IconManager* icons = stages->GetIconManager();
  engine::image::ImageValue cached;
  if (icons->LookupIconFromFilepath(normalized, size, kFileIconScale, &cached)) {
    ResolveScriptPromiseWithImage(promise, cached);
    return handle;
  }
  icons->LoadIcon(normalized, size, kFileIconScale,
                  base::BindOnce(
                      [](ScriptPromise promise, engine::image::ImageValue image) {
                        // A load that finds nothing still calls back, with an empty image; that
                        // becomes a rejection so that the script does not receive a blank icon.
                        if (image.IsEmpty())
                          RejectScriptPromiseWithError(promise, kFileIconFailedMessage);
                        else
                          ResolveScriptPromiseWithImage(promise, image);
                      },
                      std::move(promise)),
                  icon_task_tracker_);
  return handle;
}

// Builds one entry for each recorded process that is still running. Ended processes are skipped
// but not removed, since removal belongs to the notifications.
v8::Local<v8::Value> AppObject::GetAppMetrics(v8::Isolate* isolate) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> list = v8::Array::New(isolate, 0);
  // sysconf returns -1 when the count is unknown; the lower bound of 1 keeps the division below
  // from using that.
  const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  // Counts the entries written and not the records visited, so skipped processes leave no holes in
  // the array.
  uint32_t index = 0;
  for (auto& [id, record] : process_metrics_) {
    // A process that has ended (reaped or not) is no longer the application's, whether or not
    // its end has been reported yet.
    if (record.pid() > 0 && !IsProcessRunning(record)) continue;
    ScriptDictionary entry = ScriptDictionary::CreateEmpty(isolate);
    ScriptDictionary cpu = ScriptDictionary::CreateEmpty(isolate);
    double usage = record.metrics() ? record.metrics()->GetPlatformIndependentCPUUsage() : 0.0;
    // Spread over all processors: a usage of 100 on a machine with 8 gives 12.5. A record without
    // metrics counts as 0.
    ScriptDictionarySet(cpu, "percentCPUUsage", usage / static_cast<double>(processors));
    ScriptDictionarySet(cpu, "idleWakeupsPerSecond", 0);
    ScriptDictionarySet(entry, "cpu", cpu);
    ScriptDictionarySet(entry, "pid", static_cast<int32_t>(record.pid()));
    ScriptDictionarySet(entry, "type", std::string(ProcessTypeToString(record.process_type())));
    double creation = 0;
    if (std::optional<base::Time> created = GetProcessCreationTime(record))
      creation = static_cast<double>(created->ToUnixMicros()) / 1000.0;
    ScriptDictionarySet(entry, "creationTime", creation);
    if (!record.service_name().empty()) ScriptDictionarySet(entry, "serviceName", record.service_name());
    if (!record.name().empty()) ScriptDictionarySet(entry, "name", record.name());
    // Memory, then the integrity level, and the sandbox test from that level, so the two agree.
    const ProcessMemoryCounters memory = GetProcessMemoryInfo(record);
    ScriptDictionary figures = ScriptDictionary::CreateEmpty(isolate);
    // Divided by 1024, so 1048576 is reported as 1024. The figures are passed as doubles because
    // they may exceed 32 bits.
    ScriptDictionarySet(figures, "workingSetSize", static_cast<double>(memory.working_set_size) / 1024.0);
    ScriptDictionarySet(figures, "peakWorkingSetSize", static_cast<double>(memory.peak_working_set_size) / 1024.0);
    ScriptDictionarySet(figures, "privateBytes", static_cast<double>(memory.private_bytes) / 1024.0);
    ScriptDictionarySet(entry, "memory", figures);
    // Read once and used for both the text and the sandbox answer.
    const int32_t level = GetProcessIntegrityLevel(record);
    internal::WriteDictionaryProperty(entry, "integrityLevel", IntegrityLevelToText(isolate, level));
    ScriptDictionarySet(entry, "sandboxed", IsSandboxedIntegrityLevel(level));
    if (!list->Set(context, index++, entry.object()).FromMaybe(false)) base::ReportNotReached();
  }
  return list;
}

// Copies the engine's feature and status texts into a dictionary and converts that, so the result
// is a snapshot that does not follow later changes.
v8::Local<v8::Value> AppObject::GetGpuFeatureStatus(v8::Isolate* isolate) {
  VariantValue::Dict status;
  for (const auto& [feature, text] : engine::GpuDataManager::GetInstance()->GetFeatureStatus())
    status.emplace(feature, VariantValue(text));
  VariantValue value(std::move(status));
  return VariantValueViewToScript(isolate, value);
}

// Problems are reported by rejecting the promise and not by throwing, so a script handles them in
// one place. The type is checked first; a wrong type is therefore reported even where GPU access
// is not allowed.
v8::Local<v8::Value> AppObject::GetGpuInfo(v8::Isolate* isolate, const std::string& info_type) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (info_type != "complete" && info_type != "basic") {
    RejectScriptPromiseWithError(promise, kBadGpuInfoTypeMessage);
    return handle;
  }
  std::string reason;
  if (!engine::GpuDataManager::GetInstance()->GpuInfoAllowed(&reason)) {
    RejectScriptPromiseWithError(promise, std::string(kGpuAccessPrefix) + reason);
    return handle;
  }
  // Once handed over, the promise belongs to the request queue, which settles it; the handle was
  // taken earlier for that reason.
  if (info_type == "complete")
    GpuInfoRequestQueue::Get()->RequestCompleteGpuInfo(std::move(promise));
  else
    GpuInfoRequestQueue::Get()->RequestBasicGpuInfo(std::move(promise));
  return handle;
}

// Works by editing this process's command line, so it counts only for code that reads the switches
// after this call. Without a command line it returns without an error.
void AppObject::EnableSandboxSwitch(ScriptErrorThrower thrower) {
  if (IsAppReady()) {
    thrower.ThrowError(kSandboxReadyMessage);
    return;
  }
  if (!base::CommandLine::InitializedForCurrentProcess()) return;
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // Every form of the switch goes, so that it no longer turns the sandbox off.
  if (command_line->HasSwitch(kNoSandboxSwitch)) command_line->RemoveSwitch(kNoSandboxSwitch);
  command_line->AppendSwitch(kEnableSandboxSwitch);
}

// Turns the script's options into a single proxy preference and stores it. Errors reject the
// promise, and nothing is stored unless the options form a valid value.
v8::Local<v8::Value> AppObject::SetProxyConfig(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  // Starts as an empty dictionary, so a call without an argument is handled as one with no options
  // set.
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (args->Length() > 0) ConvertValueToDictionary(isolate, args->At(0), &options);
  if (!IsAppReady()) {
    RejectScriptPromiseWithError(promise, kProxyNotReadyMessage);
    return handle;
  }
  BrowserProcessCore* core = GetBrowserProcessCore();
  if (!core || !core->GetNetworkContextManager() || !core->GetCommandLinePrefStore()) {
    RejectScriptPromiseWithError(promise, kNoNetworkContextMessage);
    return handle;
  }
  std::string pac_url;
  std::string rules;
  std::string bypass_rules;
  ScriptDictionaryGet(options, "pacScript", &pac_url);
  ScriptDictionaryGet(options, "proxyRules", &rules);
  ScriptDictionaryGet(options, "proxyBypassRules", &bypass_rules);
  // Kept optional so that a mode the script left out differs from an empty text. The other three
  // settings have no such distinction and stay empty when missing.
  std::optional<std::string> mode;
  if (std::string text; ScriptDictionaryGet(options, "mode", &text)) mode = std::move(text);
  std::optional<Json::Value> value = engine::ProxyPrefValueFromSettings(mode, pac_url, rules, bypass_rules);
  if (!value) {
    RejectScriptPromiseWithError(promise, kBadProxyModeMessage);
    return handle;
  }
  // The command-line layer, so the configuration wins over the proxy switches; the network context
  // reads it again for every lookup, so it applies from here on.
  core->GetCommandLinePrefStore()->SetValue(engine::kProxyPrefName, std::move(*value), 0);
  // Carries the promise to the task that resolves it. The setting is already stored at this point,
  // so a script that waits for the promise finds it in force.
  base::BoundCallback<void()> done = base::BindOnce(
      [](ScriptPromise promise) { ResolveScriptPromiseWithUndefined(promise); }, std::move(promise));
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (!runner || !runner->PostTask(base::SourceLocation::Current(), std::move(done))) {
    // Without a loop to come back to, the promise is settled at once.
    if (done) std::move(done).Run();
  }
  return handle;
}

// Queues a lookup and resolves the promise with the resulting proxy text. A missing URL throws at
// once and returns undefined, while a missing browser core rejects the promise.
v8::Local<v8::Value> AppObject::ResolveProxyForUrl(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  std::string url;
  if (!args->GetNext(&url)) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(isolate);
  }
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  BrowserProcessCore* core = GetBrowserProcessCore();
  if (!core) {
    RejectScriptPromiseWithError(promise, kNoNetworkContextMessage);
    return handle;
  }
  core->GetOrCreateProxyLookupQueue()->QueueProxyLookup(
      std::move(url), base::BindOnce(
                          [](ScriptPromise promise, std::string proxies) {
                            // Bundled into one callback so that the same work can run here or be
                            // posted. It owns both the promise and the text, so neither depends on
                            // the lookup still being alive.
                            auto settle = base::BindOnce(
                                [](ScriptPromise promise, std::string text) {
                                  ResolveScriptPromiseWithString(promise, nullptr, text);
                                },
                                std::move(promise), std::move(proxies));
                            // Script objects may be touched on the main thread alone, and the
                            // lookup may report from another one. On the main thread the extra
                            // task is not needed.
                            if (IsOnBrowserMainThread())
                              std::move(settle).Run();
                            else
                              PostToBrowserMainThread(base::SourceLocation::Current(), std::move(settle));
                          },
                          std::move(promise)));
  return handle;
}

WrappableTemplateBuilder AppObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                             v8::Local<v8::ObjectTemplate> tmpl) {
  return BuildAppObjectPrototype(isolate, tmpl);
}

// Builds the class once for an isolate and finds it again by the address of kWrapperInfo. Deriving
// from the event emitter is what gives the script object its listener methods, on which Emit
// relies.
WrappableTemplateBuilder AppObject::GetAppObjectTemplateBuilder(v8::Isolate* isolate,
                                                                v8::Local<v8::ObjectTemplate> tmpl) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> constructor = data->GetFunctionTemplate(&kWrapperInfo);
  if (constructor.IsEmpty()) {
    const char* type_name = GetTypeName();
    CHECK(type_name) << "the application object has no type name";
    constructor = v8::FunctionTemplate::New(isolate);
    constructor->SetClassName(StringToScriptSymbol(isolate, type_name));
    constructor->Inherit(GetEventEmitterFunctionTemplate(isolate));
    data->SetFunctionTemplate(&kWrapperInfo, constructor);
  }
  // Members are added to the instance template, so they become properties of the application
  // object itself while the emitter's methods stay on the prototype chain.
  v8::Local<v8::ObjectTemplate> instance = constructor->InstanceTemplate();
  // The wrapper's fields, as the wrapping layer laid them out in the template it offered.
  instance->SetInternalFieldCount(tmpl->InternalFieldCount());
  return WrappableTemplateBuilder(isolate, GetTypeName(), instance);
}

// Lays out the script interface with two kinds of entry. Those made with method find the native
// object through the script receiver; those made with bound work on the lifetime pointer read here
// and ignore the receiver. That pointer is fixed when the template is built, and the entries test
// it before using it, so without a lifetime object they return an empty or false result.
WrappableTemplateBuilder AppObject::BuildAppObjectPrototype(v8::Isolate* isolate,
                                                            v8::Local<v8::ObjectTemplate> tmpl) {
  AppLifetime* lifetime = GetAppLifetime();
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  // Wrapping the lambda in std::function lets the signature be deduced from it, which in turn
  // decides how the script's arguments are converted.
  auto method = [&](auto function) { return CreateMethodTemplate(isolate, std::function(function), options); };
  // Entries bound to the lifetime object taken now; the script receiver is not consulted.
  auto bound = [&]<typename Sig>(auto function) {
    // The signature is written out at each use because it cannot be deduced from the lambda: the
    // lambda takes the lifetime pointer first, and the script does not see that parameter. Both
    // captures are by value, since the closure outlives this function.
    return CreateFunctionTemplateFor<Sig>(isolate, [lifetime, function](auto&&... args) {
      return function(lifetime, std::forward<decltype(args)>(args)...);
    });
  };
  // Gives null when there is no lifetime object, so callers need a single test for both.
  auto shell = [](AppLifetime* lifetime) { return lifetime ? lifetime->GetAppShell() : nullptr; };
  // Without a path, the client is this application (the shell adds what the executable runs).
  auto protocol_client = [](ScriptArguments* args) {
    // Consumes up to two arguments in order, the path and then the list. An empty path is treated
    // like a missing one, which lets a script skip it and still pass arguments.
    platform::ProtocolClient client;
    std::string path;
    if (args->GetNext(&path) && !path.empty()) client.path = base::FilePath(path);
    v8::Local<v8::Value> list;
    if (args->GetNext(&list)) ConvertArrayToWideStringVector(args->isolate(), list, &client.arguments);
    return client;
  };

  return GetAppObjectTemplateBuilder(isolate, tmpl)
      .SetMethod("quit", bound.template operator()<void()>([](AppLifetime* lifetime) {
        if (lifetime) lifetime->Quit();
      }))
      .SetMethod("exit", bound.template operator()<void(ScriptArguments*)>([](AppLifetime* lifetime, ScriptArguments* args) {
        int32_t code = 0;
        // A value that cannot be converted to an integer ends the application with code 0; it does
        // not raise an error.
        if (args->Length() > 0 && !ConvertFromScript(args->isolate(), args->At(0), &code)) code = 0;
        if (lifetime) lifetime->Exit(code);
      }))
      .SetMethod("focus", bound.template operator()<void(ScriptArguments*)>([](AppLifetime* lifetime, ScriptArguments*) {
        if (lifetime) lifetime->FocusFirstWindow();
      }))
      .SetMethod("getVersion", bound.template operator()<std::string()>([](AppLifetime*) {
        std::string version;
        GetAppVersion(&version);
        return version;
      }))
      .SetMethod("setVersion", bound.template operator()<void(std::string)>(
                                   [](AppLifetime*, std::string version) { SetAppVersion(version); }))
      .SetMethod("getName", bound.template operator()<std::string()>([](AppLifetime*) {
        std::string name;
        GetAppName(&name);
        return name;
      }))
      .SetMethod("setName", bound.template operator()<void(std::string)>(
                                [](AppLifetime*, std::string name) {
                                  // Stored before the window class is updated, because the update
                                  // reads the name back.
                                  SetAppName(name);
                                  UpdateWindowClass();
                                }))
      .SetMethod("isReady", bound.template operator()<bool()>(
                                [](AppLifetime* lifetime) { return lifetime && lifetime->is_ready(); }))
      .SetMethod("whenReady", bound.template operator()<v8::Local<v8::Value>(v8::Isolate*)>(
                                  [](AppLifetime* lifetime, v8::Isolate* isolate) -> v8::Local<v8::Value> {
                                    // Without a lifetime object nothing could ever settle a
                                    // promise, so undefined is returned in its place.
                                    if (!lifetime) return v8::Undefined(isolate);
                                    return lifetime->GetReadyPromise(isolate);
                                  }))
      .SetMethod("addRecentDocument", bound.template operator()<void(base::FilePath)>(
                                          [shell](AppLifetime* lifetime, base::FilePath path) {
                                            if (platform::AppShell* s = shell(lifetime)) s->AddRecentDocument(path);
                                          }))
      .SetMethod("clearRecentDocuments", bound.template operator()<void()>([shell](AppLifetime* lifetime) {
        if (platform::AppShell* s = shell(lifetime)) s->ClearRecentDocuments();
      }))
      .SetMethod("setAppUserModelId", bound.template operator()<void(std::u16string)>(
                                          [shell](AppLifetime* lifetime, std::u16string id) {
                                            if (platform::AppShell* s = shell(lifetime)) s->SetAppUserModelId(id);
                                          }))
      .SetMethod("isDefaultProtocolClient",
                 bound.template operator()<bool(std::string, ScriptArguments*)>(
                     [shell, protocol_client](AppLifetime* lifetime, std::string scheme, ScriptArguments* args) {
                       platform::AppShell* s = shell(lifetime);
                       // The arguments are read only if a shell exists, since the right side is
                       // not evaluated otherwise.
                       return s && s->IsDefaultProtocolClient(scheme, protocol_client(args));
                     }))
      .SetMethod("setAsDefaultProtocolClient",
                 bound.template operator()<bool(std::string, ScriptArguments*)>(
                     [shell, protocol_client](AppLifetime* lifetime, std::string scheme, ScriptArguments* args) {
                       platform::AppShell* s = shell(lifetime);
                       return s && s->SetAsDefaultProtocolClient(scheme, protocol_client(args));
                     }))
      .SetMethod("removeAsDefaultProtocolClient",
                 bound.template operator()<bool(std::string, ScriptArguments*)>(
                     [shell, protocol_client](AppLifetime* lifetime, std::string scheme, ScriptArguments* args) {
                       platform::AppShell* s = shell(lifetime);
                       return s && s->RemoveAsDefaultProtocolClient(scheme, protocol_client(args));
                     }))
      .SetMethod("getApplicationInfoForProtocol",
                 bound.template operator()<v8::Local<v8::Value>(v8::Isolate*, std::string)>(
                     [shell](AppLifetime* lifetime, v8::Isolate* isolate, std::string url) -> v8::Local<v8::Value> {
                       // Settled before it is returned: the answer comes straight from the shell,
                       // and the promise only gives the script an asynchronous interface. A
                       // missing shell and an unregistered protocol are rejected alike.
                       ScriptPromise promise(isolate);
                       v8::Local<v8::Promise> handle = promise.GetHandle();
                       platform::AppShell* s = shell(lifetime);
                       std::optional<platform::ProtocolClient> client = s ? s->GetProtocolClient(url) : std::nullopt;
                       if (!client) {
                         RejectScriptPromiseWithError(promise, "No application is registered for the URL's protocol");
                         return handle;
                       }
                       ScriptDictionary info = ScriptDictionary::CreateEmpty(isolate);
                       ScriptDictionarySet(info, "name", base::FilePath::FromUtf16(s->GetApplicationNameForProtocol(url)));
                       ScriptDictionarySet(info, "path", client->path);
                       // The icon is an empty image here, so the key is present and has the
                       // expected type but shows nothing.
                       internal::WriteDictionaryProperty(info, "icon", CreateEmptyNativeImage(isolate).wrapper);
                       bool resolved = false;
                       ResolveScriptPromiseWithDictionary(promise, &resolved, info);
                       return handle;
                     }))
      .SetMethod("getApplicationNameForProtocol", bound.template operator()<std::u16string(std::string)>(
                                                      [shell](AppLifetime* lifetime, std::string url) {
                                                        platform::AppShell* s = shell(lifetime);
                                                        return s ? s->GetApplicationNameForProtocol(url)
                                                                 : std::u16string();
                                                      }))
      .SetMethod("setBadgeCount", bound.template operator()<bool(ScriptArguments*)>(
                                      [shell](AppLifetime* lifetime, ScriptArguments* args) {
                                        std::optional<int32_t> count;
                                        // Only an integer that fits 32 bits is taken as a count. A
                                        // call without an argument, or with 1.5 or "3", passes on
                                        // an empty count rather than 0.
                                        if (args->Length() > 0 && args->At(0)->IsInt32())
                                          count = args->At(0).As<v8::Int32>()->Value();
                                        if (!lifetime || !shell(lifetime)) return false;
                                        return SetApplicationBadge(count);
                                      }))
      .SetMethod("getBadgeCount", bound.template operator()<int32_t()>(
                                      [](AppLifetime* lifetime) { return lifetime ? lifetime->badge_count() : 0; }))
      .SetMethod("getLoginItemSettings", method([](AppObject* self, ScriptArguments* args) {
                   return self->GetLoginItemSettings(args);
                 }))
      .SetMethod("setLoginItemSettings", bound.template operator()<void(platform::LoginItemSettings)>(
                                             [shell](AppLifetime* lifetime, platform::LoginItemSettings settings) {
                                               if (platform::AppShell* s = shell(lifetime))
                                                 s->SetLoginItemSettings(settings);
                                             }))
      .SetMethod("isEmojiPanelSupported", bound.template operator()<bool()>([](AppLifetime*) {
        // The character picker is reached by key input on one desktop only; none here.
        return false;
      }))
      .SetMethod("setAboutPanelOptions", bound.template operator()<void(ScriptArguments*)>(
                                             [](AppLifetime* lifetime, ScriptArguments* args) {
                                               VariantValue options;
                                               // Three tests, because arrays and functions are
                                               // objects too: the value must convert and the result
                                               // must be a dictionary. The stored options are
                                               // replaced as a whole, not merged with earlier ones.
                                               if (args->Length() < 1 || !args->At(0)->IsObject() ||
                                                   !ScriptToVariantValue(args->isolate(), args->At(0), &options) ||
                                                   !options.is_dict()) {
                                                 args->ThrowArgumentsConversionError();
                                                 return;
                                               }
                                               if (lifetime) lifetime->set_about_panel_options(std::move(options));
                                             }))
      .SetMethod("showAboutPanel", bound.template operator()<void()>([shell](AppLifetime* lifetime) {
        // A shell implies a lifetime object, so reading the options from it needs no test of its
        // own.
        if (platform::AppShell* s = shell(lifetime)) s->ShowAboutPanel(VariantValueToJson(lifetime->about_panel_options()));
      }))
      .SetMethod("showEmojiPanel", bound.template operator()<void()>([shell](AppLifetime* lifetime) {
        if (platform::AppShell* s = shell(lifetime)) s->SendEmojiPanelKeys();
      }))
      .SetMethod("setUserTasks", bound.template operator()<bool(std::vector<platform::UserTaskEntry>)>(
                                     [shell](AppLifetime* lifetime, std::vector<platform::UserTaskEntry> tasks) {
                                       platform::AppShell* s = shell(lifetime);
                                       return s && s->SetUserTasks(tasks);
                                     }))
      .SetMethod("getJumpListSettings",
                 method([](AppObject* self, v8::Isolate* isolate) { return self->GetJumpListSettings(isolate); }))
      .SetMethod("setJumpList", method([](AppObject* self, v8::Local<v8::Value> value, ScriptArguments* args) {
                   return self->SetJumpList(value, args);
                 }))
      .SetProperty("isPackaged", method([](AppObject*) { return IsPackagedApp(); }))
      .SetMethod("setAppPath", method([](AppObject* self, base::FilePath path) { self->SetAppPath(path); }))
      .SetMethod("getAppPath", method([](AppObject* self) { return self->GetAppPath(); }))
      .SetMethod("setPath", method([](AppObject* self, ScriptErrorThrower thrower, std::string name,
                                      base::FilePath path) { self->SetNamedPath(thrower, name, path); }))
      .SetMethod("getPath", method([](AppObject* self, ScriptErrorThrower thrower, std::string name) {
                   return self->GetNamedPath(thrower, name);
                 }))
      .SetMethod("setAppLogsPath",
                 method([](AppObject* self, ScriptErrorThrower thrower, std::optional<base::FilePath> path) {
                   self->SetLogsPath(thrower, std::move(path));
                 }))
      .SetMethod("setDesktopName", method([](AppObject*, std::string name) {
                   // Stored first, as UpdateWindowClass takes the instance name from here.
                   DesktopEntryName() = std::move(name);
                   UpdateWindowClass();
                 }))
      .SetMethod("getLocale", method([](AppObject*) {
                   BrowserProcessCore* core = GetBrowserProcessCore();
                   // Before the browser core exists, the locale comes from the application's own
                   // settings, so the call works at any time.
                   return core ? core->GetAppLocale() : GetApplicationLocale();
                 }))
      .SetMethod("getPreferredSystemLanguages",
                 CreateFunctionTemplateFor<v8::Local<v8::Value>(v8::Isolate*)>(isolate, [](v8::Isolate* isolate) {
                   // File paths serve only as carriers for the language tags, so that the existing
                   // conversion to an array of strings can be used.
                   std::vector<base::FilePath> languages;
                   for (std::string& tag : platform::GetPreferredLanguages()) languages.emplace_back(tag);
                   return ConvertFilePathVectorToArray(isolate, languages);
                 }))
      .SetMethod("getSystemLocale",
                 method([](AppObject* self, ScriptErrorThrower thrower) { return self->GetSystemLocale(thrower); }))
      .SetMethod("getLocaleCountryCode", method([](AppObject*) { return GetLocaleCountryCode(); }))
      .SetMethod("hasSingleInstanceLock", method([](AppObject* self) { return self->HasSingleInstanceLock(); }))
      .SetMethod("lockSingleInstance",
                 method([](AppObject* self, ScriptArguments* args) { return self->RequestSingleInstanceLock(args); }))
      .SetMethod("releaseSingleInstanceLock", method([](AppObject* self) { self->ReleaseSingleInstanceLock(); }))
      .SetMethod("relaunch", method([](AppObject* self, ScriptArguments* args) { return self->RelaunchApp(args); }))
      .SetMethod("isAccessibilitySupportEnabled", method([](AppObject*) {
                   return engine::AccessibilityState::GetInstance()->IsAccessibleBrowser();
                 }))
      .SetMethod("setAccessibilitySupportEnabled", method([](AppObject* self, ScriptErrorThrower thrower, bool enabled) {
                   self->SetAccessibilitySupportEnabled(thrower, enabled);
                 }))
      .SetMethod("disableHardwareAcceleration", method([](AppObject* self, ScriptErrorThrower thrower) {
                   self->DisableHardwareAcceleration(thrower);
                 }))
      .SetMethod("disableDomainBlockingFor3DAPIs", method([](AppObject* self, ScriptErrorThrower thrower) {
                   self->DisableDomainBlockingFor3DAPIs(thrower);
                 }))
      .SetMethod("getFileIcon", method([](AppObject* self, base::FilePath path, ScriptArguments* args) {
                   return self->GetFileIcon(path, args);
                 }))
      .SetMethod("getAppMetrics",
                 method([](AppObject* self, v8::Isolate* isolate) { return self->GetAppMetrics(isolate); }))
      .SetMethod("getGPUFeatureStatus",
                 method([](AppObject* self, v8::Isolate* isolate) { return self->GetGpuFeatureStatus(isolate); }))
      .SetMethod("getGPUInfo", method([](AppObject* self, v8::Isolate* isolate, std::string info_type) {
                   return self->GetGpuInfo(isolate, info_type);
                 }))
      .SetProperty("runningUnderTranslation", method([](AppObject*) {
                     // Our executable is built for the processor it runs on.
                     return false;
                   }))
      .SetProperty("userAgentFallback",
                   method([](AppObject*) {
                     BrowserHooks* hooks = GetBrowserHooks();
                     std::string agent;
                     // The hooks' answer is used when they exist, and they are also what the
                     // setter below writes to. Without them the application's default is built on
                     // each read.
                     if (hooks) return hooks->GetUserAgent();
                     BuildApplicationUserAgent(&agent);
                     return agent;
                   }),
                   method([](AppObject*, std::string text) {
                     if (BrowserHooks* hooks = GetBrowserHooks()) hooks->set_user_agent_override(std::move(text));
                   }))
      .SetMethod("configureHostResolver",
                 CreateFunctionTemplateFor<void(ScriptArguments*)>(isolate, &ConfigureHostResolver))
      .SetMethod("enableSandbox",
                 method([](AppObject* self, ScriptErrorThrower thrower) { self->EnableSandboxSwitch(thrower); }))
      .SetMethod("setProxy",
                 method([](AppObject* self, ScriptArguments* args) { return self->SetProxyConfig(args); }))
      .SetMethod("resolveProxy",
                 method([](AppObject* self, ScriptArguments* args) { return self->ResolveProxyForUrl(args); }));
}

// Runs when a script loads the module. Creating or finding the object, wrapping it and exporting
// it must succeed, otherwise the process stops at a CHECK; a failure in the module's script is
// only logged.
void InitAppModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                   void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  AppObject& app = GetAppObject();
  v8::Local<v8::Object> wrapper;
  CHECK(app.GetWrapper(isolate).ToLocal(&wrapper)) << "the application object has no wrapper";
  // Opens the way for events, so it is set before the module's script runs: listeners added there
  // can already receive what is emitted while it executes.
  app.wrapper_isolate_ = isolate;
  CHECK(dictionary.SetValue("app", wrapper)) << "cannot store the application object";
  RunAppModuleScript(context, wrapper);
}

BRONTILE_LINKED_MODULE(RegisterAppModule, kAppModuleName, InitAppModule)

}  // namespace runtime
