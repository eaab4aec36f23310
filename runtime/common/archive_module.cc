#include "runtime/common/archive_module.h"

#include <node_object_wrap.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/logging.h"
#include "runtime/common/archive/app_archive.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

static_assert(kArchiveClassName.size() == 7);
static_assert(kArchiveBadPathMessage.size() == 28);
static_assert(kArchiveUnreadableMessage.size() == 28);

// The native record behind one archive script object. Weak while unreferenced: collecting the
// script object deletes the record. Records still alive when the isolate's binding data is
// disposed are freed then.
class ArchiveObjectWrap : public node::ObjectWrap {
 public:
  ArchiveObjectWrap(v8::Isolate* isolate, std::shared_ptr<AppArchive> archive)
      : isolate_(isolate), archive_(std::move(archive)) {
    IsolateBindingData::Track(isolate_, this,
                              [](void* wrap) { delete static_cast<ArchiveObjectWrap*>(wrap); });
  }
  ~ArchiveObjectWrap() override {
    IsolateBindingData::Untrack(isolate_, this);
    archive_.reset();
  }

  void Attach(v8::Local<v8::Object> object) { Wrap(object); }
  AppArchive* archive() const { return archive_.get(); }

 private:
  v8::Isolate* isolate_;
  std::shared_ptr<AppArchive> archive_;
};

// The receiver's archive; null when the receiver holds none.
AppArchive* GetArchive(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Object> holder = info.Holder();
  if (holder->InternalFieldCount() < 1) return nullptr;
  auto* wrap = static_cast<ArchiveObjectWrap*>(
      static_cast<node::ObjectWrap*>(holder->GetAlignedPointerFromInternalField(0)));
  return wrap ? wrap->archive() : nullptr;
}

bool GetPathArgument(const v8::FunctionCallbackInfo<v8::Value>& info, base::FilePath* path) {
  return ConvertValueToFilePath(info.GetIsolate(), info[0], path);
}

void AnswerFalse(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(false);
}

void ConstructArchiveObject(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!info.IsConstructCall()) {
    isolate->ThrowException(v8::Exception::TypeError(
        StringToScript(isolate, "Class constructor Archive cannot be invoked without 'new'")));
    return;
  }
  v8::Local<v8::Object> receiver = info.This();
  // Until construction succeeds the object holds no archive.
  receiver->SetAlignedPointerInInternalField(0, nullptr);
  base::FilePath path;
  if (!GetPathArgument(info, &path)) {
    isolate->ThrowException(v8::Exception::Error(StringToScript(isolate, kArchiveBadPathMessage)));
    return;
  }
  std::shared_ptr<AppArchive> archive = GetOrOpenArchive(path.ToStd());
  if (!archive) {
    isolate->ThrowException(
        v8::Exception::Error(StringToScript(isolate, kArchiveUnreadableMessage)));
    return;
  }
  (new ArchiveObjectWrap(isolate, std::move(archive)))->Attach(receiver);
  info.GetReturnValue().Set(receiver);
}

void GetArchiveFileInfoForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  base::FilePath path;
  if (!GetPathArgument(info, &path)) return AnswerFalse(info);
  AppArchive* archive = GetArchive(info);
  ArchiveFileInfo file;
  if (!archive) return AnswerFalse(info);
  if (!GetArchiveFileInfo(*archive, path.ToStd(), &file)) {
    // An entry there whose record is malformed: why, for the reader's error.
    if (file.malformed.empty()) return AnswerFalse(info);
    ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
    ScriptDictionarySet(result, kArchiveMalformedKey, file.malformed);
    info.GetReturnValue().Set(result.object());
    return;
  }
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, kArchiveSizeKey, file.size);
  ScriptDictionarySet(result, kArchiveUnpackedKey, file.unpacked);
  ScriptDictionarySet(result, kArchiveOffsetKey, static_cast<double>(file.offset));
  if (file.integrity) {
    ScriptDictionary integrity = ScriptDictionary::CreateEmpty(isolate);
    // Only SHA-256 has a name for scripts; an algorithm the reader did not know gets no key.
    if (file.integrity->algorithm == ArchiveHashAlgorithm::kSha256)
      ScriptDictionarySet(integrity, kArchiveAlgorithmKey, kArchiveSha256Name);
    ScriptDictionarySet(integrity, kArchiveHashKey, file.integrity->hash);
    ScriptDictionarySet(result, kArchiveIntegrityKey, integrity);
  }
  info.GetReturnValue().Set(result.object());
}

void StatArchiveEntryForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  base::FilePath path;
  if (!GetPathArgument(info, &path)) return AnswerFalse(info);
  AppArchive* archive = GetArchive(info);
  ArchiveEntryStats stats;
  stats.type = ArchiveEntryType::kFile;
  if (!archive) return AnswerFalse(info);
  if (!StatArchiveEntry(*archive, path.ToStd(), &stats)) {
    // A file entry whose record is malformed is there: reading it says why it cannot be read.
    if (stats.malformed.empty()) return AnswerFalse(info);
    ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
    ScriptDictionarySet(result, kArchiveTypeKey, static_cast<int32_t>(ArchiveEntryType::kFile));
    ScriptDictionarySet(result, kArchiveSizeKey, 0);
    ScriptDictionarySet(result, kArchiveMalformedKey, stats.malformed);
    info.GetReturnValue().Set(result.object());
    return;
  }
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, kArchiveSizeKey, stats.size);
  ScriptDictionarySet(result, kArchiveOffsetKey, static_cast<double>(stats.offset));
  ScriptDictionarySet(result, kArchiveTypeKey, static_cast<int32_t>(stats.type));
  info.GetReturnValue().Set(result.object());
}

void ListArchiveDirectoryForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  base::FilePath path;
  if (!GetPathArgument(info, &path)) return AnswerFalse(info);
  AppArchive* archive = GetArchive(info);
  std::vector<std::filesystem::path> names;
  if (!archive || !ListArchiveDirectory(*archive, path.ToStd(), &names)) return AnswerFalse(info);
  std::vector<base::FilePath> paths;
  paths.reserve(names.size());
  for (const std::filesystem::path& name : names) paths.push_back(base::FilePath::FromStd(name));
  v8::Local<v8::Value> array = ConvertFilePathVectorToArray(info.GetIsolate(), paths);
  if (!array.IsEmpty()) info.GetReturnValue().Set(array);
}

void ResolveArchiveLinkForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  base::FilePath path;
  if (!GetPathArgument(info, &path)) return AnswerFalse(info);
  AppArchive* archive = GetArchive(info);
  std::filesystem::path target;
  if (!archive || !ResolveArchiveLink(*archive, path.ToStd(), &target)) return AnswerFalse(info);
  info.GetReturnValue().Set(ConvertFilePathToValue(info.GetIsolate(), base::FilePath::FromStd(target)));
}

void CopyArchiveFileOutForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  base::FilePath path;
  if (!GetPathArgument(info, &path)) return AnswerFalse(info);
  AppArchive* archive = GetArchive(info);
  std::filesystem::path real;
  if (!archive || !CopyArchiveFileOut(*archive, path.ToStd(), &real)) return AnswerFalse(info);
  info.GetReturnValue().Set(ConvertFilePathToValue(info.GetIsolate(), base::FilePath::FromStd(real)));
}

void GetArchiveFileDescriptorForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  AppArchive* archive = GetArchive(info);
  info.GetReturnValue().Set(archive ? GetArchiveFileDescriptor(*archive) : -1);
}

void SplitArchivePathForScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  base::FilePath path;
  if (!GetPathArgument(info, &path)) return AnswerFalse(info);
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  std::filesystem::path archive;
  std::filesystem::path inner;
  if (!SplitArchivePath(path.ToStd(), &archive, &inner, /*allow_archive_itself=*/true)) {
    ScriptDictionarySet(result, kArchiveSplitFlagKey, false);
  } else {
    ScriptDictionarySet(result, kArchiveSplitFlagKey, true);
    ScriptDictionarySet(result, kArchiveSplitArchiveKey, base::FilePath::FromStd(archive));
    ScriptDictionarySet(result, kArchiveSplitFileKey, base::FilePath::FromStd(inner));
  }
  info.GetReturnValue().Set(result.object());
}

// A method that only instances of the class accept (the engine's receiver check).
void SetPrototypeMethod(v8::Local<v8::FunctionTemplate> tmpl, std::string_view name,
                        v8::FunctionCallback callback) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Signature> signature = v8::Signature::New(isolate, tmpl);
  v8::Local<v8::FunctionTemplate> method =
      v8::FunctionTemplate::New(isolate, callback, v8::Local<v8::Value>(), signature);
  v8::Local<v8::String> script_name = StringToScriptSymbol(isolate, name);
  method->SetClassName(script_name);
  tmpl->PrototypeTemplate()->Set(script_name, method);
}

void SetObjectMethod(v8::Local<v8::Object> target, std::string_view name,
                     v8::FunctionCallback callback) {
  v8::Isolate* isolate = target->GetIsolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> function =
      v8::FunctionTemplate::New(isolate, callback)->GetFunction(context).ToLocalChecked();
  v8::Local<v8::String> script_name = StringToScriptSymbol(isolate, name);
  function->SetName(script_name);
  CHECK(target->Set(context, script_name, function).FromMaybe(false))
      << "cannot store " << name << " on a module's exports";
}

}  // namespace

void InitArchiveModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>,
                       v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = exports->GetIsolate();
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate, &ConstructArchiveObject);
  v8::Local<v8::String> class_name = StringToScriptSymbol(isolate, kArchiveClassName);
  tmpl->SetClassName(class_name);
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);

  SetPrototypeMethod(tmpl, "getFileInfo", &GetArchiveFileInfoForScript);
  SetPrototypeMethod(tmpl, "stat", &StatArchiveEntryForScript);
  SetPrototypeMethod(tmpl, "readdir", &ListArchiveDirectoryForScript);
  SetPrototypeMethod(tmpl, "realpath", &ResolveArchiveLinkForScript);
  SetPrototypeMethod(tmpl, "copyFileOut", &CopyArchiveFileOutForScript);
  SetPrototypeMethod(tmpl, "getArchiveFileDescriptorNumber", &GetArchiveFileDescriptorForScript);

  v8::Local<v8::Function> constructor = tmpl->GetFunction(context).ToLocalChecked();
  constructor->SetName(class_name);
  CHECK(exports->Set(context, class_name, constructor).FromMaybe(false))
      << "cannot store the archive class on the module's exports";

  SetObjectMethod(exports, "splitPath", &SplitArchivePathForScript);
}

BRONTILE_LINKED_MODULE(RegisterArchiveModule, kArchiveModuleName, InitArchiveModule)

}  // namespace runtime
