// The JSON form of a GPU control list:
//   {"entries": [entry, ...]}
//   entry:      a condition object plus "id", "features" (numbers), "disabled_extensions",
//               "disabled_webgl_extensions" (texts) and "exceptions" (condition objects)
//   conditions: "os" {"type": "any" | "linux", "version": version}, "vendor_id" (hex text),
//               "devices" [{"device_id": hex, "revision": hex}], "multi_gpu_category",
//               "multi_gpu_style", "driver" {"vendor": pattern, "version": version},
//               "gl" {"vendor", "renderer", "extensions", "version": patterns},
//               "machine_model" {"names": [...], "version": version}, "intel_gpu_series"
//               (numbers), "intel_gpu_generation" (version), "more" {"gl_type", "gl_version",
//               "shader_version", "requires_platform_flag_4", "reset_strategy",
//               "platform_text_version", "gpu_count", "support_flag_2", "platform_flag_10",
//               "test_group"}
//   version:    {"op": "between" | "=" | "<" | "<=" | ">" | ">=" | "any", "value", "value2",
//               "style": "digits" | "numeric", "schema": 0 to 2}
// Every key is optional (an entry needs its id); an unknown key or word fails the read. A "reason"
// text may sit on any entry: it is for readers of the file.
#include <json/json.h>

#include <charconv>
#include <initializer_list>
#include <map>
#include <memory>

#include "base/json_text.h"
#include "absl/strings/str_cat.h"
#include "gpu/config/gpu_control_list.h"

namespace gpu {

namespace {

// Turns parsed JSON into condition records. Each reading method returns true on success, or false
// once the reason is in the error text; callers hand a false straight up, so the first problem
// found is the one reported. `where` grows on the way down into a path such as
// "entries[3].os.version". Absent keys leave the field's default standing, and a failed read can
// leave its output half filled, which is why the caller reads into a local vector.
class Reader {
 public:
  // The text is borrowed: it must not be null and must outlive the reader.
  explicit Reader(std::string* error) : error_(error) {}

  // Returns false in every case, so that a caller can report and leave in one statement.
  bool Fail(const std::string& where, const std::string& what) {
    *error_ = absl::StrCat(where, ": ", what);
    return false;
  }

  // Has to run before members are looked up, because JsonCpp's isMember and lookup by name expect
  // an object. Refusing unknown names turns a misspelled condition into an error; ignored, it
  // would silently widen the entry to more machines.
  bool KnownKeys(const Json::Value& object, const std::string& where, std::initializer_list<const char*> keys) {
    if (!object.isObject()) return Fail(where, "not an object");
    for (const std::string& name : object.getMemberNames()) {
      bool known = false;
      for (const char* key : keys) known |= name == key;
      if (!known) return Fail(where, "unknown key \"" + name + "\"");
    }
    return true;
  }

  bool Text(const Json::Value& value, const std::string& where, std::string* out) {
    if (!value.isString()) return Fail(where, "not a text");
    *out = value.asString();
    return true;
  }

  // The type check comes before asUInt, which cannot convert values out of range. -1, 1.5,
  // 4294967296 and the text "7" all fail.
  bool Unsigned(const Json::Value& value, const std::string& where, uint32_t* out) {
    if (!value.isUInt()) return Fail(where, "not an unsigned 32-bit number");
    *out = value.asUInt();
    return true;
  }

  // Ids are texts because JSON has no hexadecimal numbers. The base is 16 with or without a
  // prefix: "0x1F" gives 31 and "10" gives 16.
  bool Hex(const Json::Value& value, const std::string& where, uint32_t* out) {
    std::string text;
    if (!Text(value, where, &text)) return false;
    std::string_view digits = text;
    // from_chars does not accept a 0x prefix in base 16, so it is cut here. A bare "0x" is too
    // short to be cut; parsing then stops at the x and the text is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out, 16);
    // All three checks are needed for a whole-text read: `ec` catches no digits or more than 32
    // bits ("100000000"), and `end` catches trailing characters, as in "1Fz".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return Fail(where, "not a hexadecimal id: \"" + text + "\"");
    }
    return true;
  }

