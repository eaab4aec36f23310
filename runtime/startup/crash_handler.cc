#include "runtime/startup/crash_handler.h"

#include <fcntl.h>
#include <json/reader.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "engine/main/tracing_controller.h"
#include "runtime/startup/crash_client.h"
#include "runtime/startup/crash_report.h"
#include "runtime/startup/crash_reporting_module.h"
#include "runtime/startup/crash_upload.h"
#include "runtime/startup/process_entry.h"
#include "tracing/client/trace_event.h"

namespace runtime {
namespace {

constexpr int64_t kSecondsAnHour = 3600;

std::map<std::string, std::string> JsonStringMap(const std::string& text) {
  std::map<std::string, std::string> values;
  Json::Value root;
  if (text.empty() || !base::ParseJsonText(Json::CharReaderBuilder(), text, &root) || !root.isObject()) return values;
  for (const std::string& name : root.getMemberNames())
    if (root[name].isString()) values[name] = root[name].asString();
  return values;
}

bool ReadHexNumber(std::string_view text, uint64_t* out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// An id as the server answered it, when it can be kept in the upload record: printable, no
// spaces, no longer than 256 bytes.
std::optional<std::string> ReportIdOfReply(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r' || body.front() == ' ')) body.remove_prefix(1);
  if (body.empty() || body.size() > 256) return std::nullopt;
  for (char c : body)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  return std::string(body);
}

std::string RandomHex() {
  uint64_t random = 0;
  if (getrandom(&random, sizeof(random), 0) != sizeof(random)) random = static_cast<uint64_t>(std::time(nullptr));
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(random));
  return text;
}

// When a report was written, in nanoseconds since 1970: its file's modification time (0 when it
// cannot be read).
int64_t WrittenAt(const base::FilePath& file) {
  struct stat info {};
  if (::stat(file.value().c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The second a report's name begins with ("<seconds>-<pid>-<random>.crash"; 0 for another name).
int64_t NamedSecond(const std::string& name) {
  int64_t second = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), second);
  return error == std::errc() && end != name.data() + name.size() && *end == '-' ? second : 0;
}

// The serving thread's answer to the tracing client's flushes and stops: the client's thread asks
// through the event, and the serving thread commits what it recorded and answers each request.
// Shared with the flusher, which may still be called once serving has ended.
class TraceFlushRequests {
 public:
  TraceFlushRequests() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TraceFlushRequests() {
    if (wake_ >= 0) ::close(wake_);
  }
  int wake() const { return wake_; }
  void Ask(tracing::Callable done) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (open_ && wake_ >= 0) {
        asked_.push_back(std::move(done));
        const uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof(one));
        (void)ignored;
        return;
      }
    }
    done();
  }
  // On the serving thread.
  void Answer() {
    uint64_t count = 0;
    ssize_t ignored = ::read(wake_, &count, sizeof(count));
    (void)ignored;
    tracing::FlushTrackEventWritersOnThisThread();
    for (tracing::Callable& done : Take()) done();
  }
  // Serving has ended: what is asked from now on is answered at once.
  void Close() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = false;
    }
    tracing::FlushTrackEventWritersOnThisThread();
    for (tracing::Callable& done : Take()) done();
  }

 private:
  std::vector<tracing::Callable> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::move(asked_);
  }
  const int wake_;
  std::mutex lock_;
  bool open_ = true;
  std::vector<tracing::Callable> asked_;
};

struct Peer {
  int fd = -1;
  pid_t pid = 0;
  std::string received;
};

