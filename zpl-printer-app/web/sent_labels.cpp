#include "web/sent_labels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "label_render.h"
#include "png_writer.h"
#include "zpl_stream.h"

namespace {

// The longest title kept, and the most of an info file read.
constexpr std::size_t kMaxTitle = 256;
constexpr std::size_t kMaxInfoBytes = 1024;

std::string streamPath(const std::string& folder, int jobId) {
    return folder + "/job-" + std::to_string(jobId) + ".zpl";
}

std::string infoPath(const std::string& folder, int jobId) {
    return folder + "/job-" + std::to_string(jobId) + ".txt";
}

// The job number of "job-<N>.txt", or 0.
int jobOfInfoName(const std::string& name) {
    const std::string prefix = "job-";
    const std::string suffix = ".txt";
    if (name.size() <= prefix.size() + suffix.size() || name.size() > prefix.size() + suffix.size() + 9 ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return std::atoi(digits.c_str());
}

bool makeFolder(const std::string& folder, std::string* error) {
    for (std::size_t at = 1; at <= folder.size(); at++) {
        if (at != folder.size() && folder[at] != '/') {
            continue;
        }
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Writes `content` to `path` through a file beside it, readable by the
// owner only (labels carry addresses and names).
bool writeWhole(const std::string& path, const std::string& content, std::string* error) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = "cannot write " + temporary + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            std::remove(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::string readAtMost(const std::string& path, std::size_t limit, bool* found) {
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<sentJob> readInfo(const std::string& folder, int jobId) {
    bool found = false;
    const std::string text = readAtMost(infoPath(folder, jobId), kMaxInfoBytes, &found);
    if (!found) {
        return std::nullopt;
    }
    sentJob job;
    job.jobId = jobId;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (name == "bytes") {
            job.totalBytes = std::strtoull(value.c_str(), nullptr, 10);
        } else if (name == "cut") {
            job.cutShort = value == "1";
        } else if (name == "title") {
            job.title = value;
        }
    }
    return job;
}

// A title on one line, of bounded length.
std::string oneLine(const std::string& title) {
    std::string line = title.substr(0, kMaxTitle);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

void removeJob(const std::string& folder, int jobId) {
    std::remove(streamPath(folder, jobId).c_str());
    std::remove(infoPath(folder, jobId).c_str());
}

std::vector<int> keptJobIds(const std::string& folder) {
    std::vector<int> ids;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return ids;
    }
    while (const dirent* entry = readdir(dir)) {
        const int jobId = jobOfInfoName(entry->d_name);
        if (jobId > 0) {
            ids.push_back(jobId);
        }
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

}  // namespace

void streamCopy::append(const void* data, std::size_t nBytes) {
    total_ += nBytes;
    const std::size_t room = kMaxSentBytes - bytes_.size();
    bytes_.append(static_cast<const char*>(data), std::min(room, nBytes));
}

bool keepSentJob(const std::string& folder, const sentJob& job, const streamCopy& copy,
                 std::size_t keep, std::string* error) {
    if (copy.empty() || job.jobId <= 0) {
        return true;
    }
    if (!makeFolder(folder, error)) {
        return false;
    }
    const std::string info = "bytes=" + std::to_string(copy.total()) + "\ncut=" +
                             (copy.cutShort() ? "1" : "0") + "\ntitle=" + oneLine(job.title) + "\n";
    // The stream first: a job is listed once its info file is there.
    if (!writeWhole(streamPath(folder, job.jobId), copy.bytes(), error) ||
        !writeWhole(infoPath(folder, job.jobId), info, error)) {
        removeJob(folder, job.jobId);
        return false;
    }
    const std::vector<int> ids = keptJobIds(folder);
    for (std::size_t i = keep; i < ids.size(); i++) {
        removeJob(folder, ids[i]);
    }
    return true;
}

std::vector<sentJob> listSentJobs(const std::string& folder) {
    std::vector<sentJob> jobs;
    for (const int jobId : keptJobIds(folder)) {
        if (std::optional<sentJob> job = readInfo(folder, jobId)) {
            jobs.push_back(*job);
        }
        if (jobs.size() == kKeptJobs) {
            break;
        }
    }
    return jobs;
}

std::optional<std::string> readSentStream(const std::string& folder, int jobId) {
    bool found = false;
    std::string stream = readAtMost(streamPath(folder, jobId), kMaxSentBytes, &found);
    if (!found) {
        return std::nullopt;
    }
    return stream;
}

streamLabels readLabels(const std::string& stream, std::size_t maxLabels) {
    streamLabels result;
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    std::deque<sentLabel> last;
    zplpreview::label lbl;
    while (parser.nextLabel(lbl)) {
        last.push_back({result.count, lbl.width, lbl.height, lbl.quantity, lbl.drawn});
        result.count++;
        if (last.size() > maxLabels) {
            last.pop_front();
        }
    }
    result.labels.assign(last.begin(), last.end());
    for (const zplpreview::diagnostic& d : parser.diagnostics()) {
        if (d.level == zplpreview::severity::error) {
            result.faults = true;
            result.firstFault = (d.command.empty() ? std::string() : d.command + " ") + "at byte " +
                                std::to_string(d.offset) + ": " + d.message;
            break;
        }
    }
    return result;
}

bool drawLabelPng(const std::string& stream, std::size_t index, unsigned dpi,
                  std::vector<uint8_t>* png, std::string* error) {
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label lbl;
    for (std::size_t i = 0; i <= index; i++) {
        if (!parser.nextLabel(lbl)) {
            *error = "the stream has no label " + std::to_string(index + 1);
            return false;
        }
    }
    if (!lbl.drawn) {
        *error = "the label is beyond the drawing the stream may ask for";
        return false;
    }
    const zplpreview::bitmap picture = zplpreview::renderLabel(lbl);
    return zplpreview::encodePng(picture, dpi, png, error);
}
