#include "runtime/api/utility_process_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/network_context.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "runtime/api/app_object.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/value_converters.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {
namespace {

constexpr char kUtilityClassName[] = "UtilityProcess";
const char kUtilityTemplateKey = 0;
constexpr char kNullDevice[] = "/dev/null";

// Live objects by their child's process id.
std::unordered_map<int32_t, UtilityProcessObject*>& Registry() {
  static auto* registry = new std::unordered_map<int32_t, UtilityProcessObject*>();
  return *registry;
}

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) { return StringToScript(isolate, text); }

// The browser's host resolver for one child: each lookup goes through the process's own network
// context and is answered on the child's resolver pipe.
class ChildResolveReply : public engine::ResolveHostClient {
 public:
  explicit ChildResolveReply(engine::ChannelResponder responder) : responder_(std::move(responder)) {}
  base::WeakReference<engine::ResolveHostClient> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                             const std::optional<net::dns::AddressList>& addresses,
                             const std::optional<std::vector<net::dns::EndpointResult>>&) override {
    engine::PayloadWriter payload;
    const int32_t error = error_info.error != net::kOk ? error_info.error : result;
    payload.I32(error);
    const size_t count = error == net::kOk && addresses ? addresses->endpoints.size() : 0;
    payload.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
      payload.String(addresses->endpoints[i].address().ToString()).U32(addresses->endpoints[i].port());
    const size_t aliases = error == net::kOk && addresses ? addresses->aliases.size() : 0;
    payload.U32(static_cast<uint32_t>(aliases));
    for (size_t i = 0; i < aliases; ++i) payload.String(addresses->aliases[i]);
    responder_.Reply(payload.TakeBytes());
    delete this;
  }
  void OnResolveHostDisconnected() override {
    OnResolveHostComplete(net::kErrNameNotResolved, {net::kErrNameNotResolved, false}, std::nullopt, std::nullopt);
  }

 private:
  engine::ChannelResponder responder_;
  base::WeakReferenceFactory<engine::ResolveHostClient> weak_factory_{this};
};

class ChildHostResolver : public engine::ChannelReceiver {
 public:
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    std::string host;
    uint32_t query_type = 0;
    bool loopback_only = false;
    if (method != engine::kResolveHostMethod || !payload.String(&host) || !payload.U32(&query_type) ||
        !payload.Bool(&loopback_only) || !payload.AtEnd() ||
        query_type > static_cast<uint32_t>(net::dns::DnsQueryType::kHttps))
      return false;
    auto* reply = new ChildResolveReply(std::move(responder));
    ProcessNetworkContextHolder* holder = GetProcessNetworkContextHolder();
    engine::NetworkContext* context = holder ? holder->GetProcessNetworkContext() : nullptr;
    engine::ResolveHostClientRemote client(reply->GetWeakReference());
    if (!context) return true;  // `client` goes unanswered: the child hears of a lost connection
    net::dns::LookupParameters parameters;
    parameters.query_type = static_cast<net::dns::DnsQueryType>(query_type);
    parameters.loopback_only = loopback_only;
    context->ResolveHost(net::dns::LookupTarget(std::move(host), 0), net::NetworkPartitionKey(), parameters,
                         std::move(client));
    return true;
  }
};

// The factory a child's loads reach: the process network context's, made on the first load (a
// child may start before the browser's network is up).
class ChildLoaderFactory : public engine::UrlLoaderFactory {
 public:
  explicit ChildLoaderFactory(engine::LoaderFactoryParams params) : params_(std::move(params)) {}

  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    if (!factory_ || !context_) {
      ProcessNetworkContextHolder* holder = GetProcessNetworkContextHolder();
      engine::NetworkContext* context = holder ? holder->GetProcessNetworkContext() : nullptr;
      if (!context) return client.Complete(net::kErrFailed);
      context_ = context->GetWeakReference();
      factory_ = context->CreateUrlLoaderFactory(params_);
    }
    factory_->CreateLoader(std::move(loader), start, std::move(request), std::move(client));
  }

 private:
  ~ChildLoaderFactory() override = default;
  const engine::LoaderFactoryParams params_;
  base::WeakReference<engine::NetworkContext> context_;
  base::RefPtr<engine::UrlLoaderFactory> factory_;
};

