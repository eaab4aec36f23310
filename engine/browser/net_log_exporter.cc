/*
 * Turns entries of the network log into JSON and streams them to a file as they arrive, so a
 * capture is never held in memory as a whole. Start writes the constants and opens the events
 * array, OnAddEntry appends one filtered entry at a time, and Stop closes the array, adds the
 * polled data and closes the file. The document is valid JSON only once Stop has run, which the
 * destructor sees to. The file, the byte count and the failure flag are shared between threads
 * under one lock.
 */
#include "engine/browser/net_log_exporter.h"

#include <json/writer.h>

#include <cctype>

#include "net/base/net_errors.h"
#include "net/websocket/websocket_client.h"

namespace engine {
namespace {

// The room the tail needs besides the polled data.
constexpr int64_t kTailReserve = 64;

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

// The name is compared in lower case, since header names ignore case. A status line such as
// "HTTP/1.1 200 OK" has no colon and is left as it is.
bool IsSensitiveHeader(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::string name = line.substr(0, colon);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "cookie" || name == "set-cookie" || name == "set-cookie2" || name == "authorization" ||
         name == "proxy-authorization" || name == "www-authenticate" || name == "proxy-authenticate";
}

// The line must hold a colon, which IsSensitiveHeader has checked by then. "Cookie: a=1" becomes
// "Cookie: [3 bytes were stripped]": the space after the colon is not counted.
std::string StripHeaderValue(const std::string& line) {
  const size_t colon = line.find(':');
  size_t value = colon + 1;
  while (value < line.size() && line[value] == ' ') ++value;
  return line.substr(0, colon) + ": [" + std::to_string(line.size() - value) + " bytes were stripped]";
}

}  // namespace

Json::Value MakeNetLogConstants(const std::vector<std::string>& argv, const std::string& build_label) {
  Json::Value constants(Json::objectValue);
  Json::Value& events = constants["logEventTypes"];
  events["REQUEST_ALIVE"] = kNetLogEventRequestAlive;
  events["HTTP_TRANSACTION_SEND_REQUEST_HEADERS"] = kNetLogEventSendRequestHeaders;
  events["HTTP_TRANSACTION_READ_RESPONSE_HEADERS"] = kNetLogEventReadResponseHeaders;
  events["WEBSOCKET_FRAME_SENT"] = net::kNetLogEventWebSocketFrameSent;
  events["WEBSOCKET_FRAME_RECEIVED"] = net::kNetLogEventWebSocketFrameReceived;
  events["HOST_RESOLVER_MANAGER_REQUEST"] = 3;
  events["HOST_RESOLVER_MANAGER_JOB"] = 8;
  constants["logSourceType"]["URL_REQUEST"] = kNetLogSourceUrlRequest;
  constants["logSourceType"]["HOST_RESOLVER_MANAGER_JOB"] = 9;
  constants["logEventPhase"]["PHASE_NONE"] = 0;
  constants["logEventPhase"]["PHASE_BEGIN"] = 1;
  constants["logEventPhase"]["PHASE_END"] = 2;
  std::string command_line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    if (i == 0) {
      command_line = argument;
    } else if (argument.rfind("--", 0) == 0) {
      // "--name=value" leaves "--name"; without '=' find gives npos and the whole switch stays.
      // Arguments that do not begin with "--" are left out.
      command_line += " " + argument.substr(0, argument.find('='));
    }
  }
  constants["clientInfo"]["name"] = "Brontile";
  constants["clientInfo"]["version"] = build_label;
  constants["clientInfo"]["command_line"] = command_line;
  return constants;
}

Json::Value NetLogEntryToValue(const net::NetLogEntry& entry, NetLogCaptureMode mode) {
  Json::Value value(Json::objectValue);
  value["type"] = entry.type;
  value["source"] = entry.source.ToValue();
  value["phase"] = static_cast<int32_t>(entry.phase);
  value["time"] = std::to_string(entry.time.ToInternalValue() / 1000);
  if (!entry.params.isNull()) {
    // The filters below work on a copy, since the entry is const and belongs to the caller.
    Json::Value params = entry.params;
    // The bytes an entry carries (a WebSocket frame's payload) only at the level that keeps them.
    if (mode != NetLogCaptureMode::kEverything && params.isObject()) params.removeMember("bytes");
    if (mode == NetLogCaptureMode::kDefault && params.isObject() && params.isMember("headers") &&
        params["headers"].isArray()) {
      for (Json::Value& line : params["headers"])
        if (line.isString() && IsSensitiveHeader(line.asString())) line = StripHeaderValue(line.asString());
    }
    value["params"] = std::move(params);
  }
  return value;
}

NetLogFileExporter::NetLogFileExporter(net::NetLog* log) : log_(log) {}

NetLogFileExporter::~NetLogFileExporter() {
  // A capture whose owner went without stopping it still leaves a whole file.
  Stop(Json::Value(Json::objectValue), base::BindOnce([](int32_t) {}));
}

// Callers hold lock_. One short write sets failed_, after which nothing more is appended behind
// the torn text.
bool NetLogFileExporter::Write(const std::string& text) {
  if (failed_ || !file_) return false;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    failed_ = true;
    return false;
  }
  written_ += static_cast<int64_t>(text.size());
  return true;
}

void NetLogFileExporter::Start(FILE* file, Json::Value constants, NetLogCaptureMode mode, int64_t max_bytes,
                               base::BoundCallback<void(int32_t)> done) {
  bool ok;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ || !file) {
      // The file is owned from the call on, so a refused start must close it too.
      if (file) std::fclose(file);
      ok = false;
    } else {
      file_ = file;
      mode_ = mode;
      max_bytes_ = max_bytes;
      ok = Write("{\"constants\":" + ToJson(constants) + ",\n\"events\": [\n");
    }
  }
  if (ok) {
    // Observing begins after the head is written, so no entry can come before it, and outside
    // lock_, which OnAddEntry takes itself.
    log_->AddObserver(this);
    observing_ = true;
  }
  std::move(done).Run(ok ? 0 : net::kErrFailed);
}

void NetLogFileExporter::Stop(Json::Value polled_data, base::BoundCallback<void(int32_t)> done) {
  if (observing_) log_->RemoveObserver(this);
  observing_ = false;
  bool ok = true;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_) {
      ok = Write("\n],\n\"polledData\": " + ToJson(polled_data.isNull() ? Json::Value(Json::objectValue) : polled_data) +
                 "}\n");
      // fclose stands left of && so that the file is closed even when the tail failed. Its own
      // result counts as well, because buffered data may reach the disk only here.
      ok = std::fclose(file_) == 0 && ok;
      file_ = nullptr;
    }
  }
  std::move(done).Run(ok ? 0 : net::kErrFailed);
}

void NetLogFileExporter::OnAddEntry(const net::NetLogEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_ || failed_) return;
  // The comma goes before each entry but the first, so the array never ends in one.
  std::string text = (first_event_ ? "" : ",\n") + ToJson(NetLogEntryToValue(entry, mode_));
  // With a limit of 1000 and 900 bytes written, a text of 36 still fits (900 + 36 + 64 = 1000) and
  // one of 37 is skipped. A shorter entry may still get in later.
  if (max_bytes_ >= 0 && written_ + static_cast<int64_t>(text.size()) + kTailReserve > max_bytes_) return;
  if (Write(text)) first_event_ = false;
}

}  // namespace engine
