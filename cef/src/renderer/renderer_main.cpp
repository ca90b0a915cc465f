// The renderer process: its channel thread, its main thread's loop and the documents of its browser.
#include <windows.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "browser/context.h"
#include "common/engine_globals.h"
#include "renderer/frame_document.h"
#include "renderer/renderer_browser.h"

namespace cef_engine {

namespace {

// Set once by RunRendererProcess, after the channel and the loop are ready. The timer code reads
// it and returns early while it is null.
RendererProcess* g_renderer = nullptr;

// Frame ids travel as decimal strings because they are 64-bit, so "4294967297" gives 4294967297. A
// non-dictionary node, a missing key, a non-string value or non-numeric text all give 0.
int64 IdOf(const NodePtr& d, const wchar_t* key) {
    if (!d || d->type != VTYPE_DICTIONARY) return 0;
    auto it = d->dict().find(key);
    return it == d->dict().end() || it->second->type != VTYPE_STRING ? 0 : _wtoi64(it->second->s().c_str());
}
std::wstring StrOf(const NodePtr& d, const wchar_t* key) {
    if (!d || d->type != VTYPE_DICTIONARY) return std::wstring();
    auto it = d->dict().find(key);
    return it == d->dict().end() || it->second->type != VTYPE_STRING ? std::wstring() : it->second->s();
}
// Falls back to def when the key is absent or not an int. OnLoad passes 1 for history_length, so a
// missing count still means a history of one entry.
int IntOf(const NodePtr& d, const wchar_t* key, int def = 0) {
    if (!d || d->type != VTYPE_DICTIONARY) return def;
    auto it = d->dict().find(key);
    return it == d->dict().end() || it->second->type != VTYPE_INT ? def : it->second->i;
}

// Synchronous sub-resource fetches: the main thread waits, the channel thread delivers the answer.
struct FetchSlots {
    // Guards nextId, answers and closed. The reader thread writes answers under it while the main
    // thread waits on cv.
    std::mutex lock;
    std::condition_variable cv;
    int nextId = 1;
    // Keyed by req_id. The reader thread stores every "_result" payload here, and the waiter with
    // that id removes it.
    std::map<int, NodePtr> answers;
    // Set by the reader when the channel ends, and by RunRendererProcess during shutdown. A waiter
    // then returns failure instead of blocking forever.
    bool closed = false;
};
FetchSlots* g_fetch = nullptr;

// Declared ahead because ReleaseChildren and ReleaseDocument call each other, walking down the
// frame tree.
void ReleaseDocument(RendererProcess* r, CefRefPtr<RendererFrame> frame);

// Releases a frame's iframes, deepest first, then their frames.
void ReleaseChildren(RendererProcess* r, CefRefPtr<RendererFrame> frame) {
    std::vector<int64> kids;
    // Swapping empties the frame's list before any child is released, so no stale ids remain for
    // CheckLoaded to look up.
    kids.swap(frame->children);
    for (int64 id : kids) {
        CefRefPtr<RendererFrame> child = r->browser->FrameById(id);
        if (!child) continue;
        // The child's document, and through it its own children, go before the child frame leaves
        // the map. This makes releases run deepest first.
        ReleaseDocument(r, child);
        r->browser->RemoveFrame(id);
    }
}

void ReleaseDocument(RendererProcess* r, CefRefPtr<RendererFrame> frame) {
    ReleaseChildren(r, frame);
    if (frame->document) {
        // The document is moved out first, so frame->document is already null while Release runs.
        // OnLoad's check after Start relies on this to see that a script released the frame.
        std::unique_ptr<FrameDocument> doc = std::move(frame->document);
        doc->Release();
    }
    // Clearing loading keeps CheckLoaded from reporting a frame whose document is gone.
    frame->loading = false;
}

void ScheduleTimers();

// A frame has loaded when its scripts ran and each of its iframes has loaded; the parent is checked next.
void CheckLoaded(RendererProcess* r, CefRefPtr<RendererFrame> frame) {
    // Climbs from the frame toward the main frame. Example: an iframe finishes, "loaded" goes out
    // for it, then its parent is checked. If the parent's scripts are done and no other child is
    // loading, the parent is reported as well.
    while (frame) {
        // A frame that was already reported has loading false, which stops the climb, so each
        // commit is reported at most once.
        if (!frame->loading || !frame->scriptsDone) return;
        for (int64 id : frame->children) {
            CefRefPtr<RendererFrame> child = r->browser->FrameById(id);
            if (child && child->loading) return;
        }
        frame->loading = false;
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = StringNode(std::to_wstring(frame->GetIdentifier()));
        p->dict()[L"commit_id"] = NewNode(VTYPE_INT);
        p->dict()[L"commit_id"]->i = frame->commitId;
        SendToBrowser(L"loaded", p);
        // The climb ends at the main frame. It also ends at a subframe whose parent is no longer
        // in the map, because FrameById then returns null.
        frame = frame->IsMain() ? nullptr : r->browser->FrameById(frame->ParentId());
    }
}

// Bodies of large documents, arriving in parts before their "load".
struct PendingBody {
    // Ties the collected parts to one navigation, so parts from an older commit of the same frame
    // are not mixed in.
    int commitId = 0;
    int parts = 0;
    std::string bytes;
};
std::map<int64, PendingBody> g_bodies;

void OnLoadData(const NodePtr& p) {
    int64 frame_id = IdOf(p, L"frame_id");
    int commit = IntOf(p, L"commit_id");
    auto it = p->dict().find(L"data");
    if (it == p->dict().end() || it->second->type != VTYPE_BINARY) return;
    PendingBody& b = g_bodies[frame_id];
    // A part for a new commit throws away whatever was collected for the previous one.
    if (b.commitId != commit) b = PendingBody{commit, 0, std::string()};
    b.bytes.append(it->second->bin().begin(), it->second->bin().end());
    ++b.parts;
}

void OnLoad(RendererProcess* r, const NodePtr& p) {
    if (!r->browser) return;
    int64 frame_id = IdOf(p, L"frame_id");
    CefRefPtr<RendererFrame> frame = r->browser->FrameById(frame_id);
    if (!frame) return;
    // The old document and all its iframes are released before the new document is built for this
    // frame.
    ReleaseDocument(r, frame);
    std::string body;
    auto it = p->dict().find(L"body");
    if (it != p->dict().end() && it->second->type == VTYPE_BINARY)
        body.assign(it->second->bin().begin(), it->second->bin().end());
    auto pending = g_bodies.find(frame_id);
    if (pending != g_bodies.end()) {
        // The body came ahead in parts; parts of another commit or a part missing leave it empty.
        if (pending->second.commitId == IntOf(p, L"commit_id") && pending->second.parts == IntOf(p, L"body_parts"))
            body.swap(pending->second.bytes);
        // The entry is erased whether or not it was used, so leftover parts never reach the next
        // load of this frame.
        g_bodies.erase(pending);
    }
    std::wstring url = StrOf(p, L"url");
    frame->SetURL(url);
    // This state is set before Start. Because scriptsDone is false, a CheckLoaded reached while
    // scripts run cannot report this frame early.
    frame->loading = true;
    frame->scriptsDone = false;
    frame->commitId = IntOf(p, L"commit_id");
    if (frame->IsMain()) r->browser->SetHasDocument();
    FrameDocument* parentDoc = nullptr;
    if (!frame->IsMain()) {
        CefRefPtr<RendererFrame> parent = r->browser->FrameById(frame->ParentId());
        if (parent) parentDoc = parent->document.get();
    }
    // parentDoc stays null for the main frame, and for a subframe whose parent has no entry in the
    // map.
    frame->document = CreateFrameDocument(r->browser, frame, url, body, StrOf(p, L"content_type"), parentDoc,
                                          IntOf(p, L"history_length", 1));
    frame->document->Start();
    // A script may have navigated or released this frame meanwhile.
    if (!frame->document || !frame->loading) return;
    for (const FrameDocument::Subframe& sf : frame->document->Subframes()) {
        // Example: browser id 2 with nextFrameId 0x100005 gives (2 << 32) | 0x100005. The counter
        // then moves to 0x100006, so each subframe of the process gets a distinct id.
        int64 id = (static_cast<int64>(r->browser->GetIdentifier()) << 32) | r->nextFrameId++;
        CefRefPtr<RendererFrame> child = r->browser->AddFrame(id, frame_id, sf.name);
        child->SetURL(sf.url);
        child->frameElement = sf.element;
        // The child counts as loading until the browser sends "load" or "load_failed" for it, so
        // the parent cannot be reported before then.
        child->loading = true;
        frame->children.push_back(id);
        NodePtr m = NewNode(VTYPE_DICTIONARY);
        m->dict()[L"frame_id"] = StringNode(std::to_wstring(id));
        m->dict()[L"parent_id"] = StringNode(std::to_wstring(frame_id));
        m->dict()[L"name"] = StringNode(sf.name);
        m->dict()[L"url"] = StringNode(sf.url);
        SendToBrowser(L"subframe", m);
    }
    frame->scriptsDone = true;
    CheckLoaded(r, frame);
    // Picks up timers that the new document's scripts set during Start.
    ScheduleTimers();
}

void RunTimers() {
    RendererProcess* r = g_renderer;
    if (!r || !r->browser) return;
    // Frames() returns a copy, so timer callbacks that add or remove frames do not disturb the
    // iteration.
    for (CefRefPtr<RendererFrame>& f : r->browser->Frames())
        if (f->document && f->document->NextTimerDue() >= 0 &&
            f->document->NextTimerDue() <= static_cast<int64_t>(GetTickCount64()))
            f->document->RunDueTimers();
    ScheduleTimers();
}

// One pending wake-up for the earliest timer of any frame.
int64_t g_timerDue = -1;
// Finds the earliest timer over all frames, and posts a wake-up only when it is earlier than the
// one already pending. Example: pending 5000, new earliest 4000: a task for 4000 is posted and
// g_timerDue becomes 4000. When the 5000 task later runs, it leaves the mark alone and just runs
// whatever is due.
void ScheduleTimers() {
    RendererProcess* r = g_renderer;
    if (!r || !r->browser) return;
    int64_t due = -1;
    for (CefRefPtr<RendererFrame>& f : r->browser->Frames()) {
        int64_t d = f->document ? f->document->NextTimerDue() : -1;
        if (d >= 0 && (due < 0 || d < due)) due = d;
    }
    // With nothing due, or a wake-up already pending at or before the earliest timer, the pending
    // task is left to run and reschedule.
    if (due < 0 || (g_timerDue >= 0 && g_timerDue <= due)) return;
    g_timerDue = due;
    int64_t delay = due - static_cast<int64_t>(GetTickCount64());
    r->loop.Post(
        [due]() {
            // Only the wake-up matching the current mark clears it. An older, superseded wake-up
            // still runs RunTimers but leaves the mark in place.
            if (g_timerDue == due) g_timerDue = -1;
            RunTimers();
        },
        delay > 0 ? delay : 0);
}

// Runs on the main thread in the order the reader posted messages. Names it does not know are
// ignored.
void Dispatch(RendererProcess* r, const std::wstring& name, const NodePtr& p) {
    if (name == L"init") {
        r->userAgent = StrOf(p, L"user_agent");
        r->uncaughtStackSize = IntOf(p, L"uncaught_stack_size");
        if (r->handler) {
            auto it = p->dict().find(L"extra_info");
            // A missing or non-list extra_info is replaced by an empty list, so the handler always
            // receives a list.
            NodePtr extra = it != p->dict().end() && it->second->type == VTYPE_LIST ? it->second : NewNode(VTYPE_LIST);
            r->handler->OnRenderThreadCreated(WrapList(extra, true));
            r->handler->OnWebKitInitialized();
        }
    } else if (name == L"browser") {
        // Only the first "browser" message creates the browser. Later ones are ignored.
        if (r->browser) return;
        r->browser = new RendererBrowser(IntOf(p, L"browser_id"), IntOf(p, L"is_popup") != 0,
                                         IdOf(p, L"main_frame_id"));
        if (r->handler) r->handler->OnBrowserCreated(r->browser.get());
    } else if (name == L"load_data") {
        OnLoadData(p);
    } else if (name == L"load") {
        OnLoad(r, p);
    } else if (name == L"load_failed") {
        CefRefPtr<RendererFrame> f = r->browser ? r->browser->FrameById(IdOf(p, L"frame_id")) : nullptr;
        // Only a frame that never got a document is settled here. Its parent is then rechecked so
        // the parent's load is not held back forever.
        if (f && !f->document) {
            f->loading = false;
            CefRefPtr<RendererFrame> parent = f->IsMain() ? nullptr : r->browser->FrameById(f->ParentId());
            if (parent) CheckLoaded(r, parent);
        }
    } else if (name == L"execute") {
        CefRefPtr<RendererFrame> f = r->browser ? r->browser->FrameById(IdOf(p, L"frame_id")) : nullptr;
        if (f && f->document) f->document->Execute(StrOf(p, L"code"), StrOf(p, L"url"), IntOf(p, L"line"));
        ScheduleTimers();
    } else if (name == L"frame_string") {
        CefRefPtr<RendererFrame> f = r->browser ? r->browser->FrameById(IdOf(p, L"frame_id")) : nullptr;
        std::wstring value;
        // A nonzero text flag returns the document's text, otherwise its source. A frame without a
        // document gets an empty string, so the browser's request is still answered.
        if (f && f->document) value = IntOf(p, L"text") ? f->document->Text() : f->document->Source();
        NodePtr m = NewNode(VTYPE_DICTIONARY);
        m->dict()[L"req_id"] = NewNode(VTYPE_INT);
        m->dict()[L"req_id"]->i = IntOf(p, L"req_id");
        m->dict()[L"value"] = StringNode(value);
        SendToBrowser(L"frame_string", m);
    } else if (name == L"pm") {
        if (r->handler && r->browser) {
            auto it = p->dict().find(L"args");
            CefRefPtr<CefProcessMessage> msg =
                MakeReceivedMessage(StrOf(p, L"name"), it != p->dict().end() ? it->second : nullptr);
            r->handler->OnProcessMessageReceived(r->browser.get(), PID_BROWSER, msg);
        }
        ScheduleTimers();
    } else if (name == L"click" || name == L"key") {
        // Input from the browser window, for the main frame's document.
        CefRefPtr<RendererFrame> f = r->browser ? r->browser->FrameById(r->browser->MainFrameId()) : nullptr;
        bool handled = false;
        if (f && f->document) {
            if (name == L"click")
                f->document->Click(IntOf(p, L"node"));
            else
                handled = f->document->Key(StrOf(p, L"type"), IntOf(p, L"key_code"), IntOf(p, L"char_code"),
                                           IntOf(p, L"modifiers"));
        }
        // A key_result is sent for every key message, with handled 0 when there was no document to
        // ask.
        if (name == L"key") {
            // The browser's OnKeyEvent waits for the page's answer.
            NodePtr m = NewNode(VTYPE_DICTIONARY);
            NodePtr seq = NewNode(VTYPE_INT), answer = NewNode(VTYPE_INT);
            seq->i = IntOf(p, L"seq");
            answer->i = handled ? 1 : 0;
            m->dict()[L"seq"] = seq;
            m->dict()[L"handled"] = answer;
            SendToBrowser(L"key_result", m);
        }
        ScheduleTimers();
    } else if (name == L"probe") {
        // The browser asks whether this thread still comes back to its loop.
        SendToBrowser(L"probe_ack", p);
    } else if (name == L"stop") {
        // Documents already here finish; nothing is fetched for them any more.
    } else if (name == L"destroy") {
        // Ends loop.Run in RunRendererProcess, which then tears down the documents and the
        // browser.
        r->loop.Quit();
    }
}

}  // namespace

RendererProcess* Renderer() { return g_renderer; }

TaskLoop* RendererLoop() { return g_renderer ? &g_renderer->loop : nullptr; }

// Returns false when no renderer state or channel exists, or when the channel's Send fails.
bool SendToBrowser(const std::wstring& name, const NodePtr& payload) {
    RendererProcess* r = g_renderer;
    return r && r->channel && r->channel->Send(name, payload);
}

// Synchronous fetch through the browser process (and its request callbacks); main thread.
bool RendererFetch(int64 frame_id, const std::wstring& url, int resource_type, int* status, std::string* body,
                   std::wstring* mime, std::wstring* charset) {
    FetchSlots* slots = g_fetch;
    if (!slots) return false;
    int id;
    {
        std::lock_guard<std::mutex> l(slots->lock);
        // After close no request is sent, because no answer could arrive.
        if (slots->closed) return false;
        id = slots->nextId++;
    }
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"req_id"] = NewNode(VTYPE_INT);
    p->dict()[L"req_id"]->i = id;
    p->dict()[L"frame_id"] = StringNode(std::to_wstring(frame_id));
    p->dict()[L"url"] = StringNode(url);
    p->dict()[L"type"] = NewNode(VTYPE_INT);
    p->dict()[L"type"]->i = resource_type;
    // If the send fails, the id is simply never used and no wait happens.
    if (!SendToBrowser(L"fetch", p)) return false;
    NodePtr answer;
    {
        std::unique_lock<std::mutex> l(slots->lock);
        // The predicate is checked before sleeping, so an answer that arrived before this wait is
        // still found.
        slots->cv.wait(l, [&]() { return slots->closed || slots->answers.count(id) > 0; });
        // Woken by close without an answer, the fetch fails and leaves every output untouched.
        if (slots->answers.count(id) == 0) return false;
        answer = slots->answers[id];
        slots->answers.erase(id);
    }
    // A nonzero error fails the fetch before status, mime, charset or body are written.
    if (IntOf(answer, L"error") != 0) return false;
    if (status) *status = IntOf(answer, L"status");
    if (mime) *mime = StrOf(answer, L"mime");
    if (charset) *charset = StrOf(answer, L"charset");
    auto it = answer->dict().find(L"body");
    if (body && it != answer->dict().end() && it->second->type == VTYPE_BINARY)
        body->assign(it->second->bin().begin(), it->second->bin().end());
    return true;
}

