// The text a page shows, as innerText reads it and a copy of a selection takes it: the text runs and button
// labels of a display list in order, a line break before each item that starts a line.
#pragma once

#include <string>

#include "paint/display_list.h"

namespace cef_engine {

// Items first..last (inclusive, clipped to the list) of any indexed sequence of items; all of them with 0
// and -1.
template <class Items>
std::wstring ItemsText(const Items& items, int first = 0, int last = -1) {
    int count = static_cast<int>(items.size());
    if (last < 0 || last >= count) last = count - 1;
    if (first < 0) first = 0;
    std::wstring out;
    for (int i = first; i <= last; ++i) {
        const DisplayItem& it = items[static_cast<size_t>(i)];
        if (it.newLine && i > first) {
            while (!out.empty() && out.back() == L' ') out.pop_back();
            out += L'\n';
        }
        if (it.kind != DisplayItem::kText && it.kind != DisplayItem::kButton) continue;
        size_t lead = 0;
        if (out.empty() || out.back() == L'\n') {
            lead = it.text.find_first_not_of(L' ');
            if (lead == std::wstring::npos) lead = it.text.size();
        }
        out.append(it.text, lead, std::wstring::npos);
    }
    while (!out.empty() && (out.back() == L' ' || out.back() == L'\n')) out.pop_back();
    return out;
}

std::wstring DisplayListText(const DisplayList& list, int first = 0, int last = -1);

}  // namespace cef_engine
