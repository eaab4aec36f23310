// The type-erased task of the tracing library: takes nothing and returns nothing.
#ifndef BRONTILE_TRACING_BASE_CALLABLE_H_
#define BRONTILE_TRACING_BASE_CALLABLE_H_

#include <functional>
#include <utility>

namespace tracing {

using Callable = std::function<void()>;

inline void SwapCallables(Callable& a, Callable& b) noexcept { a.swap(b); }

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_CALLABLE_H_
