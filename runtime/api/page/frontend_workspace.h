// The developer-tools front end's workspace folders of one inspected page: the folders stored in the
// session's preferences (path -> the front end's type word), listed, added and removed; each is
// granted to the front end's renderer (file: addresses below it); indexing jobs and searches of
// stored folders through the folder indexer, their progress sent to the front end. Browser main
// thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_FRONTEND_WORKSPACE_H_
#define BRONTILE_RUNTIME_API_PAGE_FRONTEND_WORKSPACE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/developer_tools/folder_indexer.h"

namespace engine {
class PrefService;
}

namespace runtime {

class InspectableContents;

// The front end's names of the answers.
inline constexpr char kFileSystemsListedMethod[] = "fileSystemsListed";
inline constexpr char kFileSystemAddedMethod[] = "fileSystemAdded";
inline constexpr char kFileSystemRemovedMethod[] = "fileSystemRemoved";
inline constexpr char kIndexingTotalWorkMethod[] = "indexingTotalWork";
inline constexpr char kIndexingWorkedMethod[] = "indexingWorked";
inline constexpr char kIndexingDoneMethod[] = "indexingDone";
inline constexpr char kSearchCompletedMethod[] = "searchCompleted";
// The type given with the folders a page's script adds.
inline constexpr char kScriptFolderType[] = "";

class FrontendWorkspace {
 public:
  explicit FrontendWorkspace(InspectableContents* host);
  FrontendWorkspace(const FrontendWorkspace&) = delete;
  FrontendWorkspace& operator=(const FrontendWorkspace&) = delete;
  ~FrontendWorkspace();

  // Stored folder path -> type, in byte order of the paths (a type that is no string reads empty).
  std::map<std::string, std::string> StoredFolders() const;
  // Answers fileSystemsListed with every stored folder (each granted again).
  void ListFileSystems();
  // Stores the folder (absolute) and answers fileSystemAdded ("", its record); a folder stored
  // already is granted again and answers nothing. False for a path that is not absolute.
  bool AddFileSystem(const std::string& type, const std::string& path);
  // The folder dialog of the front end's own additions: the chosen folder is added; a cancelled
  // dialog answers nothing.
  void AddChosenFileSystem(const std::string& type);
  // Forgets the folder and answers fileSystemRemoved (also for a folder never stored).
  void RemoveFileSystem(const std::string& path);

  // Indexing and search of stored folders; an unstored folder answers indexingDone, or
  // searchCompleted with no files, at once. `excluded` is the front end's JSON list of folders.
  void IndexPath(int32_t request_id, const std::string& path, const std::string& excluded);
  void StopIndexing(int32_t request_id);
  void SearchInPath(int32_t request_id, const std::string& path, const std::string& query);
  size_t running_jobs() const { return jobs_.size(); }

  // The front end's record of a stored folder: {type, fileSystemName, rootUrl, fileSystemPath}.
  base::VariantValue FolderRecord(const std::string& type, const std::string& path) const;

 private:
  engine::PrefService* Prefs() const;
  // Lets the front end's renderer read the folder's file: addresses.
  void GrantFolder(const std::string& path);
  void OnIndexingDone(int32_t request_id, const std::string& path);

  InspectableContents* host_;
  base::RefPtr<engine::FolderIndexer> indexer_;
  std::map<int32_t, base::RefPtr<engine::FolderIndexer::Job>> jobs_;
  base::WeakReferenceFactory<FrontendWorkspace> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_FRONTEND_WORKSPACE_H_