  // The words are matched exactly, with case: "Linux" is not "linux".
  bool Word(const Json::Value& value, const std::string& where, const std::map<std::string, uint32_t>& words,
            uint32_t* out) {
    std::string text;
    if (!Text(value, where, &text)) return false;
    auto found = words.find(text);
    if (found == words.end()) return Fail(where, "unknown word \"" + text + "\"");
    *out = found->second;
    return true;
  }

  // Appends to `out` without clearing it. The slot is made first so that Text can write in place;
  // when an element is bad, its index is part of the path, as in "names[2]".
  bool Texts(const Json::Value& value, const std::string& where, std::vector<std::string>* out) {
    if (!value.isArray()) return Fail(where, "not a list");
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      out->emplace_back();
      if (!Text(value[i], absl::StrCat(where, "[", i, "]"), &out->back())) return false;
    }
    return true;
  }

  // Works like Texts, for unsigned numbers; a negative element fails the read.
  bool Numbers(const Json::Value& value, const std::string& where, std::vector<uint32_t>* out) {
    if (!value.isArray()) return Fail(where, "not a list");
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      out->emplace_back();
      if (!Unsigned(value[i], absl::StrCat(where, "[", i, "]"), &out->back())) return false;
    }
    return true;
  }

  // An absent key leaves the optional empty, meaning not in use. The optional must be filled
  // before Text can write through it. The expression's syntax is not checked here: PatternMismatch
  // compiles it when matching, and there an invalid one mismatches every non-empty value.
  bool Pattern(const Json::Value& object, const char* key, const std::string& where, GpuPattern* out) {
    if (!object.isMember(key)) return true;
    out->emplace();
    return Text(object[key], where + "." + key, &**out);
  }

  // The op alone is required at first; which values must come with it is checked at the end, once
  // everything has been read. Values are texts, not numbers, because 4.10 as a JSON number would
  // be the same as 4.1.
  bool Version(const Json::Value& v, const std::string& where, GpuVersionCondition* out) {
    static const std::map<std::string, uint32_t> kOps = {
        {"between", kVersionBetween}, {"=", kVersionEqual},   {"<", kVersionLess},
        {"<=", kVersionLessEqual},    {">", kVersionGreater}, {">=", kVersionGreaterEqual},
        {"any", kVersionAny}};
    static const std::map<std::string, uint32_t> kStyles = {{"digits", kVersionStyleDigits}, {"numeric", 0}};
    if (!KnownKeys(v, where, {"op", "value", "value2", "style", "schema"})) return false;
    if (!v.isMember("op")) return Fail(where, "a version condition needs its op");
    if (!Word(v["op"], where + ".op", kOps, &out->op)) return false;
    if (v.isMember("value") && !Text(v["value"], where + ".value", &out->value)) return false;
    if (v.isMember("value2") && !Text(v["value2"], where + ".value2", &out->value2)) return false;
    if (v.isMember("style") && !Word(v["style"], where + ".style", kStyles, &out->style)) return false;
    if (v.isMember("schema")) {
      if (!Unsigned(v["schema"], where + ".schema", &out->schema)) return false;
      // The schema is stored as a plain number, so its range is checked here; a word map does this
      // job for the op and the style.
      if (out->schema > kVersionSchemaSplitBuild) return Fail(where + ".schema", "not 0 to 2");
    }
    // "any" compares nothing and may come without a value. An empty text counts as missing, so
    // {"op": "<", "value": ""} is refused too.
    if (out->op != kVersionAny && out->value.empty()) return Fail(where, "a version condition needs its value");
    // "between" needs both ends; for the other ops a value2 is accepted but not required.
    if (out->op == kVersionBetween && out->value2.empty()) return Fail(where, "between needs value2");
    return true;
  }

  // Takes quoted words, not JSON booleans: a bare true fails as "not a text". "either" has the
  // same effect as leaving the key out.
  bool TriState(const Json::Value& value, const std::string& where, uint32_t* out) {
    static const std::map<std::string, uint32_t> kWords = {
        {"true", kTriStateTrue}, {"false", kTriStateFalse}, {"either", kTriStateEither}};
    return Word(value, where, kWords, out);
  }

  // Fills a record whose defaults mean "no demand", so each key that is present adds one
  // restriction. A new condition needs its name in the key list below as well as its own read, or
  // every file that uses it is refused.
  bool More(const Json::Value& m, const std::string& where, GpuControlListMoreConditions* out) {
    static const std::map<std::string, uint32_t> kGlTypes = {
        {"desktop", kGlTypeDesktop}, {"es", kGlTypeEs}, {"es_bridge", kGlTypeEsBridge}, {"none", kGlTypeNone}};
    if (!KnownKeys(m, where,
                   {"gl_type", "gl_version", "shader_version", "requires_platform_flag_4", "reset_strategy",
                    "platform_text_version", "gpu_count", "support_flag_2", "platform_flag_10", "test_group"})) {
      return false;
    }
    if (m.isMember("gl_type") && !Word(m["gl_type"], where + ".gl_type", kGlTypes, &out->gl_type)) return false;
    if (m.isMember("gl_version") && !Version(m["gl_version"], where + ".gl_version", &out->gl_version)) return false;
    if (m.isMember("shader_version") && !Version(m["shader_version"], where + ".shader_version", &out->shader_version)) {
      return false;
    }
    if (m.isMember("requires_platform_flag_4")) {
      // Only a real JSON boolean will do, unlike the tri-state flags. False equals leaving the key
      // out, since the match looks at the flag only when it is required.
      if (!m["requires_platform_flag_4"].isBool()) return Fail(where + ".requires_platform_flag_4", "not a bool");
      out->requires_platform_flag_4 = m["requires_platform_flag_4"].asBool();
    }
    // This one is hexadecimal text, while test_group below is a plain number: "10" is stored as
    // 16.
    if (m.isMember("reset_strategy") && !Hex(m["reset_strategy"], where + ".reset_strategy", &out->reset_strategy)) {
      return false;
    }
    if (m.isMember("platform_text_version") &&
        !Version(m["platform_text_version"], where + ".platform_text_version", &out->platform_text_version)) {
      return false;
    }
    if (m.isMember("gpu_count") && !Version(m["gpu_count"], where + ".gpu_count", &out->gpu_count)) return false;
    if (m.isMember("support_flag_2") &&
        !TriState(m["support_flag_2"], where + ".support_flag_2", &out->support_flag_2_state)) {
      return false;
    }
    if (m.isMember("platform_flag_10") &&
        !TriState(m["platform_flag_10"], where + ".platform_flag_10", &out->platform_flag_10_state)) {
      return false;
    }
    if (m.isMember("test_group") && !Unsigned(m["test_group"], where + ".test_group", &out->test_group)) {
      return false;
    }
    return true;
  }

  // The condition keys of `c`; `extra` are the entry's own keys, checked by the caller.
  bool Conditions(const Json::Value& c, const std::string& where, std::initializer_list<const char*> extra,
                  GpuControlListConditions* out) {
    // These maps are the whole vocabulary for their keys, built once on the first call. A new enum
    // value cannot be used from a file until it has a word here.
    static const std::map<std::string, uint32_t> kOsTypes = {{"any", kGpuOsAny}, {"linux", kGpuOsLinux}};
    static const std::map<std::string, uint32_t> kCategories = {
        {"primary", kMultiGpuCategoryPrimary}, {"secondary", kMultiGpuCategorySecondary},
        {"active", kMultiGpuCategoryActive},   {"any", kMultiGpuCategoryAny},
        {"none", kMultiGpuCategoryNone}};
    static const std::map<std::string, uint32_t> kStyles = {
        {"flag_1", kMultiGpuStyleFlag1},
        {"flag_2", kMultiGpuStyleFlag2},
        {"flag_2_primary_active", kMultiGpuStyleFlag2PrimaryActive},
        {"flag_2_secondary_active", kMultiGpuStyleFlag2SecondaryActive},
        {"none", kMultiGpuStyleNone}};
    // Does the work of KnownKeys over two key lists, the shared condition names and the caller's
    // `extra`. Since an exception passes no extra names, an "id" or a nested "exceptions" inside
    // it is an unknown key.
    if (!c.isObject()) return Fail(where, "not an object");
    for (const std::string& name : c.getMemberNames()) {
      static const char* const kKeys[] = {"os", "vendor_id", "devices", "multi_gpu_category", "multi_gpu_style",
                                          "driver", "gl", "machine_model", "intel_gpu_series",
                                          "intel_gpu_generation", "more"};
      bool known = false;
      for (const char* key : kKeys) known |= name == key;
      for (const char* key : extra) known |= name == key;
      if (!known) return Fail(where, "unknown key \"" + name + "\"");
    }
    if (c.isMember("os")) {
      const Json::Value& os = c["os"];
      if (!KnownKeys(os, where + ".os", {"type", "version"})) return false;
      // Without a type the OS stays "any", and a version beside it is read but not compared when
      // matching.
      if (os.isMember("type") && !Word(os["type"], where + ".os.type", kOsTypes, &out->os_type)) return false;
      if (os.isMember("version") && !Version(os["version"], where + ".os.version", &out->os_version)) return false;
    }
    if (c.isMember("vendor_id") && !Hex(c["vendor_id"], where + ".vendor_id", &out->vendor_id)) return false;
    if (c.isMember("devices")) {
      const Json::Value& devices = c["devices"];
      if (!devices.isArray()) return Fail(where + ".devices", "not a list");
      // The list is a set of alternatives: one matching device is enough. {"device_id": "0x1F"}
      // becomes {31, 0}.
      for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        const std::string at = absl::StrCat(where, ".devices[", i, "]");
        if (!KnownKeys(devices[i], at, {"device_id", "revision"})) return false;
        if (!devices[i].isMember("device_id")) return Fail(at, "a device needs its device_id");
        // Revision 0 is the "any" mark, so a device without a revision covers all of them.
        std::pair<uint32_t, uint32_t> device{0, 0};
        if (!Hex(devices[i]["device_id"], at + ".device_id", &device.first)) return false;
        if (devices[i].isMember("revision") && !Hex(devices[i]["revision"], at + ".revision", &device.second)) {
          return false;
        }
        out->devices.push_back(device);
      }
    }
    if (c.isMember("multi_gpu_category") &&
        !Word(c["multi_gpu_category"], where + ".multi_gpu_category", kCategories, &out->multi_gpu_category)) {
      return false;
    }
    if (c.isMember("multi_gpu_style") &&
        !Word(c["multi_gpu_style"], where + ".multi_gpu_style", kStyles, &out->multi_gpu_style)) {
      return false;
    }
    if (c.isMember("driver")) {
      const Json::Value& d = c["driver"];
      if (!KnownKeys(d, where + ".driver", {"vendor", "version"})) return false;
      // Filling the optional is what puts the driver test in force. Even an empty "driver" object
      // therefore asks for at least one candidate device when matching.
      out->driver.emplace();
      if (!Pattern(d, "vendor", where + ".driver", &out->driver->vendor_pattern)) return false;
      if (d.isMember("version") && !Version(d["version"], where + ".driver.version", &out->driver->version)) {
        return false;
      }
    }
    if (c.isMember("gl")) {
      const Json::Value& g = c["gl"];
      if (!KnownKeys(g, where + ".gl", {"vendor", "renderer", "extensions", "version"})) return false;
      out->gl_strings.emplace();
      // The chain stops at the first pattern that fails, which keeps its error from being
      // overwritten by a later one.
      if (!Pattern(g, "vendor", where + ".gl", &out->gl_strings->vendor_pattern) ||
          !Pattern(g, "renderer", where + ".gl", &out->gl_strings->renderer_pattern) ||
          !Pattern(g, "extensions", where + ".gl", &out->gl_strings->extensions_pattern) ||
          !Pattern(g, "version", where + ".gl", &out->gl_strings->version_pattern)) {
        return false;
      }
    }
    if (c.isMember("machine_model")) {
      const Json::Value& m = c["machine_model"];
      if (!KnownKeys(m, where + ".machine_model", {"names", "version"})) return false;
      out->machine_model.emplace();
      // Without names, or with an empty list, any model name is accepted and the version alone
      // decides.
      if (m.isMember("names") && !Texts(m["names"], where + ".machine_model.names", &out->machine_model->names)) {
        return false;
      }
      if (m.isMember("version") &&
          !Version(m["version"], where + ".machine_model.version", &out->machine_model->version)) {
        return false;
      }
    }
    // Numbers here and a version condition below: when both are given, the match uses the series
    // list and does not reach the generation.
    if (c.isMember("intel_gpu_series") &&
        !Numbers(c["intel_gpu_series"], where + ".intel_gpu_series", &out->intel_series)) {
      return false;
    }
    if (c.isMember("intel_gpu_generation") &&
        !Version(c["intel_gpu_generation"], where + ".intel_gpu_generation", &out->intel_generation)) {
      return false;
    }
    if (c.isMember("more")) {
      // The record must exist before More can fill it.
      out->more.emplace();
      if (!More(c["more"], where + ".more", &*out->more)) return false;
    }
    return true;
  }

  // Conditions runs first because it also proves that `e` is an object with known keys, which the
  // lookups after it rely on.
  bool Entry(const Json::Value& e, const std::string& where, GpuControlListEntry* out) {
    if (!Conditions(e, where,
                    {"id", "reason", "features", "disabled_extensions", "disabled_webgl_extensions", "exceptions"},
                    &out->conditions)) {
      return false;
    }
    if (!e.isMember("id")) return Fail(where, "an entry needs its id");
    if (!Unsigned(e["id"], where + ".id", &out->id)) return false;
    // The reason is checked to be a text and then dropped; it is not stored in the entry.
    if (e.isMember("reason")) {
      std::string reason;
      if (!Text(e["reason"], where + ".reason", &reason)) return false;
    }
    if (e.isMember("features")) {
      const Json::Value& f = e["features"];
      if (!f.isArray()) return Fail(where + ".features", "not a list");
      for (Json::ArrayIndex i = 0; i < f.size(); ++i) {
        // Feature ids are signed in the entry, so this loop uses isInt where Numbers would refuse
        // a negative id.
        if (!f[i].isInt()) return Fail(absl::StrCat(where, ".features[", i, "]"), "not a 32-bit number");
        out->features.push_back(f[i].asInt());
      }
    }
    if (e.isMember("disabled_extensions") &&
        !Texts(e["disabled_extensions"], where + ".disabled_extensions", &out->disabled_extensions)) {
      return false;
    }
    if (e.isMember("disabled_webgl_extensions") &&
        !Texts(e["disabled_webgl_extensions"], where + ".disabled_webgl_extensions",
               &out->disabled_webgl_extensions)) {
      return false;
    }
    if (e.isMember("exceptions")) {
      const Json::Value& x = e["exceptions"];
      if (!x.isArray()) return Fail(where + ".exceptions", "not a list");
      for (Json::ArrayIndex i = 0; i < x.size(); ++i) {
        // Each exception starts from default conditions and takes nothing over from its entry, so
        // it must state everything it depends on. The pointer to the new element stays valid
        // because reading it does not grow this vector.
        out->exceptions.emplace_back();
        if (!Conditions(x[i], absl::StrCat(where, ".exceptions[", i, "]"), {}, &out->exceptions.back())) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  std::string* error_;
};

}  // namespace

// Works in two stages: the parser settles the JSON syntax, then Reader settles the meaning.
// `entries` is replaced as a whole at the very end, so after a failure the caller's vector still
// holds what it held before.
bool ReadGpuControlListJson(std::string_view json, std::vector<GpuControlListEntry>* entries, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Without this, the later of two equal keys would silently win, and a condition written twice
  // would lose its first form.
  builder["rejectDupKeys"] = true;
  // Text after the closing brace is an error, not ignored.
  builder["failIfExtra"] = true;
  // Bounds the nesting depth, and with it the parser's recursion. The deepest form the format
  // allows, a version inside "more" inside an exception, stays far below it.
  builder["stackLimit"] = 64;
  Json::Value root;
  std::string parse_error;
  if (!base::ParseJsonText(builder, json, &root, &parse_error)) {
    *error = "not JSON: " + parse_error;
    return false;
  }
  Reader r(error);
  if (!r.KnownKeys(root, "list", {"entries"})) return false;
  // A missing "entries" ends up here too: the lookup yields a null value, which is not an array.
  // An empty array passes and gives no entries, while GpuControlList's constructor needs at least
  // one.
  if (!root["entries"].isArray()) return r.Fail("list", "\"entries\" must be a list");
  std::vector<GpuControlListEntry> read;
  const Json::Value& list = root["entries"];
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    read.emplace_back();
    // The index in the path counts from 0 and is the entry's position in the list, not its id: the
    // third entry is reported as "entries[2]".
    if (!r.Entry(list[i], absl::StrCat("entries[", i, "]"), &read.back())) return false;
  }
  *entries = std::move(read);
  return true;
}

}  // namespace gpu
