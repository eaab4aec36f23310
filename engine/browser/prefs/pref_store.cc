/*
 * Reads, sets and removes values in nested JSON dictionaries by dotted name. Each path function
 * splits the whole name first, so a malformed one fails before the tree is touched. The base
 * commit only runs its callbacks, the synchronous one first.
 */
#include "engine/browser/prefs/pref_store.h"

#include <string>
#include <vector>

namespace engine {
namespace {

// The parts of a dotted name; an empty part (a leading, trailing or doubled dot) names nothing.
bool SplitName(std::string_view name, std::vector<std::string>* parts) {
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    parts->emplace_back(part);
    if (dot == std::string_view::npos) return true;
    // For "a." this becomes 2, the name's length; substr accepts that position and yields an empty
    // part, so the name is refused.
    start = dot + 1;
  }
}

}  // namespace

void WriteablePrefStore::CommitPendingWrite(base::OnceClosure reply, base::OnceClosure synchronous_done) {
  if (synchronous_done) std::move(synchronous_done).Run();
  if (reply) std::move(reply).Run();
}

const Json::Value* FindPrefPath(const Json::Value& root, std::string_view name) {
  std::vector<std::string> parts;
  if (!SplitName(name, &parts)) return nullptr;
  const Json::Value* node = &root;
  for (const std::string& part : parts) {
    if (!node->isObject()) return nullptr;
    node = node->find(part.data(), part.data() + part.size());
    if (!node) return nullptr;
  }
  return node;
}

void SetPrefPath(Json::Value* root, std::string_view name, Json::Value value) {
  std::vector<std::string> parts;
  if (!SplitName(name, &parts)) return;
  Json::Value* node = root;
  for (const std::string& part : parts) {
    // Replaced in place: with "a" holding 1, setting "a.b.c" drops the 1.
    if (!node->isObject()) *node = Json::Value(Json::objectValue);
    node = &(*node)[part];
  }
  *node = std::move(value);
}

bool RemovePrefPath(Json::Value* root, std::string_view name) {
  std::vector<std::string> parts;
  if (!SplitName(name, &parts)) return false;
  Json::Value* node = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // Checked before indexing, because operator[] would insert a missing member.
    if (!node->isObject() || !node->isMember(parts[i])) return false;
    node = &(*node)[parts[i]];
  }
  if (!node->isObject() || !node->isMember(parts.back())) return false;
  // Dictionaries emptied by this stay in the tree.
  node->removeMember(parts.back());
  return true;
}

}  // namespace engine