class CrashHandler {
 public:
  CrashHandler(const base::CommandLine& command_line, const base::FilePath& dump_dir)
      : dump_dir_(dump_dir),
        pending_dir_(dump_dir.Append(kPendingReportsDirName)),
        uploaded_dir_(dump_dir.Append(kUploadedReportsDirName)),
        upload_url_(base::GetEnv(kCrashUploadUrlEnvVar).value_or(command_line.GetSwitchValue(kCrashUploadUrlSwitch))),
        upload_enabled_(command_line.GetSwitchValue(kCrashUploadEnabledSwitch) == "1"),
        compress_(command_line.GetSwitchValue(kCrashCompressSwitch) == "1"),
        rate_limited_(command_line.GetSwitchValue(kCrashRateLimitSwitch) == "1"),
        parameters_(JsonStringMap(command_line.GetSwitchValue(kCrashParametersSwitch))) {
    CrashClientRecord record;
    if (ParseCrashClientRecord(command_line.GetSwitchValue(kCrashClientSwitch), &record))
      client_pid_ = record.client_process;
    const std::string fd = command_line.GetSwitchValue(kCrashListenFdSwitch);
    int listening = -1;
    auto [end, error] = std::from_chars(fd.data(), fd.data() + fd.size(), listening);
    if (!fd.empty() && error == std::errc() && end == fd.data() + fd.size() && listening > 2 &&
        ::fcntl(listening, F_SETFD, FD_CLOEXEC) == 0)
      listening_ = listening;
    // What this thread (the one that serves) records reaches a recording at its flushes and its
    // end; a flush asked before serving begins is answered once it does.
    tracing::SetTrackEventThreadFlusher([flushes = flushes_](tracing::Callable done) { flushes->Ask(std::move(done)); });
  }

  ~CrashHandler() {
    EndTraceFlushes();
    for (Peer& peer : peers_) ::close(peer.fd);
    if (listening_ >= 0) ::close(listening_);
  }

  void Run() {
    // A server that closes early must not end the handler.
    std::signal(SIGPIPE, SIG_IGN);
    // Uploads go on a thread of their own, so that a crash is written at once whatever a server
    // does with an upload meanwhile.
    std::thread uploader([this] { UploadWhenAsked(); });
    AskForUpload();
    if (listening_ >= 0) Serve();
    {
      std::lock_guard<std::mutex> hold(upload_lock_);
      uploads_end_ = true;
    }
    upload_wake_.notify_one();
    // What was asked for last still goes.
    uploader.join();
  }

