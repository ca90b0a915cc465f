// Self-update: at every start the update server's manifest names the current executable and its MD5; a
// differing executable is downloaded beside the running one, checked (MD5 and a code signature by the same
// signer) and swapped in, and the user is asked whether to restart now.
#pragma once

#include <string>

// The manifest: download address, "\r\n", MD5 as 32 lower-case hexadecimal digits.
struct UpdateManifest {
    std::wstring url;
    std::wstring md5;
};

// Splits at the first "\r\n" and trims both parts. False for a body without "\r\n", which can never lead to
// an installed update.
bool ParseUpdateManifest(const std::wstring& text, UpdateManifest* manifest);

enum UpdateResult {
    UPDATE_CURRENT,          // the running executable has the manifest's MD5
    UPDATE_DOWNLOAD_FAILED,  // the replacement did not download
    UPDATE_BAD_MD5,          // the replacement's MD5 differs from the manifest's
    UPDATE_BAD_SIGNATURE,    // the replacement is not signed by the running executable's signer
    UPDATE_SWAP_FAILED,      // a rename failed; the executable is as it was
    UPDATE_INSTALLED,        // the replacement now has the executable's name, the old one exe + "_old_"
};

// Downloads, checks and swaps in the replacement for exe (a path relative to the current directory or
// absolute); signerReference is the file whose signer the replacement must share (the running executable).
UpdateResult InstallUpdate(const UpdateManifest& manifest, const std::wstring& exe,
                           const std::wstring& signerReference);

// The replacement's and the previous executable's names.
std::wstring UpdateTempName(const std::wstring& exe);
std::wstring UpdateOldName(const std::wstring& exe);

// On the main thread at the end of start-up: removes what an earlier update left and asks for the manifest.
void CheckForUpdate();
// The manifest download's completion, on its worker thread: installs a new executable and asks to restart.
void OnUpdateManifest(std::wstring url, std::wstring text, int ok);
