#include "paint/page_text.h"

namespace cef_engine {

std::wstring DisplayListText(const DisplayList& list, int first, int last) {
    int count = static_cast<int>(list.items.size());
    if (last < 0 || last >= count) last = count - 1;
    if (first < 0) first = 0;
    std::wstring out;
    for (int i = first; i <= last; ++i) {
        const DisplayItem& it = list.items[static_cast<size_t>(i)];
        if (it.newLine && i > first) {
            while (!out.empty() && out.back() == L' ') out.pop_back();
            out += L'\n';
        }
        if (it.kind != DisplayItem::kText && it.kind != DisplayItem::kButton) continue;
        std::wstring text = it.text;
        if (out.empty() || out.back() == L'\n')
            text.erase(0, text.find_first_not_of(L' ') == std::wstring::npos ? text.size()
                                                                              : text.find_first_not_of(L' '));
        out += text;
    }
    while (!out.empty() && (out.back() == L' ' || out.back() == L'\n')) out.pop_back();
    return out;
}

}  // namespace cef_engine
