// One loaded extension: its id, directory, manifest and what the manifest says about it, and the
// readers that make one from a directory. The record is immutable once made and shared
// (std::shared_ptr<const Extension>) between the registry, the loader and its callers; it may be
// made on a worker and handed to the main thread.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/values/variant_value.h"

namespace engine::extensions {

// The scheme of an extension's own URLs: brontile-add-ons://<id>/.
inline constexpr char kExtensionUrlScheme[] = "brontile-add-ons";

struct InstallWarning {
  std::string message;
  // The manifest key it is about; empty when it is about none.
  std::string key;
  bool operator==(const InstallWarning&) const = default;
};

class Extension {
 public:
  // Checks the manifest and makes the record; null with `error` set when a required key is
  // missing or malformed. Unknown keys and permissions become install warnings.
  static std::shared_ptr<const Extension> Create(const base::FilePath& path, int location,
                                                 base::VariantValue::Dict manifest, int flags, std::string* error);
  // The same under a given id (an extension built into the program has a fixed one).
  static std::shared_ptr<const Extension> CreateWithId(const base::FilePath& path, int location,
                                                       base::VariantValue::Dict manifest, int flags,
                                                       const std::string& id, std::string* error);

  const std::string& id() const { return id_; }
  const base::FilePath& path() const { return path_; }
  const base::VariantValue::Dict& manifest() const { return manifest_; }
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  int manifest_version() const { return manifest_version_; }
  // Empty when the manifest names none.
  const std::string& default_locale() const { return default_locale_; }
  // The ids of the shared modules the extension imports, in manifest order.
  const std::vector<std::string>& imports() const { return imports_; }
  // API permissions as the manifest lists them, unknown ones included.
  const std::vector<std::string>& permissions() const { return permissions_; }
  bool HasPermission(std::string_view permission) const;
  // brontile-add-ons://<id>/
  const std::string& base_url() const { return base_url_; }
  // "brontile-add-ons://<id>"
  std::string origin() const;
  // An ExtensionKind.
  int kind() const { return kind_; }
  // The content types the extension shows in place of the engine ("mime_types"), in manifest
  // order; empty when it declares none.
  const std::vector<std::string>& handled_types() const { return handled_types_; }
  bool HasTypeHandler() const { return !handled_types_.empty(); }
  // The script of its background service worker, relative to its base URL; empty without one.
  const std::string& background_service_worker() const { return background_service_worker_; }
  // The URL of a file of the extension: base URL + `relative` (a leading '/' dropped).
  std::string GetResourceUrl(std::string_view relative) const;
  int location() const { return location_; }
  int creation_flags() const { return creation_flags_; }
  const std::vector<InstallWarning>& install_warnings() const { return install_warnings_; }

 private:
  Extension() = default;

  std::string id_;
  base::FilePath path_;
  base::VariantValue::Dict manifest_;
  std::string name_;
  std::string version_;
  int manifest_version_ = 0;
  std::string default_locale_;
  std::vector<std::string> imports_;
  std::vector<std::string> permissions_;
  std::string base_url_;
  int kind_ = 0;
  std::vector<std::string> handled_types_;
  std::string background_service_worker_;
  int location_ = 0;
  int creation_flags_ = 0;
  std::vector<InstallWarning> install_warnings_;
};

// Whether the extension's host permissions ("host_permissions" and host patterns among
// "permissions", "<all_urls>" too) reach a page at `url` (http, https, file, ws, wss).
bool HasHostAccess(const Extension& extension, std::string_view url);

// Whether a page of `origin` (an http or https origin) may load the extension's file at
// `url_path` (its path under the base URL): the manifest's "web_accessible_resources" lists it,
// as a path pattern ("*" matches any run of characters) of an entry whose "matches" reach the
// origin (the entries of a list of strings reach every origin).
bool IsWebAccessibleResource(const Extension& extension, std::string_view url_path, std::string_view origin);

// The id of the extension in a directory: 32 letters a-p from the SHA-256 of the directory's
// absolute path, so one directory keeps its id across runs.
std::string GenerateIdForPath(const base::FilePath& path);
bool IsValidExtensionId(std::string_view id);

// The message of the warning an unknown manifest key gives.
std::string UnrecognizedKeyMessage(std::string_view key);

// Reads manifest text (JSON, strict, a byte-order mark skipped) into a dictionary; nullopt with
// `error` set for text that is not a JSON object.
std::optional<base::VariantValue::Dict> ParseManifestText(std::string_view text, std::string* error);
// JSON text as a tree value; nullopt when it does not parse. Numbers that fit an int stay
// integers, others become doubles.
std::optional<base::VariantValue> ParseJsonToValue(std::string_view text, std::string* error);
// The value as JSON text (dictionaries in key order).
std::string ValueToJson(const base::VariantValue& value);

// Reads <directory>/manifest.json and makes the extension; null with `error` set on failure.
std::shared_ptr<const Extension> LoadExtension(const base::FilePath& directory, int location, int flags,
                                               std::string* error);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_H_
