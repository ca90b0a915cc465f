/*
 * Interface for a context menu's item list; every method is pure virtual, so the engine's
 * implementation does the work. Items can be reached by position or by command id, GetIndexOf and
 * GetCommandIdAt convert between the two, and the bool results report whether each edit took
 * effect.
 */
#pragma once

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

// A context menu's items, by index or command id.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual bool AddSeparator() = 0;
    virtual bool AddItem(int command_id, const CefString& label) = 0;
    virtual bool InsertItemAt(int index, int command_id, const CefString& label) = 0;
    virtual bool Remove(int command_id) = 0;
    virtual bool RemoveAt(int index) = 0;
    // -1 when there is no such item.
    virtual int GetIndexOf(int command_id) = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual CefString GetLabel(int command_id) = 0;
    virtual CefString GetLabelAt(int index) = 0;
    virtual bool IsVisible(int command_id) = 0;
    virtual bool SetVisible(int command_id, bool visible) = 0;
    virtual bool IsEnabled(int command_id) = 0;
    virtual bool SetEnabled(int command_id, bool enabled) = 0;
};
