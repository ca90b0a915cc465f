// Conversions between UTF-16 and the system's ANSI code page (CP_ACP); "" on failure.
#pragma once

#include <string>

std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