v8::Local<v8::FunctionTemplate> EnsureUtilityTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kUtilityTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(Text(isolate, kUtilityClassName));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kUtilityClassName;
  using U = UtilityProcessObject;
  v8::Local<v8::ObjectTemplate> prototype = tmpl->PrototypeTemplate();
  WrappableTemplateBuilder(isolate, kUtilityClassName, prototype)
      .SetMethod("postToChild",
                 CreateMethodTemplate(isolate, std::function([](U* self, ScriptArguments* args) {
                                        self->PostMessageToChild(args);
                                      }),
                                      options))
      .SetMethod("terminateChild", CreateMethodTemplate(isolate, std::function([](U* self) {
                                                          return self->TerminateUtilityProcess();
                                                        }),
                                                        options));
  prototype->SetAccessorProperty(
      Text(isolate, "childProcessId"),
      CreateMethodTemplate(isolate, std::function([](U* self, v8::Isolate* isolate) {
                             return self->GetUtilityProcessId(isolate);
                           }),
                           options));
  data->SetObjectTemplate(&UtilityProcessObject::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kUtilityTemplateKey, tmpl);
  return tmpl;
}

// The browser core's report of a gone utility child: the application hears of an abnormal end,
// and the child's object finishes with the exit code.
void ReportGoneUtilityProcess(const engine::UtilityProcessInfo& info, const engine::RendererGoneInfo& gone) {
  ChildProcessData data;
  data.process_type = kProcessTypeUtility;
  data.name = std::u16string(info.display_name.begin(), info.display_name.end());
  data.service_name = info.service_name;
  data.id = static_cast<int32_t>(info.pid);
  data.pid = static_cast<int32_t>(info.pid);
  if (gone.status != engine::kTerminationNormal) {
    GetAppObject().ChildProcessEnded(data, ChildProcessTermination{gone.status, gone.exit_code});
  } else {
    GetAppObject().ChildProcessDisconnected(data);
  }
  if (UtilityProcessObject* object = UtilityProcessObject::FindById(static_cast<int32_t>(info.pid)))
    object->Finish(gone.exit_code);
}

// Opens the child's handle for one output stream: the null device, or a pipe whose read end the
// object keeps. False (logged) when it cannot be opened.
bool OpenChildStream(StdioMode mode, int* child_fd, int* read_fd) {
  if (mode == StdioMode::kIgnore) {
    *child_fd = ::open(kNullDevice, O_WRONLY | O_CLOEXEC);
    if (*child_fd < 0) {
      LOG(ERROR) << "cannot open the null device for a child script: error " << errno;
      return false;
    }
    return true;
  }
  if (mode == StdioMode::kPipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      LOG(ERROR) << "cannot make a pipe for a child script's output: error " << errno;
      return false;
    }
    *read_fd = ends[0];
    *child_fd = ends[1];
  }
  return true;
}

}  // namespace

const WrapperTypeInfo UtilityProcessObject::kWrapperInfo = {kUtilityClassName};

