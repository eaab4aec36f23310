#include "runtime/api/page/page_services.h"

namespace runtime {
}  // namespace runtime
