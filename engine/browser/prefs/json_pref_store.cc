/*
 * Loads a JSON object from a file, serves and changes it in memory, and writes the whole object
 * back while it is dirty. An effective change marks the store dirty and, unless flagged lossy,
 * arms a delayed write; a commit or the destructor writes sooner. ReadPrefs belongs before any
 * change, because it replaces the values and clears the dirty flag. The read-only state blocks
 * every write until the file is read again.
 */
#include "engine/browser/prefs/json_pref_store.h"

#include <cerrno>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "base/files/file_util.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/task/task_runner.h"

namespace engine {

JsonPrefStore::JsonPrefStore(base::FilePath path) : path_(std::move(path)) {}

JsonPrefStore::~JsonPrefStore() {
  // The last owner going must not lose a change.
  if (dirty_) WriteNow();
}

std::optional<Json::Value> JsonPrefStore::ParsePrefs(std::string_view text) {
  Json::CharReaderBuilder builder;
  // strictMode fills in the settings as a whole, so skipBom has to be set after it.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["skipBom"] = true;
  Json::Value root;
  if (!base::ParseJsonText(builder, text, &root) || !root.isObject()) return std::nullopt;
  return root;
}

std::string JsonPrefStore::SerializePrefs(const Json::Value& values) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, values);
}

JsonPrefStore::ReadResult JsonPrefStore::ReadPrefs() {
  values_ = Json::Value(Json::objectValue);
  dirty_ = false;
  read_only_ = false;
  if (!base::PathExists(path_)) return read_result_ = ReadResult::kNoFile;
  std::optional<std::string> text = base::ReadFileToString(path_);
  if (!text) {
    LOG(ERROR) << "Cannot read the preference file " << path_.value() << "; it is left alone";
    read_only_ = true;
    return read_result_ = ReadResult::kUnreadable;
  }
  if (std::optional<Json::Value> parsed = ParsePrefs(*text)) {
    values_ = std::move(*parsed);
    return read_result_ = ReadResult::kNone;
  }
  base::FilePath bad(path_.value() + kBadFileSuffix);
  if (!base::Move(path_, bad)) {
    LOG(ERROR) << "The preference file " << path_.value() << " is damaged and cannot be moved aside; it is left alone";
    // The damaged file is still at path_, so writing is barred; otherwise the next write would
    // replace it.
    read_only_ = true;
  } else {
    LOG(ERROR) << "The preference file " << path_.value() << " is damaged; it was moved to " << bad.value();
  }
  return read_result_ = ReadResult::kDamaged;
}

const Json::Value* JsonPrefStore::GetValue(std::string_view name) const { return FindPrefPath(values_, name); }

void JsonPrefStore::SetValue(std::string_view name, Json::Value value, uint32_t flags) {
  const Json::Value* old = FindPrefPath(values_, name);
  // An equal value neither dirties the store nor notifies anyone.
  if (old && *old == value) return;
  SetPrefPath(&values_, name, std::move(value));
  dirty_ = true;
  // A lossy change waits for another reason to write: one made at 0 s goes out with an ordinary
  // change made at 3 s, at about 13 s.
  if (!(flags & kLossyWriteFlag)) ScheduleWrite();
  NotifyPrefValueChanged(name);
}

void JsonPrefStore::RemoveValue(std::string_view name, uint32_t flags) {
  if (!RemovePrefPath(&values_, name)) return;
  dirty_ = true;
  if (!(flags & kLossyWriteFlag)) ScheduleWrite();
  NotifyPrefValueChanged(name);
}

void JsonPrefStore::ScheduleWrite() {
  // The timer is not restarted by further changes: changes at 0, 4 and 9 s share one write at
  // about 10 s.
  if (write_scheduled_ || read_only_) return;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner) return;  // written at the next commit, or when the store goes
  write_scheduled_ = true;
  // The task holds its own reference, so the store cannot be destroyed before the task runs or is
  // dropped.
  base::RefPtr<JsonPrefStore> self(this);
  runner->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::RefPtr<JsonPrefStore> store) {
            // Cleared first so that later changes can arm a new write. A commit may have written
            // in the meantime, hence the dirty check.
            store->write_scheduled_ = false;
            if (store->dirty_) store->WriteNow();
          },
          std::move(self)),
      base::TimeDelta::FromMilliseconds(kWriteDelayMilliseconds));
}

bool JsonPrefStore::WriteNow() {
  if (read_only_) return false;
  base::FilePath directory = path_.DirName();
  if (!base::DirectoryExists(directory)) base::CreateDirectory(directory);
  if (!base::WriteFileAtomically(path_, SerializePrefs(values_))) {
    LOG(ERROR) << "Cannot write the preference file " << path_.value();
    // dirty_ stays set, so the next scheduled write, commit or the destructor tries again; the
    // failure itself arms no timer.
    return false;
  }
  dirty_ = false;
  return true;
}

void JsonPrefStore::CommitPendingWrite(base::OnceClosure reply, base::OnceClosure synchronous_done) {
  if (dirty_) WriteNow();
  if (synchronous_done) std::move(synchronous_done).Run();
  if (reply) std::move(reply).Run();
}

}  // namespace engine
