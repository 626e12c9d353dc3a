// Checks a printer stream written by a CUPS queue against the raster pages
// that CUPS's own filters render for the same document:
//
//   zpl_stream_check STREAM RASTER [--copies N] [--inverse] [--setup TEXT]
//                    [--page-has TEXT]...
//
// The stream must hold the prefix reset and one setup format (exactly TEXT
// when --setup is given), then for every expected page a graphic download,
// a print format and the delete format, and nothing else. The expected pages
// are the raster's pages, N times over (copies). Each page's graphic is its
// raster page padded as the filter pads it: rows below cupsHeight and bytes
// below cupsBytesPerLine as rendered, everything else the fill byte (0xFF
// with --inverse, else 0x00). The downloaded data must be, character for
// character, what the tests' reference encoder makes of that bitmap, and
// must decode to it with the project's decoder.
//
// Prints one line per fault found and "OK: ..." on success; exit status 0
// only when the stream is right.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "GRFDataCompress.h"
#include "grf_reference.h"

namespace {

// Prefix reset that starts the job setup: control prefix "~", delimiter ",",
// format prefix "^".
constexpr std::string_view kPrefixReset{
    "\x10"
    "CT~~CD,~CC^~CT~"};
constexpr std::string_view kDeleteFormat{"^XA^ID000.GRF^FS^XZ"};
constexpr std::string_view kDownload{"~DG000.GRF,"};
// Largest page accepted from the reference raster: 64 k dots square.
constexpr uint32_t kMaxDots = 65536;

struct Page {
    uint32_t width = 0;         // cupsWidth
    uint32_t height = 0;        // cupsHeight
    uint32_t bytesPerLine = 0;  // cupsBytesPerLine
    std::vector<uint8_t> pixels;
};

struct Options {
    std::string streamPath;
    std::string rasterPath;
    unsigned copies = 1;
    bool inverse = false;
    bool haveSetup = false;
    std::string setup;
    std::vector<std::string> pageHas;
};

// Reads the stream; returns false when the file cannot be read.
bool readFile(const std::string& path, std::string* pData) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    pData->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Reads every page of a 1-bit raster file. Returns false with a message when
// the file is unreadable or a page is not 1 bit per dot.
bool readRaster(const std::string& path, std::vector<Page>* pPages, std::string* pError) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *pError = "cannot open raster " + path;
        return false;
    }
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    bool ok = ras != nullptr;
    cups_page_header2_t header;
    while (ok && cupsRasterReadHeader2(ras, &header)) {
        Page page;
        page.width = header.cupsWidth;
        page.height = header.cupsHeight;
        page.bytesPerLine = header.cupsBytesPerLine;
        if (header.cupsBitsPerPixel != 1 || header.cupsColorSpace != CUPS_CSPACE_K ||
            page.width == 0 || page.height == 0 || page.width > kMaxDots ||
            page.height > kMaxDots || page.bytesPerLine != (page.width + 7) / 8) {
            *pError = "raster page is not 1 bit per dot in color space K, or has a bad size";
            ok = false;
            break;
        }
        page.pixels.resize(static_cast<size_t>(page.bytesPerLine) * page.height);
        for (uint32_t y = 0; y < page.height && ok; ++y) {
            ok = cupsRasterReadPixels(
                     ras, page.pixels.data() + static_cast<size_t>(y) * page.bytesPerLine,
                     page.bytesPerLine) == page.bytesPerLine;
        }
        if (!ok)
            *pError = "raster ends inside a page";
        pPages->push_back(std::move(page));
    }
    if (ras != nullptr)
        cupsRasterClose(ras);
    close(fd);
    if (ok && pPages->empty()) {
        *pError = "raster holds no pages";
        ok = false;
    }
    return ok;
}

