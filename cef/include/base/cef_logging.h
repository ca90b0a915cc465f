// CHECK and DCHECK of CEF's base library. A failed check writes "Check failed: <condition>. <message>" to the
// debugger output and to standard error and ends the process with exit code 3. DCHECKs are live when NDEBUG is not defined or
// DCHECK_ALWAYS_ON is; otherwise they compile to nothing and their condition is not evaluated.
#pragma once

#include <sstream>

namespace cef {
namespace logging {

class CheckFailure {
public:
    CheckFailure(const char* file, int line, const char* condition);
    [[noreturn]] ~CheckFailure();
    std::ostream& stream() { return stream_; }

private:
    std::ostringstream stream_;
};

// Lets "CHECK(x) << ..." be an expression whose streamed operands run only on failure.
struct Voidify {
    void operator&(std::ostream&) {}
};

}  // namespace logging
}  // namespace cef

#define CHECK(condition) \
    (condition) ? (void)0 : cef::logging::Voidify() & cef::logging::CheckFailure(__FILE__, __LINE__, #condition).stream()

#if !defined(NDEBUG) || defined(DCHECK_ALWAYS_ON)
#define DCHECK_IS_ON() 1
#define DCHECK(condition) CHECK(condition)
#else
#define DCHECK_IS_ON() 0
#define DCHECK(condition) \
    true ? (void)0 : cef::logging::Voidify() & cef::logging::CheckFailure(__FILE__, __LINE__, #condition).stream()
#endif

#define NOTREACHED() DCHECK(false)
