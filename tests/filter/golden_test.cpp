// The printer stream, byte for byte, on a fixed set of generated jobs: every
// option that changes the stream, pages of many sizes and of differing sizes
// in one job, plain and compressed raster, and streams cut at many bytes.
//
// The expected results are those of the filter as it was when the set was
// recorded (tests/filter/golden_output.txt, written by
// tests/filter/record-golden.sh), so any change of output shows here. The jobs
// are generated the same way on every run: fixed seeds, no clock, nothing
// from the code under test.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "filter_run.h"

namespace {

using namespace testsupport;

// A plain ("RaS3") stream written byte by byte, headers as header1Bit gives
// them.
std::string plainStream(const std::vector<rasterPage>& pages) {
    // An empty page list leaves just the sync word, which the "sync word only" case uses.
    std::vector<std::pair<cups_page_header2_t, std::string>> crafted;
    for (const rasterPage& page : pages) {
        crafted.emplace_back(header1Bit(page.width, page.height, page.bytesPerLine), linesOf(page));
    }
    return craftedRaster(crafted);
}

// One run of the filter. `raster` holds the bytes of the job file exactly as the filter gets them,
// so it may be cut short or empty. `name` ends up in the recorded line, so renaming a case changes
// the expected results.
struct goldenCase {
    std::string name;
    std::string ppd;  // key into the PPD texts
    std::string options;
    std::string raster;
    bool fromStdin = false;
};

// A key such as "noMirror" stands for the standard PPD without that option. It serves both as
// goldenCase::ppd and, with ".ppd" added, as the file name in the test's folder.
std::map<std::string, std::string> ppdTexts() {
    std::map<std::string, std::string> texts{{"standard", ppdText(standardOptions())}};
    for (const char* keyword :
         {"Inverse", "Darkness", "PrintSpeed", "MediaType", "PageType", "ImageControl", "Mirror",
          "OutMode", "TearoffPosition", "PrintPosition", "Pause"}) {
        texts[std::string("no") + keyword] = ppdText(optionsWithout(keyword));
    }
    return texts;
}

// The test pairs cases with recorded lines by position. Adding, removing, renaming or moving a
// case therefore means recording the set again, and what is built here must come out in the same
// order on every run.
std::vector<goldenCase> goldenCases() {
    std::vector<goldenCase> cases;
    auto add = [&](std::string name, std::string options, std::string raster,
                   std::string ppd = "standard", bool fromStdin = false) {
        cases.push_back(
            {std::move(name), std::move(ppd), std::move(options), std::move(raster), fromStdin});
    };

    // Options, one at a time and a few together, on one label.
    const std::string label = plainStream({generatedPage(203, 150, pageKind::label, 1)});
    const char* optionSets[] = {
        "",
        "Inverse=1",
        "Pause=1",
        "Pause=2",
        "OutMode=1",
        "OutMode=2",
        "Mirror=1",
        "ImageControl=1",
        "Darkness=0",
        "Darkness=30",
        "PrintSpeed=0",
        "PrintSpeed=3",
        "PrintSpeed=5",
        "MediaType=0",
        "MediaType=2",
        "PageType=1",
        "PageType=2",
        "PrintPosition=0",
        "PrintPosition=19",
        "PrintPosition=21",
        "PrintPosition=40",
        "TearoffPosition=0",
        "TearoffPosition=19",
        "TearoffPosition=21",
        "TearoffPosition=40",
        "BackFeed=0",
        "Inverse=1 Pause=2 OutMode=2 Mirror=1 ImageControl=1 Darkness=30 PrintSpeed=5 "
        "MediaType=2 PageType=2 PrintPosition=3 TearoffPosition=37",
        "Inverse=1 Pause=1 OutMode=1 Darkness=0 PrintSpeed=0 MediaType=0 PageType=1 "
        "PrintPosition=40 TearoffPosition=0",
    };
    for (const char* options : optionSets) {
        add(std::string("options[") + options + "]", options, label);
    }
    // A std::map is walked in key order, which keeps these cases in a fixed order. Each PPD runs
    // once with its defaults and once with Inverse=1; for "noInverse" the job then asks for an
    // option the PPD does not have.
    for (const auto& [key, text] : ppdTexts()) {
        if (key != "standard") {
            add("ppd " + key, "", label, key);
            add("ppd " + key + " Inverse=1", "Inverse=1", label, key);
        }
    }

    // Page sizes, most of them not multiples of 32, and page contents.
    const struct {
        uint32_t width, height;
        pageKind kind;
    } sizes[] = {
        {1, 1, pageKind::black},       {31, 31, pageKind::noise},    {32, 32, pageKind::blank},
        {33, 33, pageKind::noise},     {1, 300, pageKind::black},    {300, 1, pageKind::noise},
        {100, 50, pageKind::label},    {257, 65, pageKind::stripes}, {203, 7, pageKind::black},
        {812, 1218, pageKind::label},  {600, 97, pageKind::noise},   {1200, 40, pageKind::stripes},
        {32000, 1, pageKind::stripes}, {1, 32000, pageKind::black},  {812, 1218, pageKind::blank},
    };
    for (const auto& s : sizes) {
        // The seed comes from the size, for instance 100 ^ 50 = 86, so the same entry gives the
        // same page each time.
        const rasterPage page = generatedPage(s.width, s.height, s.kind, s.width ^ s.height);
        // The kind is part of the name because 812x1218 occurs twice. It is written as the
        // enumerator's number, so reordering pageKind would change the names.
        const std::string name = "size " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + " kind " +
                                 std::to_string(static_cast<int>(s.kind));
        add(name, "", plainStream({page}));
        add(name + " inverse", "Inverse=1", plainStream({page}));
        add(name + " compressed", "", writtenRaster({page}, CUPS_RASTER_WRITE_COMPRESSED));
    }

    // Pages of differing sizes in one job: growing, shrinking, growing again.
    const std::vector<rasterPage> mixed = {
        generatedPage(100, 50, pageKind::label, 2), generatedPage(812, 400, pageKind::label, 3),
        generatedPage(33, 33, pageKind::noise, 4), generatedPage(640, 90, pageKind::stripes, 5),
        generatedPage(100, 50, pageKind::label, 6)};
    add("mixed plain", "", plainStream(mixed));
    add("mixed plain stdin", "", plainStream(mixed), "standard", true);
    add("mixed compressed", "", writtenRaster(mixed, CUPS_RASTER_WRITE_COMPRESSED));
    add("mixed compressed stdin", "", writtenRaster(mixed, CUPS_RASTER_WRITE_COMPRESSED),
        "standard", true);
    add("mixed libcups plain", "", writtenRaster(mixed, CUPS_RASTER_WRITE));
    add("mixed inverse pause", "Inverse=1 Pause=2", plainStream(mixed));

    // Headers the filter must refuse or stop at, and pages it must pad.
    const rasterPage small = generatedPage(100, 50, pageKind::label, 7);
    // A line of 100 dots takes (100 + 7) / 8 = 13 bytes, the value the headers below give with
    // this data.
    const std::string smallData = linesOf(small);
    add("empty stream", "", "");
    add("sync word only", "", plainStream({}));
    // The second header announces zero rows and so brings no data.
    add("no lines after a page", "",
        craftedRaster({{header1Bit(100, 50, 13), smallData}, {header1Bit(100, 0, 13), ""}}));
    // Here and in the next two cases the data has the full length its header promises, 4 * 50 =
    // 200 bytes in this one, so only the header can make the filter refuse the page.
    add("8 bits per pixel, 4 dots", "",
        craftedRaster({{header1Bit(4, 50, 4, 8), std::string(200, 'A')}}));
    add("24 bits per pixel, 1 dot", "",
        craftedRaster({{header1Bit(1, 50, 3, 24), std::string(150, 'A')}}));
    add("4 bits per pixel, 8 dots", "",
        craftedRaster({{header1Bit(8, 50, 4, 4), std::string(200, 'A')}}));
    // 812 dots would need 102 bytes per line; the data matches the 50 bytes of the header, 50 * 40
    // = 2000.
    add("812 dots in 50 bytes", "",
        craftedRaster({{header1Bit(812, 40, 50), std::string(2000, 'A')}}));
    add("32001 dots wide", "",
        craftedRaster({{header1Bit(32001, 1, 4001), std::string(4001, 'A')}}));
    // 100 bytes are enough although the header announces 32001 rows, as a page above 32000 rows is
    // refused for its size.
    add("32001 rows", "", craftedRaster({{header1Bit(8, 32001, 1), std::string(100, 'A')}}));
    // The refused page carries all of its data and stands between two good ones, so the recorded
    // result shows what the filter does with the pages around it.
    add("page after a rejected one", "",
        craftedRaster({{header1Bit(100, 50, 13), smallData},
                       {header1Bit(4, 50, 4, 8), std::string(200, 'A')},
                       {header1Bit(100, 50, 13), smallData}}));

    // Streams cut short: at chosen bytes (inside the sync word, inside a
    // header, just after it, inside and between lines, inside the second
    // header) and at a stride through the whole stream.
    const std::vector<rasterPage> cutPages = {generatedPage(100, 50, pageKind::label, 8),
                                              generatedPage(37, 40, pageKind::noise, 9)};
    // The offsets worked out below describe the plain layout. The compressed stream shares only
    // the first list of cuts and otherwise relies on its stride.
    for (bool compressed : {false, true}) {
        const std::string full = compressed
                                     ? writtenRaster(cutPages, CUPS_RASTER_WRITE_COMPRESSED)
                                     : plainStream(cutPages);
        // Where the plain stream's first page data and second header begin.
        const std::size_t page1 = 4 + 1796;
        // The first page has 50 lines of 13 bytes, so with page1 at 1800 the second header starts
        // at 2450.
        const std::size_t page2 = page1 + 13 * 50;
        std::vector<std::size_t> cuts = {1, 3, 4, 5, 100, page1 - 1, page1, page1 + 1};
        if (!compressed) {
            // In order: after the first line, one byte into the second, 5 bytes into the 21st,
            // then around the end of the first page. After these come the end of the second
            // header, 2 bytes into the eighth line of the second page, whose 37 dots take 5 bytes,
            // and the stream without its last byte.
            for (std::size_t c :
                 {page1 + 13, page1 + 14, page1 + 13 * 20 + 5, page2 - 1, page2, page2 + 1,
                  page2 + 1796, page2 + 1796 + 5 * 7 + 2, full.size() - 1}) {
                cuts.push_back(c);
            }
        }
        // Sparse inside the headers, where every cut gives the same result.
        for (std::size_t c = 7; c < full.size();) {
            cuts.push_back(c);
            const bool inHeader = c < page1 || (c >= page2 && c < page2 + 1796);
            c += compressed ? 23 : (inHeader ? 199 : 29);
        }
        for (std::size_t c : cuts) {
            // Leaves out a chosen cut at or past the end of the stream, so each case added here
            // lacks at least one byte.
            if (c < full.size()) {
                add(std::string(compressed ? "cut compressed at " : "cut plain at ") +
                        std::to_string(c),
                    "", full.substr(0, c));
            }
        }
    }
    return cases;
}

std::string sha256(const std::string& data) {
    // Empty output is given a fixed text without a call to cupsHashData, so that a run that prints
    // nothing still fills its field in the result line.
    if (data.empty()) {
        return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    }
    unsigned char hash[32];
    // cupsHashData returns the number of bytes it wrote, or -1 on an error; a SHA-256 hash has 32.
    if (cupsHashData("sha2-256", data.data(), data.size(), hash, sizeof hash) != 32) {
        ADD_FAILURE() << "cupsHashData failed";
        return "";
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high half first: 0x3f becomes "3f". The text is thus 64
    // characters long.
    for (unsigned char b : hash) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// One line per case: status, output length, output hash, status-line hash,
// then the name.
std::string resultLine(const goldenCase& c, const filterResult& r) {
    // The name goes last because it may contain spaces; describeChange reads the four fields
    // before it by splitting at white space.
    return std::to_string(r.status) + " " + std::to_string(r.out.size()) + " " + sha256(r.out) +
           " " + sha256(r.err) + " " + c.name;
}

std::string goldenPath() {
    return std::string(GOLDEN_SOURCE_DIR) + "/golden_output.txt";
}

// The recorded streams themselves, each once, by hash: "<hash> <length>\n",
// the bytes, "\n". They let a failure show where a stream first differs.
std::string streamsPath() {
    return std::string(GOLDEN_SOURCE_DIR) + "/golden_streams.dat";
}

// The length in front of each stream lets its bytes contain spaces and newlines without confusing
// readStreams. The map is sorted by hash, so the same streams give the same file whatever order
// the cases ran in.
void writeStreams(const std::string& path, const std::map<std::string, std::string>& streams) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& [hash, bytes] : streams) {
        out << hash << " " << bytes.size() << "\n" << bytes << "\n";
    }
    EXPECT_TRUE(out.good()) << path;
}

// Parsing stops at the first entry that does not fit the format and keeps those before it. A file
// that cannot be read gives an empty map. Neither fails the test, as the streams only serve to
// explain a difference.
std::map<std::string, std::string> readStreams(const std::string& path) {
    std::map<std::string, std::string> streams;
    const std::string data = readFile(path);
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t space = data.find(' ', at);
        const std::size_t newline = data.find('\n', at);
        // The space has to come before the newline; otherwise it belongs to a later line and this
        // one is no valid entry head.
        if (space == std::string::npos || newline == std::string::npos || newline < space) {
            break;
        }
        const std::string hash = data.substr(at, space - at);
        const std::size_t length = std::stoul(data.substr(space + 1, newline - space - 1));
        // An entry whose announced length runs past the end of the data is dropped rather than
        // returned shortened.
        if (newline + 1 + length > data.size()) {
            break;
        }
        streams[hash] = data.substr(newline + 1, length);
        // Steps over the stream's bytes and the newline that closes the entry. For a stream of 5
        // bytes the next entry begins 7 bytes after the newline of its head.
        at = newline + 1 + length + 1;
    }
    return streams;
}

