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
// The pictures of a job's last kPicturesPerJob labels are drawn once, when
// the job is kept, and kept beside its stream: each full size and as a
// thumbnail at most kThumbnailWidth dots wide. A label of more than
// kMaxDrawnDots, or one whose pictures would take the job's pictures past
// kMaxPictureBytes, gets none (the page says why). Viewing the labels reads
// those files and the job's info file only: no view draws or parses again.
//
// Files in a printer's folder: job-<N>.zpl, the stream's first bytes;
// job-<N>-label-<K>.png and job-<N>-label-<K>-small.png, label K's pictures
// (K from 1, in print order); and job-<N>.txt, one "name=value" line each:
// "bytes" (all the job sent), "cut" (1 when the copy is cut short), "title"
// (the job's name), "labels" (labels in the stream), "fault" (the stream's
// first fault, in words) and "label" (one a picture kept or not:
// "K WIDTH HEIGHT QUANTITY STATE", STATE one of drawn, large, budget,
// undrawn).
#ifndef ZPL_PRINTER_APP_SENT_LABELS_H
#define ZPL_PRINTER_APP_SENT_LABELS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "label_render.h"

inline constexpr std::size_t kMaxSentBytes = std::size_t{4} << 20;
inline constexpr std::size_t kKeptJobs = 10;
inline constexpr std::size_t kPicturesPerJob = 10;
inline constexpr uint64_t kMaxDrawnDots = uint64_t{12000} * 12000;
inline constexpr std::size_t kMaxPictureBytes = kMaxSentBytes;
inline constexpr uint32_t kThumbnailWidth = 240;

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

// Whether a label's pictures are kept, and if not, why.
enum class pictureState { drawn, large, budget, undrawn };

// One picture of a stream: a format that prints, in print order.
struct sentLabel {
    std::size_t index = 0;  // from 0, in print order
    uint32_t width = 0;     // dots
    uint32_t height = 0;  // dots
    uint32_t quantity = 1;
    bool drawn = true;  // false: beyond the drawing budget
    pictureState pictures = pictureState::drawn;
};

struct sentJob {
    int jobId = 0;
    std::string title;
    uint64_t totalBytes = 0;
    bool cutShort = false;
    std::size_t labelCount = 0;     // labels in the stream
    std::string fault;              // the stream's first fault, empty for none
    std::vector<sentLabel> labels;  // the last ones, in print order
};

// Keeps `copy` as job `job.jobId` in `folder` (made when missing), with its
// labels' pictures drawn at `dpi`, and removes the oldest jobs beyond
// `keep`; false (with `error`) when it cannot be written. An empty copy is
// not kept.
bool keepSentJob(const std::string& folder, const sentJob& job, const streamCopy& copy,
                 std::size_t keep, unsigned dpi, std::string* error);

// A kept picture of label `number` (from 1) of a job, full size or the
// thumbnail; none when it is not there.
std::optional<std::string> readSentPicture(const std::string& folder, int jobId, std::size_t number,
                                           bool bFull);

// The jobs kept in `folder`, newest first.
std::vector<sentJob> listSentJobs(const std::string& folder);

// A kept job's stream (at most kMaxSentBytes); none when it is not there.
std::optional<std::string> readSentStream(const std::string& folder, int jobId);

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

// A picture scaled down to at most `maxWidth` dots wide (not up): a dot is
// black when a quarter of the dots it stands for are.
zplpreview::bitmap thumbnail(const zplpreview::bitmap& picture, uint32_t maxWidth);

#endif  // ZPL_PRINTER_APP_SENT_LABELS_H
