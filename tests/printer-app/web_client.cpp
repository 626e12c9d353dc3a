/*
 * Talks HTTP to servers on this computer and drives a headless Chromium through ChromeDriver.
 * httpRequest() opens a connection, sends one request, collects the answer until it is whole and
 * splits it into status, headers and body. The browser's constructor starts the driver, waits
 * until it answers and opens a session; the page methods then send commands under that session's
 * id and pick results out of the JSON replies. The destructor closes the session before it stops
 * the processes and removes their temporary folder. The JSON helpers search text for the few
 * shapes needed here and are no full parser.
 */
#include "web_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <thread>

#include "app_server.h"

namespace apptest {

namespace {

using clock = std::chrono::steady_clock;

// The deadline is a fixed point in time shared with receiveAll(), so a slow send leaves less time
// for the answer.
bool sendAll(int fd, const std::string& data, clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        pollfd writing{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0 || poll(&writing, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        // send may take only part of the data, and the loop goes on from there. MSG_NOSIGNAL turns
        // a closed connection into an error return instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Declared ahead because wholeResponse() needs it before its definition.
std::string lower(std::string text);

// Whether `answer` holds a whole response: the body its Content-Length
// gives, or a chunked body up to its last chunk. Servers may keep the
// connection open whatever the request asks.
bool wholeResponse(const std::string& answer) {
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return false;
    }
    const std::string head = lower(answer.substr(0, headEnd));
    // The line break in the search text ties the match to the start of a header line. The 17 added
    // below is the length of that search text, and strtoul skips the blank before the number.
    const std::size_t length = head.find("\r\ncontent-length:");
    if (length != std::string::npos) {
        const std::size_t bytes = std::strtoul(head.c_str() + length + 17, nullptr, 10);
        // With a head of 100 bytes, its 4-byte end and a length of 20, the answer is whole at 124
        // bytes.
        return answer.size() >= headEnd + 4 + bytes;
    }
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        // The size test makes sure that the five bytes compared belong to the body and not to the
        // end of the head, where a header value may also end in 0.
        return answer.size() >= headEnd + 4 + 5 && answer.compare(answer.size() - 5, 5, "0\r\n\r\n") == 0;
    }
    // With neither header the end cannot be seen in the text, so receiveAll() reads until the
    // server closes or time runs out.
    return false;
}

std::string receiveAll(int fd, clock::time_point deadline) {
    std::string all;
    std::vector<char> buffer(65536);
    while (!wholeResponse(all)) {
        pollfd reading{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // A wait of zero or less is never passed on: a negative timeout would make poll wait
        // without limit.
        if (left.count() <= 0 || poll(&reading, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        all.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // After a timeout or a closed connection this is whatever had arrived, possibly cut short or
    // empty. The caller checks only that the head is complete.
    return all;
}

std::string lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Joins the data of the chunks, each a line with a hexadecimal size, the data and a line break. In
// "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1, the data starts at 3, and the next size is
// read at 1 + 2 + 5 + 2 = 10, where 0 ends the loop.
std::string unchunk(const std::string& body) {
    std::string whole;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            break;
        }
        const std::size_t size = std::strtoul(body.substr(at, lineEnd - at).c_str(), nullptr, 16);
        // A chunk that was cut off is dropped whole, and the chunks before it are kept.
        if (size == 0 || lineEnd + 2 + size > body.size()) {
            break;
        }
        whole += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return whole;
}

}  // namespace

// A refused connection, a failed send or an answer without a complete head returns the reply
// untouched, so callers test the status and need no other error path.
httpReply httpRequest(int port, const std::string& method, const std::string& path,
                      const std::string& body, const std::string& contentType,
                      const std::vector<std::string>& headers, std::chrono::seconds timeout) {
    httpReply reply;
    const clock::time_point deadline = clock::now() + timeout;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return reply;
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const std::string& h : headers) {
        request += h + "\r\n";
    }
    // A POST without a body still states a Content-Length of 0, so the server does not wait for
    // one.
    if (!body.empty() || method == "POST") {
        request += "Content-Type: " + (contentType.empty() ? std::string("application/json") : contentType) +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    const std::string answer = sendAll(fd, request, deadline) ? receiveAll(fd, deadline) : std::string();
    close(fd);
    const std::size_t headEnd = answer.find("\r\n\r\n");
    // rfind at position 0 tests only whether the answer begins with "HTTP/".
    if (answer.rfind("HTTP/", 0) != 0 || headEnd == std::string::npos) {
        return reply;
    }
    // In "HTTP/1.1 200 OK" the first blank is at 8, so the number is read from 9 and stops at the
    // next blank.
    reply.status = std::atoi(answer.c_str() + answer.find(' ') + 1);
    std::size_t at = answer.find("\r\n") + 2;
    // The last header line ends exactly at headEnd, where the blank line begins. The step past it
    // puts "at" beyond headEnd and ends the loop.
    while (at < headEnd) {
        const std::size_t end = answer.find("\r\n", at);
        const std::string line = answer.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Names are stored in lower case because servers differ in how they write them, so
            // look them up in lower case. A repeated header keeps its last value.
            reply.headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        at = end + 2;
    }
    reply.body = answer.substr(headEnd + 4);
    if (lower(reply.headers["transfer-encoding"]) == "chunked") {
        reply.body = unchunk(reply.body);
    }
    return reply;
}

// Finds the first place, at whatever depth, where the key is followed by a colon and a string. In
// {"a":"b","b":"c"} the key b first matches a value, which no colon follows, and the search goes
// on to give c. Keys with a number, an object or another value that is not a string are passed
// over too; without a match the result is empty.
std::string jsonString(const std::string& json, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    for (std::size_t at = json.find(quoted); at != std::string::npos; at = json.find(quoted, at + 1)) {
        std::size_t p = json.find_first_not_of(" \t\r\n", at + quoted.size());
        if (p == std::string::npos || json[p] != ':') {
            continue;
        }
        p = json.find_first_not_of(" \t\r\n", p + 1);
        if (p == std::string::npos || json[p] != '"') {
            continue;
        }
        std::string value;
        // Copies up to the closing quote, undoing escapes on the way. The character after a
        // backslash is consumed with it, so an escaped quote does not end the value.
        for (p++; p < json.size() && json[p] != '"'; p++) {
            if (json[p] != '\\' || p + 1 >= json.size()) {
                value += json[p];
                continue;
            }
            const char escaped = json[++p];
            switch (escaped) {
                case 'n':
                    value += '\n';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 'u':
                    // The tests' texts are ASCII: keep the code as it is.
                    value += "\\u";
                    break;
                default:
                    value += escaped;
            }
        }
        return value;
    }
    return {};
}

// Wraps the text as a JSON string, quotes included: a"b becomes "a\"b". Scripts, selectors and
// addresses pass through here before they are put into a command body.
std::string jsonQuote(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Collects 6 bits a character and gives out a byte once 8 are there. For "TW" the values 19 and 22
// make 1238 in 12 bits; shifted right by 4 that is 77, the letter M, and 4 bits wait for the next
// character.
std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        }
        // Padding and line breaks carry no bits and are skipped. Bits left over at the end, fewer
        // than 8, are dropped.
        if (value < 0) {
            continue;
        }
        // Old bits are shifted out at the top after their bytes were taken. At most 12 bits are
        // pending, so 32 are enough.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

// --- the browser ------------------------------------------------------------------

browser::browser(const std::string& folder, const std::string& shotFolder)
    : folder_(folder), shots_(shotFolder) {
    mkdir(folder_.c_str(), 0755);
    mkdir(shots_.c_str(), 0755);
    port_ = freePort();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // The inherited entries are taken out first because an environment may hold a name twice,
        // and it would then be unclear which value the browser sees. The new values point it away
        // from the user's own profile and caches.
        if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "TMPDIR") {
            env.push_back(entry);
        }
    }
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        env.push_back(std::string(name) + "=" + folder_);
    }
    // The browser's sockets live in its temporary folder, whose path must
    // be short: one of the test's own under /tmp.
    std::string temporary = "/tmp/zpl-browser-XXXXXX";
    // If the folder cannot be made, temp_ stays empty, TMPDIR is not set and the destructor has
    // nothing to remove.
    if (mkdtemp(temporary.data()) != nullptr) {
        temp_ = temporary;
        env.push_back("TMPDIR=" + temp_);
    }
    std::vector<std::string> argv{ZPL_CHROMEDRIVER_PATH, "--port=" + std::to_string(port_),
                                  "--log-path=" + folder_ + "/chromedriver.log"};
    // As with the environment pointers below, these lead into strings that must not change or move
    // before execve.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own: the browser it starts is stopped with it.
        setpgid(0, 0);
        // The leading :: is needed because the class has an open() of its own, which loads a page.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open((folder_ + "/chromedriver.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The child does the same for itself. Whichever process runs first, the group exists before
    // the parent goes on, so kill(-pid_) in the destructor has a group to reach.
    setpgid(pid_, pid_);
    const clock::time_point giveUp = clock::now() + std::chrono::seconds(30);
    // The driver needs a moment before it listens, and a refused connection just gives another
    // try. If it never answers, the session request below fails and reports it.
    while (clock::now() < giveUp && httpRequest(port_, "GET", "/status", {}, {}, {}, std::chrono::seconds(2)).status != 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Headless, without the sandbox (the tests may run as root), with a
    // profile of its own, and reaching nothing but this computer: every
    // other address goes to a proxy that is not there, and no name is
    // looked up.
    const std::vector<std::string> flags{
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
        "--window-size=1000,1400", "--user-data-dir=" + folder_ + "/profile", "--no-first-run",
        "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
        "--disable-sync", "--disable-component-update", "--disable-default-apps",
        "--proxy-server=http://127.0.0.1:9",
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"};
    std::string list;
    for (const std::string& f : flags) {
        if (!list.empty()) {
            list += ',';
        }
        // Each flag is quoted by itself, so the commas inside the resolver rules do not split that
        // flag.
        list += jsonQuote(f);
    }
    const httpReply created = command(
        "POST", "/session",
        "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\",\"goog:chromeOptions\":{"
        "\"binary\":" + jsonQuote(ZPL_CHROMIUM_PATH) + ",\"args\":[" + list + "]}}}}");
    session_ = jsonString(created.body, "sessionId");
    // The failure does not stop the test here. An empty session_ also tells the destructor that
    // there is no session to close.
    if (session_.empty()) {
        ADD_FAILURE() << "no browser session: " << created.status << " " << created.body;
    }
}

// The order matters: closing the session lets the driver shut its browser down, then the whole
// group is asked to stop, and only then is the folder its processes use removed.
browser::~browser() {
    if (!session_.empty()) {
        command("DELETE", "/session/" + session_);
    }
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        const clock::time_point giveUp = clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (clock::now() < giveUp && waitpid(pid_, &status, WNOHANG) != pid_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Sent even when the driver has ended by itself, as browser processes of its group may
        // outlive it. If the group is gone, kill just fails.
        kill(-pid_, SIGKILL);
        // WNOHANG keeps this from blocking; if the loop above has already reaped the driver, the
        // call returns an error that does not matter.
        waitpid(pid_, &status, WNOHANG);
    }
    if (!temp_.empty()) {
        // FTW_DEPTH visits contents before their folder, which must be empty to be removed.
        // FTW_PHYS does not follow symbolic links, so a link is removed and its target is left
        // alone. A failed removal returns non-zero and ends the walk.
        nftw(temp_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); },
             16, FTW_DEPTH | FTW_PHYS);
    }
}

httpReply browser::command(const std::string& method, const std::string& path, const std::string& body) {
    // WebDriver expects a JSON object in each POST, so commands without arguments, such as a
    // click, send "{}".
    return httpRequest(port_, method, path, method == "POST" && body.empty() ? "{}" : body,
                       "application/json; charset=utf-8", {}, std::chrono::seconds(60));
}

bool browser::open(const std::string& url) {
    return command("POST", "/session/" + session_ + "/url", "{\"url\":" + jsonQuote(url) + "}").status == 200;
}

std::string browser::element(const std::string& selector) {
    const httpReply found = command("POST", "/session/" + session_ + "/element",
                                    "{\"using\":\"css selector\",\"value\":" + jsonQuote(selector) + "}");
    // The long key is the fixed name under which the WebDriver standard returns an element's id.
    // Such an id fits only the page it was found in, so click() and type() look the element up
    // again on each call.
    return found.status == 200 ? jsonString(found.body, "element-6066-11e4-a52e-4f735466cecf") : std::string();
}

bool browser::click(const std::string& selector) {
    const std::string id = element(selector);
    return !id.empty() &&
           command("POST", "/session/" + session_ + "/element/" + id + "/click").status == 200;
}

// Clears the field first, since sent keys are added to what is already there. Each step runs only
// if the one before it succeeded.
bool browser::type(const std::string& selector, const std::string& text) {
    const std::string id = element(selector);
    return !id.empty() &&
           command("POST", "/session/" + session_ + "/element/" + id + "/clear").status == 200 &&
           command("POST", "/session/" + session_ + "/element/" + id + "/value",
                   "{\"text\":" + jsonQuote(text) + "}")
                   .status == 200;
}

std::string browser::run(const std::string& script) {
    const httpReply r = command("POST", "/session/" + session_ + "/execute/sync",
                                "{\"script\":" + jsonQuote(script) + ",\"args\":[]}");
    // Returns the value as raw JSON: {"value":true} gives true, and a string keeps its quotes and
    // escapes. The 8 added below is the length of the search text, and the last brace belongs to
    // the reply around the value. The script must use return to hand back a result.
    const std::size_t at = r.body.find("\"value\":");
    if (r.status != 200 || at == std::string::npos) {
        return {};
    }
    std::string value = r.body.substr(at + 8);
    if (!value.empty() && value.back() == '}') {
        value.pop_back();
    }
    return value;
}

std::string browser::text(const std::string& script) {
    const httpReply r = command("POST", "/session/" + session_ + "/execute/sync",
                                "{\"script\":" + jsonQuote(script) + ",\"args\":[]}");
    // Unlike run(), this gives a string result without quotes and with its escapes undone. A plain
    // number or boolean gives an empty string.
    return jsonString(r.body, "value");
}

bool browser::waitFor(const std::string& condition, std::chrono::seconds timeout) {
    const clock::time_point giveUp = clock::now() + timeout;
    while (clock::now() < giveUp) {
        // The condition is a JavaScript expression, not a statement. Boolean() turns any truthy
        // result, such as a found element, into true. A script that fails, perhaps because the
        // page is still loading, makes run() return an empty string and is tried again.
        if (run("return Boolean(" + condition + ");") == "true") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool browser::screenshot(const std::string& name) {
    const httpReply r = command("GET", "/session/" + session_ + "/screenshot");
    // The picture comes as base64 text of a PNG. An empty result counts as a failure, so no empty
    // file is written.
    const std::vector<uint8_t> png = base64Decode(jsonString(r.body, "value"));
    if (r.status != 200 || png.empty()) {
        return false;
    }
    std::ofstream out(shots_ + "/" + name + ".png", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

std::string browser::cookie(const std::string& name) {
    const httpReply r = command("GET", "/session/" + session_ + "/cookie/" + name);
    // The cookie is an object inside the reply's outer "value", with a "value" of its own. The
    // search starts at the cookie's "name" if there is one, and otherwise at the start of the
    // reply.
    return r.status == 200 ? jsonString(r.body.substr(r.body.find("\"name\"") == std::string::npos
                                                          ? 0
                                                          : r.body.find("\"name\"")),
                                        "value")
                           : std::string();
}

// Reads the value of a form field named session out of a page's HTML; this is not the browser's
// session_. The two attributes must stand side by side in this order. A page without the field, or
// without the closing quote, gives an empty string.
std::string sessionOf(const std::string& page) {
    const std::string field = "name=\"session\" value=\"";
    const std::size_t at = page.find(field);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t begin = at + field.size();
    const std::size_t end = page.find('"', begin);
    return end == std::string::npos ? std::string() : page.substr(begin, end - begin);
}

}  // namespace apptest
