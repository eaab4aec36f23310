/*
 * Decides which feature ids apply to a GPU by testing a list of rule entries against its record.
 * The factories at the end read the entries from JSON and register a name for each feature id.
 * MakeDecision then walks the entries in order and stores the indices of those that applied, along
 * with whether more information could change the answer. The active ids and disabled extensions
 * are derived from those stored indices, so they describe the latest decision and are empty before
 * the first.
 */
#include "gpu/config/gpu_control_list.h"

#include <sys/utsname.h>

#include <limits>

#include "absl/strings/str_cat.h"
#include "base/crash_keys.h"
#include "base/logging.h"
#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_workarounds.h"

namespace gpu {

// The lists' JSON, compiled in from gpu/config/lists/.
extern const char kGpuBlocklistJson[];
extern const char kGpuWorkaroundListJson[];

namespace {
// Longer ids are cut for the crash key: 123456789 is stored as "12345678".
constexpr size_t kMaxEntryCrashKeyLength = 8;
}  // namespace

GpuControlList::GpuControlList(std::vector<GpuControlListEntry> entries, std::string log_name)
    : entries_(std::move(entries)), log_name_(std::move(log_name)) {
  // back() on an empty vector is undefined, so an empty list stops here. The id taken below is
  // that of the last entry in list order, not necessarily the highest.
  CHECK(!entries_.empty()) << "a control list needs at least one entry";
  last_entry_id_ = entries_.back().id;
  feature_names_.max_load_factor(1.0f);
}

// A second name for the same id replaces the first.
void GpuControlList::AddFeatureName(int32_t id, std::string name) { feature_names_[id] = std::move(name); }

std::string ProcessOsVersion(std::string_view os_version) {
  std::string version(os_version);
  if (version.empty()) {
    utsname name = {};
    if (uname(&name) == 0) version = name.release;
  }
  // Cuts at the first character that is neither a digit nor a full stop: "5.15.0-91-generic"
  // becomes "5.15.0". Text that starts with another character becomes empty.
  const size_t end = version.find_first_not_of("0123456789.");
  if (end != std::string::npos) version.resize(end);
  return version;
}

// True when a condition in use depends on a text the record does not have yet, so that its outcome
// could change once the text is collected. Driver conditions look at the active device only.
bool ControlListNeedsMoreInfo(const GpuControlListConditions& c, const GpuInfoRecord& info) {
  if (c.driver) {
    const GpuDeviceRecord& active = FindActiveGpuDevice(info);
    if (c.driver->vendor_pattern && active.driver_vendor.empty()) return true;
    if (c.driver->version.InUse() && active.driver_version.empty()) return true;
  }
  if (c.more && c.more->gl_version.InUse() && info.gl_version.empty()) return true;
  if (c.gl_strings) {
    if (c.gl_strings->version_pattern && info.gl_version.empty()) return true;
    if (c.gl_strings->vendor_pattern && info.gl_vendor.empty()) return true;
    if (c.gl_strings->renderer_pattern && info.gl_renderer.empty()) return true;
  }
  if (c.more && c.more->shader_version.InUse() && info.shader_version_1.empty()) return true;
  return false;
}

bool ControlListEntryMatches(const GpuControlListEntry& entry, uint32_t os_type, std::string_view os_version,
                             const GpuInfoRecord& info) {
  const std::string id = absl::StrCat(entry.id);
  // Set for the duration of the match, so that a crash inside it reports the entry being tested.
  // The function has a single exit below, where the key is cleared again.
  base::SetCrashKeyValue(kGpuEntryCrashKey, std::string_view(id).substr(0, kMaxEntryCrashKeyLength));
  bool matches = ControlListConditionsMatch(entry.conditions, os_type, os_version, info);
  if (matches) {
    for (const GpuControlListConditions& exception : entry.exceptions) {
      // An exception cancels the entry only when it matches on complete information; one that
      // still waits for a text leaves the entry in force.
      if (ControlListConditionsMatch(exception, os_type, os_version, info) &&
          !ControlListNeedsMoreInfo(exception, info)) {
        matches = false;
        break;
      }
    }
  }
  base::ClearCrashKeyValue(kGpuEntryCrashKey);
  return matches;
}

std::set<int32_t> GpuControlList::MakeDecision(uint32_t os_type, std::string_view os_version,
                                               const GpuInfoRecord& info, uint32_t test_group) {
  // State from an earlier decision is dropped, so a list can be evaluated repeatedly.
  active_entries_.clear();
  needs_more_info_ = false;
  std::set<int32_t> result, possible, permanent;
  if (os_type == kGpuOsAny) os_type = kGpuOsLinux;
  const std::string version = ProcessOsVersion(os_version);

  for (size_t index = 0; index < entries_.size(); ++index) {
    const GpuControlListEntry& entry = entries_[index];
    const std::optional<GpuControlListMoreConditions>& more = entry.conditions.more;
    // Group 0 in an entry means no restriction; an entry for group 2 is skipped unless the caller
    // passes 2.
    if (more && more->test_group != 0 && more->test_group != test_group) continue;
    if (!ControlListEntryMatches(entry, os_type, version, info)) continue;
    const bool main_needs = ControlListNeedsMoreInfo(entry.conditions, info);
    // Missing information in the main conditions already settles this, so the exceptions are
    // searched only when the main conditions are complete.
    bool exception_needs = main_needs;
    for (size_t i = 0; !exception_needs && i < entry.exceptions.size(); ++i) {
      exception_needs = ControlListNeedsMoreInfo(entry.exceptions[i], info);
    }
    if (logging_) LOG(VERBOSE) << log_name_ << " entry " << entry.id << " applies";
    // `result` holds features that apply for certain, `possible` those seen only in entries that
    // lack information, and `permanent` those backed by an entry whose exceptions are complete
    // too. If an incomplete entry names feature 3, it is possible; a later complete entry moves it
    // to `result`, and with settled exceptions to `permanent` as well.
    for (int32_t feature : entry.features) {
      if (main_needs) {
        if (!result.count(feature)) possible.insert(feature);
      } else {
        result.insert(feature);
        possible.erase(feature);
        if (!exception_needs) permanent.insert(feature);
      }
    }
    // Entries that lack information do not become active, so their disabled extensions are not
    // collected either.
    if (!main_needs) {
      CHECK_LE(index, size_t{std::numeric_limits<uint32_t>::max()}) << "entry index beyond 32 bits";
      active_entries_.push_back(static_cast<uint32_t>(index));
    }
  }
  // `permanent` is a subset of `result`, so a smaller size means that some feature could still be
  // lifted by an exception.
  needs_more_info_ = !possible.empty() || permanent.size() < result.size();
  return result;
}

std::vector<uint32_t> GpuControlList::ActiveEntryIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(active_entries_.size());
  for (uint32_t index : active_entries_) ids.push_back(entries_[index].id);
  return ids;
}

