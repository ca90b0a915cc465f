// Display, load, request, context-menu, drag, download and keyboard handlers of CWebClient.
#include "web_client.h"

#include "include/cef_browser.h"
#include "include/cef_cookie.h"
#include "include/wrapper/cef_helpers.h"
#include "error_page.h"

namespace {

// "name: value\r\n" per header, in the map's order, UTF-8.
std::string HeaderText(CefRefPtr<CefResponse> response) {
    std::string text;
    // A null response yields an empty text, so OnResourceLoadComplete still passes the container a
    // valid empty C string.
    if (!response) return text;
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    // Headers A=1 and B=2 give "A: 1\r\nB: 2\r\n".
    for (const auto& header : headers) {
        text += header.first.ToString();
        text += ": ";
        text += header.second.ToString();
        text += "\r\n";
    }
    return text;
}

void FlushCookieStore() {
    // Flushes the global cookie manager's store with no completion callback. When there is no
    // global manager it does nothing.
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (manager) manager->FlushStore(nullptr);
}

}  // namespace

// ---- Display
// ---------------------------------------------------------------------------------------------------

void CWebClient::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const CefString& url) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser, (void)frame;
    // Each handler here tests its ContainerCall and drops the host notification when the test
    // fails.
    ContainerCall container(this);
    if (container) container->OnAddressChange(Self(), url);
}

void CWebClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    ContainerCall container(this);
    if (container) container->OnTitleChange(Self(), m_tag, title);
}

void CWebClient::OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& iconUrls) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    ContainerCall container(this);
    if (!container) return;
    // One notification is sent per icon URL, in the order given; an empty list sends nothing.
    for (const CefString& url : iconUrls) container->OnFaviconURLChange(Self(), url);
}

void CWebClient::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    {
        ContainerCall container(this);
        // The host is told before m_fullscreen changes, so during this callback m_fullscreen still
        // holds the previous state.
        if (container) container->OnFullscreenModeChange(Self(), fullscreen);
    }
    // Kept as 0 or 1 so the F11 handling in OnPreKeyEvent can flip it with 1 minus the value.
    m_fullscreen = fullscreen ? 1 : 0;
}

// ---- Load
// ------------------------------------------------------------------------------------------------------

void CWebClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    ContainerCall container(this);
    if (container) container->OnLoadingStateChange(Self(), isLoading, canGoBack, canGoForward);
}

void CWebClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             TransitionType transitionType) {
    CEF_REQUIRE_UI_THREAD();
    // Runs for each main-frame start before the transition filter below, so ForgetLoadedUrl is
    // reached even for starts that are not reported.
    if (frame && frame->IsMain()) ForgetLoadedUrl(browser);
    // Exact values: a subframe load or server redirect that carries any other bit is reported.
    uint32_t type = static_cast<uint32_t>(transitionType);
    if (type == static_cast<uint32_t>(TT_AUTO_SUBFRAME) ||
        type == static_cast<uint32_t>(TT_MANUAL_SUBFRAME) ||
        type == static_cast<uint32_t>(TT_SERVER_REDIRECT_FLAG))
        return;
    ContainerCall container(this);
    // A null frame reports an empty URL rather than skipping the notification.
    if (container) container->OnLoadStart(Self(), frame ? frame->GetURL() : CefString());
}

void CWebClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    ContainerCall container(this);
    if (container) container->OnLoadEnd(Self(), frame ? frame->GetURL() : CefString(), httpStatusCode);
}

void CWebClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                             const CefString& errorText, const CefString& failedUrl) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    // An aborted load gets neither the error page nor a host notification; every other error code
    // gets both.
    if (errorCode == ERR_ABORTED) return;
    if (frame) {
        std::wstring page = BuildErrorPage(errorCode, failedUrl.ToWString(), errorText.ToWString());
        // The error page is loaded under failedUrl, so the frame keeps the address that failed.
        // The host is told only after the page is queued.
        frame->LoadString(page, failedUrl);
    }
    ContainerCall container(this);
    if (container) container->OnLoadError(Self(), failedUrl, errorText, errorCode);
}

// ---- Requests
// --------------------------------------------------------------------------------------------------

