/*
 * Describes a context-menu request through CefContextMenuParams and lets a handler edit the
 * CefMenuModel before it shows, show the menu itself through RunContextMenu and a
 * CefRunContextMenuCallback, and act on the chosen command. Every handler method has a no-op
 * default, and each bool one returns false.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_menu_model.h"

class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    typedef cef_context_menu_type_flags_t TypeFlags;

    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual TypeFlags GetTypeFlags() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetUnfilteredLinkUrl() = 0;
    virtual CefString GetSourceUrl() = 0;
    virtual bool HasImageContents() = 0;
    virtual CefString GetPageUrl() = 0;
    virtual CefString GetFrameUrl() = 0;
    virtual CefString GetFrameCharset() = 0;
    virtual CefString GetSelectionText() = 0;
    virtual CefString GetMisspelledWord() = 0;
    virtual bool GetDictionarySuggestions(std::vector<CefString>& suggestions) = 0;
    virtual bool IsEditable() = 0;
    virtual bool IsSpellCheckEnabled() = 0;
};

class CefRunContextMenuCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(int command_id, cef_event_flags_t event_flags) = 0;
    virtual void Cancel() = 0;
};

// Context-menu events, on the UI thread. An empty model shows no menu.
class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_event_flags_t EventFlags;

    // Removing every item from model here leaves it empty, so no menu shows.
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
        (void)browser, (void)frame, (void)params, (void)model;
    }
    // The default returns false without using callback; callback is ref-counted, so a handler can
    // keep it and answer after this call returns.
    virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                                CefRefPtr<CefRunContextMenuCallback> callback) {
        (void)browser, (void)frame, (void)params, (void)model, (void)callback;
        return false;
    }
    // False lets the engine carry the command out.
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int command_id,
                                      EventFlags event_flags) {
        (void)browser, (void)frame, (void)params, (void)command_id, (void)event_flags;
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
        (void)browser, (void)frame;
    }
};
