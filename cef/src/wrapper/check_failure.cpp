#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "include/base/cef_logging.h"

namespace cef {
namespace logging {

CheckFailure::CheckFailure(const char* file, int line, const char* condition) {
    stream_ << file << "(" << line << "): Check failed: " << condition << ". ";
}

CheckFailure::~CheckFailure() {
    std::string text = stream_.str() + "\n";
    OutputDebugStringA(text.c_str());
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    // At once, with no dialog and no handler of the program's that could wait on the failed state.
    TerminateProcess(GetCurrentProcess(), 3);
    std::abort();
}

}  // namespace logging
}  // namespace cef
