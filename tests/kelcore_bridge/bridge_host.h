// A host program in the browser role (a child of the test program) whose execute hook answers script calls
// from a table; kelRenderer.exe beside the test is the renderer. The child writes what it saw to a result file
// that the test reads back.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace bridge_test {

struct Results {
    int exitCode = -1;
    std::map<std::string, std::string> facts;  // the host's facts and the pages' report(key, value) calls
    std::vector<std::string> events;            // host calls and hook calls, in order
    std::string output;                         // the host's standard output
};

// Runs the host child with a scenario and a page address; extra is put on the host's command line.
Results RunHost(const std::string& scenario, const std::string& url, const std::wstring& extra = L"");

// Answers every connection on 127.0.0.1:port with a small page, logging each request line.
class PageListener {
public:
    explicit PageListener(int port);
    ~PageListener();
    bool Listening() const;
    std::vector<std::string> RequestLines();

private:
    struct State;
    State* m_state;
};

// The test proxy's port (KEL_TEST_PROXY_PORT), 0 when none runs.
int ProxyPort();
// Request URLs the test proxy forwarded from entry since on, and how many it has logged.
int ProxyLogCount();
std::vector<std::string> ProxyUrls(int since);

// Serves body under path on the test server as an HTML page.
bool ServePage(const std::string& path, const std::string& body);

}  // namespace bridge_test
