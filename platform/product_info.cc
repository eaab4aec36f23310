#include "platform/product_info.h"

#include <mutex>
#include <optional>

#include <unistd.h>

#include <climits>

namespace platform {
namespace {

// The executable's version record, fixed when it is built.
constexpr char kProductName[] = "Brontile";
constexpr char kProductVersion[] = "0.1.0";

}  // namespace

void GetExecutableProductName(std::string* out) { *out = kProductName; }

bool GetExecutableProductVersion(std::string* out) {
  char path[PATH_MAX];
  if (readlink("/proc/self/exe", path, sizeof(path)) <= 0) return false;
  *out = kProductVersion;
  return true;
}

bool HasPackageIdentity() {
  static const bool has_identity = false;
  return has_identity;
}

namespace {

std::mutex& AppUserModelIdLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::optional<std::u16string>& AppUserModelId() {
  static auto* id = new std::optional<std::u16string>();
  return *id;
}

}  // namespace

bool GetProcessAppUserModelId(std::u16string* out) {
  std::lock_guard<std::mutex> hold(AppUserModelIdLock());
  if (!AppUserModelId()) return false;
  *out = *AppUserModelId();
  return true;
}

void SetProcessAppUserModelId(std::u16string id) {
  std::lock_guard<std::mutex> hold(AppUserModelIdLock());
  AppUserModelId() = std::move(id);
}

}  // namespace platform
