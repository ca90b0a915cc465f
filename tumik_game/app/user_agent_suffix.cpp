#include "user_agent_suffix.h"

std::wstring* g_userAgentSuffix = nullptr;

// Written only at start-up on the main thread, before any browser exists; later it is only copied.
std::wstring& UserAgentSuffix() {
    if (!g_userAgentSuffix) g_userAgentSuffix = new std::wstring();
    return *g_userAgentSuffix;
}
