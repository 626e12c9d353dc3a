// Reading a ZPL II printer stream the way a label printer does, for the label
// preview: command prefixes and their changes, formats (^XA ... ^XZ) and
// control commands, graphic downloads and deletes, and the printer settings
// that shape a printed label.
//
// The parser works on a byte buffer in memory and does no I/O. It hands out
// the labels one at a time, in the order the printer would print them; each
// label lists its fields (graphics and boxes) in label dots, ready for
// renderLabel() (label_render.h). What the stream does wrong is collected as
// diagnostics, each naming the command and its byte offset.
//
//   zplpreview::streamParser parser(data, size);
//   zplpreview::label lbl;
//   while (parser.nextLabel(lbl)) { ... renderLabel(lbl) ... }
//   for (const auto& d : parser.diagnostics()) { ... }
//   bool clean = !parser.hasErrors();
//
// Every size the stream states is checked against `limits` before anything
// is allocated for it, so memory stays bounded by those limits whatever the
// input; every read stays inside the buffer. The drawing a stream asks for is
// bounded too: each label's picture and the dots its fields cover count
// against a budget per label and one for the whole stream, which grows with
// the stream's size, so a short stream cannot ask for hours of drawing.
#ifndef PREVIEW_ZPL_STREAM_H
#define PREVIEW_ZPL_STREAM_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zplpreview {

// What a printer can hold; a stream that asks for more is reported.
struct limits {
    uint32_t maxGraphicDots = 32000;         // width and height of one graphic
    uint32_t maxLabelDots = 32000;           // print width and label length
    uint64_t maxStoredBytes = 256ull << 20;  // all stored graphics together
    uint32_t maxFieldsPerLabel = 10000;      // fields drawn on one label
    std::size_t maxDiagnostics = 200;        // further ones are counted only
    // Drawing work, in dots. A label's picture counts two for each of its
    // dots (it is cleared, turned and compressed), each field the dots of the
    // label it covers. One label may take as much as the largest label's
    // picture and three fields that cover all of it (a graphic, a reverse
    // box and a frame).
    uint64_t maxDotsPerLabel = 5ull * 32000 * 32000;
    // All labels of a stream together: as much as one label, and for every
    // byte of the stream five label widths more. A graphic needs a byte of
    // the stream at least for each of its rows, so a stream that brings its
    // own graphics can draw every one of them as one label each, however
    // many labels it prints; a few bytes that ask for many large labels
    // cannot.
    uint64_t maxDotsPerStream = 5ull * 32000 * 32000;
    uint64_t dotsPerStreamByte = 5ull * 32000;
};

enum class severity { note, error };

struct diagnostic {
    severity level = severity::error;
    std::size_t offset = 0;  // byte offset of the command's prefix in the stream
    std::string command;     // "~DG", "^XG", ...; empty for text outside commands
    std::string message;
};

// A stored graphic: `rows` rows of `bytesPerRow` bytes, most significant bit
// leftmost, 1 = a printed dot.
struct graphic {
    uint32_t bytesPerRow = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> bits;
};

enum class fieldKind { graphic, box };

// One field of a label, placed in the format's dots with label home and
// label shift already applied; (x, y) is its top left corner.
struct field {
    fieldKind kind = fieldKind::box;
    int64_t x = 0;
    int64_t y = 0;
    bool reverse = false;  // printed in reverse: inverts what lies under it
    // graphic
    std::shared_ptr<const graphic> image;
    uint32_t magnifyX = 1;
    uint32_t magnifyY = 1;
    // box
    int64_t width = 0;
    int64_t height = 0;
    int64_t thickness = 0;
    bool white = false;  // line colour W

    int64_t drawnWidth() const;
    int64_t drawnHeight() const;
};

// One printed label: a format that placed at least one field.
struct label {
    std::size_t offset = 0;         // of the format's ^XA
    uint32_t width = 0;             // print width (^PW), dots
    uint32_t height = 0;            // label length (^LL), dots
    bool rotated = false;           // ^PO I: the whole label turned 180 degrees
    bool mirrored = false;          // ^PM Y: the whole label flipped left to right
    int32_t labelTop = 0;           // ^LT: positive moves the print down the label
    uint32_t quantity = 1;          // ^PQ: labels printed from this format
    uint32_t pauseEvery = 0;        // ^PQ: the printer pauses after every this many labels
    bool pauseAfter = false;        // ^PP: the printer pauses once the format is printed
    bool drawn = true;              // false: beyond the stream's drawing budget; no fields
    bool hasUndrawnFields = false;  // text, barcodes, ... that are not drawn
    std::vector<field> fields;
};

