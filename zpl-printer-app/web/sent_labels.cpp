#include "web/sent_labels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
constexpr std::size_t kMaxInfoBytes = 8192;
// The longest fault text kept.
constexpr std::size_t kMaxFault = 300;

constexpr std::array<const char*, 4> kPictureStates{"drawn", "large", "budget", "undrawn"};

std::string streamPath(const std::string& folder, int jobId) {
    return folder + "/job-" + std::to_string(jobId) + ".zpl";
}

std::string picturePath(const std::string& folder, int jobId, std::size_t number, bool bFull) {
    return folder + "/job-" + std::to_string(jobId) + "-label-" + std::to_string(number) +
           (bFull ? ".png" : "-small.png");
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

// "K WIDTH HEIGHT QUANTITY STATE", or none.
std::optional<sentLabel> readLabelLine(const std::string& value) {
    std::istringstream words(value);
    std::size_t number = 0;
    sentLabel label;
    std::string state;
    if (!(words >> number >> label.width >> label.height >> label.quantity >> state) || number == 0) {
        return std::nullopt;
    }
    label.index = number - 1;
    for (std::size_t i = 0; i < kPictureStates.size(); i++) {
        if (state == kPictureStates[i]) {
            label.pictures = static_cast<pictureState>(i);
            label.drawn = label.pictures != pictureState::undrawn;
            return label;
        }
    }
    return std::nullopt;
}

std::string labelLine(const sentLabel& label) {
    return "label=" + std::to_string(label.index + 1) + " " + std::to_string(label.width) + " " +
           std::to_string(label.height) + " " + std::to_string(label.quantity) + " " +
           kPictureStates[static_cast<std::size_t>(label.pictures)] + "\n";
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
        } else if (name == "labels") {
            job.labelCount = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
        } else if (name == "fault") {
            job.fault = value.substr(0, kMaxFault);
        } else if (name == "label" && job.labels.size() < kPicturesPerJob) {
            if (std::optional<sentLabel> label = readLabelLine(value)) {
                job.labels.push_back(*label);
            }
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
    std::remove(infoPath(folder, jobId).c_str());
    std::remove(streamPath(folder, jobId).c_str());
    const std::string prefix = "job-" + std::to_string(jobId) + "-label-";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> pictures;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            pictures.push_back(folder + "/" + entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& picture : pictures) {
        std::remove(picture.c_str());
    }
}

// Draws the pictures of the stream's last kPicturesPerJob labels into
// `folder`, within the budgets; the labels, each with what became of its
// pictures.
std::vector<sentLabel> keepPictures(const std::string& folder, int jobId, const std::string& stream,
                                    unsigned dpi, const streamLabels& listed) {
    std::vector<sentLabel> labels = listed.labels;
    const std::size_t first = listed.count - labels.size();
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label lbl;
    std::size_t spent = 0;
    for (std::size_t index = 0; index < listed.count && parser.nextLabel(lbl); index++) {
        if (index < first) {
            continue;
        }
        sentLabel& label = labels[index - first];
        if (!lbl.drawn) {
            label.pictures = pictureState::undrawn;
            continue;
        }
        if (uint64_t{lbl.width} * lbl.height > kMaxDrawnDots) {
            label.pictures = pictureState::large;
            continue;
        }
        const zplpreview::bitmap picture = zplpreview::renderLabel(lbl);
        std::vector<uint8_t> full;
        std::vector<uint8_t> small;
        std::string error;
        if (!zplpreview::encodePng(picture, dpi, &full, &error) ||
            !zplpreview::encodePng(thumbnail(picture, kThumbnailWidth), dpi, &small, &error) ||
            spent + full.size() + small.size() > kMaxPictureBytes) {
            label.pictures = pictureState::budget;
            continue;
        }
        const std::size_t number = index + 1;
        if (!writeWhole(picturePath(folder, jobId, number, true), std::string(full.begin(), full.end()), &error) ||
            !writeWhole(picturePath(folder, jobId, number, false), std::string(small.begin(), small.end()),
                        &error)) {
            label.pictures = pictureState::budget;
            continue;
        }
        spent += full.size() + small.size();
        label.pictures = pictureState::drawn;
    }
    return labels;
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
                 std::size_t keep, unsigned dpi, std::string* error) {
    if (copy.empty() || job.jobId <= 0) {
        return true;
    }
    if (!makeFolder(folder, error)) {
        return false;
    }
    // The stream and the pictures first: a job is listed once its info
    // file is there.
    if (!writeWhole(streamPath(folder, job.jobId), copy.bytes(), error)) {
        removeJob(folder, job.jobId);
        return false;
    }
    const streamLabels listed = readLabels(copy.bytes(), kPicturesPerJob);
    std::string info = "bytes=" + std::to_string(copy.total()) + "\ncut=" + (copy.cutShort() ? "1" : "0") +
                       "\ntitle=" + oneLine(job.title) + "\nlabels=" + std::to_string(listed.count) + "\n";
    if (listed.faults) {
        info += "fault=" + oneLine(listed.firstFault).substr(0, kMaxFault) + "\n";
    }
    for (const sentLabel& label : keepPictures(folder, job.jobId, copy.bytes(), dpi, listed)) {
        info += labelLine(label);
    }
    if (!writeWhole(infoPath(folder, job.jobId), info, error)) {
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

std::optional<std::string> readSentPicture(const std::string& folder, int jobId, std::size_t number,
                                           bool bFull) {
    bool found = false;
    std::string png = readAtMost(picturePath(folder, jobId, number, bFull), kMaxPictureBytes, &found);
    if (!found || png.empty()) {
        return std::nullopt;
    }
    return png;
}

zplpreview::bitmap thumbnail(const zplpreview::bitmap& picture, uint32_t maxWidth) {
    if (picture.width <= maxWidth || maxWidth == 0) {
        return picture;
    }
    // Whole dots of the picture for each dot of the thumbnail, rounded up.
    const uint32_t step = (picture.width + maxWidth - 1) / maxWidth;
    zplpreview::bitmap small =
        zplpreview::blankBitmap((picture.width + step - 1) / step, (picture.height + step - 1) / step);
    for (uint32_t y = 0; y < small.height; y++) {
        for (uint32_t x = 0; x < small.width; x++) {
            uint32_t black = 0;
            uint32_t all = 0;
            for (uint32_t dy = 0; dy < step && y * step + dy < picture.height; dy++) {
                for (uint32_t dx = 0; dx < step && x * step + dx < picture.width; dx++) {
                    black += picture.dot(x * step + dx, y * step + dy) ? 1 : 0;
                    all++;
                }
            }
            if (black * 4 >= all && black > 0) {
                small.bits[y * small.stride + x / 8] |= static_cast<uint8_t>(0x80U >> (x % 8));
            }
        }
    }
    return small;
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
