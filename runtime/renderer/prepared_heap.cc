// Built with the runtime's internal headers (their macros clash with base/logging.h, which is
// therefore not included here).
#include "runtime/renderer/prepared_heap.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/renderer/builtin_code_cache.h"
#include "runtime/renderer/crypto_set_up.h"

// The inspector's parent handle (a worker's) is not among the installed headers; the main
// environment is given none, and the empty handle's deleter has nothing to delete.
namespace node::inspector {
class ParentInspectorHandle;
}  // namespace node::inspector
template <>
struct std::default_delete<node::inspector::ParentInspectorHandle> {
  void operator()(node::inspector::ParentInspectorHandle* handle) const {
    if (handle) std::abort();
  }
};

#include "env-inl.h"
#include "env.h"
#include "node_internals.h"
#include "node_metadata.h"
#include "node_snapshot_builder.h"

namespace node::crypto {
bool InitCryptoOnce(v8::Isolate* isolate);
}  // namespace node::crypto

namespace runtime {
namespace {

// The layout of libnode 18.20's own objects that are made here; another layout means headers of
// another build.
static_assert(sizeof(node::Environment) == 0xaa0);
static_assert(sizeof(node::IsolateData) == 0xd28);
static_assert(offsetof(node::SnapshotData, env_info) == 0xb8);
static_assert(offsetof(node::SnapshotData, code_cache) == 0x188);
static_assert(offsetof(node::Metadata::Versions, cldr) == 0x220);
static_assert(offsetof(node::Metadata::Versions, tz) == 0x260);

std::string& AppHeapPath() {
  static std::string* path = new std::string;
  return *path;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "brontile: the prepared heap cannot be used: %s\n", what);
  std::abort();
}

// A string value's text as UTF-8 (empty when it cannot be converted).
std::string TextOf(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// The names of what the environment has loaded, from the list the runtime keeps: the entries that
// begin with `prefix` ("NativeModule " for the runtime's modules, "Internal Binding " for its
// native bindings), without it.
std::vector<std::string> LoadedModules(node::Environment* env, std::string_view prefix = "NativeModule ") {
  std::vector<std::string> names;
  v8::Isolate* isolate = env->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = env->context();
  v8::Local<v8::Value> list;
  if (!env->process_object()->Get(context, v8::String::NewFromUtf8Literal(isolate, "moduleLoadList")).ToLocal(&list) ||
      !list->IsArray())
    return names;
  v8::Local<v8::Array> loaded = list.As<v8::Array>();
  for (uint32_t i = 0; i < loaded->Length(); ++i) {
    v8::Local<v8::Value> item;
    if (!loaded->Get(context, i).ToLocal(&item) || !item->IsString()) continue;
    const std::string name = TextOf(isolate, item);
    if (name.starts_with(prefix)) names.emplace_back(name.substr(prefix.size()));
  }
  return names;
}

bool HoldsCryptoBinding(node::Environment* env) {
  const std::vector<std::string> bindings = LoadedModules(env, "Internal Binding ");
  return std::find(bindings.begin(), bindings.end(), "crypto") != bindings.end();
}

// libnode's probe of the versions of ICU's data (the time zones', CLDR's), left undone while the
// browser's start from the prepared heap is due (see below); null once done.
node::Metadata::Versions* g_intl_versions_due = nullptr;

void ProbeIntlVersions(node::Metadata::Versions* versions) {
  static auto* const probe = reinterpret_cast<void (*)(node::Metadata::Versions*)>(
      LibnodeDefinition("_ZN4node8Metadata8Versions22InitializeIntlVersionsEv"));
  probe(versions);
}

// The versions the heap's process object holds (those its making probed) become the process's
// own, which process reports and workers' process objects show.
void TakeIntlVersionsFromHeap(node::Environment* env) {
  node::Metadata::Versions* versions = std::exchange(g_intl_versions_due, nullptr);
  if (!versions) return;
  v8::Isolate* isolate = env->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = env->context();
  v8::Local<v8::Value> held;
  if (!env->process_object()->Get(context, v8::String::NewFromUtf8Literal(isolate, "versions")).ToLocal(&held) ||
      !held->IsObject()) {
    ProbeIntlVersions(versions);
    return;
  }
  using Field = std::string node::Metadata::Versions::*;
  for (auto [name, field] : {std::pair<const char*, Field>{"tz", &node::Metadata::Versions::tz},
                             std::pair<const char*, Field>{"cldr", &node::Metadata::Versions::cldr}}) {
    v8::Local<v8::Value> value;
    if (!held.As<v8::Object>()->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked()).ToLocal(&value) ||
        !value->IsString()) {
      continue;
    }
    versions->*field = TextOf(isolate, value);
  }
}

}  // namespace

PreparedHeap::PreparedHeap() : data_(std::make_unique<node::SnapshotData>()) {}

PreparedHeap::~PreparedHeap() {
  data_.reset();
  if (mapping_) munmap(mapping_, mapping_length_);
}

