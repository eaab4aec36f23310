// The embedder's clients of the engine: the process-wide engine client (questions every process
// asks: URL schemes, plugins, localised strings and resources) and the per-role clients of the
// browser, GPU, renderer and utility processes.
#ifndef BRONTILE_ENGINE_ENGINE_CLIENT_H_
#define BRONTILE_ENGINE_ENGINE_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace engine {

// Extra URL schemes the embedder registers, per kind of privilege.
struct SchemeRegistrations {
  std::vector<std::string> standard_schemes;
  std::vector<std::string> savable_schemes;
  std::vector<std::string> service_worker_schemes;
  std::vector<std::string> cors_enabled_schemes;
  std::vector<std::string> csp_bypassing_schemes;
  std::vector<std::string> secure_schemes;
};

struct PluginMimeType {
  PluginMimeType(std::string mime_type, std::string extension, std::u16string description)
      : mime_type(std::move(mime_type)), description(std::move(description)) {
    file_extensions.push_back(std::move(extension));
  }
  std::string mime_type;
  std::vector<std::string> file_extensions;
  std::u16string description;
};

struct PluginRegistration {
  bool is_internal = false;
  bool is_out_of_process = false;
  base::FilePath path;
  std::u16string name;
  std::u16string description;
  std::u16string version;
  std::vector<PluginMimeType> mime_types;
};

class BrowserClientBase {
 public:
  virtual ~BrowserClientBase() = default;
};
class GpuClientBase {
 public:
  virtual ~GpuClientBase() = default;
};
class RendererClientBase {
 public:
  virtual ~RendererClientBase() = default;
  // Whether this renderer runs without the server-side script runtime.
  virtual bool IsSandboxed() const = 0;
};
class UtilityClientBase {
 public:
  virtual ~UtilityClientBase() = default;
};

class EngineClientBase {
 public:
  EngineClientBase() = default;
  EngineClientBase(const EngineClientBase&) = delete;
  EngineClientBase& operator=(const EngineClientBase&) = delete;
  virtual ~EngineClientBase() = default;

  virtual void AddSchemeRegistrations(SchemeRegistrations* schemes) {}
  virtual void AddPlugins(std::vector<PluginRegistration>* plugins) {}
  virtual std::u16string GetLocalizedResourceString(int32_t message_id) { return {}; }
  virtual std::string_view GetResourceData(int32_t resource_id, float scale_factor) { return {}; }

  // The per-role clients the main routine installed (null when the role is not this process's).
  BrowserClientBase* browser = nullptr;
  GpuClientBase* gpu = nullptr;
  RendererClientBase* renderer = nullptr;
  UtilityClientBase* utility = nullptr;
};

// The process-wide engine client; null until the main routine installs one.
EngineClientBase* GetEngineClient();
void SetEngineClient(EngineClientBase* client);

}  // namespace engine

#endif  // BRONTILE_ENGINE_ENGINE_CLIENT_H_