 private:
  void Serve() {
    // Served while the client lives: without one (no record, or it ended before this process got
    // here) there is no one to serve.
    const int client = client_pid_ > 0 ? static_cast<int>(syscall(SYS_pidfd_open, client_pid_, 0)) : -1;
    if (client < 0) return;
    TRACE_EVENT_INSTANT1("brontile", "CrashHandler::Serve", "client", static_cast<int64_t>(client_pid_));
    bool client_gone = false;
    while (!client_gone) {
      std::vector<pollfd> waits;
      waits.push_back({listening_, POLLIN, 0});
      waits.push_back({client, POLLIN, 0});
      waits.push_back({flushes_->wake(), POLLIN, 0});
      for (const Peer& peer : peers_) waits.push_back({peer.fd, POLLIN, 0});
      if (poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        LOG(ERROR) << "the crash handler cannot wait for its clients: " << std::strerror(errno);
        break;
      }
      size_t at = 0;
      if (waits[at++].revents & POLLIN) Accept();
      if (waits[at++].revents) client_gone = true;
      // A flush is answered after what came with it was handled: a connection made before the
      // flush was asked for is in what it commits.
      const bool flush_asked = waits[at++].revents & POLLIN;
      // The peers polled, in their order; Accept added new ones after them.
      std::vector<int> ready;
      for (; at < waits.size(); ++at)
        if (waits[at].revents) ready.push_back(waits[at].fd);
      bool wrote = false;
      for (int fd : ready) wrote |= ReadFrom(fd);
      if (wrote) AskForUpload();
      if (flush_asked) flushes_->Answer();
    }
    // What the other processes sent as the browser ended is still taken.
    bool wrote = false;
    for (size_t i = 0; i < peers_.size();) {
      const int fd = peers_[i].fd;
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 0) > 0) {
        const size_t before = peers_.size();
        wrote |= ReadFrom(fd);
        if (peers_.size() < before) continue;
      }
      ++i;
    }
    if (wrote) AskForUpload();
    ::close(client);
    EndTraceFlushes();
  }

  void EndTraceFlushes() {
    if (!flushes_) return;
    tracing::SetTrackEventThreadFlusher(nullptr);
    flushes_->Close();
    flushes_.reset();
  }

  void Accept() {
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // Only this user's processes hand crashes over.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != getuid()) {
      ::close(fd);
      return;
    }
    TRACE_EVENT_INSTANT1("brontile", "CrashHandler::Accept", "pid", static_cast<int64_t>(credentials.pid));
    peers_.push_back({fd, credentials.pid, {}});
  }

  void AskForUpload() {
    {
      std::lock_guard<std::mutex> hold(upload_lock_);
      upload_asked_ = true;
    }
    upload_wake_.notify_one();
  }

  // The upload thread: a pass over what is pending each time one is asked for, until the end.
  void UploadWhenAsked() {
    std::unique_lock<std::mutex> hold(upload_lock_);
    for (;;) {
      upload_wake_.wait(hold, [this] { return upload_asked_ || uploads_end_; });
      if (!upload_asked_) return;
      upload_asked_ = false;
      hold.unlock();
      UploadPending();
      hold.lock();
    }
  }

  void Drop(int fd) {
    ::close(fd);
    std::erase_if(peers_, [fd](const Peer& peer) { return peer.fd == fd; });
  }

  // Reads what `fd` has and handles its whole records; true when a report was written or uploading
  // was switched on.
  bool ReadFrom(int fd) {
    auto found = std::find_if(peers_.begin(), peers_.end(), [fd](const Peer& peer) { return peer.fd == fd; });
    if (found == peers_.end()) return false;
    char chunk[65536];
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (got <= 0) {
      Drop(fd);
      return false;
    }
    found->received.append(chunk, static_cast<size_t>(got));
    bool wrote = false;
    for (;;) {
      const size_t end = found->received.find("\nend\n");
      if (end == std::string::npos) break;
      const std::string text = found->received.substr(0, end + 5);
      found->received.erase(0, end + 5);
      CrashReport record;
      std::string error;
      if (!ParseCrashReport(text, &record, &error)) {
        LOG(WARNING) << "the crash handler refused a record of process " << found->pid << ": " << error;
        Drop(fd);
        return wrote;
      }
      if (record.signal_number) {
        wrote |= WriteReport(*found, std::move(record));
        // The crashed process waits for this byte before it ends.
        const char done = 1;
        ssize_t ignored = ::send(fd, &done, 1, MSG_NOSIGNAL);
        (void)ignored;
      } else if (record.upload_enabled && found->pid == client_pid_) {
        // Switched on, what waits goes now.
        const bool was_enabled = upload_enabled_.exchange(*record.upload_enabled);
        wrote |= *record.upload_enabled && !was_enabled;
      }
    }
    if (found->received.size() > kMaxCrashRecordSize) {
      LOG(WARNING) << "the crash handler refused a record of process " << found->pid << ": too large";
      Drop(fd);
    }
    return wrote;
  }

  bool WriteReport(const Peer& peer, CrashReport record) {
    TRACE_EVENT1("brontile", "CrashHandler::WriteReport", "pid", static_cast<int64_t>(peer.pid));
    CrashReport report;
    report.time = static_cast<int64_t>(std::time(nullptr));
    report.process_type = record.process_type;
    // The kernel's word for who sent it.
    report.process_id = peer.pid;
    report.signal_number = record.signal_number;
    report.address = record.address;
    report.thread_id = record.thread_id;
    // The process waits, so its mappings can still be read.
    const std::string maps =
        base::ReadFileToString(base::FilePath("/proc/" + std::to_string(peer.pid) + "/maps")).value_or("");
    for (const std::string& frame : record.frames) {
      uint64_t address = 0;
      if (frame.size() > 2 && frame.compare(0, 2, "0x") == 0 && ReadHexNumber(std::string_view(frame).substr(2), &address))
        report.frames.push_back(DescribeCodeAddress(maps, address));
      else
        report.frames.push_back(frame);
    }
    report.annotations = std::move(record.annotations);
    report.parameters = parameters_;
    if (!base::DirectoryExists(pending_dir_) && !base::CreateDirectory(pending_dir_)) {
      LOG(ERROR) << "the crash handler cannot make " << pending_dir_.value();
      return false;
    }
    const base::FilePath file = pending_dir_.Append(std::to_string(report.time) + "-" + std::to_string(peer.pid) +
                                                    "-" + RandomHex() + kCrashReportExtension);
    if (!base::WriteFileAtomically(file, FormatCrashReport(report))) {
      LOG(ERROR) << "the crash handler cannot write " << file.value();
      return false;
    }
    // The names tell the second and the process; the modification time tells the order within the
    // second.
    OrderAfterLastReport(file, &last_written_);
    return true;
  }

  int UploadsInTheLastHour() const {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    int count = 0;
    for (const UploadedCrashReport& upload : ReadUploadRecord(dump_dir_.Append(kUploadRecordFileName)))
      if (now - upload.upload_time.ToTimeT() < kSecondsAnHour) ++count;
    return count;
  }

  void UploadPending() {
    // After a refusal or a failed connection what is pending waits for the next handler: a pass
    // asked for meanwhile (a crash written while the failing upload ran) does not send it again.
    if (upload_failed_ || !upload_enabled_ || upload_url_.empty() || !base::DirectoryExists(pending_dir_)) return;
    UploadAddress address;
    if (!ParseUploadAddress(upload_url_, &address)) {
      LOG(WARNING) << "the crash handler cannot upload to " << RedactUploadAddress(upload_url_)
                   << ": not an http or https address";
      return;
    }
    std::vector<base::FilePath> reports;
    for (const base::FilePath& file : base::ListDirectory(pending_dir_)) {
      const std::string& name = file.value();
      const std::string_view extension(kCrashReportExtension);
      if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        reports.push_back(file);
    }
    // Several reports of one second would otherwise go in the order of their process ids.
    SortReportsInWritingOrder(&reports);
    for (const base::FilePath& file : reports) {
      if (rate_limited_ && UploadsInTheLastHour() >= kMaxUploadsPerHour) {
        LOG(WARNING) << "the crash handler keeps its reports pending: " << kMaxUploadsPerHour
                     << " were uploaded within the hour";
        return;
      }
      if (!Upload(address, file)) {
        upload_failed_ = true;
        return;
      }
    }
  }

  // False when the server did not take the report (the rest wait too).
  bool Upload(const UploadAddress& address, const base::FilePath& file) {
    const std::optional<std::string> text = base::ReadFileToString(file);
    CrashReport report;
    std::string error;
    if (!text || !ParseCrashReport(*text, &report, &error)) {
      // Not a report of ours: left where it is, and not sent.
      LOG(WARNING) << "the crash handler skips " << file.value() << ": " << (text ? error : "unreadable");
      return true;
    }
    std::map<std::string, std::string> fields = report.parameters;
    for (const auto& [name, value] : report.annotations) fields[name] = value;
    const std::string boundary = "----brontile-crash-" + RandomHex() + RandomHex();
    std::string body = BuildMultipartBody(fields, file.BaseName().value(), *text, boundary);
    if (compress_) body = GzipCompress(body);
    HttpReply reply;
    if (body.empty() || !PostUpload(address, "multipart/form-data; boundary=" + boundary, body, compress_, &reply, &error)) {
      LOG(WARNING) << "the crash handler could not upload to " << RedactUploadAddress(upload_url_) << ": " << error;
      return false;
    }
    const std::optional<std::string> id = ReportIdOfReply(reply.body);
    if (reply.status < 200 || reply.status > 299 || !id) {
      LOG(WARNING) << "the crash handler's upload to " << RedactUploadAddress(upload_url_) << " was refused (status "
                   << reply.status << ")";
      return false;
    }
    const std::string line = std::to_string(static_cast<int64_t>(std::time(nullptr))) + "," + *id + "\n";
    if (!base::AppendToFile(dump_dir_.Append(kUploadRecordFileName), line)) {
      LOG(ERROR) << "the crash handler cannot add to " << kUploadRecordFileName;
      return false;
    }
    if ((!base::DirectoryExists(uploaded_dir_) && !base::CreateDirectory(uploaded_dir_)) ||
        !base::Move(file, uploaded_dir_.Append(file.BaseName().value()))) {
      // Never twice: a report that cannot be moved goes.
      base::DeleteFile(file);
    }
    return true;
  }

  const base::FilePath dump_dir_, pending_dir_, uploaded_dir_;
  const std::string upload_url_;
  // Written by the serving thread, read by the upload thread.
  std::atomic<bool> upload_enabled_;
  const bool compress_, rate_limited_;
  const std::map<std::string, std::string> parameters_;
  pid_t client_pid_ = 0;
  int listening_ = -1;
  std::shared_ptr<TraceFlushRequests> flushes_ = std::make_shared<TraceFlushRequests>();
  std::vector<Peer> peers_;
  std::mutex upload_lock_;
  std::condition_variable upload_wake_;
  bool upload_asked_ = false;  // a pass over what is pending is wanted
  bool uploads_end_ = false;   // the serving is over: the last pass asked for, and the thread ends
  bool upload_failed_ = false;  // the upload thread's own: an upload of this run failed
  int64_t last_written_ = 0;    // the serving thread's own: when its last report was written (ns)
};

}  // namespace

