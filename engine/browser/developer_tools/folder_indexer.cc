/*
 * Fills an in-memory table of file texts from a folder walk on the thread pool, and answers text
 * searches from that table and the disk. Indexing and searching both start from ListFiles, which
 * fixes the set and order of files, and load texts through ReadWhole. A job gathers its texts in a
 * map of its own and merges them into the table in its last task, back on the caller's sequence; a
 * search copies its share of the table before it leaves that sequence. The table has no lock, so
 * callers must keep to that one sequence.
 */
#include "engine/browser/developer_tools/folder_indexer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/location.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"

namespace engine {
namespace {

// Files read between two progress reports.
constexpr int32_t kFilesPerReport = 32;

// Compares whole path components: "/src/app" covers itself and "/src/app/a.cc" but not
// "/src/apple.cc". Trailing slashes of the folder do not matter, and an empty folder covers
// nothing.
bool IsUnder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                            (prefix == "/" || path[prefix.size()] == '/'));
}

// Null tells the caller to pass the file over: its size cannot be had, it is above the limit, or
// it does not open. An empty file gives an empty text, not null.
std::shared_ptr<const std::string> ReadWhole(const std::string& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxIndexedFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> FolderIndexer::ListFiles(const std::string& path, const std::vector<std::string>& excluded) {
  std::vector<std::string> absolute;
  for (const std::string& folder : excluded) {
    if (folder.empty()) continue;
    // Entries are compared as text and begin with `path`, so a relative folder is joined to it
    // first: with "/w", "out" becomes "/w/out".
    absolute.push_back(folder.front() == '/' ? folder : (std::filesystem::path(path) / folder).string());
  }
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied,
                                                   error);
  // A failed increment ends the walk, and the files found until then are still returned. A failed
  // type query in the body does not, because increment sets the code anew before the condition
  // reads it.
  for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().string();
    if (std::any_of(absolute.begin(), absolute.end(), [&](const std::string& folder) { return IsUnder(entry, folder); })) {
      // Without this the walk would still descend and test each entry below the excluded folder.
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    // Has to come before the regular-file test, which looks through a link and would accept a link
    // to a file.
    if (it->is_symlink(error)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(error)) files.push_back(entry);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Returns before the walk has begun. The posted task holds references to the indexer and the job,
// so the caller may drop its own while the walk runs.
base::RefPtr<FolderIndexer::Job> FolderIndexer::IndexPath(const std::string& path, std::vector<std::string> excluded,
                                                          WorkCallback total, WorkCallback worked,
                                                          base::OnceClosure done) {
  auto job = base::MakeRefCounted<Job>();
  std::shared_ptr<base::SingleThreadTaskRunner> reply = base::GetCurrentTaskRunner();
  base::RefPtr<FolderIndexer> self(this);
  base::PostTaskToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::RefPtr<FolderIndexer> self, base::RefPtr<Job> job, std::string path,
             std::vector<std::string> excluded, std::shared_ptr<base::SingleThreadTaskRunner> reply,
             WorkCallback total, WorkCallback worked, base::OnceClosure done) {
            const std::vector<std::string> files = ListFiles(path, excluded);
            auto post = [&](base::OnceClosure task) { reply->PostTask(base::SourceLocation::Current(), std::move(task)); };
            // The flag is read when the report runs, not when it is posted, so a Stop also
            // silences reports already queued.
            auto unless_stopped = [job](WorkCallback callback, int32_t amount) {
              if (!job->stopped()) callback.Run(amount);
            };
            post(base::BindOnce(unless_stopped, total, static_cast<int32_t>(files.size())));
            auto read = std::make_shared<std::map<std::string, std::shared_ptr<const std::string>>>();
            int32_t pending = 0;
            for (const std::string& file : files) {
              if (job->stopped()) return;
              if (std::shared_ptr<const std::string> text = ReadWhole(file)) (*read)[file] = std::move(text);
              // Files that could not be read count too, so the reports add up to the total: 70
              // files give 32, 32 and 6.
              if (++pending == kFilesPerReport) {
                post(base::BindOnce(unless_stopped, worked, pending));
                pending = 0;
              }
            }
            if (pending) post(base::BindOnce(unless_stopped, worked, pending));
            post(base::BindOnce(
                [](base::RefPtr<FolderIndexer> self, base::RefPtr<Job> job,
                   std::shared_ptr<std::map<std::string, std::shared_ptr<const std::string>>> read,
                   base::OnceClosure done) {
                  // Stop may come between the end of the walk and this task; the index then stays
                  // as it was and `done` does not run.
                  if (job->stopped()) return;
                  // Merged before `done` runs, so a search started from `done` already finds these
                  // texts.
                  for (auto& [file, text] : *read) self->index_[file] = std::move(text);
                  std::move(done).Run();
                },
                self, job, read, std::move(done)));
          },
          self, job, path, std::move(excluded), reply, std::move(total), std::move(worked), std::move(done)));
  return job;
}

// Walks the folder anew with nothing excluded, so files added since indexing are searched and
// deleted ones are not. An indexed file is searched in the text it had when it was indexed.
void FolderIndexer::SearchInPath(const std::string& path, const std::string& query, SearchCallback done) {
  // The indexed texts of the folder travel as shared copies; the rest is read where it lies.
  auto indexed = std::make_shared<std::map<std::string, std::shared_ptr<const std::string>>>();
  for (auto it = index_.lower_bound(path); it != index_.end() && IsUnder(it->first, path); ++it) indexed->insert(*it);
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::string path, std::string query,
             std::shared_ptr<std::map<std::string, std::shared_ptr<const std::string>>> indexed) {
            std::vector<std::string> found;
            for (const std::string& file : ListFiles(path, {})) {
              auto known = indexed->find(file);
              std::shared_ptr<const std::string> text = known != indexed->end() ? known->second : ReadWhole(file);
              // An empty text is in every file that holds anything.
              if (text && !text->empty() && text->find(query) != std::string::npos) found.push_back(file);
            }
            return found;
          },
          path, query, indexed),
      std::move(done));
}

}  // namespace engine
