// The text a page shows, as innerText reads it and a copy of a selection takes it: the text runs and button
// labels of a display list in order, a line break before each item that starts a line.
#pragma once

#include <string>

#include "paint/display_list.h"

namespace cef_engine {

// Items first..last (inclusive, clipped to the list); the whole list with 0 and -1.
std::wstring DisplayListText(const DisplayList& list, int first = 0, int last = -1);

}  // namespace cef_engine
