// Text between UTF-16 (CefString) and Duktape's strings. Duktape keeps a string as one extended-UTF-8
// sequence per code unit (CESU-8 for surrogates), and its length and indexes count those units; so every
// UTF-16 unit, a lone surrogate included, is written as a sequence of its own, and reading turns each
// sequence back into its unit. A four-byte sequence (a non-BMP character written as one) reads as its
// surrogate pair; bytes that are no sequence read as U+FFFD each.
#pragma once

#include <string>

#include "include/internal/cef_string.h"

std::string DukBytes(const std::wstring& text);
inline std::string DukBytes(const CefString& text) { return DukBytes(text.ToWString()); }
std::wstring DukText(const char* bytes, size_t length);
inline std::wstring DukText(const std::string& bytes) { return DukText(bytes.data(), bytes.size()); }
