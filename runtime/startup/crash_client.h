// The process's crash-reporter client: the report parameters and upload settings that the crash
// handler reads, and the process's connection to the handler (crash_handler.h), over which a
// crashing process hands its crash over. One per process, created on first use.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_CLIENT_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_CLIENT_H_

#include <map>
#include <mutex>
#include <string>

#include "base/files/file_path.h"

namespace runtime {

inline constexpr char kProductName[] = "Brontile";
inline constexpr char kProductVersion[] = "v0.1.0";
// Names a directory that replaces the crash-dump directory (path key 11004).
inline constexpr char kCrashDumpDirEnvVar[] = "BRONTILE_CRASHDUMP_DIR";
// The crash handler's socket name in the environment of the processes the application starts
// (given to each as it starts, never set in the browser's own environment), which a script-runtime
// process connects to.
inline constexpr char kCrashHandlerSocketEnvVar[] = "BRONTILE_CRASH_HANDLER_SOCKET";

class CrashClient {
 public:
  void SetUploadUrl(const std::string& url);
  void SetUploadEnabled(bool enabled);
  void SetCompressUploads(bool compress);
  void SetRateLimited(bool limited);
  void SetGlobalParameters(std::map<std::string, std::string> parameters);

  bool GetUploadEnabled() const;
  bool GetNotUploadEnabled() const { return !GetUploadEnabled(); }
  bool GetCompressUploads() const;
  bool GetRateLimited() const;
  std::string GetUploadUrl() const;
  void GetProductNameAndVersion(std::u16string* name, std::u16string* version) const;
  bool GetCrashDumpLocation(base::FilePath* out) const;
  // The global parameters, then "prod" and "ver".
  void GetProcessParameters(std::map<std::string, std::string>* out) const;
  bool IsEnabledForProcessType(const std::string& process_type) const;

  // The process type whose connection to the crash handler was started; empty when none was.
  std::string connected_process_type() const;
  // The abstract socket name the crash handler serves on; when none was set, a child of the
  // engine's takes its command line's kCrashHandlerSocketSwitch, a script-runtime process
  // kCrashHandlerSocketEnvVar.
  void SetCrashHandlerSocket(const std::string& name);
  // The name SetCrashHandlerSocket set; empty when none was.
  std::string crash_handler_socket() const;
  // Keeps the type and connects to the crash handler's socket when there is one; true when
  // connected, from then on a fatal signal's handler can hand the crash over
  // (HandOffCrashToHandler).
  bool StartCrashHandlerConnection(const std::string& process_type);

 private:
  mutable std::mutex lock_;
  std::string upload_url_;
  bool upload_enabled_ = false;
  bool compress_uploads_ = false;
  bool rate_limited_ = false;
  std::map<std::string, std::string> global_parameters_;
  std::string connected_process_type_;
  std::string handler_socket_;
};

// Tells the connected crash handler of a fatal signal (its information and context from the signal
// handler, or null for a crash the process asked for) and waits, a bounded time, for the handler to
// have written its report. Signal-safe; does nothing without a connection. Threads that crash
// while another hands its crash over wait for that one.
void HandOffCrashToHandler(int signal_number, void* signal_info, void* context);
// The connection's descriptor; -1 without one.
int GetCrashHandlerConnection();

CrashClient& GetCrashClient();
// Creates and registers the client, and applies the crash-dump directory variable.
void CreateCrashClient();
// The registered client; null before CreateCrashClient.
CrashClient* GetRegisteredCrashClient();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_CLIENT_H_