UtilityProcessObject::UtilityProcessObject(v8::Isolate* isolate, engine::UtilityStartParams params,
                                           std::string display_name, const StdioMap& stdio,
                                           EnvironmentMap environment, base::FilePath working_directory)
    : isolate_(isolate) {
  engine::UtilityProcessHost::SetGoneHandler(&ReportGoneUtilityProcess);
  engine::UtilityProcessOptions options;
  // Standard streams, in index order; standard input is always the null device.
  for (const auto& [index, mode] : stdio) {
    if (index != 1 && index != 2) continue;
    int child_fd = -1;
    int read_fd = -1;
    if (!OpenChildStream(mode, &child_fd, &read_fd)) {
      // Abandoned: no child, no connection, no event; what was opened for it is closed.
      for (int* fd : {&options.stdout_fd, &options.stderr_fd, &stdout_fd_, &stderr_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
      }
      return;
    }
    (index == 1 ? options.stdout_fd : options.stderr_fd) = child_fd;
    (index == 1 ? stdout_fd_ : stderr_fd_) = read_fd;
  }
  options.service_name = engine::kUtilityScriptServiceName;
  options.display_name = display_name.empty() ? std::string(kDefaultChildDisplayName) : std::move(display_name);
  options.runtime_args = params.runtime_args;
  options.current_directory = std::move(working_directory);
  options.has_environment = !environment.empty();
  options.environment = std::move(environment);
  options.launched = base::BindOnce(&UtilityProcessObject::OnUtilityProcessLaunched, weak_factory_.GetWeakReference());
  host_ = engine::UtilityProcessHost::Launch(std::move(options));
  if (!host_) {
    for (int* fd : {&stdout_fd_, &stderr_fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return;
  }
  service_ = host_->BindService(engine::kUtilityScriptServiceName);
  // The application's script stays up until the process is gone, so that it hears of its end.
  host_->SetExitedCallback(base::BindOnce(&UtilityProcessObject::OnProcessGone, weak_factory_.GetWeakReference()));

  // The port pair: one end here, the other goes to the child.
  auto [mine, theirs] = engine::MessagePortEndpoint::CreatePair();
  endpoint_ = std::move(mine);
  params.port = std::move(theirs);
  connection_ = std::make_unique<Connector>();
  connection_->pipe.Attach(endpoint_.TakeHandle());
  connection_->watcher = std::make_unique<engine::PipeWatcher>(
      connection_->pipe.handle(), base::GetCurrentSequencedTaskRunner(),
      base::BindRepeating(&UtilityProcessObject::OnPortReady, weak_factory_.GetWeakReference()));
  connection_->watcher->Arm();

  ServeChildNetwork(&params);

  engine::PayloadWriter payload;
  engine::WriteUtilityStartParams(&params, &payload);
  service_.Call(engine::kStartScriptMethod, std::move(payload),
                base::BindOnce(&UtilityProcessObject::OnStartScriptReply, weak_factory_.GetWeakReference()));
}

void UtilityProcessObject::ServeChildNetwork(engine::UtilityStartParams* params) {
  // The child's loads go through the process's own network context, as the child's own process
  // (not as the browser), without the trust of the browser's factories.
  engine::LoaderFactoryParams factory_params;
  factory_params.process_id = static_cast<int32_t>(host_->pid());
  factory_params.is_trusted = false;
  factory_params.has_header_client = false;
  factory_params.skip_cross_origin_read_blocking = true;
  {
    ipc::core::IpcHandle ours = 0;
    ipc::core::IpcHandle child = 0;
    if (ipc::core::CreateMessagePipe(nullptr, &ours, &child) == ipc::core::kOk) {
      loader_factory_ = engine::BindUrlLoaderFactory(ours, base::MakeRefCounted<ChildLoaderFactory>(factory_params));
      params->url_loader_factory = child;
    }
  }
  ipc::core::IpcHandle ours = 0;
  ipc::core::IpcHandle child = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &ours, &child) == ipc::core::kOk) {
    host_resolver_ = std::make_unique<engine::FrameChannel>(ours, engine::FrameChannel::Side::kBrowser);
    host_resolver_->registry().AddInterface(engine::kUtilityHostResolverInterface, base::BindRepeating([] {
                                              return std::unique_ptr<engine::ChannelReceiver>(new ChildHostResolver());
                                            }));
    params->host_resolver = child;
  }
}

UtilityProcessObject::~UtilityProcessObject() {
  weak_factory_.InvalidateWeakReferences();
  service_.Reset();
  if (connection_) {
    connection_->watcher.reset();
    connection_.reset();
  }
  endpoint_.reset();
  host_resolver_.reset();
  loader_factory_.reset();
  host_.reset();
  loop_hold_.reset();
  pin_.Reset();
}

void UtilityProcessObject::Pin(v8::Local<v8::Object> wrapper) {
  // An abandoned launch never reaches its exit: it holds nothing.
  if (!host_ || exited_) return;
  pin_.Reset(isolate_, wrapper);
  loop_hold_.emplace(isolate_);
}

void UtilityProcessObject::DropPin() {
  pin_.Reset();
  if (!host_ || !host_->is_running()) loop_hold_.reset();
}

void UtilityProcessObject::OnProcessGone() {
  if (exited_) loop_hold_.reset();
}

UtilityProcessObject* UtilityProcessObject::FindById(int32_t process_id) {
  auto found = Registry().find(process_id);
  return found == Registry().end() ? nullptr : found->second;
}

void UtilityProcessObject::Unregister() {
  if (process_id_ == 0) return;
  auto found = Registry().find(process_id_);
  if (found != Registry().end() && found->second == this) Registry().erase(found);
}

void UtilityProcessObject::Emit(const char* name, std::optional<v8::Local<v8::Value>> value) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  std::vector<v8::Local<v8::Value>> args{Text(isolate_, name)};
  if (value) args.push_back(*value);
  CallScriptMethodWithArgs(isolate_, wrapper, "emit", args);
}

