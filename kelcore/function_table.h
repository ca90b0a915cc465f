// The table of bridged script functions (function name -> name of the script object carrying it), kept by the
// browser process and published to renderers through a named 1 MiB shared-memory block:
//   int32 count, then count entries "function\0object\0", back to back; zero bytes to the end of the block.
#pragma once

#include <windows.h>

#include <map>
#include <string>

constexpr DWORD kFunctionTableSize = 1024 * 1024;
// How long a reader or the writer waits for the block's guard before it gives up.
constexpr DWORD kFunctionTableLockWaitMs = 2000;

typedef std::map<std::string, std::string> ExternalFunctionTable;

extern ExternalFunctionTable g_externalFunctions;
extern wchar_t g_functionTableName[260];
extern HANDLE g_functionTableMapping;
extern void* g_functionTableView;

// A null object means "window". The first registration of a name decides its object.
void RegisterExternalFunction(const char* function, const char* object);
// Whether a function of that name is in the table (any thread).
bool IsExternalFunction(const std::string& function);
// Both hold the block's guard, a named mutex, while they touch the block, and never touch it without.
// Browser process: creates the mapping on first use and rewrites the table into it. Always 1.
int WriteFunctionTable();
// Renderer: opens the mapping on first use and adds its entries to functions (none when the guard could not
// be had). Always 1.
int ReadFunctionTable(std::map<std::string, std::string>& functions);
// Unmaps the view and closes the mapping (the application objects do this when they go).
void CloseFunctionTable();

// Serialises a table into a block of blockSize bytes (zero-filled first); entries that would not fit are left
// out and the count says how many were written. Returns the count.
int SerialiseFunctionTable(const ExternalFunctionTable& table, unsigned char* block, size_t blockSize);
// Parses a block; never reads past blockSize whatever the count says. Entries already in functions stay.
void ParseFunctionTable(const unsigned char* block, size_t blockSize, std::map<std::string, std::string>& functions);
