#include "function_table.h"

#include "bridge_memory.h"

#include <cstring>
#include <mutex>
#include <vector>

ExternalFunctionTable g_externalFunctions;
wchar_t g_functionTableName[260];
HANDLE g_functionTableMapping = nullptr;
void* g_functionTableView = nullptr;

namespace {

// Popups register on the engine's UI thread while the host registers on its own.
std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

// Keeps a renderer from reading the block in the middle of the browser's rewrite.
HANDLE g_functionTableGuard = nullptr;

HANDLE Guard() {
    if (!g_functionTableGuard) {
        std::wstring name = std::wstring(g_functionTableName) + L"_Guard";
        g_functionTableGuard = CreateMutexW(nullptr, FALSE, name.c_str());
    }
    return g_functionTableGuard;
}

// Holds the guard or reports that it could not be had in time; the block is never touched without it.
class GuardHold {
public:
    GuardHold() : m_guard(Guard()) {
        if (m_guard) {
            DWORD r = WaitForSingleObject(m_guard, kFunctionTableLockWaitMs);
            m_held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~GuardHold() {
        if (m_held) ReleaseMutex(m_guard);
    }
    GuardHold(const GuardHold&) = delete;
    GuardHold& operator=(const GuardHold&) = delete;
    bool Held() const { return m_held; }

private:
    HANDLE m_guard;
    bool m_held = false;
};

// The block's real size: a mapping of that name made by someone else may be smaller than ours.
size_t BlockSize() {
    size_t size = MappedViewSize(g_functionTableView);
    return size < kFunctionTableSize ? size : kFunctionTableSize;
}

}  // namespace

void RegisterExternalFunction(const char* function, const char* object) {
    if (!function) return;
    std::lock_guard<std::mutex> hold(TableLock());
    g_externalFunctions.emplace(function, object ? object : "window");
}

bool IsExternalFunction(const std::string& function) {
    std::lock_guard<std::mutex> hold(TableLock());
    return g_externalFunctions.count(function) != 0;
}

int SerialiseFunctionTable(const ExternalFunctionTable& table, unsigned char* block, size_t blockSize) {
    if (!block || blockSize < sizeof(int32_t)) return 0;
    memset(block, 0, blockSize);
    size_t pos = sizeof(int32_t);
    int32_t count = 0;
    for (const auto& entry : table) {
        size_t need = entry.first.size() + 1 + entry.second.size() + 1;
        if (need > blockSize - pos) break;
        memcpy(block + pos, entry.first.data(), entry.first.size());
        pos += entry.first.size() + 1;
        memcpy(block + pos, entry.second.data(), entry.second.size());
        pos += entry.second.size() + 1;
        ++count;
    }
    memcpy(block, &count, sizeof count);
    return count;
}

void ParseFunctionTable(const unsigned char* block, size_t blockSize, std::map<std::string, std::string>& functions) {
    if (!block || blockSize < sizeof(int32_t)) return;
    int32_t count;
    memcpy(&count, block, sizeof count);
    size_t pos = sizeof(int32_t);
    auto readName = [&](std::string& out) {
        const void* zero = memchr(block + pos, 0, blockSize - pos);
        if (!zero) return false;
        size_t len = static_cast<const unsigned char*>(zero) - (block + pos);
        out.assign(reinterpret_cast<const char*>(block + pos), len);
        pos += len + 1;
        return true;
    };
    for (int32_t i = 0; i < count && pos < blockSize; ++i) {
        std::string function, object;
        if (!readName(function) || pos >= blockSize || !readName(object)) break;
        functions.emplace(function, object);
    }
}

int WriteFunctionTable() {
    if (!g_functionTableMapping) {
        g_functionTableMapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kFunctionTableSize, g_functionTableName);
        if (g_functionTableMapping)
            g_functionTableView = MapViewOfFile(g_functionTableMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    }
    if (!g_functionTableView) return 1;
    std::vector<unsigned char> image(BlockSize());
    {
        std::lock_guard<std::mutex> hold(TableLock());
        SerialiseFunctionTable(g_externalFunctions, image.data(), image.size());
    }
    // A guard held elsewhere for too long leaves the block as it was; the next browser writes it again.
    GuardHold guard;
    if (guard.Held()) memcpy(g_functionTableView, image.data(), image.size());
    return 1;
}

int ReadFunctionTable(std::map<std::string, std::string>& functions) {
    if (!g_functionTableMapping) {
        g_functionTableMapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, g_functionTableName);
        if (g_functionTableMapping)
            g_functionTableView = MapViewOfFile(g_functionTableMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    }
    if (!g_functionTableView) return 1;
    // A reader that cannot have the guard in time takes the table as empty rather than half written.
    GuardHold guard;
    if (guard.Held())
        ParseFunctionTable(static_cast<const unsigned char*>(g_functionTableView), BlockSize(), functions);
    return 1;
}

void CloseFunctionTable() {
    if (g_functionTableView) UnmapViewOfFile(g_functionTableView);
    if (g_functionTableMapping) CloseHandle(g_functionTableMapping);
    if (g_functionTableGuard) CloseHandle(g_functionTableGuard);
    g_functionTableView = nullptr;
    g_functionTableMapping = nullptr;
    g_functionTableGuard = nullptr;
}
