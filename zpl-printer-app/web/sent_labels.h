// What a printer was sent: a bounded copy of each job's printer stream, the
// last few jobs' kept per printer in a folder of their own, and the labels
// of a kept stream read back by the preview's parser and drawn as PNG
// pictures, so that the web page shows what the printer got.
//
// Bounds: a job's copy holds its first kMaxSentBytes (a job that sent more
// is marked cut short: the labels in the part kept are still shown), and a
// folder keeps the kKeptJobs newest jobs (by job number). Drawing uses the
// preview's work limits, so a kept stream cannot ask for unbounded work.
//
// Files in a printer's folder: job-<N>.zpl, the stream's first bytes, and
// job-<N>.txt, one "name=value" line each: "bytes" (all the job sent),
// "cut" (1 when the copy is cut short) and "title" (the job's name).
#ifndef ZPL_PRINTER_APP_SENT_LABELS_H
#define ZPL_PRINTER_APP_SENT_LABELS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t kMaxSentBytes = std::size_t{4} << 20;
inline constexpr std::size_t kKeptJobs = 10;

// The bytes a job sends, as they go to the printer: the first kMaxSentBytes
// kept, the rest only counted.
class streamCopy {
   public:
    void append(const void* data, std::size_t nBytes);
    const std::string& bytes() const { return bytes_; }
    uint64_t total() const { return total_; }
    bool cutShort() const { return total_ > bytes_.size(); }
    bool empty() const { return total_ == 0; }

   private:
    std::string bytes_;
    uint64_t total_ = 0;
};

struct sentJob {
    int jobId = 0;
    std::string title;
    uint64_t totalBytes = 0;
    bool cutShort = false;
};

// Keeps `copy` as job `job.jobId` in `folder` (made when missing) and
// removes the oldest jobs beyond `keep`; false (with `error`) when it
// cannot be written. An empty copy is not kept.
bool keepSentJob(const std::string& folder, const sentJob& job, const streamCopy& copy,
                 std::size_t keep, std::string* error);

// The jobs kept in `folder`, newest first.
std::vector<sentJob> listSentJobs(const std::string& folder);

// A kept job's stream (at most kMaxSentBytes); none when it is not there.
std::optional<std::string> readSentStream(const std::string& folder, int jobId);

// One picture of a stream: a format that prints, in print order.
struct sentLabel {
    std::size_t index = 0;  // from 0, in print order
    uint32_t width = 0;     // dots
    uint32_t height = 0;  // dots
    uint32_t quantity = 1;
    bool drawn = true;  // false: beyond the drawing budget
};

struct streamLabels {
    std::vector<sentLabel> labels;  // the last ones, in print order
    std::size_t count = 0;          // pictures in the whole stream
    bool faults = false;  // the stream has errors the preview reports
    std::string firstFault;  // the first of them, in words
};

// The last `maxLabels` labels of a stream (a stream may hold thousands;
// the page shows the last few).
streamLabels readLabels(const std::string& stream, std::size_t maxLabels);

// Draws picture `index` (from 0, in print order) of the stream as a PNG at
// `dpi`; false (with `error`) when the stream has no such label or it
// cannot be drawn.
bool drawLabelPng(const std::string& stream, std::size_t index, unsigned dpi,
                  std::vector<uint8_t>* png, std::string* error);

#endif  // ZPL_PRINTER_APP_SENT_LABELS_H
