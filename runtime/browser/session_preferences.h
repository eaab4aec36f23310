// The per-session preferences that live only as long as the process: the preload scripts the
// application set for the session's pages. The session attaches a fresh record to its context when
// it is made. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_SESSION_PREFERENCES_H_
#define BRONTILE_RUNTIME_BROWSER_SESSION_PREFERENCES_H_

#include <memory>
#include <vector>

#include "base/files/file_path.h"
#include "base/supports_user_data.h"

namespace runtime {

struct SessionPreferences : base::SupportsUserData::Data {
  std::vector<base::FilePath> preload_paths;

  // The record's key: the address of a static.
  static const void* Key() {
    static const char key = 0;
    return &key;
  }
};

// Attaches a new, empty record, replacing an earlier one.
inline void AttachSessionPreferences(base::SupportsUserData* context) {
  context->SetUserData(SessionPreferences::Key(), std::make_unique<SessionPreferences>());
}

// The context's record; null when none was attached.
inline SessionPreferences* GetSessionPreferences(base::SupportsUserData* context) {
  return static_cast<SessionPreferences*>(context->GetUserData(SessionPreferences::Key()));
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SESSION_PREFERENCES_H_
