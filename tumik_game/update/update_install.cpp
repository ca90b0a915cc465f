#include <windows.h>

#include "http_download.h"
#include "md5.h"
#include "self_update.h"
#include "signer_check.h"
#include "app/trim_spaces.h"

std::wstring UpdateTempName(const std::wstring& exe) { return exe + L"_u_tmp"; }
std::wstring UpdateOldName(const std::wstring& exe) { return exe + L"_old_"; }

bool ParseUpdateManifest(const std::wstring& text, UpdateManifest* manifest) {
    size_t lineEnd = text.find(L"\r\n");
    if (lineEnd == std::wstring::npos) return false;
    manifest->url = TrimSpaces(text.substr(0, lineEnd));
    manifest->md5 = TrimSpaces(text.substr(lineEnd + 2));
    return true;
}

UpdateResult InstallUpdate(const UpdateManifest& manifest, const std::wstring& exe,
                           const std::wstring& signerReference) {
    if (Md5OfFile(exe) == manifest.md5) return UPDATE_CURRENT;

    std::wstring temp = UpdateTempName(exe);
    // DownloadToFile gives the request its time stamp.
    if (!DownloadToFile(manifest.url, temp)) return UPDATE_DOWNLOAD_FAILED;

    // A digest that could not be taken is empty and matches nothing.
    std::wstring digest = Md5OfFile(temp);
    if (digest.empty() || digest != manifest.md5) return UPDATE_BAD_MD5;

    if (!IsSignedBySameSubject(temp, signerReference)) return UPDATE_BAD_SIGNATURE;

    // The program must keep an executable under its name whatever fails here.
    std::wstring old = UpdateOldName(exe);
    if (!::MoveFileW(exe.c_str(), old.c_str())) return UPDATE_SWAP_FAILED;
    if (!::MoveFileW(temp.c_str(), exe.c_str())) {
        ::MoveFileW(old.c_str(), exe.c_str());
        return UPDATE_SWAP_FAILED;
    }
    return UPDATE_INSTALLED;
}
