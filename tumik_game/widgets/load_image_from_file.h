// Loads an image file for the layered widgets.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

// The decoded image, owned by the caller; null when the file cannot be read whole or holds no image.
Gdiplus::Image* LoadImageFromFile(const wchar_t* path);
