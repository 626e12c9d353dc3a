// Printer commands in ZPL II: the constant commands and the selection tables
// indexed by job settings, the primitives that write them, and the two
// sequences built from them (job setup before the first label, page trailer
// after every label's graphic).
//
// Format commands begin with "^", control commands with "~"; commands are
// written back to back with nothing between them. Everything goes to the one
// buffered output stream (standard output unless a test passes another).
#ifndef COMMANDS_COMMANDS_H
#define COMMANDS_COMMANDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "settings.h"

// One printer command: exactly `length` bytes at `command`, never
// zero-terminated in use. An empty entry has length 0 and a null pointer.
struct command {
    int32_t length;
    const char* command;
};

// A command over a string literal, without its terminating zero.
template <std::size_t N>
constexpr command makeCommand(const char (&text)[N]) {
    return command{static_cast<int32_t>(N - 1), text};
}

inline constexpr command btEmpty{0, nullptr};

// Resets the three prefix characters: 0x10 stands in for the control prefix
// in the first "CT~"; then "~CD," (delimiter), "~CC^" (format prefix) and
// "~CT~" (control prefix) again.
inline constexpr command btChangeCmmd = makeCommand(
    "\x10"
    "CT~~CD,~CC^~CT~");
inline constexpr command btStartFormat = makeCommand("^XA");
inline constexpr command btAdjustTearoff = makeCommand("~TA000");
inline constexpr command btAdjustTop = makeCommand("^LT0");
inline constexpr command btLabelHome = makeCommand("^LH0,0");
inline constexpr command btResolution = makeCommand("^JMA");
inline constexpr command btUpdateConfig = makeCommand("^JUS");
inline constexpr command btInterFont = makeCommand("^CI0");
inline constexpr command btEndFormat = makeCommand("^XZ");
inline constexpr command btAdjustPosition = makeCommand("^LS0");
// The name every page's graphic is downloaded, recalled and deleted under.
#define ZPL_GRAPHIC_NAME "000.GRF"
// Download of a graphic: total bytes, bytes per row, then the compressed data.
inline constexpr char btDownloadGraphic[] = "~DG" ZPL_GRAPHIC_NAME ",%d,%d,";
// Ends a graphic download before all its data has come; the printer drops it.
inline constexpr command btAbortDownload = makeCommand("~DN");
inline constexpr command btMagnify = makeCommand("^XG" ZPL_GRAPHIC_NAME ",1,1");
inline constexpr command btFieldSeparate = makeCommand("^FS");
inline constexpr command btDelete = makeCommand("^ID" ZPL_GRAPHIC_NAME);
inline constexpr command btPause_No = makeCommand("^PQ1,0,1,Y");
inline constexpr command btPause_AfterJob = makeCommand("^PQ1,0,1,Y^PP");
inline constexpr command btPause_AfterLabel = makeCommand("^PQ1,1,1,N");
// The same three with a print quantity (copies of the label) other than 1.
inline constexpr char btQuantity_No[] = "^PQ%d,0,1,Y";
inline constexpr char btQuantity_AfterJob[] = "^PQ%d,0,1,Y^PP";
inline constexpr char btQuantity_AfterLabel[] = "^PQ%d,1,1,N";

// The tear-off and label top settings' choice that sends no offset at all,
// so that the printer keeps the offset it was calibrated with. Far outside
// any offset a printer takes (the position rule would make it 39916 dots).
inline constexpr int32_t kPositionPrinterSetting = 9999;

// Print mode: tear-off, rewind, peel-off, cutter, delayed cut, applicator.
inline constexpr std::array<command, 6> btOperationMode{makeCommand("^MMT"), makeCommand("^MMR"),
                                                        makeCommand("^MMP"), makeCommand("^MMC"),
                                                        makeCommand("^MMD"), makeCommand("^MMA")};
