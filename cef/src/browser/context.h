// The browser process's engine state: settings, application, UI and IO threads, browsers.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "include/cef_app.h"
#include "common/task_loop.h"

namespace cef_engine {

class BrowserHostImpl;
class IoThread;

struct BrowserContext {
    CefSettings settings;
    CefRefPtr<CefApp> app;
    CefRefPtr<CefCommandLine> commandLine;
    std::wstring rendererProgram;  // executable started for renderers
    std::wstring userAgent;
    size_t popupLimit = 20;  // open popup browsers that each page may make, each with its renderer
    // Browsers (each with its renderer process, about 40 MB) past which no page may open a popup.
    size_t rendererLimit = 32;
    TaskLoop ui;
    std::thread uiThread;  // only with multi_threaded_message_loop
    bool ownUiThread = false;
    IoThread* io = nullptr;
    TaskLoop file;  // blocking file work, on a thread of its own
    std::thread fileThread;

    std::mutex lock;
    std::map<int, CefRefPtr<BrowserHostImpl>> browsers;
    int nextBrowserId = 1;
};

// Null before CefInitialize, after CefShutdown, and in sub-processes.
BrowserContext* Context();

bool PostUI(std::function<void()> task, int64_t delay_ms = 0);
bool OnUIThread();
bool PostIO(std::function<void()> task);
bool OnIOThread();
bool PostFile(std::function<void()> task, int64_t delay_ms = 0);
bool OnFileThread();

CefRefPtr<CefBrowserProcessHandler> BrowserProcessHandler();

// Renderer side (CefExecuteProcess with "type=renderer"), in renderer_main.cpp.
int RunRendererProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> command_line);
TaskLoop* RendererLoop();

}  // namespace cef_engine
