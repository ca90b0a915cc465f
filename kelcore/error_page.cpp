/*
 * Builds the error page by joining five fixed pieces of HTML around the error code, the failed URL
 * and the error text. The URL and the text pass through EscapeHtmlText first. EscapeHtmlText
 * replaces five characters with references and copies the rest unchanged.
 */
#include "error_page.h"

#include <cwchar>

namespace {

// The page, cut where the values go in. The runs of spaces and the closing "</ strong>" are part of the page.
const wchar_t kPiece1[] =
    L"<!DOCTYPE html><html><head lang=\"en\">  <meta charset=\"UTF-8\">  <title>TAV-ERROR</title>  <"
    L"style>  body {    background: #fcfcfc;    font-size: 20px;  }  .msg_box {    position: abs"
    L"olute;    width: 80%;    max-width: 900px;    left: 50%;    top: 50%;    transform: transl"
    L"ate(-50%, -50%);  }  #logo {    margin-bottom: 42px;  }  .msg_box .msg {    position: abso"
    L"lute;    left: 0;    bottom: 0px;    width: 70%;  }  #svg_pic {    position: absolute;    "
    L"bottom: 0px;    left: 75%;    width: 20%;  }  </style></head><body>    <div class=\"msg_box"
    L"\">      <div class=\"msg\">        <div style=\"margin-bottom: 10px;\">          <span>  </spa"
    L"n>        </div>        <div style=\"margin-bottom: 10px;\">          <span>Error";
const wchar_t kPiece2[] = L" (";
const wchar_t kPiece3[] = L")</span>          <span>(";
const wchar_t kPiece4[] = L")</span>        </div>        <div>          <strong>";
const wchar_t kPiece5[] =
    L"</ strong>        </div>        <div>          <a href='javascript:pageReload();'>reload</"
    L"a>        </div>      </div>    </div></body></html>";

}  // namespace

// Example: "a<b & 'c'" becomes "a&lt;b &amp; &#39;c&#39;". Reserving the input size is only a
// lower bound, since each replacement makes the text longer.
std::wstring EscapeHtmlText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            case L'\'':
                out += L"&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::wstring BuildErrorPage(int errorCode, const std::wstring& failedUrl, const std::wstring& errorText) {
    wchar_t code[16];
    // Sixteen wide characters hold any 32-bit int in decimal with its sign and the terminator.
    swprintf(code, sizeof(code) / sizeof(code[0]), L"%d", errorCode);
    // Example: code -105 gives "…Error (-105)</span> <span>(URL)</span>…<strong>text</ strong>…".
    std::wstring page = kPiece1;
    page += kPiece2;
    page += code;
    page += kPiece3;
    // The URL and the text come from outside and are escaped; the code holds only digits and a
    // sign, so it goes in as it is.
    page += EscapeHtmlText(failedUrl);
    page += kPiece4;
    page += EscapeHtmlText(errorText);
    page += kPiece5;
    return page;
}
