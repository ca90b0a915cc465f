// Declarations of base::Callback and base::Closure, for headers that only pass them along.
#pragma once

namespace base {

template <typename Sig>
class Callback;

typedef Callback<void()> Closure;

}  // namespace base