// A request to the browser process answered by a "<name>_result" message; main thread, blocking.
NodePtr RendererSyncRequest(const std::wstring& name, NodePtr payload) {
    FetchSlots* slots = g_fetch;
    // The payload must be a dictionary, because the request id is added to it as a key.
    if (!slots || !payload || payload->type != VTYPE_DICTIONARY) return nullptr;
    int id;
    {
        std::lock_guard<std::mutex> l(slots->lock);
        if (slots->closed) return nullptr;
        id = slots->nextId++;
    }
    // Any req_id the caller put in the payload is overwritten.
    payload->dict()[L"req_id"] = NewNode(VTYPE_INT);
    payload->dict()[L"req_id"]->i = id;
    if (!SendToBrowser(name, payload)) return nullptr;
    std::unique_lock<std::mutex> l(slots->lock);
    slots->cv.wait(l, [&]() { return slots->closed || slots->answers.count(id) > 0; });
    if (slots->answers.count(id) == 0) return nullptr;
    NodePtr answer = slots->answers[id];
    slots->answers.erase(id);
    return answer;
}

int RunRendererProcess(const CefMainArgs&, CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> command_line) {
    // The channel name comes from the command line. Without a connection the process exits with
    // code 1.
    std::unique_ptr<Channel> channel = Channel::Connect(command_line->GetSwitchValue(kChannelSwitch).ToWString());
    if (!channel) return 1;
    RendererProcess* r = new RendererProcess;
    r->app = app;
    r->handler = app ? app->GetRenderProcessHandler() : nullptr;
    r->channel = std::move(channel);
    MSG msg;
    // PeekMessageW makes Windows create this thread's message queue before the loop is bound to
    // the thread.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    r->loop.Bind();
    g_fetch = new FetchSlots;
    g_renderer = r;

    FetchSlots* slots = g_fetch;
    std::thread reader([r, slots]() {
        r->channel->ReadLoop([r, slots](const std::wstring& name, const NodePtr& payload) {
            // Names longer than seven characters that end in "_result", such as "fetch_result",
            // bypass the main loop. This lets a main thread blocked in RendererFetch or
            // RendererSyncRequest still receive its answer.
            if (name.size() > 7 && name.compare(name.size() - 7, 7, L"_result") == 0) {
                std::lock_guard<std::mutex> l(slots->lock);
                slots->answers[IntOf(payload, L"req_id")] = payload;
                slots->cv.notify_all();
                return;
            }
            // Every other message waits its turn on the main thread's loop.
            r->loop.Post([r, name, payload]() { Dispatch(r, name, payload); });
        });
        {
            std::lock_guard<std::mutex> l(slots->lock);
            slots->closed = true;
            slots->cv.notify_all();
        }
        // The browser process went away: the renderer ends, even when a script keeps its main thread from the
        // loop.
        r->loop.Quit();
        // The main thread gets about three seconds to leave the loop and run its teardown. After
        // that the process ends regardless.
        Sleep(3000);
        TerminateProcess(GetCurrentProcess(), 0);
    });

    r->loop.Run();

    // Contexts go before the browser, deepest frames first.
    if (r->browser) {
        // Releasing from the main frame walks down through every iframe, so each document goes
        // before OnBrowserDestroyed runs.
        CefRefPtr<RendererFrame> main = r->browser->FrameById(r->browser->MainFrameId());
        if (main) ReleaseDocument(r, main);
        if (r->handler) r->handler->OnBrowserDestroyed(r->browser.get());
        // Frames are detached only after the handler has seen the browser destroyed.
        for (auto& f : r->browser->Frames()) f->Detach();
    }
    r->channel->Close();
    {
        std::lock_guard<std::mutex> l(slots->lock);
        slots->closed = true;
        slots->cv.notify_all();
    }
    // The reader ends once it sees the channel closed, or with the process.
    reader.detach();
    r->loop.Unbind();
    // The references held in the renderer state are dropped here, after the loop is unbound.
    r->browser = nullptr;
    r->handler = nullptr;
    r->app = nullptr;
    return 0;
}

}  // namespace cef_engine
