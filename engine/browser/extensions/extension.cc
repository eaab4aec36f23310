/*
 * Turns an extension directory into an immutable record and answers questions about what its
 * manifest grants. LoadExtension reads the file, ParseManifestText makes a dictionary of it,
 * Create derives an id from the path, and CreateWithId checks the keys and fills the record.
 * Failure comes back as null or nullopt with a message in `error`, while oddities that can be
 * lived with become install warnings. HasHostAccess and IsWebAccessibleResource work from the kept
 * manifest and parse its URL patterns anew on each call.
 */
#include "engine/browser/extensions/extension.h"

#include <charconv>
#include <filesystem>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/sha.h>

#include "base/files/file_util.h"
#include "base/json_text.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/common/page_url.h"
#include "engine/common/url_pattern.h"

namespace engine::extensions {
namespace {

// The deepest nesting a manifest or messages file may have.
constexpr int kMaxJsonDepth = 64;

// "1", "1.2", "1.2.3" or "1.2.3.4", each part a decimal number up to 65535 without a leading 0.
bool IsValidVersion(std::string_view version) {
  // Each pass takes the text up to the next dot, or the rest when there is none. "1.10" gives "1"
  // and "10" and passes; "1..2" fails on an empty part, "1.02" on the leading zero and "1.2.3.4.5"
  // on the fifth part.
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must use up the whole part, so "1a" and "-1" fail here. Five digits can still be
    // too large: "70000" parses but is over 65535.
    if (ec != std::errc() || end != part.data() + part.size() || value > 65535) return false;
    if (++parts > 4) return false;
    if (dot == std::string_view::npos) return true;
    // For "1." this start equals the size, which substr accepts; the part is then empty and is
    // refused on the next pass.
    start = dot + 1;
  }
}

const base::VariantValue* Find(const base::VariantValue::Dict& dict, std::string_view key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

// The order decides when a manifest has several of these keys: an app dictionary wins over a
// theme, and a theme over an export. An app dictionary that names neither a local path nor a web
// URL to launch is of unknown kind, not an extension. An app value that is no dictionary is
// ignored and the later keys decide.
int KindOf(const base::VariantValue::Dict& manifest) {
  namespace keys = manifest_keys;
  if (const base::VariantValue* app = Find(manifest, keys::kApp); app && app->is_dict()) {
    const base::VariantValue* launch = app->Find(keys::kAppLaunch);
    if (launch && launch->is_dict()) {
      if (launch->Find(keys::kAppLaunchLocalPath)) return kKindPackagedApp;
      if (launch->Find(keys::kAppLaunchWebUrl)) return kKindHostedApp;
    }
    return kKindUnknown;
  }
  if (Find(manifest, keys::kTheme)) return kKindTheme;
  if (Find(manifest, keys::kExport)) return kKindSharedModule;
  return kKindExtension;
}

}  // namespace

std::optional<base::VariantValue> ParseJsonToValue(std::string_view text, std::string* error) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // strictMode fills in the settings as a whole, with comments turned off, so these changes have
  // to come after it or they would be overwritten.
  builder.settings_["skipBom"] = true;
  builder.settings_["stackLimit"] = kMaxJsonDepth;
  // Comments are common in hand-written manifests.
  builder.settings_["allowComments"] = true;
  Json::Value root;
  std::string errors;
  if (!base::ParseJsonText(builder, text, &root, &errors)) {
    if (error) *error = errors.empty() ? "not valid JSON" : errors;
    return std::nullopt;
  }
  return base::JsonToVariantValue(root);
}

std::string ValueToJson(const base::VariantValue& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, base::VariantValueToJsonValue(value));
}

std::optional<base::VariantValue::Dict> ParseManifestText(std::string_view text, std::string* error) {
  std::string parse_error;
  std::optional<base::VariantValue> value = ParseJsonToValue(text, &parse_error);
  if (!value) {
    if (error) *error = "Manifest is not valid JSON: " + parse_error;
    return std::nullopt;
  }
  if (!value->is_dict()) {
    if (error) *error = "Manifest is not a JSON object.";
    return std::nullopt;
  }
  return std::move(value->GetDict());
}

