/*
 * Implements CefCommandLine as a program, an ordered list of switches and a list of plain
 * arguments, all guarded by one mutex so any thread may call. Input arrives either as argv items
 * or as one string split by CommandLineToArgvW, and both paths end in InitFromItems, which sorts
 * each item into a switch or an argument. Output goes back out as an argv list, or as one string
 * quoted by Quote so that CommandLineToArgvW would split it the same way. A read-only object
 * silently ignores each setter, and MakeReadOnlyCommandLine produces one from a copy.
 */
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <mutex>

#include "include/cef_command_line.h"
#include "common/engine_globals.h"
#include "common/text_util.h"

namespace cef_engine {
namespace {

// Quotes an argument the way CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& arg) {
    // Arguments with no space, tab or quote go out bare; an empty one falls through and becomes ""
    // so it still counts as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote: a"b becomes
            // "a\"b".
            out.append(backslashes + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    return out + L"\"";
}

class CommandLineImpl : public CefCommandLine {
public:
    explicit CommandLineImpl(bool read_only = false) : m_readOnly(read_only) {}

    bool IsValid() override { return true; }
    bool IsReadOnly() override { return m_readOnly; }
    CefRefPtr<CefCommandLine> Copy() override {
        std::lock_guard<std::mutex> l(m_lock);
        // Built with the default flag, so a copy of a read-only command line is writable.
        CommandLineImpl* c = new CommandLineImpl;
        c->m_program = m_program;
        c->m_switches = m_switches;
        c->m_args = m_args;
        return c;
    }
    void InitFromArgv(int argc, const char* const* argv) override {
        std::vector<std::wstring> items;
        for (int i = 0; i < argc; ++i) items.push_back(CefString(argv[i]).ToWString());
        InitFromItems(items);
    }
    void InitFromString(const CefString& command_line) override {
        std::vector<std::wstring> items;
        std::wstring text = command_line.ToWString();
        // Empty text skips the split entirely, and InitFromItems then turns the empty item list
        // into a cleared command line.
        if (!text.empty()) {
            int n = 0;
            LPWSTR* argv = CommandLineToArgvW(text.c_str(), &n);
            if (argv) {
                for (int i = 0; i < n; ++i) items.push_back(argv[i]);
                LocalFree(argv);
            }
        }
        InitFromItems(items);
    }
    void Reset() override {
        if (m_readOnly) return;
        std::lock_guard<std::mutex> l(m_lock);
        m_program.clear();
        m_switches.clear();
        m_args.clear();
    }
    void GetArgv(std::vector<CefString>& argv) override {
        std::lock_guard<std::mutex> l(m_lock);
        argv.push_back(m_program);
        // Switch values stay unquoted here because each switch is its own element.
        for (const auto& s : m_switches) argv.push_back(SwitchText(s));
        for (const auto& a : m_args) argv.push_back(a);
    }
    CefString GetCommandLineString() override {
        std::lock_guard<std::mutex> l(m_lock);
        std::wstring out = Quote(m_program);
        for (const auto& s : m_switches) {
            out += L" --" + s.first;
            if (!s.second.empty()) out += L"=" + Quote(s.second);
        }
        // The lone -- before the arguments makes InitFromItems read each one back as an argument,
        // even one that starts with a dash or slash.
        if (!m_args.empty()) {
            out += L" --";
            for (const auto& a : m_args) out += L" " + Quote(a);
        }
        return out;
    }
    CefString GetProgram() override {
        std::lock_guard<std::mutex> l(m_lock);
        return m_program;
    }
    void SetProgram(const CefString& program) override {
        if (m_readOnly) return;
        std::lock_guard<std::mutex> l(m_lock);
        m_program = program.ToWString();
    }
    bool HasSwitches() override {
        std::lock_guard<std::mutex> l(m_lock);
        return !m_switches.empty();
    }
    bool HasSwitch(const CefString& name) override {
        std::lock_guard<std::mutex> l(m_lock);
        // Names pass through AsciiLower both when stored and when looked up, so the two forms
        // match.
        return Find(AsciiLower(name.ToWString())) != m_switches.end();
    }
    CefString GetSwitchValue(const CefString& name) override {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = Find(AsciiLower(name.ToWString()));
        return it == m_switches.end() ? CefString() : CefString(it->second);
    }
    void GetSwitches(SwitchMap& switches) override {
        std::lock_guard<std::mutex> l(m_lock);
        // Entries are merged into the caller's map, which is not cleared first.
        for (const auto& s : m_switches) switches[s.first] = s.second;
    }
    void AppendSwitch(const CefString& name) override { AppendSwitchWithValue(name, CefString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
        if (m_readOnly) return;
        std::lock_guard<std::mutex> l(m_lock);
        Put(AsciiLower(name.ToWString()), value.ToWString());
    }
    bool HasArguments() override {
        std::lock_guard<std::mutex> l(m_lock);
        return !m_args.empty();
    }
    void GetArguments(ArgumentList& arguments) override {
        std::lock_guard<std::mutex> l(m_lock);
        for (const auto& a : m_args) arguments.push_back(a);
    }
    void AppendArgument(const CefString& argument) override {
        if (m_readOnly) return;
        std::lock_guard<std::mutex> l(m_lock);
        m_args.push_back(argument.ToWString());
    }
    void PrependWrapper(const CefString& wrapper) override {
        if (m_readOnly || wrapper.empty()) return;
        std::lock_guard<std::mutex> l(m_lock);
        // The wrapper's own words come first; the old program becomes an argument position of it.
        std::vector<std::wstring> words;
        int n = 0;
        LPWSTR* argv = CommandLineToArgvW(wrapper.c_str(), &n);
        if (argv) {
            for (int i = 0; i < n; ++i) words.push_back(argv[i]);
            LocalFree(argv);
        }
        if (words.empty()) return;
        std::wstring old = m_program;
        m_program = words[0];
        m_args.insert(m_args.begin(), old);
        // Inserting from the last word down to index 1 at the front keeps their order: wrapper
        // "dbg -x" on program app with arguments [a] gives program dbg and arguments [-x, app, a].
        // The loop stops before index 0, which became the program, and never runs when there is
        // one word.
        for (size_t i = words.size() - 1; i >= 1; --i) m_args.insert(m_args.begin(), words[i]);
    }

    void InitFromItems(const std::vector<std::wstring>& items) {
        if (m_readOnly) return;
        std::lock_guard<std::mutex> l(m_lock);
        m_program.clear();
        m_switches.clear();
        m_args.clear();
        // Empty input leaves all three parts empty.
        if (items.empty()) return;
        m_program = items[0];
        bool parse_switches = true;
        for (size_t i = 1; i < items.size(); ++i) {
            const std::wstring& arg = items[i];
            // Only the first bare -- counts: it is dropped, and every later item becomes an
            // argument.
            if (parse_switches && arg == L"--") {
                parse_switches = false;
                continue;
            }
            size_t prefix = 0;
            if (parse_switches) {
                // Worked cases: --Foo=bar gives switch foo with value bar; -v and /v give v with
                // an empty value; a lone - or / has size 1 and stays an argument.
                if (arg.compare(0, 2, L"--") == 0) prefix = 2;
                else if (arg.size() > 1 && (arg[0] == L'-' || arg[0] == L'/')) prefix = 1;
            }
            if (prefix && arg.size() > prefix) {
                std::wstring body = arg.substr(prefix);
                size_t eq = body.find(L'=');
                std::wstring name = eq == std::wstring::npos ? body : body.substr(0, eq);
                std::wstring value = eq == std::wstring::npos ? std::wstring() : body.substr(eq + 1);
                Put(AsciiLower(name), value);
            } else {
                m_args.push_back(arg);
            }
        }
    }

    void MakeReadOnly() { m_readOnly = true; }

private:
    typedef std::vector<std::pair<std::wstring, std::wstring>> Switches;
    // Linear search over insertion order, which GetArgv and GetCommandLineString keep when they
    // write switches out.
    Switches::iterator Find(const std::wstring& name) {
        return std::find_if(m_switches.begin(), m_switches.end(),
                            [&](const std::pair<std::wstring, std::wstring>& s) { return s.first == name; });
    }
    // A repeated switch keeps its first position and takes the last value.
    void Put(const std::wstring& name, const std::wstring& value) {
        auto it = Find(name);
        if (it != m_switches.end()) it->second = value;
        else m_switches.emplace_back(name, value);
    }
    static std::wstring SwitchText(const std::pair<std::wstring, std::wstring>& s) {
        return L"--" + s.first + (s.second.empty() ? L"" : L"=" + s.second);
    }

    std::mutex m_lock;
    bool m_readOnly;
    std::wstring m_program;
    Switches m_switches;
    std::vector<std::wstring> m_args;
    IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace

CefRefPtr<CefCommandLine> MakeReadOnlyCommandLine(CefRefPtr<CefCommandLine> source) {
    // Only the copy is made read-only; source keeps its own flag.
    CefRefPtr<CefCommandLine> copy = source->Copy();
    static_cast<CommandLineImpl*>(copy.get())->MakeReadOnly();
    return copy;
}

}  // namespace cef_engine

// A fresh, writable and empty command line.
CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new cef_engine::CommandLineImpl; }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    return cef_engine::GlobalCommandLine();
}