bool CWebClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool isRedirect) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    // Only main-frame navigations are offered to the host. Subframes, a missing request or an
    // absent container return false, which in CEF lets the navigation go on.
    if (!frame || !frame->IsMain() || !request) return false;
    ContainerCall container(this);
    if (!container) return false;
    // The host's answer is returned as it is, and in CEF true cancels the navigation.
    return container->OnBeforeBrowse(Self(), m_tag, request->GetURL(), isRedirect);
}

CefRequestHandler::ReturnValue CWebClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request,
                                                                CefRefPtr<CefRequestCallback> callback) {
    (void)browser, (void)frame, (void)callback;
    // There is no UI-thread check here, because CEF calls this handler off the UI thread; the
    // user-agent settings are therefore copied under m_lock below.
    if (!request) return RV_CONTINUE;
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    CefString userAgent;
    int replace;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        userAgent = m_userAgent;
        replace = m_replaceUserAgent;
    }
    // Only the first header named exactly "User-Agent" is rewritten, and none is added when it is
    // absent. With m_replaceUserAgent 0 the configured text is prepended: "Kel/1" and "Engine/2 X"
    // give "Kel/1 Engine/2 X". Any other value replaces the header outright.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it->first.ToWString() != L"User-Agent") continue;
        std::wstring value = userAgent.ToWString();
        if (replace == 0) value += L" " + it->second.ToWString();
        it->second = value;
        break;
    }
    request->SetHeaderMap(headers);
    ContainerCall container(this);
    if (container) container->OnBeforeResourceLoad(Self(), m_tag, request->GetURL());
    // The request always continues; the host notification cannot block or redirect it.
    return RV_CONTINUE;
}

void CWebClient::OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                        URLRequestStatus status, int64 receivedContentLength) {
    (void)status, (void)receivedContentLength;
    // The first-document test needs the browser idle, a document present and the event for the
    // main frame. The URL comes from GetMainFrame, not from the request.
    if (browser && !browser->IsLoading() && browser->HasDocument() && frame && frame->IsMain()) {
        CefRefPtr<CefFrame> mainFrame = browser->GetMainFrame();
        std::wstring url = mainFrame ? mainFrame->GetURL().ToWString() : std::wstring();
        bool first;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // emplace inserts only when the URL is absent, so OnFirstDocumentLoaded fires once per
            // distinct URL in m_loadedUrls. Two completions on the same page give one call, and a
            // missing main frame counts as the empty URL.
            first = m_loadedUrls.emplace(url, true).second;
        }
        if (first) {
            ContainerCall container(this);
            if (container) container->OnFirstDocumentLoaded();
        }
    }
    std::string headers = HeaderText(response);
    {
        ContainerCall container(this);
        if (container)
            container->OnResourceLoadComplete(Self(), m_tag, request ? request->GetURL() : CefString(),
                                              headers.c_str());
    }
    // The cookie store is flushed after every completed resource, whatever its status.
    FlushCookieStore();
}

void CWebClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
    CEF_REQUIRE_UI_THREAD();
    (void)status;
    // Any termination status, crash or kill alike, reloads the page, which in CEF starts a new
    // renderer.
    if (browser) browser->Reload();
}

// ---- Context menu
// ----------------------------------------------------------------------------------------------

void CWebClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser, (void)frame;
    if (!params || !model) return;
    // A menu whose type flags carry neither PAGE nor FRAME is left as the engine built it.
    if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) == 0) return;
    int count = model->GetCount();
    if (count <= 0) return;
    int first = model->GetIndexOf(MENU_ID_SPELLCHECK_SUGGESTION_0);
    // With no spelling suggestions the whole menu is cleared, which in CEF means no menu is shown.
    if (first < 0) {
        model->Clear();
        return;
    }
    int last = first;
    // Follows consecutive suggestion ids from SUGGESTION_0 and stops at the first id that is
    // missing or placed before the first suggestion.
    for (int id = MENU_ID_SPELLCHECK_SUGGESTION_0 + 1; id <= MENU_ID_SPELLCHECK_SUGGESTION_LAST; ++id) {
        int index = model->GetIndexOf(id);
        if (index < 0 || index < first) break;
        last = index;
    }
    // Removal runs from the back so the indexes not yet visited stay valid, and everything outside
    // first to last goes. For example, suggestions at 2 to 4 in a 9-item menu leave exactly those
    // three items.
    for (int index = count - 1; index >= 0; --index) {
        if (index < first || index > last) model->RemoveAt(index);
    }
}

