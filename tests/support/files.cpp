/*
 * Wraps files, memory streams and polling for tests. Trouble with creating the folder, writing a
 * file or opening the memory stream is recorded as a non-fatal test failure, and the test runs on.
 * An unreadable file or a timeout is reported through the return value instead.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {

tempDir::tempDir(const std::string& prefix) {
    std::string tmpl = std::filesystem::temp_directory_path() / (prefix + "-XXXXXX");
    // mkdtemp replaces the X characters in place, so tmpl holds the real name only after this
    // call.
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << tmpl;
    }
    dir_ = tmpl;
}

tempDir::~tempDir() {
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::optional<std::string> tryReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

std::string readFile(const std::string& path) {
    return tryReadFile(path).value_or("");
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Closing flushes the buffer, so a write error that shows up only then is still seen by the
    // check below.
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string captured(const std::function<void(std::FILE*)>& write) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) {
        return "";
    }
    write(out);
    // data and size are final only after the close, so write must leave the stream open; the
    // buffer is then ours to free.
    std::fclose(out);
    std::string result(data, size);
    std::free(data);
    return result;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once, and once more after
    // the last sleep even if that overran the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace testsupport
