// The developer tools' indexer of workspace folders: a job walks a folder on the thread pool (its
// excluded folders left out), reads its regular files and reports the total work, the work done and
// its end on the caller's sequence; a search finds the files of a folder that contain a text (from
// the index where the file was indexed, else from the disk), in byte order of their paths. Links are
// not followed. Start jobs and searches, and stop jobs, on one sequence.
#ifndef BRONTILE_ENGINE_BROWSER_DEVELOPER_TOOLS_FOLDER_INDEXER_H_
#define BRONTILE_ENGINE_BROWSER_DEVELOPER_TOOLS_FOLDER_INDEXER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"

namespace engine {

// Files larger than this are listed but neither read nor searched.
inline constexpr uint64_t kMaxIndexedFileBytes = uint64_t{16} << 20;

class FolderIndexer : public base::RefCountedThreadSafe<FolderIndexer> {
 public:
  class Job : public base::RefCountedThreadSafe<Job> {
   public:
    // No later report: the walk ends at its next file.
    void Stop() { stopped_.store(true); }
    bool stopped() const { return stopped_.load(); }

   private:
    friend class base::RefCountedThreadSafe<Job>;
    ~Job() = default;
    std::atomic<bool> stopped_{false};
  };

  using WorkCallback = base::RepeatingCallback<void(int32_t amount)>;
  using SearchCallback = base::BoundCallback<void(std::vector<std::string> paths)>;

  FolderIndexer() = default;

  // `total` hears the number of files once, `worked` the files read since its last call, `done`
  // the end (never after Stop).
  base::RefPtr<Job> IndexPath(const std::string& path, std::vector<std::string> excluded, WorkCallback total,
                              WorkCallback worked, base::OnceClosure done);
  void SearchInPath(const std::string& path, const std::string& query, SearchCallback done);

  // The regular files below `path` (links not followed, excluded folders left out: absolute, or
  // relative to `path`), in byte order.
  static std::vector<std::string> ListFiles(const std::string& path, const std::vector<std::string>& excluded);
  size_t indexed_files() const { return index_.size(); }

 private:
  friend class base::RefCountedThreadSafe<FolderIndexer>;
  ~FolderIndexer() = default;

  // Path -> text, for the files indexed so far; read on the thread pool through shared copies.
  std::map<std::string, std::shared_ptr<const std::string>> index_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVELOPER_TOOLS_FOLDER_INDEXER_H_
