/*
 * Defines the root of the message-map chain: CCmdTarget's own map has no base and only the
 * terminating entry, so both lookups stop there. FindMessageEntry and OnCmdMsg walk from
 * GetMessageMap through each pfnGetBaseMap, scanning entries up to the null-handler terminator,
 * and the first match in the most derived map wins.
 */
#include "afx/cmd_target.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
            // WM_COMMAND entries are never returned here; commands are matched only by OnCmdMsg.
            if (e->nMessage == nMessage && nMessage != WM_COMMAND) return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, void*) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
            // An entry with nID 100, nLastID 105 and code CN_COMMAND matches command 103 but not
            // 106; the first matching entry wins.
            if (e->nMessage == WM_COMMAND && e->nCode == static_cast<UINT>(nCode) && nID >= e->nID &&
                nID <= e->nLastID) {
                LRESULT unused = 0;
                // The id and code arrive as wParam and lParam; the stored result is discarded, and
                // the handler's return value becomes OnCmdMsg's.
                return e->pfn(this, nID, nCode, &unused);
            }
        }
    }
    return FALSE;
}
