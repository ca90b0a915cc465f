// Reversible text scrambler: UTF-16 bytes combined with a built-in key, then Base64.
#pragma once

#include <string>

#include "ansi_text.h"

int XorScramble(unsigned char* buffer, int length);

// out must hold 4*ceil(2L/3)+1 wide characters for a text of L code units.
int ScrambleString(const wchar_t* text, wchar_t* out);
// out must hold L+1 wide characters for a text of L code units.
int UnscrambleString(const wchar_t* text, wchar_t* out);
// Bounded forms: outCount is the size of out in wide characters; 0 when out is too small (out is then empty).
int ScrambleString(const wchar_t* text, wchar_t* out, size_t outCount);
int UnscrambleString(const wchar_t* text, wchar_t* out, size_t outCount);

// out must hold 4*ceil(length/3)+1 bytes.
void Base64Encode(const unsigned char* data, char* out, unsigned length);
// Bounded form: false (and out empty) when out holds fewer than 4*ceil(length/3)+1 bytes.
bool Base64Encode(const unsigned char* data, char* out, unsigned length, size_t outSize);
unsigned char Base64DecodeChar(char c);
// Bytes written, or -1; capacity 0 means no limit.
int Base64Decode(const char* text, unsigned char* out, unsigned capacity);
