// HTTP for the printer application's tests: plain HTTP/1.1 requests to a
// server on 127.0.0.1 (the application's web pages, the browser's
// WebDriver server), each on a connection of its own, bounded by a
// timeout; and a headless browser driven through WebDriver (chromedriver
// with Debian's chromium), run with a home, profile and cache of the
// test's own.
#ifndef TESTS_PRINTER_APP_WEB_CLIENT_H
#define TESTS_PRINTER_APP_WEB_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace apptest {

struct httpReply {
    int status = 0;  // 0 when no answer came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// `method` `path` on 127.0.0.1:`port` ("localhost" in the Host field),
// with `body` of `contentType` and any further header lines.
httpReply httpRequest(int port, const std::string& method, const std::string& path,
                      const std::string& body = {}, const std::string& contentType = {},
                      const std::vector<std::string>& headers = {},
                      std::chrono::seconds timeout = std::chrono::seconds(60));

// The string value of `key` in a JSON text (the first one), unescaped;
// empty when there is none.
std::string jsonString(const std::string& json, const std::string& key);
// A JSON string literal of `text`.
std::string jsonQuote(const std::string& text);

std::vector<uint8_t> base64Decode(const std::string& text);

// The value of the session field (libpappl's form token) on a page; empty
// when it has none.
std::string sessionOf(const std::string& page);

// A headless chromium under chromedriver.
class browser {
   public:
    // Runs in `folder` (profile, home, logs); pictures go to `shotFolder`.
    browser(const std::string& folder, const std::string& shotFolder);
    ~browser();
    browser(const browser&) = delete;
    browser& operator=(const browser&) = delete;

    bool ready() const { return !session_.empty(); }
    bool open(const std::string& url);
    // The element found by a CSS selector, clicked or typed into; false
    // when there is no such element.
    bool click(const std::string& selector);
    bool type(const std::string& selector, const std::string& text);  // clears it first
    // Runs a script ("return ...") and gives its value as JSON text.
    std::string run(const std::string& script);
    // Runs a script that returns a string.
    std::string text(const std::string& script);
    // Waits until a script returns true.
    bool waitFor(const std::string& condition, std::chrono::seconds timeout);
    // A picture of the window as `name`.png in the shot folder.
    bool screenshot(const std::string& name);
    // The value of the cookie `name` of the page shown, empty when none.
    std::string cookie(const std::string& name);

   private:
    httpReply command(const std::string& method, const std::string& path, const std::string& body = {});
    std::string element(const std::string& selector);

    std::string folder_;
    std::string shots_;
    std::string temp_;  // its temporary folder
    pid_t pid_ = 0;
    int port_ = 0;
    std::string session_;
};

}  // namespace apptest

#endif  // TESTS_PRINTER_APP_WEB_CLIENT_H
