// Text between pages and native code, exceptions that no script caught, and a frame's source and text, seen
// from a CEF program: strings with surrogates round-trip unchanged, OnUncaughtException reports with its stack,
// GetSource/GetText give the live document.
#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>

#include "include/cef_browser.h"
#include "include/cef_string_visitor.h"
#include "test_env.h"
#include "test_host.h"

using cef_test::Event;
using cef_test::HostWindow;
using cef_test::TestClient;

namespace {

class CefScriptTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kel_test::HttpPort() == 0) GTEST_SKIP() << "no test HTTP server";
        cef_test::StartEngine();
    }
    std::string Page(const std::string& name, const std::string& html) {
        std::string path = "/cefscripttext/" + std::to_string(GetCurrentProcessId()) + "/" + name;
        EXPECT_TRUE(kel_test::ScriptAnswer(path, 200, {"Content-Type: text/html; charset=utf-8"}, html));
        return path;
    }
    std::string Url(const std::string& path) { return kel_test::HttpBase() + path; }
};

// UTF-16 code units as hex, so a mismatch shows which unit changed.
std::string Units(const std::wstring& s) {
    std::string out;
    char buf[8];
    for (wchar_t c : s) {
        snprintf(buf, sizeof buf, "%04x ", static_cast<unsigned>(static_cast<unsigned short>(c)));
        out += buf;
    }
    return out;
}

class Visitor : public CefStringVisitor {
public:
    void Visit(const CefString& string) override {
        std::lock_guard<std::mutex> l(m_lock);
        m_value = string.ToWString();
        m_thread = cef_test::ThreadTag();
        SetEvent(m_done);
    }
    bool Wait() { return WaitForSingleObject(m_done, 20000) == WAIT_OBJECT_0; }
    std::wstring value() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_value;
    }
    std::string thread() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_thread;
    }
    ~Visitor() override { CloseHandle(m_done); }

private:
    std::mutex m_lock;
    std::wstring m_value;
    std::string m_thread;
    HANDLE m_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IMPLEMENT_REFCOUNTING(Visitor);
};

}  // namespace

TEST_F(CefScriptTextTest, Utf16RoundTripsExactlyBetweenScriptAndNativeCode) {
    // Each case is built in the page from escapes and handed to native code, which returns it.
    struct Case {
        const char* script;  // a JavaScript string literal
        std::wstring units;  // what native code must receive
    };
    const Case cases[] = {
        {"'\\ud83d\\ude00'", L"\xd83d\xde00"},                  // a pair: U+1F600
        {"'a\\ud800b'", L"a\xd800" L"b"},                       // a lone high surrogate
        {"'\\udfff\\ud800'", L"\xdfff\xd800"},                  // lone surrogates in the wrong order
        {"'\\u4e2d\\u00e9\\u0000z'", std::wstring(L"\x4e2d\xe9\0z", 4)},  // BMP text and an embedded NUL
    };
    std::string script = "var cases = [";
    for (const Case& c : cases) script += std::string(c.script) + ",";
    script += "];var out = [];"
              "for (var i = 0; i < cases.length; ++i) {"
              "  var back = echoNative(cases[i]);"
              "  out.push(back === cases[i] && back.length === cases[i].length ? 'same' : 'diff:' + back.length);"
              "}"
              // A pair written directly in the source is two units too, as in V8.
              "out.push('\xF0\x9F\x98\x80'.length === 2 && '\xF0\x9F\x98\x80' === '\\ud83d\\ude00' ? 'same' : 'diff');"
              "report(out.join(','));";
    std::string page = Page("utf16.html", "<html><body><script>" + script + "</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    std::mutex lock;
    std::vector<std::wstring> received;
    client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (m->GetName() != CefString("echo_arg")) return false;
        std::lock_guard<std::mutex> l(lock);
        received.push_back(m->GetArgumentList()->GetString(0).ToWString());
        return true;
    };
    HostWindow w(client, Url(page));
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|"));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|same,same,same,same,same", 1000));
    {
        std::lock_guard<std::mutex> l(lock);
        ASSERT_EQ(4u, received.size());
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Units(cases[i].units), Units(received[i])) << cases[i].script;
    }

    // Native to script: ExecuteJavaScript's code carries the units into a string literal.
    std::wstring code = L"report([s.length, s.charCodeAt(0).toString(16), s.charCodeAt(1).toString(16), "
                        L"s.charCodeAt(2).toString(16)].join(' '))";
    client->Browser()->GetMainFrame()->ExecuteJavaScript(L"var s = '\xd83d\xde00\xdc00';" + code, Url(page), 1);
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|3 d83d de00 dc00"));
    client->onMessage = nullptr;
    CloseAndWait(w);
}