bool CWebClient::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int commandId,
                                      EventFlags eventFlags) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser, (void)frame, (void)params, (void)commandId, (void)eventFlags;
    // Returning false leaves every command to the engine's default handling.
    return false;
}

// ---- Drag
// ------------------------------------------------------------------------------------------------------

bool CWebClient::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                             DragOperationsMask mask) {
    CEF_REQUIRE_UI_THREAD();
    (void)mask;
    CefString url;
    if (browser) {
        CefRefPtr<CefFrame> mainFrame = browser->GetMainFrame();
        if (mainFrame) url = mainFrame->GetURL();
    }
    {
        ContainerCall container(this);
        // In CEF, returning true cancels the drag. So with no container, or a page the host
        // forbids, the drop is refused and m_droppedFiles keeps its earlier list.
        if (!container) return true;
        if (container->IsDropForbidden(url)) return true;
    }
    std::vector<CefString> files;
    // A drag that carries no files stores an empty list, replacing the list from any earlier drag.
    if (dragData && dragData->IsFile()) dragData->GetFileNames(files);
    std::lock_guard<std::mutex> hold(m_lock);
    m_droppedFiles = files;
    // False lets the engine carry on with its default drag handling.
    return false;
}

// ---- Download
// --------------------------------------------------------------------------------------------------

void CWebClient::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> downloadItem,
                                  const CefString& suggestedName,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    ContainerCall container(this);
    if (container)
        container->OnBeforeDownload(Self(), m_tag, downloadItem ? downloadItem->GetURL() : CefString(),
                                    suggestedName);
    // The callback goes without Continue: the engine cancels the download, whatever the host did.
    (void)callback;
}

// ---- Keyboard
// --------------------------------------------------------------------------------------------------

bool CWebClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                               CefEventHandle osEvent, bool* isKeyboardShortcut) {
    CEF_REQUIRE_UI_THREAD();
    (void)event, (void)isKeyboardShortcut;
    // Only key releases are examined, and the method always returns false, so no key is consumed
    // and the page still receives it.
    if (!osEvent || osEvent->message != WM_KEYUP) return false;
    WPARAM key = osEvent->wParam;
    if (key == VK_F11) {
        // Flips the stored state between 0 and 1 and tells the host. Nothing here changes the
        // engine's own fullscreen mode.
        int fullscreen = 1 - m_fullscreen.load();
        m_fullscreen = fullscreen;
        ContainerCall container(this);
        if (container) container->OnFullscreenModeChange(Self(), fullscreen != 0);
    }
    // Looked up on every key release, so creating or deleting the marker takes effect at once.
    if (DeveloperMarkerPresent()) {
        // F12 and F5 act on this client's own browser, which may differ from the browser the key
        // came from. DevTools is opened by script in its main frame, with the source frame's URL
        // as the script URL.
        CefRefPtr<CefBrowser> own = GetBrowser();
        if (key == VK_F12 && own) {
            CefRefPtr<CefFrame> target = own->GetMainFrame();
            CefRefPtr<CefFrame> source = browser ? browser->GetMainFrame() : nullptr;
            if (target)
                target->ExecuteJavaScript(L"window.open('cef_3_devtools')",
                                          source ? source->GetURL() : CefString(), 0);
        } else if (key == VK_F5 && own) {
            // ForgetLoadedUrl runs before the reload, as it does at a main-frame load start.
            ForgetLoadedUrl(own);
            // The high bit of GetKeyState means Ctrl is down right now, so Ctrl+F5 bypasses the
            // cache and plain F5 does a normal reload.
            if (GetKeyState(VK_CONTROL) & 0x8000)
                own->ReloadIgnoreCache();
            else
                own->Reload();
        }
    }
    return false;
}