std::string GenerateIdForPath(const base::FilePath& path) {
  // Symlinks and "." or ".." resolved as far as the path exists, the rest normalised.
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path.ToStd(), ec), ec);
  std::filesystem::path normal = resolved.lexically_normal();
  // A path that ends in a separator has an empty file name; its parent is the same directory
  // without the separator, so "/a/b/" and "/a/b" give one id. The root has no file name either and
  // is left alone.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  const std::string key = ec ? path.value() : normal.string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string id;
  // Only the first 16 of the digest's 32 bytes are used, each giving two letters, high half first:
  // 0x3F becomes "dp". Changing any of this, or the text that is hashed, would change the id of
  // every extension whose id comes from its path.
  for (int i = 0; i < 16; ++i) {
    id.push_back(static_cast<char>('a' + (digest[i] >> 4)));
    id.push_back(static_cast<char>('a' + (digest[i] & 0xF)));
  }
  return id;
}

bool IsValidExtensionId(std::string_view id) {
  // The form GenerateIdForPath gives: exactly 32 letters, lower case, as 'a' to 'p' stand for the
  // sixteen values of half a byte.
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

std::string UnrecognizedKeyMessage(std::string_view key) {
  // "Unrecognized manifest key: %s."
  return "Unrecognized manifest key: " + std::string(key) + ".";
}

bool Extension::HasPermission(std::string_view permission) const {
  // Compares whole texts, so a host pattern in the list is found only by its own exact spelling.
  // Whether a pattern covers a URL is for HasHostAccess to tell.
  for (const std::string& item : permissions_)
    if (item == permission) return true;
  return false;
}

std::string Extension::GetResourceUrl(std::string_view relative) const {
  // The base URL already ends in '/', so a second one would be doubled. The test for empty must
  // come first, as front() needs a character; an empty `relative` gives the base URL itself.
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return base_url_ + std::string(relative);
}

std::string Extension::origin() const { return std::string(kExtensionUrlScheme) + "://" + id_; }

std::shared_ptr<const Extension> Extension::Create(const base::FilePath& path, int location,
                                                   base::VariantValue::Dict manifest, int flags, std::string* error) {
  // The id depends on the path alone: editing the manifest keeps it, moving the directory changes
  // it.
  return CreateWithId(path, location, std::move(manifest), flags, GenerateIdForPath(path), error);
}

// The checks run in turn and the first failure ends the call, so `error` holds one message; the
// half-filled record is freed with its unique_ptr. `error` is written without a null test and must
// point to a string. `id` is stored as given, so its form is up to the caller.
std::shared_ptr<const Extension> Extension::CreateWithId(const base::FilePath& path, int location,
                                                         base::VariantValue::Dict manifest, int flags,
                                                         const std::string& id, std::string* error) {
  namespace keys = manifest_keys;
  // The constructor is private, which rules out make_unique. The record stays non-const until it
  // is returned, so this is the one place that fills it.
  std::unique_ptr<Extension> extension(new Extension());
  const base::VariantValue* manifest_version = Find(manifest, keys::kManifestVersion);
  if (!manifest_version || !manifest_version->is_int() || manifest_version->GetInt() < 2 ||
      manifest_version->GetInt() > 3) {
    *error = "The manifest key 'manifest_version' is missing or is not 2 or 3.";
    return nullptr;
  }
  const base::VariantValue* name = Find(manifest, keys::kName);
  if (!name || !name->is_string() || name->GetString().empty()) {
    *error = "The manifest key 'name' is missing or is not a non-empty text.";
    return nullptr;
  }
  const base::VariantValue* version = Find(manifest, keys::kVersion);
  if (!version || !version->is_string() || !IsValidVersion(version->GetString())) {
    *error = "The manifest key 'version' is missing or is not one to four dot-separated numbers.";
    return nullptr;
  }
  if (const base::VariantValue* locale = Find(manifest, keys::kDefaultLocale)) {
    // The name is appended to a path below, so separators and dots are refused to keep it a single
    // folder right under '_locales'. "en_US" passes; ".." and "en/x" do not.
    if (!locale->is_string() || locale->GetString().empty() ||
        locale->GetString().find_first_of("/\\.") != std::string::npos) {
      *error = "The manifest key 'default_locale' is not a locale name.";
      return nullptr;
    }
    if (!base::DirectoryExists(path.Append(kLocalesDirName).Append(locale->GetString()))) {
      *error = "The default locale '" + locale->GetString() + "' has no folder under '_locales'.";
      return nullptr;
    }
    extension->default_locale_ = locale->GetString();
  } else if (base::DirectoryExists(path.Append(kLocalesDirName))) {
    *error = "The extension has a '_locales' folder but its manifest names no 'default_locale'.";
    return nullptr;
  }
  if (const base::VariantValue* imports = Find(manifest, keys::kImport)) {
    if (!imports->is_list()) {
      *error = "The manifest key 'import' is not a list.";
      return nullptr;
    }
    for (const base::VariantValue& item : imports->GetList()) {
      // An entry that is not a dictionary leaves `id` null and fails with the same message as a
      // missing id. Other keys of the entry are not looked at.
      const base::VariantValue* id = item.is_dict() ? item.Find(keys::kImportId) : nullptr;
      if (!id || !id->is_string() || !IsValidExtensionId(id->GetString())) {
        *error = "An entry of the manifest key 'import' has no valid 'id'.";
        return nullptr;
      }
      extension->imports_.push_back(id->GetString());
    }
  }
  if (const base::VariantValue* permissions = Find(manifest, keys::kPermissions)) {
    if (!permissions->is_list()) {
      *error = "The manifest key 'permissions' is not a list.";
      return nullptr;
    }
    for (const base::VariantValue& item : permissions->GetList()) {
      if (!item.is_string()) {
        *error = "An entry of the manifest key 'permissions' is not a text.";
        return nullptr;
      }
      // An unknown name only adds a warning and still joins the list, so HasPermission finds it
      // too. An entry that is not a string refuses the whole manifest.
      if (!IsKnownPermission(item.GetString()))
        extension->install_warnings_.push_back(
            {"Permission '" + item.GetString() + "' is unknown; it is kept.", keys::kPermissions});
      extension->permissions_.push_back(item.GetString());
    }
  }
  if (const base::VariantValue* types = Find(manifest, keys::kHandledTypes)) {
    if (!types->is_list()) {
      *error = "The manifest key 'mime_types' is not a list.";
      return nullptr;
    }
    for (const base::VariantValue& item : types->GetList()) {
      if (!item.is_string() || item.GetString().empty()) {
        *error = "An entry of the manifest key 'mime_types' is not a non-empty text.";
        return nullptr;
      }
      extension->handled_types_.push_back(item.GetString());
    }
  }
  // A background value that is no dictionary, or names no service worker, is passed over without
  // error or warning; the worker's name stays empty then.
  if (const base::VariantValue* background = Find(manifest, keys::kBackground); background && background->is_dict()) {
    if (const base::VariantValue* worker = background->Find(keys::kBackgroundServiceWorker)) {
      if (!worker->is_string() || worker->GetString().empty()) {
        *error = "The manifest key 'background.service_worker' is not a non-empty text.";
        return nullptr;
      }
      extension->background_service_worker_ = worker->GetString();
    }
  }
  extension->kind_ = KindOf(manifest);
  // Only top-level keys are compared, so an unknown key inside 'background', say, gives no
  // warning. These warnings come after those about permissions.
  for (const auto& [key, value] : manifest)
    if (!IsKnownManifestKey(key)) extension->install_warnings_.push_back({UnrecognizedKeyMessage(key), key});

  extension->manifest_version_ = manifest_version->GetInt();
  extension->name_ = name->GetString();
  extension->version_ = version->GetString();
  extension->path_ = path;
  extension->id_ = id;
  extension->base_url_ = std::string(kExtensionUrlScheme) + "://" + extension->id_ + "/";
  extension->location_ = location;
  extension->creation_flags_ = flags;
  // This move comes last because `manifest_version`, `name` and `version` point into `manifest`
  // and are read just above.
  extension->manifest_ = std::move(manifest);
  return std::shared_ptr<const Extension>(std::move(extension));
}

std::shared_ptr<const Extension> LoadExtension(const base::FilePath& directory, int location, int flags,
                                               std::string* error) {
  const base::FilePath manifest_path = directory.Append(kManifestFileName);
  std::optional<std::string> text = base::ReadFileToString(manifest_path);
  if (!text) {
    *error = "Manifest file is missing or unreadable.";
    return nullptr;
  }
  // ParseManifestText has already set `error` when it fails, so the null is simply passed on.
  std::optional<base::VariantValue::Dict> manifest = ParseManifestText(*text, error);
  if (!manifest) return nullptr;
  return Extension::Create(directory, location, std::move(*manifest), flags, error);
}

bool HasHostAccess(const Extension& extension, std::string_view url) {
  constexpr uint32_t kHostSchemes = UrlPattern::kSchemeHttp | UrlPattern::kSchemeHttps | UrlPattern::kSchemeFile |
                                    UrlPattern::kSchemeWs | UrlPattern::kSchemeWss;
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed) return false;
  // Both keys are searched because host patterns may also stand among the permissions. Entries
  // that do not parse as a pattern are skipped without error, which lets API names share that
  // list.
  for (const char* key : {manifest_keys::kHostPermissions, manifest_keys::kPermissions}) {
    auto found = extension.manifest().find(key);
    if (found == extension.manifest().end() || !found->second.is_list()) continue;
    for (const base::VariantValue& entry : found->second.GetList()) {
      if (!entry.is_string()) continue;
      UrlPattern pattern(kHostSchemes);
      if (pattern.Parse(entry.GetString()) == UrlPattern::ParseResult::kSuccess && pattern.MatchesUrl(*parsed))
        return true;
    }
  }
  return false;
}

