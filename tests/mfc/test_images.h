// Test images made with GDI+ (no binaries in the repository), and message pumping for window tests.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <functional>
#include <string>

namespace mfc_test {

// Starts GDI+ for the whole test program.
void StartGdiplus();

// A PNG of w x h filled with one ARGB colour; false when GDI+ could not write it.
bool WritePng(const std::wstring& path, int w, int h, Gdiplus::Color fill);
// A PNG with a frame and a half-transparent band across its middle.
bool WriteBackgroundPng(const std::wstring& path, int w, int h);

// Runs this thread's messages until done() or the time-out; true when done() held.
bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000);
void PumpFor(unsigned ms);

// The colour on the screen at a point (R, G, B), read through a capture of the screen.
COLORREF ScreenPixel(int x, int y);
// Saves the whole screen as a PNG.
bool SaveScreenPng(const std::wstring& path);

// How many GDI handle slots `work` keeps: a run of brushes is made and freed, work runs, and a second run of
// brushes is made. Freed slots are reused last-freed first, so a run of work that frees what it makes gives
// the second run exactly the first run's slots; each object it keeps takes one of them. GetGuiResources,
// which counts GDI objects on Windows, answers 0 under Wine, so the slots are counted instead.
int GdiSlotsKept(const std::function<void()>& work);

// The system dialog class under another name, registered as the program registers "TAV": the class
// information of "#32770" for this module, renamed.
bool RegisterDialogClass(const wchar_t* name);

}  // namespace mfc_test
