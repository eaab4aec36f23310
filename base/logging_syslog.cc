// The system debug log destination, apart from logging.cc: <syslog.h>'s macros take the names of
// base/logging.h's severities, so that header is not included here.
#include <syslog.h>

#include <string>

namespace base::internal {

void WriteToSystemLog(int priority, const std::string& text) { syslog(priority, "%s", text.c_str()); }

}  // namespace base::internal