// Bytes as text, control characters escaped.
std::string printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xE4 would then be negative and give a
        // wrong index into `digits`.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            text += "\\r";
        } else if (b == '\n') {
            text += "\\n";
        } else if (b < 0x20 || b >= 0x7F) {
            static const char digits[] = "0123456789abcdef";
            text += "\\x";
            text += digits[b >> 4];
            text += digits[b & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// What changed for one case: its job and options, the status, the status
// lines, and where the stream first differs from the recorded one.
std::string describeChange(const goldenCase& c, const filterResult& r, const std::string& expected,
                           const std::map<std::string, std::string>& streams) {
    // The text names the case first and then adds a part for each recorded field that differs. The
    // output length has no part of its own; it is quoted when the recorded stream cannot be found.
    std::istringstream fields(expected);
    std::string status;
    std::string length;
    std::string outHash;
    std::string errHash;
    fields >> status >> length >> outHash >> errHash;
    std::ostringstream text;
    text << "case \"" << c.name << "\" (PPD " << c.ppd << ", options \"" << c.options << "\", "
         << (c.fromStdin ? "from standard input" : "from a file") << ")";
    if (status != std::to_string(r.status)) {
        text << "\n  exit status " << r.status << ", recorded " << status;
    }
    if (errHash != sha256(r.err)) {
        text << "\n  status lines changed, now: " << printable(r.err);
    }
    if (outHash != sha256(r.out)) {
        const auto recorded = streams.find(outHash);
        if (recorded == streams.end()) {
            text << "\n  stream changed (" << r.out.size() << " bytes, recorded " << length
                 << "); the recorded stream is not in " << streamsPath();
        } else {
            const std::string& old = recorded->second;
            std::size_t at = 0;
            // When one stream is the beginning of the other, the loop stops at the end of the
            // shorter one, and that length is reported as the place of the difference.
            while (at < old.size() && at < r.out.size() && old[at] == r.out[at]) {
                at++;
            }
            // Shows up to 40 bytes before the difference: at byte 100 the excerpt covers bytes 60
            // to 159. `from` never exceeds `at`, which is within both streams, so neither substr
            // can throw.
            const std::size_t from = at < 40 ? 0 : at - 40;
            text << "\n  stream first differs at byte " << at << " of " << r.out.size()
                 << " (recorded " << old.size() << ")"
                 << "\n  recorded: ..." << printable(old.substr(from, 100))
                 << "\n  now:      ..." << printable(r.out.substr(from, 100));
        }
    }
    return text.str();
}

// Runs all cases before it compares or records anything, so both ways work on the same complete
// list of results. Without ZPL_GOLDEN_RECORD the lines are held against the recorded file; with it
// they are written out instead.
TEST(GoldenOutput, EveryGeneratedJobGivesTheRecordedStream) {
    tempDir dir;
    const std::map<std::string, std::string> ppds = ppdTexts();
    for (const auto& [key, text] : ppds) {
        writeFile(dir.path(key + ".ppd"), text);
    }
    const std::vector<goldenCase> cases = goldenCases();

    std::vector<std::string> lines;
    std::vector<filterResult> results;
    for (std::size_t i = 0; i < cases.size(); i++) {
        const goldenCase& c = cases[i];
        // The job file is named by index because the case names contain spaces and brackets.
        const std::string file = dir.path("job" + std::to_string(i) + ".ras");
        writeFile(file, c.raster);
        const std::string ppd = dir.path(c.ppd + ".ppd");
        // Without a file argument the filter gets the job on standard input; otherwise its
        // standard input is /dev/null.
        const filterResult r = c.fromStdin ? runFilter(filterArgs(c.options), ppd, file)
                                        : runFilter(filterArgs(c.options, file), ppd);
        lines.push_back(resultLine(c, r));
        results.push_back(r);
    }

    // The variable holds the path of the result file to write.
    if (const char* record = std::getenv("ZPL_GOLDEN_RECORD")) {
        std::ofstream out(record, std::ios::binary);
        for (const std::string& line : lines) {
            out << line << "\n";
        }
        ASSERT_TRUE(out.good()) << record;
        std::map<std::string, std::string> streams;
        // Cases with identical output share one entry, since the hash is the key.
        for (const filterResult& r : results) {
            streams[sha256(r.out)] = r.out;
        }
        // The streams go into the folder of the result file: "out/golden_output.txt" leads to
        // "out/golden_streams.dat". The path must therefore contain a slash.
        writeStreams(std::string(record).substr(0, std::string(record).rfind('/')) +
                         "/golden_streams.dat",
                     streams);
        // Returns from the test here, so a recording run is reported as skipped and not as a
        // passed comparison.
        GTEST_SKIP() << "recorded " << lines.size() << " cases to " << record;
    }

    std::ifstream in(goldenPath());
    ASSERT_TRUE(in.good()) << goldenPath();
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) {
        expected.push_back(line);
    }
    // Fatal because the loop below uses one index for both lists.
    ASSERT_EQ(expected.size(), lines.size()) << "the recorded set has another number of cases";
    const std::map<std::string, std::string> streams = readStreams(streamsPath());
    for (std::size_t i = 0; i < lines.size(); i++) {
        // GoogleTest evaluates the streamed message only when the comparison fails, so matching
        // cases do not pay for describeChange. EXPECT_EQ lets the loop go on and report every case
        // that changed.
        EXPECT_EQ(lines[i], expected[i]) << describeChange(cases[i], results[i], expected[i], streams);
    }
}

}  // namespace
