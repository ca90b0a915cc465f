// Shared memory of the script bridge: how far a mapped view really reaches.
#pragma once

#include <windows.h>

#include <cstddef>

// Bytes from view to the end of the committed memory it lies in (0 for null): for a mapped view, the view's real
// size. Bounds every access to a view whose mapping another process may have created with a smaller size.
size_t MappedViewSize(const void* view);
