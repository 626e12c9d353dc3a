// Files, folders and waiting, for the test programs: a temporary folder of
// the test's own, whole files read and written, what a function writes to a
// stdio stream, and polling for a condition with a bound.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// A folder under the system's temporary folder, named after `prefix`,
// removed with everything in it.
class tempDir {
   public:
    explicit tempDir(const std::string& prefix = "zpl-test");
    ~tempDir();
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;

    // The folder itself, without a trailing "/".
    const std::string& root() const { return dir_; }
    // `name` inside it; path("") is the folder with a trailing "/".
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

   private:
    std::string dir_;
};

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> tryReadFile(const std::string& path);
// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);
// Writes `content` to `path` (replacing it); a test failure when it cannot.
void writeFile(const std::string& path, const std::string& content);

// Everything `write` sends to the stream it is given.
std::string captured(const std::function<void(std::FILE*)>& write);

// Polls `done` every `interval` until it holds or `timeout` passes; false
// on the timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FILES_H