namespace {
std::vector<std::string> CollectNames(const GpuControlList& list,
                                      std::vector<std::string> GpuControlListEntry::*names) {
  // The set removes names repeated across entries and returns them sorted, whatever the entry
  // order.
  std::set<std::string> all;
  for (uint32_t index : list.active_entries()) {
    for (const std::string& name : list.entries()[index].*names) all.insert(name);
  }
  return std::vector<std::string>(all.begin(), all.end());
}
}  // namespace

std::vector<std::string> GpuControlList::CollectDisabledExtensions() const {
  return CollectNames(*this, &GpuControlListEntry::disabled_extensions);
}

std::vector<std::string> GpuControlList::CollectDisabledWebGlExtensions() const {
  return CollectNames(*this, &GpuControlListEntry::disabled_webgl_extensions);
}

std::vector<std::string> ControlListEntryFeatureNames(const GpuControlListEntry& entry,
                                                      const std::unordered_map<int32_t, std::string>& names) {
  std::vector<std::string> texts;
  for (int32_t feature : entry.features) {
    auto found = names.find(feature);
    // A feature without a registered name appears as its number.
    texts.push_back(found != names.end() ? found->second : absl::StrCat(feature));
  }
  for (const std::string& extension : entry.disabled_extensions) {
    texts.push_back(absl::StrCat("disable(", extension, ")"));
  }
  return texts;
}

void AddControlListFeatureName(GpuControlList* list, std::string name, int32_t id) {
  list->AddFeatureName(id, std::move(name));
}

std::set<int32_t> MakeControlListDecision(GpuControlList* list, uint32_t os_type, std::string_view os_version,
                                          const GpuInfoRecord& info, uint32_t test_group) {
  return list->MakeDecision(os_type, os_version, info, test_group);
}

std::vector<uint32_t> ControlListActiveEntryIds(const GpuControlList& list) { return list.ActiveEntryIds(); }
std::vector<std::string> CollectDisabledExtensions(const GpuControlList& list) {
  return list.CollectDisabledExtensions();
}
std::vector<std::string> CollectDisabledWebGlExtensions(const GpuControlList& list) {
  return list.CollectDisabledWebGlExtensions();
}

namespace {
void AddBlocklistNames(GpuControlList* list) {
  // The feature id is also the index into the name table, so both must keep the same order.
  for (int32_t id = 0; id < kGpuFeatureTypeCount; ++id) AddControlListFeatureName(list, kGpuFeatureNames[id], id);
}

std::vector<GpuControlListEntry> BuiltInEntries(const char* json, const char* what) {
  std::vector<GpuControlListEntry> entries;
  std::string error;
  // Built-in text that does not parse ends the process, as it is part of the program and not
  // input.
  CHECK(ReadGpuControlListJson(json, &entries, &error)) << "the built-in " << what << " does not read: " << error;
  return entries;
}
}  // namespace

std::unique_ptr<GpuBlocklist> CreateGpuBlocklist() {
  auto list = std::make_unique<GpuBlocklist>(BuiltInEntries(kGpuBlocklistJson, "blocklist"), "GPU blocklist");
  AddBlocklistNames(list.get());
  return list;
}

std::unique_ptr<GpuWorkaroundList> CreateGpuWorkaroundList() {
  auto list = std::make_unique<GpuWorkaroundList>(BuiltInEntries(kGpuWorkaroundListJson, "workaround list"),
                                                  "GPU workaround list");
  // Names are registered under each row's own id, so the order of the table does not matter.
  for (const GpuWorkaroundEntry& entry : kGpuWorkaroundTable) AddControlListFeatureName(list.get(), entry.name, entry.id);
  return list;
}

std::unique_ptr<GpuBlocklist> CreateGpuBlocklistFromJson(std::string_view json, std::string* error) {
  std::vector<GpuControlListEntry> entries;
  if (!ReadGpuControlListJson(json, &entries, error)) return nullptr;
  // Checked here because the constructor would end the process on an empty list, while this caller
  // expects null and an error text.
  if (entries.empty()) {
    *error = "a list needs at least one entry";
    return nullptr;
  }
  auto list = std::make_unique<GpuBlocklist>(std::move(entries), "GPU blocklist");
  AddBlocklistNames(list.get());
  return list;
}

}  // namespace gpu
