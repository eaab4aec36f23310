#include "runtime/browser/user_trust_file.h"

#include "base/path_service.h"
#include "net/http/user_trust.h"
#include "runtime/startup/path_provider.h"

namespace runtime {

base::FilePath GetTrustFilePath() {
  base::FilePath user_data;
  if (!base::PathService::Get(DIR_USER_DATA, &user_data)) return {};
  return user_data.Append(kTrustFileName);
}

void UseUserTrustFile() { net::SetUserTrustFile(GetTrustFilePath().value()); }

}  // namespace runtime
