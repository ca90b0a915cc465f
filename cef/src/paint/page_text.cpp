/*
 * Gives a display list's text for items first..last through ItemsText.
 */
#include "paint/page_text.h"

namespace cef_engine {

std::wstring DisplayListText(const DisplayList& list, int first, int last) {
    return ItemsText(list.items, first, last);
}

}  // namespace cef_engine