void UtilityProcessObject::OnUtilityProcessLaunched(base::ProcessId pid) {
  if (exited_) return;
  process_id_ = static_cast<int32_t>(pid);
  // A stale entry under a reused id belongs to a child long gone: the new child takes the id.
  Registry()[process_id_] = this;
  ChildProcessData data;
  data.process_type = kProcessTypeUtility;
  data.service_name = engine::kUtilityScriptServiceName;
  data.id = process_id_;
  data.pid = process_id_;
  if (host_) data.name = std::u16string(host_->info().display_name.begin(), host_->info().display_name.end());
  GetAppObject().ChildProcessLaunched(data);
  v8::HandleScope handles(isolate_);
  base::WeakReference<UtilityProcessObject> alive = weak_factory_.GetWeakReference();
  if (stdout_fd_ != -1) Emit(kChildStdoutFdEvent, v8::Integer::New(isolate_, stdout_fd_));
  if (alive && stderr_fd_ != -1) Emit(kChildStderrFdEvent, v8::Integer::New(isolate_, stderr_fd_));
  if (alive) Emit(kChildLaunchedEvent);
}

void UtilityProcessObject::OnStartScriptReply(std::string reply) {
  // No answer: the child went without one; its end comes through the child-gone report.
  engine::PayloadReader reader(reply);
  int32_t code = 0;
  if (reply.empty() || !reader.I32(&code) || !reader.AtEnd()) return;
  OnUtilityServiceDisconnected(static_cast<uint32_t>(code));
}

void UtilityProcessObject::ClosePortConnection() {
  if (port_closed_ || !connection_) return;
  connection_->watcher.reset();
  endpoint_.Attach(connection_->pipe.TakeHandle());
  connection_.reset();
  endpoint_.reset();
  port_closed_ = true;
}

void UtilityProcessObject::Exited(v8::Local<v8::Value> code) {
  exited_ = true;
  Emit(kChildExitedEvent, code);
  DropPin();
}

void UtilityProcessObject::OnUtilityServiceDisconnected(uint32_t reason) {
  if (exited_) return;
  Unregister();
  ClosePortConnection();
  v8::HandleScope handles(isolate_);
  Exited(v8::Integer::NewFromUnsigned(isolate_, reason));
}

void UtilityProcessObject::Finish(int32_t exit_code) {
  if (exited_) return;
  Unregister();
  service_.Reset();
  ClosePortConnection();
  v8::HandleScope handles(isolate_);
  Exited(v8::Integer::New(isolate_, exit_code));
}

void UtilityProcessObject::OnUtilityPortError() { ClosePortConnection(); }

void UtilityProcessObject::OnPortReady() {
  base::WeakReference<UtilityProcessObject> weak = weak_factory_.GetWeakReference();
  while (weak && connection_) {
    engine::TransferableValueMessage message;
    const engine::PortMessageRead read = engine::ReadPortMessage(connection_->pipe.handle(), &message);
    if (read == engine::PortMessageRead::kEmpty) {
      connection_->watcher->Arm();
      return;
    }
    if (read == engine::PortMessageRead::kClosed) return OnUtilityPortError();
    if (read == engine::PortMessageRead::kMalformed || !AcceptChildMessage(std::move(message))) {
      LOG(ERROR) << "a child script's port refused a message it could not read";
      continue;
    }
  }
}

bool UtilityProcessObject::AcceptChildMessage(engine::TransferableValueMessage message) {
  // Ports carried by the message are not given to script: they close with it.
  message.ports.clear();
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return true;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  v8::Local<v8::Value> value = DeserializeScriptValueFromMessage(isolate_, message.message);
  if (value.IsEmpty()) return false;
  Emit(kChildMessageEvent, value);
  return true;
}

void UtilityProcessObject::PostMessageToChild(ScriptArguments* args) {
  if (service_.endpoint() != 0 && !service_.is_connected()) return;
  if (!connection_ || port_closed_) return;
  v8::Isolate* isolate = args->isolate();
  engine::TransferableValueMessage message;
  engine::InitTransferableValueMessage(&message);
  if (args->Length() >= 1 && !SerializeScriptValue(isolate, args->At(0), &message.message)) return;  // it threw
  if (!CheckMessageFits(isolate, message.message.encoded_message.length)) return;
  if (args->Length() >= 2) {
    PortList ports;
    if (!ScriptArrayToPortList(isolate, args->At(1), &ports)) return args->ThrowTypeError(kPostTransferError);
    bool threw = false;
    std::vector<std::shared_ptr<engine::MessagePortEndpoint>> endpoints = DetachPortsForTransfer(isolate, ports, &threw);
    if (threw) return;
    for (auto& holder : endpoints) engine::AddPortEndpoint(&message, std::move(*holder));
  }
  engine::WritePortMessage(connection_->pipe.handle(), &message);
}

