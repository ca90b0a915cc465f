// Entry of every process into the browser core: decides the process's role from the engine's "type" switch
// and either runs a sub-process to its end or starts the engine for the browser process.
#pragma once

#include <windows.h>

#include "include/cef_command_line.h"

// 1 once StartBrowserCore has run in this process.
extern int g_coreStarted;
// Hidden window that parents popup browser windows until their host adopts them; browser process only.
extern HWND g_coreTempWindow;

constexpr wchar_t kCoreTempWindowClass[] = L"kelClient_TempWindow";
constexpr wchar_t kRendererExeName[] = L"kelRenderer.exe";

// 1 in the browser process once the engine is started; 0 for a finished sub-process and for every later call.
// The two integers are not used.
int StartBrowserCore(HINSTANCE instance, int reserved1, int reserved2, const wchar_t* cachePath);
// True in the browser process, false when the engine has run this process as a sub-process.
bool InitializeBrowserCore(HINSTANCE instance, int reserved1, int reserved2, const wchar_t* cachePath);
// 0 the browser process (no "type"), 1 a renderer ("type" is exactly "renderer"), 2 any other sub-process.
int GetProcessType(CefRefPtr<CefCommandLine> commandLine);
// The sub-process executable beside the current directory, or empty when there is none.
std::wstring FindSubprocessPath();
