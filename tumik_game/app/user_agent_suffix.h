// The text every browser of the program puts in front of its requests' user agent.
#pragma once

#include <string>

// Created empty on first use and never freed.
extern std::wstring* g_userAgentSuffix;
// g_userAgentSuffix, created empty when it does not exist yet.
std::wstring& UserAgentSuffix();