TEST_F(CefScriptTextTest, UncaughtExceptionsReachTheRenderProcessHandlerWithTheirStack) {
    std::string page = Page(
        "uncaught.html",
        "<html><body><script>\n"
        "function inner() { throw new Error('deep'); }\n"
        "function a() { inner(); }\n"
        "function b() { a(); }\n"
        "function c() { b(); }\n"
        "c();\n"
        "</script><script>try { inner(); } catch (e) { report('caught'); }</script>\n"
        "<script>\n"
        "document.addEventListener('DOMContentLoaded', function onReady() { throw new TypeError('listener'); });\n"
        "setTimeout(function late() { throw 'plain text'; }, 0);\n"
        "</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Url(page));
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "uncaught|Uncaught plain text"));
    std::vector<std::string> uncaught;
    for (const Event& e : client->Events())
        if (e.name == "OnProcessMessageReceived" && e.detail.compare(0, 9, "uncaught|") == 0)
            uncaught.push_back(e.detail);
    std::string url = Url(page);
    // The stack is cut to the size the settings ask for, innermost first, the program's frame unnamed.
    ASSERT_EQ(3u, uncaught.size());
    EXPECT_EQ("uncaught|Uncaught Error: deep|" + url + "|2|4|inner@" + url + ":2;a@" + url + ":3;b@" + url +
                  ":4;c@" + url + ":5;|RENDERER|true",
              uncaught[0]);
    EXPECT_EQ("uncaught|Uncaught TypeError: listener|" + url + "|2|1|onReady@" + url + ":2;|RENDERER|true",
              uncaught[1]);
    // A thrown value that is no Error carries no stack.
    EXPECT_EQ("uncaught|Uncaught plain text||0|0||RENDERER|true", uncaught[2]);
    // A caught exception is no report; each uncaught one still goes to the console.
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|caught"));
    EXPECT_TRUE(client->WaitFor("OnConsoleMessage", "Uncaught Error: deep"));
    EXPECT_TRUE(client->WaitFor("OnConsoleMessage", "Uncaught TypeError: listener"));
    CloseAndWait(w);
}

TEST_F(CefScriptTextTest, GetSourceAndGetTextDescribeTheCurrentDocument) {
    std::string page = Page("source.html",
                            "<html><head><title>T</title><script>var hidden = 'script text';</script></head>"
                            "<body><p id=p>Fish &amp; chips &lt;3</p><div style='display:none'>invisible</div>"
                            "<p id=later>old</p><script>"
                            "document.getElementById('later').textContent = 'added \\u4e2d';"
                            "var n = document.createElement('b'); n.textContent = 'made';"
                            "document.body.appendChild(n);"
                            "</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Url(page));
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "main 200"));
    CefRefPtr<CefFrame> frame = client->Browser()->GetMainFrame();

    CefRefPtr<Visitor> source = new Visitor;
    frame->GetSource(source.get());
    ASSERT_TRUE(source->Wait());
    EXPECT_EQ("UI", source->thread());
    std::wstring markup = source->value();
    // The serialised document as scripts left it, not the bytes that came from the server.
    EXPECT_NE(std::wstring::npos, markup.find(L"<p id=\"later\">added \x4e2d</p>")) << cef_test::Narrow(markup);
    EXPECT_NE(std::wstring::npos, markup.find(L"<b>made</b>"));
    EXPECT_NE(std::wstring::npos, markup.find(L"Fish &amp; chips &lt;3"));
    EXPECT_EQ(std::wstring::npos, markup.find(L">old<"));
    EXPECT_EQ(0u, markup.find(L"<html>"));

    CefRefPtr<Visitor> text = new Visitor;
    frame->GetText(text.get());
    ASSERT_TRUE(text->Wait());
    EXPECT_EQ("UI", text->thread());
    EXPECT_EQ(L"Fish & chips <3\nadded \x4e2d\nmade", text->value()) << cef_test::Narrow(text->value());

    // The text follows later changes too.
    frame->ExecuteJavaScript("document.getElementById('p').textContent = 'changed';", Url(page), 1);
    CefRefPtr<Visitor> again = new Visitor;
    frame->GetText(again.get());
    ASSERT_TRUE(again->Wait());
    EXPECT_EQ(L"changed\nadded \x4e2d\nmade", again->value()) << cef_test::Narrow(again->value());

    // In the renderer the frame answers at once, with the same document.
    client->Browser()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("frame_text"));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "frame_text|changed\nadded " +
                                                                 cef_test::Narrow(L"\x4e2d") + "\nmade|true"));
    CloseAndWait(w);
}
