// A stand-in for the engine's process and browser entry points, so unit tests drive the browser core alone.
// The tests link the core's objects against this instead of the engine library.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"

namespace fake_engine {

struct CreateCall {
    CefWindowInfo windowInfo;
    CefRefPtr<CefClient> client;
    std::wstring url;
    CefBrowserSettings settings;
    bool hadRequestContext = false;
};

struct State {
    std::mutex lock;
    // CefExecuteProcess / CefInitialize
    int executeCalls = 0;
    std::string executeAppKind;  // "ClientApp", "ClientAppRenderer", "none"
    int initializeCalls = 0;
    CefSettings settings;
    std::vector<std::wstring> appendedSwitches;  // from OnBeforeCommandLineProcessing during CefInitialize
    int rendererBrowserId = 4242;                // what a fake renderer receives as extra information
    // CefBrowserHost::CreateBrowser
    bool createResult = true;
    std::vector<CreateCall> createCalls;
    // The thread that plays the engine's UI thread for CefCurrentlyOn.
    DWORD uiThread = 0;
    // What CefCommandLine::GetGlobalCommandLine answers (a fresh, empty one after Reset).
    CefRefPtr<CefCommandLine> globalCommandLine;
};

State& Get();
void Reset();

// A command line with "--name=value" switches, recording what is appended.
CefRefPtr<CefCommandLine> NewCommandLine();
std::vector<std::wstring> AppendedSwitches(CefRefPtr<CefCommandLine> commandLine);
CefRefPtr<CefListValue> NewList();

}  // namespace fake_engine
