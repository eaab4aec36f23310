// Audio endpoints of a file of the test's own for the process, and switches set for a scope.
#ifndef BRONTILE_MEDIA_TESTS_SCOPED_AUDIO_ENDPOINTS_H_
#define BRONTILE_MEDIA_TESTS_SCOPED_AUDIO_ENDPOINTS_H_

#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "media/audio/win/core_audio_util.h"
#include "platform/audio/platform_audio.h"

namespace media::testing {

// Makes a file with the given JSON the process-wide source of endpoints for as long as this object
// lives. The destructor installs null and does not bring back an earlier source, so these scopes
// are not meant to be nested.
class ScopedAudioEndpoints {
 public:
  explicit ScopedAudioEndpoints(const std::string& json) {
    CHECK(dir_.CreateUniqueTempDir());
    file_ = dir_.GetPath().Append("endpoints.json").value();
    CHECK(base::WriteFile(base::FilePath(file_), json));
    platform::AudioEndpoints::SetForProcess(std::make_unique<platform::AudioEndpoints>(file_, false));
    ResetCoreAudioSupportForTesting();
  }
  ~ScopedAudioEndpoints() { platform::AudioEndpoints::SetForProcess(nullptr); }
  ScopedAudioEndpoints(const ScopedAudioEndpoints&) = delete;
  ScopedAudioEndpoints& operator=(const ScopedAudioEndpoints&) = delete;

  std::string Path(const std::string& name) const { return dir_.GetPath().Append(name).value(); }
  // New contents for the file, read again at once (observers hear of changed defaults).
  void Rewrite(const std::string& json) {
    // The file has to be written first, because the reload reads it again from the same path.
    CHECK(base::WriteFile(base::FilePath(file_), json));
    platform::AudioEndpoints::Get()->Reload();
  }

 private:
  // Removed with its contents when this member is destroyed, which comes after the destructor body
  // has taken the endpoints away.
  base::ScopedTempDir dir_;
  std::string file_;
};

// The destructor removes the switch by name, so a value that was set before this scope does not
// come back.
class ScopedSwitch {
 public:
  explicit ScopedSwitch(std::string name, const std::string& value = "") : name_(std::move(name)) {
    base::CommandLine::ForCurrentProcess()->AppendSwitch(name_, value);
  }
  ~ScopedSwitch() { base::CommandLine::ForCurrentProcess()->RemoveSwitch(name_); }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

 private:
  std::string name_;
};

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_SCOPED_AUDIO_ENDPOINTS_H_
