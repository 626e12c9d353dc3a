// The parts of a label printer that answer a printer application: the host
// status query (~HS) and its answer, the conditions a printer can be in, and
// a scanner that finds, as a connection's bytes arrive, what the printer acts
// on at once: host status queries, and the commands whose settings the
// answer reports (label length, media type, print mode, formats open).
//
// No I/O; the virtual printer (printer_server.h) feeds it.
#ifndef PREVIEW_STATUS_ANSWER_H
#define PREVIEW_STATUS_ANSWER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zplpreview {

// What is wrong with the printer; nothing set is "ready".
struct printerCondition {
    bool paperOut = false;
    bool paused = false;
    bool headOpen = false;
    bool ribbonOut = false;
    bool overTemperature = false;
    bool cutterFault = false;
    bool silent = false;  // answers no host status query at all

    bool operator==(const printerCondition&) const = default;
};

// Reads a condition from its names, one or several separated by commas or
// blanks: ready, paper-out, head-open, ribbon-out, paused, cutter-fault,
// too-hot, silent ("paper-out,paused"). On an unknown name returns nothing
// and says why in `error`.
std::optional<printerCondition> parseCondition(const std::string& text, std::string* error);

// The names parseCondition() takes, for help texts.
const char* conditionNames();

// What a printer reports about itself in its host status.
struct printerStatus {
    printerCondition condition;
    uint32_t labelLength = 0;      // dots
    bool thermalTransfer = false;  // ^MT T: printing through a ribbon
    char printMode = 'T';          // the ^MM letter: T, R, P, C, A or D
    bool partialFormat = false;    // a format has begun and not yet ended
};

// The answer to ~HS: three strings, each STX ... ETX and then CR LF,
//   aaa,b,c,dddd,eee,f,g,h,iii,j,k,l   b paper out, c paused, dddd label
//                                      length, h partial format, l over
//                                      temperature; the rest 0
//   mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www   o head up, p ribbon out, q thermal
//                                      transfer, r print mode; the rest 0
//   xxxx,y
// The host status has no flag for the cutter: a printer whose cutter has
// failed stops, and reports itself paused. Empty when the condition is
// silent.
std::string hostStatusAnswer(const printerStatus& status);

// Something the printer acts on as it arrives, in stream order.
struct scanEvent {
    enum class kind {
        hostStatus,
        labelLength,
        mediaType,
        printMode,
        formatStart,
        formatEnd,
        careAction,  // printer_care.h: value the action
    };
    kind what = kind::hostStatus;
    uint32_t value = 0;  // labelLength: dots; mediaType and printMode: the letter
};

// Follows one connection's stream as its bytes arrive, in pieces of any size:
// the command prefixes and the delimiter as the stream changes them (the
// byte 0x10 standing for the control prefix), and binary data of ^GF and ~DY
// skipped, so that their bytes are never taken for commands. Memory is
// bounded whatever the input.
class controlScanner {
   public:
    void feed(const uint8_t* data, std::size_t size, std::vector<scanEvent>* events);
    // The stream has ended: a command still being read takes effect.
    void finish(std::vector<scanEvent>* events);
    bool inFormat() const { return inFormat_; }

   private:
    enum class state { text, name, prefixArgument, parameters, binary };

    bool isControlPrefix(uint8_t b) const { return b == controlPrefix_ || b == 0x10; }
    bool isPrefix(uint8_t b) const { return b == formatPrefix_ || isControlPrefix(b); }
    void startName(uint8_t b);
    void command(std::vector<scanEvent>* events);
    void parameter(uint8_t b);
    void endParameters(std::vector<scanEvent>* events);

    uint8_t formatPrefix_ = '^';
    uint8_t controlPrefix_ = '~';
    uint8_t delimiter_ = ',';
    state state_ = state::text;
    bool control_ = false;  // the command being read has the control prefix
    std::string name_;
    std::vector<std::string> params_;
    uint64_t binaryLeft_ = 0;
    bool inFormat_ = false;
};

}  // namespace zplpreview

#endif  // PREVIEW_STATUS_ANSWER_H
