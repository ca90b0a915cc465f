/*
 * Parses the record that RecordTrayIcon writes. The bytes are converted from the ANSI code page to
 * wide text and split at each "\n". Every complete, non-empty line that contains a comma
 * overwrites both outputs, so the last such line decides the result.
 */
#include <windows.h>

#include <string>

#include "pop_menu.h"
#include "app/trim_spaces.h"

bool ParseLastTrayIcon(const std::string& bytes, HWND& window, UINT& iconId) {
    std::wstring text;
    if (!bytes.empty()) {
        int count = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        if (count > 0) {
            text.resize(static_cast<size_t>(count));
            ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], count);
        }
    }
    bool found = false;
    size_t start = 0;
    // Text after the last "\n" is an unfinished line and does not count.
    for (size_t lineEnd = text.find(L'\n'); lineEnd != std::wstring::npos;
         start = lineEnd + 1, lineEnd = text.find(L'\n', start)) {
        std::wstring line = TrimSpaces(text.substr(start, lineEnd - start));
        size_t comma = line.find(L',');
        if (line.empty() || comma == std::wstring::npos) continue;
        // _wtoi stops at the first non-digit and gives 0 when there is none. "658220,128" yields
        // window 658220 and id 128, while ",5" yields a null window, which RemoveStaleTrayIcon
        // skips.
        window = reinterpret_cast<HWND>(static_cast<INT_PTR>(_wtoi(line.substr(0, comma).c_str())));
        iconId = static_cast<UINT>(_wtoi(line.substr(comma + 1).c_str()));
        found = true;
    }
    return found;
}