namespace {

// The heap's leading record as the runtime writes it: its magic number, the heap's kind, three
// strings (a length, the characters and a NUL: version, architecture, platform) and the engine's
// code-cache tag. Read here first because the runtime's own reader reports a mismatch on the
// standard error stream; a file that is no heap gives nothing.
std::optional<node::SnapshotMetadata> ReadMetadata(FILE* file) {
  node::SnapshotMetadata metadata;
  uint32_t magic = 0;
  uint8_t type = 0;
  if (std::fread(&magic, sizeof(magic), 1, file) != 1 || magic != node::SnapshotData::kMagic) return std::nullopt;
  if (std::fread(&type, sizeof(type), 1, file) != 1) return std::nullopt;
  metadata.type = static_cast<node::SnapshotMetadata::Type>(type);
  for (std::string* text : {&metadata.node_version, &metadata.node_arch, &metadata.node_platform}) {
    size_t length = 0;
    if (std::fread(&length, sizeof(length), 1, file) != 1 || length > 64) return std::nullopt;
    text->resize(length + 1);
    if (std::fread(text->data(), 1, length + 1, file) != length + 1 || text->back() != '\0') return std::nullopt;
    text->pop_back();
  }
  if (std::fread(&metadata.v8_cache_version_tag, sizeof(metadata.v8_cache_version_tag), 1, file) != 1)
    return std::nullopt;
  return metadata;
}

}  // namespace

std::unique_ptr<PreparedHeap> PreparedHeap::Read(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return nullptr;
  std::optional<node::SnapshotMetadata> metadata = ReadMetadata(file);
  if (!metadata || metadata->type != node::SnapshotMetadata::Type::kFullyCustomized ||
      metadata->node_version != NODE_VERSION_STRING ||
      metadata->v8_cache_version_tag != v8::ScriptCompiler::CachedDataVersionTag() || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  std::unique_ptr<PreparedHeap> heap(new PreparedHeap);
  const bool read = node::SnapshotData::FromBlob(heap->data_.get(), file);
  if (read && heap->data_->v8_snapshot_blob_data.data != nullptr) heap->MapEngineHeap(fileno(file));
  std::fclose(file);
  if (!read || heap->data_->v8_snapshot_blob_data.data == nullptr) return nullptr;
  return heap;
}

void PreparedHeap::MapEngineHeap(int fd) {
  v8::StartupData& blob = data_->v8_snapshot_blob_data;
  struct stat status {};
  if (blob.raw_size <= 0 || fstat(fd, &status) != 0 || status.st_size < blob.raw_size) return;
  const size_t length = static_cast<size_t>(status.st_size);
  void* mapping = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) return;
  // The engine's heap is written whole, near the start of the file (after the heap's leading record
  // and its size). The file is the one the runtime just read (its stamp, with the digest of its bytes,
  // was checked), so the copy's first and last bytes place it.
  const auto* bytes = static_cast<const char*>(mapping);
  const size_t size = static_cast<size_t>(blob.raw_size);
  const size_t edge = std::min<size_t>(size, 64);
  const size_t last_start = std::min<size_t>(length - size, 4096);
  for (size_t start = 0; start <= last_start; ++start) {
    if (std::memcmp(bytes + start, blob.data, edge) != 0 ||
        std::memcmp(bytes + start + size - edge, blob.data + size - edge, edge) != 0)
      continue;
    if (data_->data_ownership == node::SnapshotData::DataOwnership::kOwned) delete[] blob.data;
    blob.data = bytes + start;
    data_->data_ownership = node::SnapshotData::DataOwnership::kNotOwned;
    mapping_ = mapping;
    mapping_length_ = length;
    return;
  }
  munmap(mapping, length);
}

void PreparedHeap::ReleaseEngineHeapPages() const {
  if (mapping_) madvise(mapping_, mapping_length_, MADV_DONTNEED);
}

void PreparedHeap::ConfigureIsolate(v8::Isolate::CreateParams* params) const {
  node::SnapshotBuilder::InitializeIsolateParams(data_.get(), params);
}

node::IsolateData* PreparedHeap::CreateIsolateData(v8::Isolate* isolate, uv_loop_t* loop,
                                                   node::MultiIsolatePlatform* platform) const {
  return new node::IsolateData(isolate, loop, platform, nullptr, &data_->isolate_data_info);
}

node::Environment* PreparedHeap::CreateEnvironment(node::IsolateData* isolate_data, v8::Isolate* isolate,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& exec_args, int flags,
                                                   v8::Local<v8::Context>* context) const {
  auto* env = new node::Environment(isolate_data, isolate, args, exec_args, &data_->env_info,
                                    static_cast<node::EnvironmentFlags::Flags>(flags), node::ThreadId{});
  env->builtin_loader()->RefreshCodeCache(data_->code_cache);
  v8::Local<v8::Context> main;
  if (!v8::Context::FromSnapshot(isolate, node::SnapshotData::kNodeMainContextIndex,
                                 {node::DeserializeNodeInternalFields, env})
           .ToLocal(&main))
    Fail("its main context cannot be read");
  main->Enter();
  if (node::InitializeContextRuntime(main).IsNothing()) Fail("its main context cannot be set up");
  node::SetIsolateErrorHandlers(isolate, {});
  env->InitializeMainContext(main, &data_->env_info);
#if HAVE_INSPECTOR
  if (env->should_create_inspector()) env->InitializeInspector({});
#endif
  // A heap that holds the crypto binding needs the process's crypto set up before its first call;
  // one without it leaves that to the binding's first load, as a start without a heap does.
  if (HoldsCryptoBinding(env)) node::crypto::InitCryptoOnce(isolate);
  TakeIntlVersionsFromHeap(env);
  ReleaseEngineHeapPages();
  *context = main;
  return env;
}

