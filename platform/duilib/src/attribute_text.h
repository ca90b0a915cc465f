// Readers for the value texts of skin attributes.
#pragma once

#include <windows.h>

#include "dui_string.h"

namespace duilib_detail {

bool ParseBool(LPCTSTR value);
// Up to `count` comma-separated integers; missing ones are 0. Returns how many were read.
int ParseInts(LPCTSTR value, long* out, int count);
RECT ParseRect(LPCTSTR value);
SIZE ParseSize(LPCTSTR value);
// "#AARRGGBB" or "#RRGGBB" (opaque); 0 when the text is no colour.
DWORD ParseColor(LPCTSTR value);
// The file of an image text: the part inside file='...' or, without it, the whole text.
CDuiString ImageFile(LPCTSTR image);
// Comma-separated floats for relative positions; returns how many were read.
int ParseDoubles(LPCTSTR value, double* out, int count);

}  // namespace duilib_detail