// Reverse printing off, on.
inline constexpr std::array<command, 2> btInverse{makeCommand("^LRN"), makeCommand("^LRY")};
// Backfeed sequence.
inline constexpr std::array<command, 4> btBackFeed{makeCommand("~JSO"), makeCommand("~JSB"),
                                                   makeCommand("~JSN"), makeCommand("~JSA")};
// Media tracking: continuous, mark sensing, web (gap) sensing.
inline constexpr std::array<command, 3> btPaperType{makeCommand("^MNN"), makeCommand("^MNM"),
                                                    makeCommand("^MNW")};
// Media type: thermal transfer, direct thermal; 2 leaves the printer's.
inline constexpr std::array<command, 3> btThermal{makeCommand("^MTT"), makeCommand("^MTD"),
                                                  btEmpty};
// Print orientation: normal, rotated 180 degrees.
inline constexpr std::array<command, 2> btRote180{makeCommand("^PON"), makeCommand("^POI")};
// Mirror image off, on.
inline constexpr std::array<command, 2> btMirror{makeCommand("^PMN"), makeCommand("^PMY")};
// Print and slew rate 2 to 6; 5 leaves the printer's.
inline constexpr std::array<command, 6> btSpeed{makeCommand("^PR2,2"), makeCommand("^PR3,3"),
                                                makeCommand("^PR4,4"), makeCommand("^PR5,5"),
                                                makeCommand("^PR6,6"), btEmpty};
// Darkness 0 to 30.
inline constexpr std::array<command, 31> btDarkness{
    makeCommand("~SD0"),  makeCommand("~SD1"),  makeCommand("~SD2"),  makeCommand("~SD3"),
    makeCommand("~SD4"),  makeCommand("~SD5"),  makeCommand("~SD6"),  makeCommand("~SD7"),
    makeCommand("~SD8"),  makeCommand("~SD9"),  makeCommand("~SD10"), makeCommand("~SD11"),
    makeCommand("~SD12"), makeCommand("~SD13"), makeCommand("~SD14"), makeCommand("~SD15"),
    makeCommand("~SD16"), makeCommand("~SD17"), makeCommand("~SD18"), makeCommand("~SD19"),
    makeCommand("~SD20"), makeCommand("~SD21"), makeCommand("~SD22"), makeCommand("~SD23"),
    makeCommand("~SD24"), makeCommand("~SD25"), makeCommand("~SD26"), makeCommand("~SD27"),
    makeCommand("~SD28"), makeCommand("~SD29"), makeCommand("~SD30")};

// The entry of `table` at `index`, or the empty command when the index is
// outside the table: a setting the table has no command for sends nothing.
template <std::size_t N>
constexpr command selectCommand(const std::array<command, N>& table, int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(N)) {
        return btEmpty;
    }
    return table[static_cast<std::size_t>(index)];
}

// Writes the `length` bytes of `output`; a length of 0 or less writes
// nothing and never touches the pointer. Write errors are left to the
// stream's error flag.
void outputCommand(command output, std::FILE* out = stdout);

// Formats `format` with printf rules into a zeroed 256-character scratch
// buffer and writes its characters up to, not including, the terminating
// zero.
[[gnu::format(printf, 2, 3)]] void outputFormatted(std::FILE* out, const char* format, ...);

// Job setup: the prefix reset, then one format that configures and saves the
// printer from `settings`. Written once per job, before the first graphic.
void jobSetup(settings_ settings, std::FILE* out = stdout);

// How one label's format prints it: how many copies, and whether it is the
// last label of the job (only that one carries the pause after the job).
struct labelPrint {
    int32_t copies = 1;
    bool bLastLabel = true;
};

// Page trailer, after a page's graphic data: the format that prints the
// stored graphic "000.GRF" on a label of iPaperWidth x iPaperHeight dots,
// then the format that deletes the graphic. lWidth (bytes per row) and
// lHeight (rows) are the graphic's padded size.
void endPage(settings_ settings, int32_t iPaperWidth, int32_t iPaperHeight, int32_t lWidth,
             int32_t lHeight, std::FILE* out = stdout, labelPrint print = {});

#endif  // COMMANDS_COMMANDS_H
