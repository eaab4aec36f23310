// Runs the outside SDP reader (the npm package sdp-transform, under node) on a description and
// returns what it made of it as JSON, or nothing when the reader is not installed.
#ifndef BRONTILE_RTC_TESTS_SDP_TRANSFORM_H_
#define BRONTILE_RTC_TESTS_SDP_TRANSFORM_H_

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace rtc {

inline std::string SdpTransformDir() {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_SDP_TRANSFORM");
  return dir && !dir->empty() ? *dir : std::string(BRONTILE_DEFAULT_SDP_TRANSFORM);
}

inline bool HaveSdpTransform() { return base::PathExists(base::FilePath(SdpTransformDir() + "/package.json")); }

// sdp-transform's parse of `sdp`.
inline std::optional<Json::Value> ParseWithSdpTransform(const std::string& sdp) {
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir()) return std::nullopt;
  std::string input = (dir.GetPath() / "in.sdp").value();
  std::string script = (dir.GetPath() / "parse.js").value();
  if (!base::WriteFile(base::FilePath(input), sdp)) return std::nullopt;
  base::WriteFile(base::FilePath(script),
                  "const t = require(process.argv[2]);"
                  "const fs = require('fs');"
                  "process.stdout.write(JSON.stringify(t.parse(fs.readFileSync(process.argv[3], 'utf8'))));");
  std::string node = base::PathExists(base::FilePath(BRONTILE_NODE18_BINARY))
                         ? std::string("LD_LIBRARY_PATH=") + BRONTILE_NODE18_LIBRARY_DIR + " " + BRONTILE_NODE18_BINARY
                         : std::string("node");
  std::string command = node + " " + script + " " + SdpTransformDir() + " " + input;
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

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SDP_TRANSFORM_H_