// Reads a decimal number at *pPos followed by `end`; advances past `end`.
bool readNumber(std::string_view s, size_t* pPos, char end, uint64_t* pValue) {
    size_t pos = *pPos;
    uint64_t value = 0;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 12) {
        value = value * 10 + static_cast<uint64_t>(s[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits == 0 || pos >= s.size() || s[pos] != end)
        return false;
    *pPos = pos + 1;
    *pValue = value;
    return true;
}

// The format "^XA...^XZ" starting at *pPos; advances past it.
bool readFormat(std::string_view s, size_t* pPos, std::string_view* pFormat) {
    if (s.substr(*pPos, 3) != "^XA")
        return false;
    size_t end = s.find("^XZ", *pPos);
    if (end == std::string_view::npos)
        return false;
    *pFormat = s.substr(*pPos, end + 3 - *pPos);
    *pPos = end + 3;
    return true;
}

size_t countOf(std::string_view s, std::string_view what) {
    size_t n = 0;
    for (size_t pos = s.find(what); pos != std::string_view::npos; pos = s.find(what, pos + 1)) ++n;
    return n;
}

class Checker {
   public:
    explicit Checker(const Options& options) : options_(options) {}

    // Checks the setup and every page; returns the number of faults.
    int run(std::string_view stream, const std::vector<Page>& pages) {
        size_t pos = 0;
        checkSetup(stream, &pos);
        size_t expected = pages.size() * options_.copies;
        size_t index = 0;
        for (; index < expected && faults_ < 20; ++index) {
            if (!checkPage(stream, &pos, pages[index % pages.size()], index + 1))
                break;
        }
        if (faults_ == 0 && pos != stream.size()) {
            fault("after page " + std::to_string(index) + ": " +
                  std::to_string(stream.size() - pos) + " unexpected bytes (more pages than " +
                  std::to_string(expected) + "?)");
        }
        return faults_;
    }

   private:
    void fault(const std::string& text) {
        std::printf("FAIL: %s\n", text.c_str());
        ++faults_;
    }

    void checkSetup(std::string_view s, size_t* pPos) {
        if (countOf(s, kPrefixReset) != 1)
            fault("the prefix reset does not appear exactly once");
        // The save command ends the one setup format, unless the expected
        // setup has none (settings not saved).
        const size_t saves = options_.haveSetup ? countOf(options_.setup, "^JUS") : 1;
        if (countOf(s, "^JUS") != saves)
            fault("the save command (^JUS) appears " + std::to_string(countOf(s, "^JUS")) +
                  " times, not " + std::to_string(saves));
        if (s.substr(0, kPrefixReset.size()) != kPrefixReset) {
            fault("the stream does not start with the prefix reset");
            return;
        }
        *pPos = kPrefixReset.size();
        std::string_view format;
        if (!readFormat(s, pPos, &format)) {
            fault("no setup format after the prefix reset");
            return;
        }
        if (options_.haveSetup && format != options_.setup) {
            fault("setup format is\n  " + std::string(format) + "\nexpected\n  " + options_.setup);
        }
    }

    // One page: download, print format, delete format. Returns false when the
    // stream cannot be followed any further.
    bool checkPage(std::string_view s, size_t* pPos, const Page& page, size_t number) {
        const std::string where = "page " + std::to_string(number) + ": ";
        uint64_t total = 0;
        uint64_t bytesPerRow = 0;
        if (s.substr(*pPos, kDownload.size()) != kDownload) {
            fault(where + "no graphic download at byte " + std::to_string(*pPos));
            return false;
        }
        *pPos += kDownload.size();
        if (!readNumber(s, pPos, ',', &total) || !readNumber(s, pPos, ',', &bytesPerRow)) {
            fault(where + "bad download header");
            return false;
        }
        // The payload holds no "^": it runs up to the print format.
        size_t end = s.find('^', *pPos);
        if (end == std::string_view::npos)
            end = s.size();
        std::string_view payload = s.substr(*pPos, end - *pPos);
        *pPos = end;

        const uint32_t lWidth = ((page.width + 31) >> 5) * 4;
        const uint32_t lHeight = (page.height + 31) & ~31u;
        if (bytesPerRow != lWidth || total != static_cast<uint64_t>(lWidth) * lHeight) {
            fault(where + "download is " + std::to_string(total) + " bytes of " +
                  std::to_string(bytesPerRow) + " per row, expected " +
                  std::to_string(static_cast<uint64_t>(lWidth) * lHeight) + " of " +
                  std::to_string(lWidth));
        } else {
            checkGraphic(payload, page, lWidth, lHeight, where);
        }

        std::string_view format;
        if (!readFormat(s, pPos, &format)) {
            fault(where + "no print format after the graphic");
            return false;
        }
        checkPrintFormat(format, page, lWidth, lHeight, where);
        if (s.substr(*pPos, kDeleteFormat.size()) != kDeleteFormat) {
            fault(where + "no delete format after the print format");
            return false;
        }
        *pPos += kDeleteFormat.size();
        return true;
    }

    // The page's bitmap as the filter sends it: padded to lWidth bytes and
    // lHeight rows with the fill byte.
    std::vector<uint8_t> paddedPage(const Page& page, uint32_t lWidth, uint32_t lHeight) const {
        const uint8_t fill = options_.inverse ? 0xFF : 0x00;
        std::vector<uint8_t> bitmap(static_cast<size_t>(lWidth) * lHeight, fill);
        for (uint32_t y = 0; y < page.height; ++y) {
            std::memcpy(bitmap.data() + static_cast<size_t>(y) * lWidth,
                        page.pixels.data() + static_cast<size_t>(y) * page.bytesPerLine,
                        page.bytesPerLine);
        }
        return bitmap;
    }

    void checkGraphic(std::string_view payload, const Page& page, uint32_t lWidth, uint32_t lHeight,
                      const std::string& where) {
        const std::vector<uint8_t> want = paddedPage(page, lWidth, lHeight);
        const std::string encoded = grfreference::encode(want.data(), want.size(), lWidth);
        if (payload != encoded) {
            size_t at = 0;
            while (at < payload.size() && at < encoded.size() && payload[at] == encoded[at]) ++at;
            fault(where + "graphic data (" + std::to_string(payload.size()) +
                  " characters) differ from the reference encoding of the rendered page (" +
                  std::to_string(encoded.size()) + " characters), first at character " +
                  std::to_string(at));
        }

        std::vector<uint8_t> bitmap(want.size());
        uint32_t produced = 0;
        int32_t result = GRFDataDecompress(
            reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()),
            lWidth, bitmap.data(), &produced, static_cast<uint32_t>(bitmap.size()));
        if (result != kGRFOk || produced != bitmap.size()) {
            fault(where + "graphic does not decode: result " + std::to_string(result) + ", " +
                  std::to_string(produced) + " of " + std::to_string(bitmap.size()) + " bytes");
            return;
        }
        size_t wrong = 0;
        size_t first = 0;
        for (size_t i = 0; i < bitmap.size(); ++i) {
            if (bitmap[i] != want[i] && wrong++ == 0)
                first = i;
        }
        if (wrong != 0) {
            fault(where + std::to_string(wrong) +
                  " graphic bytes differ from the rendered page, first at row " +
                  std::to_string(first / lWidth) + " byte " + std::to_string(first % lWidth));
        }
    }

    void checkPrintFormat(std::string_view format, const Page& page, uint32_t lWidth,
                          uint32_t lHeight, const std::string& where) {
        std::vector<std::string> wanted = options_.pageHas;
        wanted.push_back("^PW" + std::to_string(page.width) + "^LL" + std::to_string(page.height) +
                         "^LS0^FT0," + std::to_string(lHeight) + "^XG000.GRF,1,1^FS");
        const std::string box = "^LRY^FO0,0^GB" + std::to_string(lWidth * 8) + "," +
                                std::to_string(lHeight) + "," + std::to_string(lWidth * 4) +
                                "^FS^LRN";
        if (options_.inverse) {
            wanted.push_back(box);
        } else if (format.find("^LRY") != std::string_view::npos) {
            fault(where + "inverse box in the print format of a job without inverse printing");
        }
        for (const std::string& text : wanted) {
            if (format.find(text) == std::string_view::npos) {
                fault(where + "print format lacks " + text + ":\n  " + std::string(format));
            }
        }
    }

    const Options& options_;
    int faults_ = 0;
};

