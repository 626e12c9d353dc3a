// labelraster, the raster writer for sample and test jobs: the pages it
// writes (read back with libcups's raster reader), its sizes and
// resolutions, PBM pictures, the compressed form, and its answers to bad
// command lines and bad pictures.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"
#include "raster_pages.h"

namespace {

// A page read back: its header and its pixels, line after line.
struct rasterPage {
    cups_page_header2_t header;
    // The lines follow each other without separators, cupsBytesPerLine bytes each, unused bits at
    // the end of a line included.
    std::vector<uint8_t> pixels;
};

struct rasterJob {
    bool readable = false;
    uint32_t sync = 0;  // the stream's first four bytes, in native order
    std::vector<rasterPage> pages;
};

// Joins the lines of each page into one block so that a test can compare a whole page at once.
// Pages are handed over even when the file is not readable to its end, so callers check `readable`
// too.
rasterJob readRaster(const std::string& path) {
    const testsupport::rasterFile file = testsupport::readRasterFile(path);
    rasterJob job;
    job.readable = file.opened && file.whole;
    job.sync = file.sync;
    for (const testsupport::rasterFilePage& p : file.pages) {
        rasterPage page{p.header, {}};
        for (const std::string& line : p.lines) {
            page.pixels.insert(page.pixels.end(), line.begin(), line.end());
        }
        job.pages.push_back(std::move(page));
    }
    return job;
}

bool anyDot(const rasterPage& page) {
    for (uint8_t b : page.pixels) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

// gtest builds a new fixture object for each test, so every test has a dir_ of its own and may
// reuse names such as job.ras.
class Labelraster : public testing::Test {
   protected:
    std::string path(const std::string& name) const { return dir_.path(name); }

    void writeFile(const std::string& name, const std::string& content) const {
        testsupport::writeFile(path(name), content);
    }

    // Runs labelraster with `args`, its standard output and standard error
    // together in output.txt.
    testsupport::programResult run(const std::vector<std::string>& args) const {
        // The program's path goes first, as argv[0], and the test's arguments follow.
        std::vector<std::string> argv = {LABELRASTER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::programOptions o;
        o.outPath = path("output.txt");
        // With both outputs in one file, a test can compare everything the program said with a
        // single string.
        o.err = testsupport::outputTo::sameAsOut;
        return testsupport::run(argv, o);
    }

    // Runs with `args` and "-o job.ras", expecting success; the job read back.
    rasterJob written(std::vector<std::string> args) const {
        // The output option can go last, even after picture names, because labelraster takes its
        // options in any position.
        args.insert(args.end(), {"-o", path("job.ras")});
        const testsupport::programResult r = run(args);
        // EXPECT and not ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value. The job therefore comes back even after a failure, and callers assert
        // the page count before indexing pages.
        EXPECT_EQ(r.status, 0) << r.out;
        // A successful run prints nothing at all, not even a warning.
        EXPECT_EQ(r.out, "");
        const rasterJob job = readRaster(path("job.ras"));
        EXPECT_TRUE(job.readable);
        return job;
    }

    testsupport::tempDir dir_{"labelraster-test"};
};

void expectLabelHeader(const cups_page_header2_t& h, uint32_t width, uint32_t height,
                       uint32_t dpi) {
    EXPECT_EQ(h.cupsWidth, width);
    EXPECT_EQ(h.cupsHeight, height);
    // Rounds up to whole bytes: 203 dots take 26 bytes, with 5 bits unused.
    EXPECT_EQ(h.cupsBytesPerLine, (width + 7) / 8);
    EXPECT_EQ(h.cupsBitsPerPixel, 1u);
    EXPECT_EQ(h.cupsBitsPerColor, 1u);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
    EXPECT_EQ(h.HWResolution[0], dpi);
    EXPECT_EQ(h.HWResolution[1], dpi);
    // Points, cut down to a whole number: 812 dots at 203 dpi are exactly 288, while 101 dots give
    // 35 from 35.8. The widest case, 65536 * 72, still fits 32 bits.
    EXPECT_EQ(h.PageSize[0], width * 72 / dpi);
    EXPECT_EQ(h.PageSize[1], height * 72 / dpi);
    EXPECT_EQ(h.NumCopies, 1u);
}

TEST_F(Labelraster, SamplePagesOfEverySize) {
    const struct {
        std::vector<std::string> args;
        uint32_t pages, width, height, dpi;
    } cases[] = {
        {{"--sample", "1"}, 1, 812, 1218, 203},  // the default: 4 x 6 in at 203 dpi
        {{"--sample", "3", "-s", "1x1"}, 3, 1, 1, 203},
        {{"--sample", "1", "-s", "1x300"}, 1, 1, 300, 203},
        {{"--sample", "2", "-s", "300x1"}, 2, 300, 1, 203},
        {{"--sample", "2", "-s", "2x3", "-r", "300"}, 2, 2, 3, 300},
        {{"--sample", "1", "-s", "39x40"}, 1, 39, 40, 203},
        {{"--sample", "2", "-s", "1200x1800", "-r", "300"}, 2, 1200, 1800, 300},
        {{"-r", "600", "--sample", "1", "-s", "2400x600"}, 1, 2400, 600, 600},
        {{"--sample", "1", "-s", "65536x2", "-r", "10000"}, 1, 65536, 2, 10000},
        {{"--sample", "0"}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& a : c.args) {
            what += a + " ";
        }
        SCOPED_TRACE(what);
        const rasterJob job = written(c.args);
        // The "--sample 0" case must give a readable job without pages; the loop below then does
        // nothing, so the zeros in its row are never compared.
        ASSERT_EQ(job.pages.size(), c.pages);
        for (const rasterPage& page : job.pages) {
            expectLabelHeader(page.header, c.width, c.height, c.dpi);
            // Tiny pages may be blank: at 1 x 1 the margin is already 1 dot, so every part of the
            // frame falls outside the picture. 39 x 40 is the smallest case here that must show
            // dots.
            if (c.width >= 39 && c.height >= 40) {
                EXPECT_TRUE(anyDot(page));
            }
        }
        // The frame is the same on all pages; the bars' seed and the number of blocks depend on
        // the page number. Of the cases above, only 1200x1800 has both the pages and the size to
        // get here.
        if (c.pages >= 2 && c.width >= 39 && c.height >= 40) {
            EXPECT_NE(job.pages[0].pixels, job.pages[1].pixels) << "pages 1 and 2 are the same";
        }
    }
}

TEST_F(Labelraster, TheCompressedFormHoldsTheSamePages) {
    // Each job is read into memory before the next run overwrites job.ras. The width of 203 is no
    // multiple of 8, so the lines compared include unused bits.
    const rasterJob plain = written({"--sample", "3", "-s", "203x101"});
    const rasterJob compressed = written({"-c", "--sample", "3", "-s", "203x101"});
    // The word is written and read in the machine's own byte order, so these constants hold on
    // either kind of machine.
    EXPECT_EQ(plain.sync, 0x52615333u);       // "RaS3": version 3, uncompressed
    EXPECT_EQ(compressed.sync, 0x52615332u);  // "RaS2": version 2, compressed
    ASSERT_EQ(plain.pages.size(), 3u);
    ASSERT_EQ(compressed.pages.size(), 3u);
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(compressed.pages[i].pixels, plain.pages[i].pixels) << "page " << i + 1;
        expectLabelHeader(compressed.pages[i].header, 203, 101, 203);
    }
}

TEST_F(Labelraster, StandardOutput) {
    // Here output.txt receives the raster itself. Standard error goes to the same file, so a stray
    // message would end up among the raster bytes.
    const testsupport::programResult r = run({"--sample", "2", "-s", "64x32", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    const rasterJob job = readRaster(path("output.txt"));
    EXPECT_TRUE(job.readable);
    ASSERT_EQ(job.pages.size(), 2u);
    expectLabelHeader(job.pages[1].header, 64, 32, 203);
}

// Dots of 1 are printed: bit 7 of a byte is the leftmost dot.
TEST_F(Labelraster, PbmPicturesOnePageEach) {
    // Mixes spaced digits, digits run together and a comment before the size, all of which the
    // plain form allows.
    writeFile("plain.pbm",
              "P1\n# a comment\n10 3\n"
              "1 0 0 0 0 0 0 0 0 1\n"
              "0100000000\n"
              "1 1 1 1 1 1 1 1 1 1\n");
    // The last byte of the picture is a zero. sizeof less 1 drops only the terminator and keeps
    // that byte, whereas building the string from the bare pointer would stop before it.
    const char raw[] = "P4\n# raw\n9 2\n\xAA\x80\x01\x00";
    writeFile("raw.pbm", std::string(raw, sizeof raw - 1));
    const rasterJob job = written({"-r", "300", path("plain.pbm"), path("raw.pbm")});
    ASSERT_EQ(job.pages.size(), 2u);
    expectLabelHeader(job.pages[0].header, 10, 3, 300);
    // Ten dots take two bytes a row. In the first row dot 0 is 0x80 of the first byte and dot 9 is
    // 0x40 of the second; in the full row the second byte holds just two dots, 0xC0.
    EXPECT_EQ(job.pages[0].pixels, (std::vector<uint8_t>{0x80, 0x40, 0x40, 0x00, 0xFF, 0xC0}));
    expectLabelHeader(job.pages[1].header, 9, 2, 300);
    EXPECT_EQ(job.pages[1].pixels, (std::vector<uint8_t>{0xAA, 0x80, 0x01, 0x00}));
}

TEST_F(Labelraster, BadCommandLinesShowTheUsage) {
    const std::string usage =
        "usage: labelraster [-r DPI] [-c] -o OUT (--sample N [-s WIDTHxHEIGHT] | "
        "PICTURE.pbm...)\n";
    const std::string out = path("job.ras");
    // "0x5" is no hex number here: it splits at the x into 0 and 5, and 0 is below the smallest
    // side. "5x-1" fails because a number must begin with a digit. A "--sample" without a value
    // falls through to the unknown options, hence the usage text.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, usage},
        {{"--sample", "1"}, usage},                      // no output
        {{"-o", out}, usage},                            // neither samples nor pictures
        {{"-o", out, "--sample", "1", "x.pbm"}, usage},  // both
        {{"-o", out, "--sample"}, usage},                // a value missing
        {{"-o", out, "--sample", "1", "-x"}, usage},
        {{"-o", out, "--sample", "1", "-s", "0x5"},
         "labelraster: bad -s value \"0x5\" (WIDTHxHEIGHT, 1 to 65536 dots a side)\n"},
        {{"-o", out, "--sample", "1", "-s", "65537x1"},
         "labelraster: bad -s value \"65537x1\" (WIDTHxHEIGHT, 1 to 65536 dots a side)\n"},
        {{"-o", out, "--sample", "1", "-s", "5"},
         "labelraster: bad -s value \"5\" (WIDTHxHEIGHT, 1 to 65536 dots a side)\n"},
        {{"-o", out, "--sample", "1", "-s", "5x-1"},
         "labelraster: bad -s value \"5x-1\" (WIDTHxHEIGHT, 1 to 65536 dots a side)\n"},
        {{"-o", out, "--sample", "1", "-r", "0"},
         "labelraster: bad -r value \"0\" (1 to 10000 dots per inch)\n"},
        {{"-o", out, "--sample", "1", "-r", "10001"},
         "labelraster: bad -r value \"10001\" (1 to 10000 dots per inch)\n"},
        {{"-o", out, "--sample", "1", "-r", "300dpi"},
         "labelraster: bad -r value \"300dpi\" (1 to 10000 dots per inch)\n"},
        {{"-o", out, "--sample", "-1"},
         "labelraster: bad --sample value \"-1\" (0 to 1000 pages)\n"},
        {{"-o", out, "--sample", "1001"},
         "labelraster: bad --sample value \"1001\" (0 to 1000 pages)\n"},
        {{"-o", out, "--sample", "two"},
         "labelraster: bad --sample value \"two\" (0 to 1000 pages)\n"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& a : c.args) {
            what += a + " ";
        }
        SCOPED_TRACE(what);
        const testsupport::programResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.message);
        // Arguments are checked before the output is opened, so a bad command line must not create
        // the file or empty an existing one. The cases share one path, which stays absent
        // throughout.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(Labelraster, BadPicturesAndOutputsFail) {
    writeFile("text.pbm", "hello\n");
    writeFile("gray.pgm", "P2\n1 1\n255\n0\n");
    writeFile("nosize.pbm", "P1\n0 3\n");
    writeFile("huge.pbm", "P1\n65537 1\n");
    // Six dots are announced and five given.
    writeFile("short1.pbm", "P1\n3 2\n1 0 1\n0 1\n");
    // A digit other than 0 or 1 ends the picture data, so it gets the same message as a picture
    // that is too short.
    writeFile("badbit.pbm", "P1\n2 1\n1 2\n");
    // Two rows of 16 dots need 4 bytes, and only 3 follow the header.
    writeFile("short4.pbm", std::string("P4\n16 2\n") + "\xFF\xFF\xFF");
    // Within this test the name hides the fixture's written(), which expects success and would not
    // suit these runs.
    const std::string written = "labelraster: the raster job could not be written\n";
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {path("missing.pbm"), "labelraster: cannot open " + path("missing.pbm") + "\n"},
        {path("text.pbm"),
         "labelraster: " + path("text.pbm") + " is not a PBM picture (P1 or P4)\n"},
        {path("gray.pgm"),
         "labelraster: " + path("gray.pgm") + " is not a PBM picture (P1 or P4)\n"},
        {path("nosize.pbm"),
         "labelraster: " + path("nosize.pbm") + ": bad size (1 to 65536 dots a side)\n"},
        {path("huge.pbm"),
         "labelraster: " + path("huge.pbm") + ": bad size (1 to 65536 dots a side)\n"},
        {path("short1.pbm"), "labelraster: " + path("short1.pbm") + ": picture data ends early\n"},
        {path("badbit.pbm"), "labelraster: " + path("badbit.pbm") + ": picture data ends early\n"},
        {path("short4.pbm"), "labelraster: " + path("short4.pbm") + ": picture data ends early\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const testsupport::programResult r = run({"-o", path("job.ras"), c.file});
        EXPECT_EQ(r.status, 1);
        // Two messages in a fixed order: first the reader's, naming the picture, then the general
        // one when the program gives up the job.
        EXPECT_EQ(r.out, c.message + written);
    }

    // The output cannot be opened because its folder does not exist. The program stops before it
    // touches any page, so the general message does not follow; the reason after the colon is the
    // system's text for the error.
    const testsupport::programResult r =
        run({"--sample", "1", "-o", path("no/such/folder/job.ras")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "labelraster: cannot create output: No such file or directory\n");
}

}  // namespace
