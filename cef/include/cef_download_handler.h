/*
 * Download callbacks: every handler must implement OnBeforeDownload, which hands over a
 * CefBeforeDownloadCallback whose Continue sets the path and whether a dialog shows;
 * OnDownloadUpdated passes the item with a callback that can cancel, pause or resume it.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_download_item.h"

// Releasing it without Continue cancels the download.
class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    virtual void Cancel() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
};

// Download events, on the UI thread.
class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    // The only pure virtual here; by the rule above, dropping callback without Continue cancels
    // the download.
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                  const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                   CefRefPtr<CefDownloadItemCallback> callback) {
        (void)browser, (void)download_item, (void)callback;
    }
};
