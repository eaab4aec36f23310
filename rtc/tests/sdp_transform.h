// Runs the outside SDP reader (the npm package sdp-transform, under node) on a description and
// returns what it made of it as JSON, or nothing when the reader is not installed.
#ifndef BRONTILE_RTC_TESTS_SDP_TRANSFORM_H_
#define BRONTILE_RTC_TESTS_SDP_TRANSFORM_H_

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace rtc {

inline std::string SdpTransformDir() {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_SDP_TRANSFORM");
  return dir && !dir->empty() ? *dir : std::string(BRONTILE_DEFAULT_SDP_TRANSFORM);
}

inline bool HaveSdpTransform() { return base::PathExists(base::FilePath(SdpTransformDir() + "/package.json")); }

// sdp-transform's parses of `sdps`, as one JSON array, in one run of node.
inline std::optional<Json::Value> ParseManyWithSdpTransform(const std::vector<std::string>& sdps) {
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir()) return std::nullopt;
  std::string input;
  for (size_t i = 0; i < sdps.size(); ++i) {
    std::string path = (dir.GetPath() / ("in" + std::to_string(i) + ".sdp")).value();
    if (!base::WriteFile(base::FilePath(path), sdps[i])) return std::nullopt;
    input += " " + path;
  }
  std::string script = (dir.GetPath() / "parse.js").value();
  base::WriteFile(base::FilePath(script),
                  "const t = require(process.argv[2]);"
                  "const fs = require('fs');"
                  "process.stdout.write(JSON.stringify(process.argv.slice(3).map("
                  "(f) => t.parse(fs.readFileSync(f, 'utf8')))));");
  std::string node = base::PathExists(base::FilePath(BRONTILE_NODE18_BINARY))
                         ? std::string("LD_LIBRARY_PATH=") + BRONTILE_NODE18_LIBRARY_DIR + " " + BRONTILE_NODE18_BINARY
                         : std::string("node");
  std::string command = node + " " + script + " " + SdpTransformDir() + input;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) out.append(buffer, n);
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(out.data(), out.data() + out.size(), &value, &errors)) return std::nullopt;
  return value;
}

// sdp-transform's parse of one description.
inline std::optional<Json::Value> ParseWithSdpTransform(const std::string& sdp) {
  std::optional<Json::Value> all = ParseManyWithSdpTransform({sdp});
  if (!all || all->size() != 1) return std::nullopt;
  return (*all)[0];
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SDP_TRANSFORM_H_