// The printer settings the stream sent, as the last command of each kind
// left them; empty when the stream did not send it.
struct printerSettings {
    std::optional<int32_t> darkness;    // ~SD, 0 to 30
    std::optional<int32_t> printSpeed;  // ^PR print rate, inches per second
    std::optional<char> mediaType;      // ^MT: T thermal transfer, D direct thermal
    std::optional<char> mediaTracking;  // ^MN: N continuous, W gap/notch, M black mark
    std::optional<char> printMode;      // ^MM: T tear-off, R rewind, P peel-off, ...
    std::optional<int32_t> tearOff;     // ~TA, dots
    std::optional<int32_t> labelTop;    // ^LT, dots
    std::optional<int32_t> labelShift;  // ^LS, dots
    std::optional<std::pair<int32_t, int32_t>> labelHome;  // ^LH x, y
    std::optional<char> orientation;  // ^PO: N normal, I inverted (180 degrees)
    std::optional<char> mirror;       // ^PM: Y or N
    std::optional<char> backfeed;     // ~JS
    bool saved = false;               // ^JUS: saved as power-on settings
    // Host queries the stream holds ("~HS", "~HQES", ...) and how often:
    // the printer answers them on the connection; they print nothing.
    std::map<std::string, uint64_t> hostQueries;
};

class streamParser {
   public:
    streamParser(const uint8_t* data, std::size_t size, limits lim = {});

    // Reads on to the end of the next format that prints a label and fills
    // `out` with it; false when the stream holds no further label.
    bool nextLabel(label& out);

    const std::vector<diagnostic>& diagnostics() const { return diagnostics_; }
    // Diagnostics beyond limits::maxDiagnostics, counted but not kept.
    std::size_t droppedDiagnostics() const { return dropped_; }
    bool hasErrors() const { return errors_ != 0; }
    const printerSettings& settings() const { return settings_; }

   private:
    struct command {
        std::size_t offset;  // of the prefix
        char prefix;         // '^' or '~' (as the printer takes it, whatever the characters)
        std::string name;    // two characters, upper case
        std::size_t paramBegin;
        std::size_t paramEnd;
    };

    bool isFormatPrefix(uint8_t b) const { return b == formatPrefix_; }
    bool isControlPrefix(uint8_t b) const { return b == controlPrefix_ || b == kControlStandIn; }
    bool isPrefix(uint8_t b) const { return isFormatPrefix(b) || isControlPrefix(b); }

    bool step(label& out);  // one command or text run; true when a label was finished
    void skipText();
    bool readCommand(command& cmd);
    std::vector<std::string> params(const command& cmd) const;
    void report(severity level, const command& cmd, std::string message);
    void reportAt(severity level, std::size_t offset, std::string cmd, std::string message);

    bool formatCommand(const command& cmd, label& out);
    void controlCommand(const command& cmd);
    void prefixChange(const command& cmd);
    void download(const command& cmd);
    bool abortFollows(std::size_t at) const;  // "~DN" (any control prefix) at `at`
    void skipData(std::size_t from);
    void skipBinary(const command& cmd, std::size_t count);
    void recall(const command& cmd);
    void box(const command& cmd);
    void deleteGraphics(const command& cmd);
    void setPosition(const command& cmd, bool bottomEdge);
    void addField(field f, const command& cmd);
    void startFormat(const command& cmd);
    bool endFormat(const command& cmd, label& out);
    void dropExcessFields();
    void limitWork();
    void hostQuery(const command& cmd);
    void storeGraphic(const std::string& name, std::shared_ptr<graphic> g);
    void removeGraphic(const std::string& name, std::string why);
    void noteLost(const std::string& name, std::string why);
    void undrawnField(const command& cmd);
    void quantity(const command& cmd, const std::vector<std::string>& p);

    static constexpr uint8_t kControlStandIn = 0x10;

    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    limits limits_;

    uint8_t formatPrefix_ = '^';
    uint8_t controlPrefix_ = '~';
    uint8_t delimiter_ = ',';

    // Printer state that outlives a format.
    std::optional<uint32_t> printWidth_;
    std::optional<uint32_t> labelLength_;
    int32_t homeX_ = 0;
    int32_t homeY_ = 0;
    int32_t labelShift_ = 0;
    int32_t labelTop_ = 0;
    bool rotated_ = false;
    bool mirrored_ = false;
    bool reverseAll_ = false;
    std::map<std::string, std::shared_ptr<const graphic>> graphics_;
    std::map<std::string, std::string> lostGraphics_;  // name -> why it is not stored
    bool lostOverflow_ = false;                        // some losses not remembered
    uint64_t storedBytes_ = 0;
    printerSettings settings_;

    // The format being read.
    bool inFormat_ = false;
    label format_;
    bool printable_ = false;
    bool fieldsCapped_ = false;
    bool storingFormat_ = false;  // ^DF: the format is stored, not printed
    int64_t fieldX_ = 0;
    int64_t fieldY_ = 0;
    bool fieldBottomEdge_ = false;
    bool fieldReverse_ = false;
    std::map<std::string, bool> undrawnReported_;

    uint64_t dotsDrawn_ = 0;  // by the labels handed out so far

    std::vector<diagnostic> diagnostics_;
    std::size_t dropped_ = 0;
    std::size_t errors_ = 0;
};

// The object name a download, recall or delete refers to: device "R:" and
// extension ".GRF" when the name has none, upper case.
std::string graphicName(const std::string& given);

}  // namespace zplpreview

#endif  // PREVIEW_ZPL_STREAM_H
