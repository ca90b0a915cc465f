#include "bridge_memory.h"

size_t MappedViewSize(const void* view) {
    if (!view) return 0;
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) return 0;
    if (info.State != MEM_COMMIT) return 0;
    return info.RegionSize - (static_cast<const char*>(view) - static_cast<const char*>(info.BaseAddress));
}
