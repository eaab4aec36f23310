// The auto-updater's error notifications: the updater's script object registers itself as the
// process's delegate (SetAutoUpdaterDelegate) and the native updater reports each failure to it,
// which turns it into a script Error and emits it to the application's listeners:
//   "update-failed" (error, message)                 a failure described by its message
//   "error" (error, message), error.code, error.domain  a failure with a code and a domain
// The coded one goes out only when someone listens for "error" (the emitter would throw
// otherwise). Main thread of the browser process.
#ifndef BRONTILE_RUNTIME_BROWSER_AUTO_UPDATER_DELEGATE_H_
#define BRONTILE_RUNTIME_BROWSER_AUTO_UPDATER_DELEGATE_H_

#include <v8.h>

#include <cstdint>
#include <string>

namespace runtime {

inline constexpr char kUpdaterFailedEvent[] = "update-failed";
inline constexpr char kUpdaterErrorEvent[] = "error";
inline constexpr char kUpdaterErrorCodeKey[] = "code";
inline constexpr char kUpdaterErrorDomainKey[] = "domain";

class AutoUpdaterDelegate {
 public:
  explicit AutoUpdaterDelegate(v8::Isolate* isolate) : isolate_(isolate) {}
  virtual ~AutoUpdaterDelegate() = default;

  void OnUpdaterError(const std::string& message);
  void OnUpdaterErrorWithCode(const std::string& message, int32_t code, const std::string& domain);
  // The native updater's progress: a check started, an update was found, none was, and one is
  // downloaded and ready (its notes, name, release time in microseconds since 1601 and URL).
  virtual void OnCheckingForUpdate() {}
  virtual void OnUpdateAvailable() {}
  virtual void OnUpdateNotAvailable() {}
  virtual void OnUpdateDownloaded(const std::string& release_notes, const std::string& release_name,
                                  int64_t release_time, const std::string& update_url) {}

 protected:
  // The object's script wrapper, made when it has none; empty when none can be had.
  virtual v8::MaybeLocal<v8::Object> GetOrCreateUpdaterWrapper(v8::Isolate* isolate) = 0;

 private:
  // The coded notification when `code` and `domain` are given.
  void Notify(const std::string& message, const int32_t* code, const std::string* domain);

  v8::Isolate* isolate_;
};

// The process-wide delegate slot (null at start).
void SetAutoUpdaterDelegate(AutoUpdaterDelegate* delegate);
AutoUpdaterDelegate* GetAutoUpdaterDelegate();

// receiver.emit(name, value, text): the emit call's result.
v8::Local<v8::Value> CallEmitWithValueAndString(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                const char* name, v8::Local<v8::Value> value,
                                                const std::string& text);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_AUTO_UPDATER_DELEGATE_H_