std::vector<std::string> PreparedHeap::CodeCacheIds() const {
  std::vector<std::string> ids;
  ids.reserve(data_->code_cache.size());
  for (const node::builtins::CodeCacheInfo& info : data_->code_cache) ids.push_back(info.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

RuntimeModuleCodeCache::RuntimeModuleCodeCache(node::Environment* env, const PreparedHeap& heap,
                                               std::string library_key)
    : library_key_(std::move(library_key)), in_heap_(heap.CodeCacheIds()) {
  // Loaded in the heap already: never compiled here.
  for (std::string& name : LoadedModules(env)) loaded_before_.insert(std::move(name));
  std::optional<std::vector<CodeCacheEntry>> entries = ReadRuntimeModulesCache(library_key_);
  if (!entries) return;
  std::vector<node::builtins::CodeCacheInfo> added;
  for (CodeCacheEntry& entry : *entries) {
    if (entry.data.empty() || InHeap(entry.name) || in_file_.count(entry.name)) continue;
    node::builtins::CodeCacheInfo info{std::move(entry.name), std::vector<uint8_t>(entry.data.begin(), entry.data.end())};
    entry.data = std::string();
    in_file_.insert(info.id);
    added.push_back(std::move(info));
  }
  if (!added.empty()) env->builtin_loader()->RefreshCodeCache(added);
}

RuntimeModuleCodeCache::~RuntimeModuleCodeCache() = default;

bool RuntimeModuleCodeCache::InHeap(const std::string& id) const {
  return std::binary_search(in_heap_.begin(), in_heap_.end(), id);
}

void RuntimeModuleCodeCache::Save(node::Environment* env, bool run_over) {
  // The modules this run compiled (or took from the file), beyond those the heap holds.
  std::set<std::string> loaded;
  for (std::string& name : LoadedModules(env)) {
    if (!loaded_before_.count(name) && !InHeap(name)) loaded.insert(std::move(name));
  }
  // While the application runs, the file's modules it has not loaded yet stay; once it has run,
  // the file holds what it loaded, so that a start is given no more than the last run used.
  std::set<std::string> due = loaded;
  if (!run_over) due.insert(in_file_.begin(), in_file_.end());
  // Only then are the loader's cache data copied out (all of them, the heap's too).
  if (due == in_file_) return;
  std::vector<node::builtins::CodeCacheInfo> held;
  env->builtin_loader()->CopyCodeCache(&held);
  std::vector<CodeCacheEntry> entries;
  for (node::builtins::CodeCacheInfo& info : held) {
    if (!due.count(info.id) || info.data.empty()) continue;
    entries.push_back({std::move(info.id), std::string(info.data.begin(), info.data.end())});
  }
  held.clear();
  std::sort(entries.begin(), entries.end(),
            [](const CodeCacheEntry& a, const CodeCacheEntry& b) { return a.name < b.name; });
  WriteRuntimeModulesCache(library_key_, entries);
  in_file_ = std::move(due);
}

namespace {
std::string& RuntimeLibraryKey() {
  static std::string* key = new std::string;
  return *key;
}
}  // namespace

void SetRuntimeLibraryKey(std::string key) { RuntimeLibraryKey() = std::move(key); }

const std::string& GetRuntimeLibraryKey() { return RuntimeLibraryKey(); }

void SetAppPreparedHeapPath(std::string path) { AppHeapPath() = std::move(path); }

const std::string& GetAppPreparedHeapPath() { return AppHeapPath(); }

void ProbeDueIntlVersions() {
  if (node::Metadata::Versions* versions = std::exchange(g_intl_versions_due, nullptr)) ProbeIntlVersions(versions);
}

}  // namespace runtime

// libnode's probe of ICU's data versions, defined again here (libnode's start-up calls it through its
// symbol table). The probe opens ICU's time-zone and locale data, ~1 MB of ICU's pages that nothing
// else of an idle application reads; the browser process's main script starts from the prepared
// heap, whose process object holds the versions already (probed when the heap was made), so while
// that start is due the probe waits: the heap's versions are taken for the process's own once its
// environment is made, and a start without the heap probes before its environment is made
// (ProbeDueIntlVersions). Every other process probes at once.
void node::Metadata::Versions::InitializeIntlVersions() {
  if (!runtime::GetAppPreparedHeapPath().empty() && this == &node::per_process::metadata.versions) {
    runtime::g_intl_versions_due = this;
    return;
  }
  runtime::ProbeIntlVersions(this);
}
