/*
 * Keeps the front end's folder list in a preference dictionary and turns each request about it
 * into calls on the front end's script object. The dictionary is read afresh for every request, so
 * no copy here can go stale; what this object does hold is the running indexing jobs, by request
 * id. Adding or listing a folder also grants it to the front end's renderer, while indexing and
 * searching first check that the folder is stored. Results of jobs and searches come back through
 * weak references, so late ones are dropped once the workspace is gone.
 */
#include "runtime/api/page/frontend_workspace.h"

#include <utility>

#include <json/reader.h>

#include "base/json_text.h"
#include "engine/browser/file_body.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/session_names.h"
#include "runtime/win/file_dialogs.h"

namespace runtime {
namespace {

constexpr char kRecordTypeKey[] = "type";
constexpr char kRecordNameKey[] = "fileSystemName";
constexpr char kRecordRootKey[] = "rootUrl";
constexpr char kRecordPathKey[] = "fileSystemPath";
constexpr char kFolderNamePrefix[] = "workspace:";
// The open dialog's folder property.
constexpr int32_t kChooseFolderProperty = 0x2;

// Gives a folder one spelling as a dictionary key: "/work//" becomes "/work". The size test keeps
// "/" itself from becoming empty.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

FrontendWorkspace::FrontendWorkspace(InspectableContents* host)
    : host_(host), indexer_(base::MakeRefCounted<engine::FolderIndexer>()) {}

// The weak references go first, so a report made while a job is being stopped finds no workspace
// to call.
FrontendWorkspace::~FrontendWorkspace() {
  weak_factory_.InvalidateWeakReferences();
  for (auto& [id, job] : jobs_) job->Stop();
}

// Null also when the preference is not registered; the callers then treat the folder list as empty
// and store nothing.
engine::PrefService* FrontendWorkspace::Prefs() const {
  // The front end's session keeps the folders; without a front-end page, the inspected page's.
  engine::PageContents* frontend = host_->GetFrontendContents();
  engine::PrefService* prefs =
      frontend && frontend->browser_context() ? frontend->browser_context()->GetPrefs() : host_->preferences();
  return prefs && prefs->IsRegistered(kDevToolsFileSystemPathsPref) ? prefs : nullptr;
}

std::map<std::string, std::string> FrontendWorkspace::StoredFolders() const {
  std::map<std::string, std::string> folders;
  engine::PrefService* prefs = Prefs();
  if (!prefs) return folders;
  const Json::Value& stored = prefs->GetDict(kDevToolsFileSystemPathsPref);
  for (const std::string& path : stored.getMemberNames())
    folders[path] = stored[path].isString() ? stored[path].asString() : std::string();
  return folders;
}

// The grant belongs to a renderer process id, so a new front-end process needs its own. Without a
// front-end page, frame or renderer nothing is granted; a stored folder gets another chance at the
// next ListFileSystems.
void FrontendWorkspace::GrantFolder(const std::string& path) {
  engine::PageContents* frontend = host_->GetFrontendContents();
  engine::FrameHost* frame = frontend ? frontend->main_frame() : nullptr;
  if (!frame || !frame->renderer()) return;
  engine::ProcessSecurityPolicy::GetInstance()->GrantReadFolder(frame->renderer()->id(), path);
}

// For "/work" the name is "workspace:/work" and the path stays "/work".
base::VariantValue FrontendWorkspace::FolderRecord(const std::string& type, const std::string& path) const {
  base::VariantValue::Dict record;
  record[kRecordTypeKey] = base::VariantValue(type);
  record[kRecordNameKey] = base::VariantValue(kFolderNamePrefix + path);
  std::string root = engine::FilePathToFileUrl(path).spec();
  // The root must end in a slash so that relative addresses resolve below the folder and not
  // beside it.
  if (root.empty() || root.back() != '/') root += '/';
  record[kRecordRootKey] = base::VariantValue(root);
  record[kRecordPathKey] = base::VariantValue(path);
  return base::VariantValue(std::move(record));
}

void FrontendWorkspace::ListFileSystems() {
  base::VariantValue::List records;
  for (const auto& [path, type] : StoredFolders()) {
    // Granted before the list is sent, so the front end can read a folder as soon as it learns of
    // it.
    GrantFolder(path);
    records.push_back(FolderRecord(type, path));
  }
  host_->CallFrontendFunction(kFrontendApiObject, kFileSystemsListedMethod, base::VariantValue(std::move(records)));
}

bool FrontendWorkspace::AddFileSystem(const std::string& type, const std::string& given) {
  if (given.empty() || given.front() != '/') return false;
  const std::string path = WithoutTrailingSlashes(given);
  GrantFolder(path);
  engine::PrefService* prefs = Prefs();
  // Without preferences the folder is granted for now but neither stored nor announced, and the
  // call still counts as a success.
  if (!prefs) return true;
  // GetDict gives a const reference, so the change is made on a copy and written back whole with
  // Set.
  Json::Value stored = prefs->GetDict(kDevToolsFileSystemPathsPref);
  if (stored.isMember(path)) return true;
  stored[path] = type;
  prefs->Set(kDevToolsFileSystemPathsPref, std::move(stored));
  host_->CallFrontendFunction(kFrontendApiObject, kFileSystemAddedMethod, base::VariantValue(std::string()),
                              FolderRecord(type, path));
  return true;
}

void FrontendWorkspace::AddChosenFileSystem(const std::string& type) {
  FileDialogSettings settings;
  settings.properties = kChooseFolderProperty;
  std::vector<base::FilePath> chosen;
  // The call waits for the dialog to close. One folder is taken, the first, and AddFileSystem's
  // result is not passed on.
  if (!ShowOpenDialogSync(settings, &chosen) || chosen.empty()) return;
  AddFileSystem(type, chosen.front().value());
}

void FrontendWorkspace::RemoveFileSystem(const std::string& given) {
  // Trimmed in the same way as in AddFileSystem, or "/work/" would miss the stored "/work". The
  // answer carries the trimmed path too.
  const std::string path = WithoutTrailingSlashes(given);
  if (engine::PrefService* prefs = Prefs()) {
    Json::Value stored = prefs->GetDict(kDevToolsFileSystemPathsPref);
    if (stored.isMember(path)) {
      stored.removeMember(path);
      prefs->Set(kDevToolsFileSystemPathsPref, std::move(stored));
    }
  }
  host_->CallFrontendFunction(kFrontendApiObject, kFileSystemRemovedMethod, base::VariantValue(path));
}

void FrontendWorkspace::IndexPath(int32_t request_id, const std::string& path, const std::string& excluded_text) {
  // The path is looked up exactly as given, without trimming, so it has to be spelled as in the
  // folder's record.
  if (!StoredFolders().count(path)) return OnIndexingDone(request_id, path);
  // A second request under a running id is ignored; storing its job would drop the entry through
  // which the first one can be stopped.
  if (jobs_.count(request_id)) return;
  std::vector<std::string> excluded;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 200;
  Json::Value parsed;
  // Text that does not parse to an array leaves the exclusions empty, and the whole folder is
  // indexed; items that are not strings are skipped.
  if (base::ParseJsonText(builder, excluded_text, &parsed) && parsed.isArray()) {
    for (const Json::Value& item : parsed) {
      if (item.isString()) excluded.push_back(item.asString());
    }
  }
  base::WeakReference<FrontendWorkspace> weak = weak_factory_.GetWeakReference();
  // Serves both progress callbacks: the method name, id and path are bound in advance, and the
  // indexer supplies just the amount.
  auto report = [](base::WeakReference<FrontendWorkspace> self, const char* method, int32_t id, std::string path,
                   int32_t amount) {
    if (FrontendWorkspace* workspace = self.get())
      workspace->host_->CallFrontendFunction(kFrontendApiObject, method, base::VariantValue(id),
                                             base::VariantValue(path), base::VariantValue(amount));
  };
  jobs_[request_id] = indexer_->IndexPath(
      path, std::move(excluded), base::BindRepeating(report, weak, kIndexingTotalWorkMethod, request_id, path),
      base::BindRepeating(report, weak, kIndexingWorkedMethod, request_id, path),
      base::BindOnce(
          [](base::WeakReference<FrontendWorkspace> self, int32_t id, std::string path) {
            if (FrontendWorkspace* workspace = self.get()) workspace->OnIndexingDone(id, path);
          },
          weak, request_id, path));
}

void FrontendWorkspace::OnIndexingDone(int32_t request_id, const std::string& path) {
  // Erased before the front end is told, so the id is free again when it hears of the end. For an
  // id without a job this does nothing.
  jobs_.erase(request_id);
  host_->CallFrontendFunction(kFrontendApiObject, kIndexingDoneMethod, base::VariantValue(request_id),
                              base::VariantValue(path));
}

void FrontendWorkspace::StopIndexing(int32_t request_id) {
  auto found = jobs_.find(request_id);
  // An unknown id is normal here, since the job may have finished before the stop request came. A
  // stopped job's entry goes without an indexingDone from this method.
  if (found == jobs_.end()) return;
  found->second->Stop();
  jobs_.erase(found);
}

void FrontendWorkspace::SearchInPath(int32_t request_id, const std::string& path, const std::string& query) {
  // Used directly for an unstored folder and bound as the indexer's callback otherwise, so both
  // ways give the same answer. Searches are not entered in jobs_, and StopIndexing does not reach
  // them.
  auto answer = [](base::WeakReference<FrontendWorkspace> self, int32_t id, std::string path,
                   std::vector<std::string> files) {
    FrontendWorkspace* workspace = self.get();
    if (!workspace) return;
    base::VariantValue::List list;
    for (std::string& file : files) list.push_back(base::VariantValue(std::move(file)));
    workspace->host_->CallFrontendFunction(kFrontendApiObject, kSearchCompletedMethod, base::VariantValue(id),
                                           base::VariantValue(path), base::VariantValue(std::move(list)));
  };
  if (!StoredFolders().count(path)) return answer(weak_factory_.GetWeakReference(), request_id, path, {});
  indexer_->SearchInPath(path, query, base::BindOnce(answer, weak_factory_.GetWeakReference(), request_id, path));
}

}  // namespace runtime