namespace {

// `text` against a path pattern whose '*' matches any run of characters.
bool MatchesPathGlob(std::string_view glob, std::string_view text) {
  // `star` is the place of the last '*' seen and `resume` the place in the text where the part
  // after it was last tried. For "*.js" against "a.b.js", the ".js" is first tried at 0, then at
  // 1, where '.' fits but 'b' is not 'j', then at 2, and it fits at 3.
  size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes in one more character and the rest of the pattern starts
      // over. Going back to an earlier '*' is never needed, since the last one can take in
      // whatever that would have.
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool PathMatches(const base::VariantValue& entry, std::string_view path) {
  if (!entry.is_string()) return false;
  std::string_view glob = entry.GetString();
  if (glob.starts_with('/')) glob.remove_prefix(1);
  return MatchesPathGlob(glob, path);
}

bool ListsPath(const base::VariantValue& resources, std::string_view path) {
  if (!resources.is_list()) return false;
  for (const base::VariantValue& entry : resources.GetList())
    if (PathMatches(entry, path)) return true;
  return false;
}

}  // namespace

bool IsWebAccessibleResource(const Extension& extension, std::string_view url_path, std::string_view origin) {
  auto found = extension.manifest().find("web_accessible_resources");
  if (found == extension.manifest().end() || !found->second.is_list()) return false;
  while (url_path.starts_with('/')) url_path.remove_prefix(1);
  // The patterns are matched against a URL, not a bare origin, so a '/' is added to make that of
  // the root page.
  const std::string page = std::string(origin) + "/";
  for (const base::VariantValue& entry : found->second.GetList()) {
    // A list of paths: every page may load them.
    if (entry.is_string()) {
      if (PathMatches(entry, url_path)) return true;
      continue;
    }
    if (!entry.is_dict()) continue;
    const base::VariantValue::Dict& item = entry.GetDict();
    auto resources = item.find("resources");
    auto matches = item.find("matches");
    // An entry needs both keys, so one without "matches" opens nothing. The tests against end()
    // must stay ahead of the uses of the iterators, and the path is tested before any pattern is
    // parsed.
    if (resources == item.end() || matches == item.end() || !matches->second.is_list() ||
        !ListsPath(resources->second, url_path))
      continue;
    for (const base::VariantValue& match : matches->second.GetList()) {
      if (!match.is_string()) continue;
      UrlPattern pattern(UrlPattern::kSchemeHttp | UrlPattern::kSchemeHttps);
      if (pattern.Parse(match.GetString()) == UrlPattern::ParseResult::kSuccess && pattern.MatchesUrl(page))
        return true;
    }
  }
  // Refusal is the default: malformed entries and patterns are skipped, and none of them can grant
  // access.
  return false;
}

}  // namespace engine::extensions
