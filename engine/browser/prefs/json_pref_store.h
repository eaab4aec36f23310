// A preference store kept in a JSON file: a dictionary at the top, written out whole (through a
// temporary file and a rename) after changes. What the file holds beyond the names anyone sets
// is kept as it was read and written back unchanged.
//
// Reading: a missing file gives an empty store. A file that exists but cannot be read leaves the
// store empty and never writes over it. A file that reads but is not a JSON dictionary is moved
// aside to "<name>.bad" (replacing an older one) before the store starts empty, so that the next
// write does not destroy what may still be mended by hand.
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_JSON_PREF_STORE_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_JSON_PREF_STORE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "engine/browser/prefs/pref_store.h"

namespace engine {

class JsonPrefStore : public WriteablePrefStore {
 public:
  enum class ReadResult {
    kNone,        // read and parsed
    kNoFile,      // nothing there yet
    kUnreadable,  // there, but could not be read: the store never writes
    kDamaged,     // not a JSON dictionary: moved to "<name>.bad"
    kNotRead,     // ReadPrefs has not run
  };

  // The suffix of a damaged file moved aside.
  static constexpr char kBadFileSuffix[] = ".bad";
  // How long a change waits for others before it is written out.
  static constexpr int kWriteDelayMilliseconds = 10000;

  explicit JsonPrefStore(base::FilePath path);

  // Reads the file now, on the calling thread.
  ReadResult ReadPrefs();
  ReadResult read_result() const { return read_result_; }
  const base::FilePath& path() const { return path_; }

  // The file's content as a store sees it: the top-level dictionary, or nothing.
  static std::optional<Json::Value> ParsePrefs(std::string_view text);
  // The text written to the file.
  static std::string SerializePrefs(const Json::Value& values);

  const Json::Value* GetValue(std::string_view name) const override;
  void SetValue(std::string_view name, Json::Value value, uint32_t flags) override;
  void RemoveValue(std::string_view name, uint32_t flags) override;

  bool HasPendingWrite() const { return dirty_; }
  // Writes a pending change now, on the calling thread.
  void CommitPendingWrite(base::OnceClosure reply, base::OnceClosure synchronous_done) override;

 private:
  ~JsonPrefStore() override;

  void ScheduleWrite();
  bool WriteNow();

  base::FilePath path_;
  Json::Value values_{Json::objectValue};
  ReadResult read_result_ = ReadResult::kNotRead;
  bool read_only_ = false;
  bool dirty_ = false;
  bool write_scheduled_ = false;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_JSON_PREF_STORE_H_
