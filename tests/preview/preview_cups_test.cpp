// The sample job through CUPS's real filter chain (cupsfilter with the
// shipped 203 dpi PPD, our filter last), then through the preview: every
// picture must be the page that CUPS's own filters render for the same PDF
// and PPD (cupsfilter stopped at the raster stage), dot for dot.
//
// Runs in a folder of the build tree with a private cups-files.conf whose
// filter directory holds the system's CUPS filters and our build of the
// filter; nothing is installed. Exits with 77 (skipped) without cupsfilter.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cups_chain.h"
#include "files.h"
#include "filter_run.h"
#include "preview_test_support.h"
#include "raster_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace previewtest;

constexpr const char* kCupsfilter = "/usr/sbin/cupsfilter";

struct rasterPageDots {
    dots picture;
    unsigned dpi = 0;
};

std::vector<rasterPageDots> readRaster(const std::string& path) {
    std::vector<rasterPageDots> pages;
    const testsupport::rasterFile file = testsupport::readRasterFile(path);
    if (!file.opened) {
        ADD_FAILURE() << "cannot open " << path;
        return pages;
    }
    for (const testsupport::rasterFilePage& p : file.pages) {
        const cups_page_header2_t& h = p.header;
        EXPECT_EQ(h.cupsBitsPerPixel, 1u);
        pages.push_back({fromLines(p.lines, h.cupsWidth, h.cupsHeight), h.HWResolution[0]});
    }
    return pages;
}

// A filter directory with the system's filters and ours, and the
// cups-files.conf that points cupsfilter at it.
std::string privateCups(const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work / "bin" / "filter");
    for (const auto& entry : fs::directory_iterator(fs::path(ZPL_SYSTEM_SERVERBIN) / "filter")) {
        if (entry.path().filename() != "rastertozpl") {
            fs::create_symlink(entry.path(), work / "bin" / "filter" / entry.path().filename());
        }
    }
    const fs::path ours = work / "bin" / "filter" / "rastertozpl";
    fs::copy_file(testsupport::kFilterPath, ours);
    chmod(ours.c_str(), 0755);
    const std::string conf = (work / "cups-files.conf").string();
    testsupport::writeFile(conf, testsupport::cupsFilesConf((work / "bin").string(), work.string(),
                                                            ZPL_SYSTEM_DATADIR));
    return conf;
}

TEST(CupsChain, SampleLabelPicturesAreTheRenderedPages) {
    const fs::path work = fs::path(ZPL_WORK_DIR);
    const std::string conf = privateCups(work);
    const std::string ppd = ZPL_PPD_DIR "/zpl203.ppd";
    const std::string pdf = ZPL_SAMPLE_PDF;
    const std::string zpl = (work / "shipping-label.zpl").string();
    const std::string ras = (work / "shipping-label.ras").string();

    for (const auto& [type, out] :
         {std::pair{"printer/zpl", zpl}, std::pair{"application/vnd.cups-raster", ras}}) {
        const testsupport::programResult r = testsupport::run(
            testsupport::cupsfilterCommand(kCupsfilter, conf, ppd, type, {}, pdf, {"-e"}));
        ASSERT_EQ(r.status, 0) << type << ":\n" << r.err;
        testsupport::writeFile(out, r.out);
    }
    const std::vector<rasterPageDots> pages = readRaster(ras);
    ASSERT_FALSE(pages.empty());

    const fs::path pictures = work / "pictures";
    fs::create_directories(pictures);
    const testsupport::programResult shown = preview({"-o", pictures.string(), zpl});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    ASSERT_EQ(labelFiles(pictures.string()).size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); i++) {
        const std::string name = "label-" + std::to_string(i + 1) + ".png";
        const png picture = readPng((pictures / name).string());
        ASSERT_TRUE(picture.ok) << name << ": " << picture.error;
        EXPECT_EQ(pages[i].dpi, 203u);
        EXPECT_EQ(picture.picture.width, 812u) << "4 in at 203 dpi";
        EXPECT_EQ(picture.picture.height, 1218u) << "6 in at 203 dpi";
        EXPECT_EQ(difference(pages[i].picture, picture.picture), "") << name;
    }
    fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (access(kCupsfilter, X_OK) != 0) {
        std::fprintf(stderr, "SKIP: %s is not installed (Debian package cups-filters/cups)\n",
                     kCupsfilter);
        return 77;
    }
    return RUN_ALL_TESTS();
}