bool ParseCrashClientRecord(std::string_view text, CrashClientRecord* out) {
  base::ProcessId pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return false;
  out->client_process = pid;
  return true;
}

void OrderAfterLastReport(const base::FilePath& file, int64_t* last_written) {
  int64_t written = WrittenAt(file);
  if (written != 0 && written <= *last_written) {
    written = *last_written + 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(written / 1000000000), written % 1000000000}};
    if (::utimensat(AT_FDCWD, file.value().c_str(), times, 0) != 0) written = WrittenAt(file);
  }
  *last_written = std::max(*last_written, written);
}

void SortReportsInWritingOrder(std::vector<base::FilePath>* reports) {
  std::vector<std::tuple<int64_t, int64_t, base::FilePath>> order;
  for (const base::FilePath& file : *reports) order.emplace_back(NamedSecond(file.BaseName().value()), WrittenAt(file), file);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
    return std::get<2>(a).value() < std::get<2>(b).value();
  });
  reports->clear();
  for (auto& [second, written, file] : order) reports->push_back(std::move(file));
}

std::string DescribeCodeAddress(std::string_view maps, uint64_t address) {
  std::istringstream lines{std::string(maps)};
  std::string line;
  while (std::getline(lines, line)) {
    // "start-end perms offset dev inode   path"
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    std::getline(fields, path);
    path.erase(0, path.find_first_not_of(' '));
    const size_t dash = range.find('-');
    uint64_t start = 0, end = 0, file_offset = 0;
    if (dash == std::string::npos || !ReadHexNumber(std::string_view(range).substr(0, dash), &start) ||
        !ReadHexNumber(std::string_view(range).substr(dash + 1), &end) || !ReadHexNumber(offset, &file_offset))
      continue;
    if (address < start || address >= end) continue;
    if (path.empty() || path[0] != '/') break;
    const std::string name = base::FilePath(path).BaseName().value();
    char offset_text[24];
    std::snprintf(offset_text, sizeof(offset_text), "%llx",
                  static_cast<unsigned long long>(address - start + file_offset));
    return name + "+0x" + offset_text;
  }
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

int RunCrashHandlerMain(const base::CommandLine& command_line, const base::FilePath& dump_dir,
                        std::string_view process_type_switch, std::string_view dump_dir_switch) {
  if (dump_dir.empty() || !base::DirectoryExists(dump_dir)) {
    LOG(ERROR) << "the crash handler has no crash-dump directory";
    return 1;
  }
  std::string report;
  for (const auto& [name, value] : command_line.GetSwitches()) {
    // The tracing socket's switches are the launch's plumbing, not the handler's parameters.
    if (name == process_type_switch || name == dump_dir_switch || name == engine::kTraceProducerSwitch ||
        name == engine::kTraceStartupConfigsSwitch)
      continue;
    report += name + "=" + (name == kCrashUploadUrlSwitch ? RedactUploadAddress(value) : value) + "\n";
  }
  // The browser's recordings hold what the handler does, when it gave the handler a tracing socket:
  // by the time its parameters are written, what it records is on its way to them.
  tracing::SetTrackEventProcessName("Crash handler");
  engine::StartTraceProducerFromCommandLine(command_line);
  CrashHandler handler(command_line, dump_dir);
  base::FilePath file = dump_dir.Append("crash-handler-" + std::to_string(base::GetCurrentProcessId()) + ".txt");
  if (!base::WriteFile(file, report)) {
    LOG(ERROR) << "the crash handler cannot write " << file.value();
    return 1;
  }
  handler.Run();
  return 0;
}

}  // namespace runtime