bool parseArguments(int argc, char** argv, Options* pOptions) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::vector<std::string_view> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--inverse") {
            pOptions->inverse = true;
        } else if (args[i] == "--copies" && hasValue) {
            pOptions->copies =
                static_cast<unsigned>(std::strtoul(std::string(args[++i]).c_str(), nullptr, 10));
        } else if (args[i] == "--setup" && hasValue) {
            pOptions->haveSetup = true;
            pOptions->setup = args[++i];
        } else if (args[i] == "--page-has" && hasValue) {
            pOptions->pageHas.emplace_back(args[++i]);
        } else if (args[i].starts_with("--")) {
            return false;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2 || pOptions->copies == 0 || pOptions->copies > 100)
        return false;
    pOptions->streamPath = files[0];
    pOptions->rasterPath = files[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: zpl_stream_check STREAM RASTER [--copies N] [--inverse] "
                     "[--setup TEXT] [--page-has TEXT]...\n");
        return 2;
    }
    std::string stream;
    if (!readFile(options.streamPath, &stream)) {
        std::printf("FAIL: cannot read %s\n", options.streamPath.c_str());
        return 1;
    }
    std::vector<Page> pages;
    std::string error;
    if (!readRaster(options.rasterPath, &pages, &error)) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    Checker checker(options);
    if (checker.run(stream, pages) != 0)
        return 1;
    std::printf("OK: %s: setup once, %zu page(s) equal to %s, %zu bytes\n",
                options.streamPath.c_str(), pages.size() * options.copies,
                options.rasterPath.c_str(), stream.size());
    return 0;
}
