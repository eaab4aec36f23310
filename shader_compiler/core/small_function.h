// The compiler's callables are the support library's SmallFunction.
#ifndef SHADER_COMPILER_CORE_SMALL_FUNCTION_H_
#define SHADER_COMPILER_CORE_SMALL_FUNCTION_H_

#include "base/functional/small_function.h"

namespace shc {

using base::CallableTypeId;
using base::CallableTypeOf;
using base::ScopedCallableOverride;
using base::SmallFunction;
using base::SwapCallables;

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_SMALL_FUNCTION_H_
