#include "load_image_from_file.h"

#include <cstring>
#include <vector>

Gdiplus::Image* LoadImageFromFile(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size{};
    std::vector<BYTE> bytes;
    DWORD got = 0;
    // One ReadFile takes at most a DWORD, and a short read leaves the image incomplete.
    bool ok = ::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= MAXDWORD;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        ok = ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
             got == bytes.size();
    }
    ::CloseHandle(file);
    if (!ok) return nullptr;

    HGLOBAL block = ::GlobalAlloc(GMEM_FIXED, bytes.size());
    if (block == nullptr) return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());  // GMEM_FIXED: the handle is the address
    IStream* stream = nullptr;
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) {
        ::GlobalFree(block);
        return nullptr;
    }
    // The image keeps its own reference to the stream, which frees the block with the last one.
    Gdiplus::Image* image = new Gdiplus::Image(stream);
    stream->Release();
    if (image == nullptr) return nullptr;
    if (image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0) {
        delete image;
        return nullptr;
    }
    return image;
}