bool UtilityProcessObject::TerminateUtilityProcess() {
  // After the exit the process id may name another process: nothing is signalled then.
  if (process_id_ == 0 || exited_ || !host_) return false;
  return host_->Terminate();
}

v8::Local<v8::Value> UtilityProcessObject::GetUtilityProcessId(v8::Isolate* isolate) const {
  if (process_id_ == 0) return v8::Undefined(isolate);
  return v8::Integer::New(isolate, process_id_);
}

bool ScriptObjectToEnvironmentMap(v8::Isolate* isolate, v8::Local<v8::Value> value, EnvironmentMap* out) {
  if (!value->IsObject()) return false;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Local<v8::Array> names;
  if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return false;
  out->clear();
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> name;
    v8::Local<v8::Value> entry;
    if (!names->Get(context, i).ToLocal(&name) || !object->Get(context, name).ToLocal(&entry)) return false;
    std::string name_text;
    std::string value_text;
    if (!name->IsString() || !entry->IsString() || !ConvertFromScript(isolate, name, &name_text) ||
        !ConvertFromScript(isolate, entry, &value_text))
      return false;
    (*out)[name_text] = value_text;
  }
  return true;
}

v8::Local<v8::Value> StartUtilityProcess(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::EscapableHandleScope handles(isolate);
  if (args->Length() < 1 || !args->At(0)->IsObject()) {
    args->ThrowError(kLaunchRequestError);
    return {};
  }
  ScriptDictionary request(isolate, args->At(0).As<v8::Object>());
  engine::UtilityStartParams params;
  request.Get(kScriptPathKey, &params.script_path);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  auto has = [&](const ScriptDictionary& dictionary, const char* key) {
    return dictionary.object()->Has(context, Text(isolate, key)).FromMaybe(false);
  };
  if (has(request, kScriptArgsKey) && !request.Get(kScriptArgsKey, &params.script_args)) {
    args->ThrowError(kLaunchArgsError);
    return {};
  }
  std::string display_name;
  base::FilePath working_directory;
  EnvironmentMap environment;
  StdioMap stdio{{0, StdioMode::kIgnore}, {1, StdioMode::kInherit}, {2, StdioMode::kInherit}};
  v8::Local<v8::Value> options_value;
  if (request.object()->Get(context, Text(isolate, kOptionsKey)).ToLocal(&options_value) && options_value->IsObject()) {
    ScriptDictionary options(isolate, options_value.As<v8::Object>());
    v8::Local<v8::Value> env;
    if (has(options, kEnvKey) && (!options.object()->Get(context, Text(isolate, kEnvKey)).ToLocal(&env) ||
                                  !ScriptObjectToEnvironmentMap(isolate, env, &environment))) {
      args->ThrowError(kLaunchEnvError);
      return {};
    }
    if (has(options, kRuntimeArgsKey) && !options.Get(kRuntimeArgsKey, &params.runtime_args)) {
      args->ThrowError(kLaunchRuntimeArgsError);
      return {};
    }
    options.Get(kDisplayNameKey, &display_name);
    options.Get(kCwdKey, &working_directory);
    std::vector<std::string> words;
    if (options.Get(kStdioKey, &words)) {
      // Entries after the third are ignored; a shorter list keeps the defaults of the rest.
      for (uint32_t index = 0; index < words.size() && index < 3; ++index) {
        const std::string& word = words[index];
        if (word == "pipe") {
          stdio[index] = StdioMode::kPipe;
        } else if (word == "inherit") {
          stdio[index] = StdioMode::kInherit;
        } else if (word == "ignore") {
          stdio[index] = StdioMode::kIgnore;
        } else {
          args->ThrowError(std::string(kLaunchStdioWordError) + word);
          return {};
        }
      }
    }
  }
  EnsureUtilityTemplate(isolate);
  auto* object = new UtilityProcessObject(isolate, std::move(params), std::move(display_name), stdio,
                                          std::move(environment), std::move(working_directory));
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // the object is gone with it
  object->Pin(wrapper);
  return handles.Escape(wrapper);
}

namespace {

void LaunchChildScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  v8::Local<v8::Value> result = StartUtilityProcess(&args);
  if (!result.IsEmpty()) info.GetReturnValue().Set(result);
}

void InitUtilityProcessModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> launch = v8::Function::New(context, &LaunchChildScript).ToLocalChecked();
  CHECK(exports->Set(context, Text(isolate, "launchChildScript"), launch).FromMaybe(false))
      << "cannot export launchChildScript";
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterUtilityProcessModule, kUtilityModuleName, InitUtilityProcessModule)

}  // namespace runtime
