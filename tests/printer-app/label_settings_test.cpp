// What a label printer's owner sets is what the printer gets, through every
// way there is to set it: the application restarted, each web page saved
// in a real browser with one setting changed, the command line's modify,
// and IPP. Each next job's setup is read back from the stream the virtual
// printer got, by the preview's parser. Settings a printer does not take
// are not taken; the ranges the printer advertises are read back; the
// printer's care reaches the printer; and the views of a sent label cost
// nothing more than the job did. Screenshots of every page stay in the
// build tree (tests/printer-app/screenshots).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app_server.h"
#include "documents.h"
#include "virtual_printer.h"
#include "web_client.h"
#include "zpl_stream.h"

namespace {

using namespace std::chrono_literals;

class LabelSettings : public ::testing::Test {
   protected:
    void SetUp() override {
        printer_ = std::make_unique<apptest::virtualPrinter>(dir_.path("printer"));
        ASSERT_TRUE(printer_->running());
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer_->deviceUri()));
        uri_ = server_.printerUri("labels");
        base_ = "http://localhost:" + std::to_string(server_.port());
        apptest::writeRaster(dir_.path("page.pwg"),
                             {{apptest::patternPicture(812, 1218, 5), apptest::rasterKind::sgray8}});
    }
    void TearDown() override {
        EXPECT_EQ(server_.stop(), 0) << server_.output();
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.output())) << server_.output();
    }

    // A sub-command, again while the restarted server does not take it yet.
    apptest::commandResult run(const std::vector<std::string>& args) {
        apptest::commandResult result;
        for (int attempt = 0; attempt < 20; attempt++) {
            result = server_.run(args);
            if (result.status == 0 || result.out.find("Service Unavailable") == std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(500ms);
        }
        return result;
    }

    void restart() {
        ASSERT_EQ(server_.stop(), 0) << server_.output();
        ASSERT_TRUE(server_.start());
        uri_ = server_.printerUri("labels");
        base_ = "http://localhost:" + std::to_string(server_.port());
    }

    // The setup the next job sends, as the printer read it.
    zplpreview::printerSettings nextJobSetup() {
        const std::size_t before = printer_->jobStreams().size();
        const apptest::ippReply job = apptest::printJob(uri_, dir_.path("page.pwg"), "image/pwg-raster");
        EXPECT_EQ(job.status, IPP_STATUS_OK) << job.message;
        EXPECT_EQ(apptest::waitForJob(uri_, job.jobId, 120s).state, IPP_JSTATE_COMPLETED);
        EXPECT_TRUE(printer_->waitForJobs(before + 1, 60s));
        const std::vector<std::string> streams = printer_->jobStreams();
        const std::string stream = streams.empty() ? std::string() : streams.back();
        zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
        zplpreview::label label;
        EXPECT_TRUE(parser.nextLabel(label));
        return parser.settings();
    }

    // Opens a page in the browser, signed in as the pages ask.
    void openPage(apptest::browser& b, const std::string& path, const std::string& ready) {
        ASSERT_TRUE(b.open(base_ + path));
        ASSERT_TRUE(b.waitFor(ready, 30s)) << b.text("return document.body.innerText;");
    }

    void saveAndWait(apptest::browser& b) {
        ASSERT_TRUE(b.click("input[type=submit][value='Save Changes']"));
        ASSERT_TRUE(b.waitFor("document.body.textContent.includes('Changes saved.')", 30s))
            << b.text("return document.body.innerText;");
    }

    apptest::scratchDir dir_;
    apptest::appServer server_{dir_};
    std::unique_ptr<apptest::virtualPrinter> printer_;
    std::string uri_;
    std::string base_;
};

// Only the setting changed reaches the printer; nothing else is sent.
void expectOnly(const zplpreview::printerSettings& sent, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(sent.tearOff, std::nullopt);
    EXPECT_EQ(sent.labelTop, std::nullopt);
    EXPECT_EQ(sent.printMode, std::nullopt);
    EXPECT_EQ(sent.mediaType, std::nullopt);
    EXPECT_FALSE(sent.saved);
}

TEST_F(LabelSettings, NothingConfiguredSendsNothingAfterARestartAndEachPageSendsItsOneChange) {
    restart();
    EXPECT_EQ(run({"modify", "-d", "labels", "-o", "print-speed=3in"}).status, 0);
    zplpreview::printerSettings sent = nextJobSetup();
    expectOnly(sent, "modify after a restart");
    EXPECT_EQ(sent.printSpeed, 3);
    EXPECT_EQ(sent.darkness, std::nullopt);
    EXPECT_EQ(sent.mediaTracking, std::nullopt);

    apptest::browser b(dir_.path("browser"), ZPL_SCREENSHOTS);
    ASSERT_TRUE(b.ready());

    // Label Settings, as the page fills itself in, with the darkness alone
    // changed.
    openPage(b, "/labels/label-settings", "document.getElementById('darkness')");
    EXPECT_EQ(b.text("return document.getElementById('tear-offset').value + '|' + "
                     "document.getElementById('top-offset').value;"),
              "|");
    EXPECT_TRUE(b.click("#darkness option[value='25']"));
    saveAndWait(b);
    b.screenshot("owner-label-settings");
    // Kept by the page's save alone: no other change comes before the stop.
    restart();
    sent = nextJobSetup();
    expectOnly(sent, "label settings page");
    EXPECT_EQ(sent.darkness, 25);
    EXPECT_EQ(sent.printSpeed, 3);
    EXPECT_EQ(sent.mediaTracking, std::nullopt);

    // Printing Defaults, with the print quality alone changed: the label
    // settings are not on it (they are Label Settings').
    EXPECT_EQ(run({"modify", "-d", "labels", "-o", "media-tracking=gap"}).status, 0);
    openPage(b, "/labels/printing", "document.getElementById('print-quality')");
    EXPECT_EQ(b.text("return document.body.innerText;").find("zpl-"), std::string::npos);
    EXPECT_TRUE(b.click("#print-quality option[value='5']"));
    saveAndWait(b);
    b.screenshot("owner-printing-defaults");
    {
        // The printer's own tear-off offset: none, or 0 as libpappl's state
        // file brings it back after a restart.
        const auto st = apptest::printerState(uri_);
        EXPECT_TRUE(st.count("zpl-tear-offset-default") == 0 || st.at("zpl-tear-offset-default") == "0");
    }
    restart();
    sent = nextJobSetup();
    expectOnly(sent, "printing defaults page");
    EXPECT_EQ(sent.mediaTracking, 'W');
    EXPECT_EQ(sent.darkness, 25);
    EXPECT_NE(apptest::printerAttributes(uri_).find("print-quality-default=high\n"), std::string::npos);

    // The Media page: a new size leaves the tracking alone, and shows it
    // as Label Settings does.
    openPage(b, "/labels/media", "document.getElementById('media-size')");
    EXPECT_EQ(b.text("return document.getElementById('shown-tracking').textContent;"),
              "Gap or notch between labels");
    EXPECT_TRUE(b.click("#media-size option[value=custom_4x4in_4x4in]"));
    saveAndWait(b);
    b.screenshot("owner-media");
    EXPECT_EQ(b.text("return document.getElementById('shown-tracking').textContent;"),
              "Gap or notch between labels");
    const auto state = apptest::printerState(uri_);
    EXPECT_NE(state.at("media-col-ready").find("media-tracking=gap"), std::string::npos);
    EXPECT_NE(state.at("media-col-ready").find("x-dimension=10160 y-dimension=10160"), std::string::npos);
    sent = nextJobSetup();
    expectOnly(sent, "media page");
    EXPECT_EQ(sent.mediaTracking, 'W');

    // Once more after a restart: nothing that was not set comes back set.
    restart();
    sent = nextJobSetup();
    expectOnly(sent, "second restart");
    EXPECT_EQ(sent.darkness, 25);
    EXPECT_EQ(sent.mediaTracking, 'W');
    openPage(b, "/labels/label-settings", "document.getElementById('darkness')");
    EXPECT_EQ(b.text("return document.getElementById('tear-offset').value + '|' + "
                     "document.getElementById('media-tracking').value;"),
              "|gap");
    openPage(b, "/labels/", "document.querySelector('h1')");
    b.screenshot("owner-printer");
}

TEST_F(LabelSettings, TheApplicationAnswersWhatItWasToldAndModifyTakesTheNamesOptionsLists) {
    const apptest::commandResult listed = server_.run({"options", "-d", "labels"});
    ASSERT_EQ(listed.status, 0) << listed.out;
    for (const char* name : {"label-mode=", "printer-darkness=", "label-tear-offset="}) {
        EXPECT_NE(listed.out.find(name), std::string::npos) << name;
    }
    const apptest::commandResult modify =
        run({"modify", "-d", "labels", "-o", "label-mode=peel-off", "-o", "printer-darkness=70",
                     "-o", "label-tear-offset=1.5mm", "-o", "print-speed=4in", "-o", "media-tracking=mark"});
    ASSERT_EQ(modify.status, 0) << modify.out;
    const auto state = apptest::waitForState(
        uri_, [](const auto& s) { return s.count("media-col-ready") && s.at("media-col-ready").find("mark") != std::string::npos; },
        10s);
    EXPECT_EQ(state.at("label-mode-configured"), "peel-off");
    EXPECT_EQ(state.at("printer-darkness-configured"), "70");
    EXPECT_EQ(state.at("zpl-tear-offset-default"), "150");
    EXPECT_EQ(state.at("label-tear-offset-configured"), "150");
    EXPECT_EQ(state.count("print-speed-default") ? state.at("print-speed-default") : "", "10160");
    EXPECT_NE(state.at("media-col-ready").find("media-tracking=mark"), std::string::npos);

    const zplpreview::printerSettings sent = nextJobSetup();
    EXPECT_EQ(sent.printMode, 'P');
    EXPECT_EQ(sent.darkness, 21);  // 70 %
    EXPECT_EQ(sent.tearOff, 12);
    EXPECT_EQ(sent.printSpeed, 4);
    EXPECT_EQ(sent.mediaTracking, 'M');

    const apptest::commandResult bad = run({"modify", "-d", "labels", "-o", "label-tear-offset=wide"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("label-tear-offset=wide"), std::string::npos) << bad.out;
}

// The ranges Get-Printer-Attributes gives, for each resolution: 120 dots
// either way (rounded down to whole hundredths of a millimetre), 2 to 6
// inches a second.
TEST_F(LabelSettings, TheAdvertisedRangesAreThePrintersOwn) {
    struct rangeCase {
        const char* driver;
        const char* offsets;
    };
    for (const rangeCase& c : {rangeCase{"zpl_203dpi", "-1501-1501"}, rangeCase{"zpl_300dpi", "-1016-1016"},
                               rangeCase{"zpl_600dpi", "-508-508"}}) {
        const std::string name = std::string("r") + c.driver;
        ASSERT_TRUE(server_.addPrinter(name, c.driver, printer_->deviceUri()));
        const std::string attributes = apptest::printerAttributes(server_.printerUri(name));
        for (const char* offset : {"media-top-offset-supported", "label-tear-offset-supported",
                                   "zpl-tear-offset-supported"}) {
            EXPECT_NE(attributes.find(std::string(offset) + "=" + c.offsets + "\n"), std::string::npos)
                << c.driver << " " << offset;
        }
        EXPECT_NE(attributes.find("print-speed-supported=5080-15240\n"), std::string::npos) << c.driver;
        EXPECT_NE(attributes.find("media-tracking-supported=continuous,gap,mark\n"), std::string::npos);
    }
}

TEST_F(LabelSettings, SettingsThePrinterDoesNotTakeAreNotTaken) {
    // Printer defaults: refused with the request, nothing of it taken.
    const apptest::ippReply set = apptest::setPrinterAttributes(uri_, [](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "zpl-tear-offset-default", 1502);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 99999);
        ipp_t* media = ippNew();
        ippAddInteger(media, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", 1600);
        ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", media);
        ippDelete(media);
    });
    EXPECT_EQ(set.status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << set.message;
    EXPECT_NE(set.message.find("zpl-tear-offset-default"), std::string::npos) << set.message;
    const std::string state = apptest::printerAttributes(uri_);
    EXPECT_EQ(state.find("zpl-tear-offset-default="), std::string::npos) << state;
    EXPECT_EQ(state.find("media-top-offset=1600"), std::string::npos) << state;
    const zplpreview::printerSettings sent = nextJobSetup();
    EXPECT_EQ(sent.tearOff, std::nullopt);
    EXPECT_EQ(sent.labelTop, std::nullopt);
    EXPECT_EQ(sent.printSpeed, std::nullopt);

    // Job attributes: refused with the request, naming them; never printed
    // with the value clamped.
    struct badCase {
        const char* what;
        std::function<void(ipp_t*)> fill;
    };
    const std::vector<badCase> bad{
        {"zpl-tear-offset",
         [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zpl-tear-offset", 1502); }},
        {"zpl-tear-offset",
         [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zpl-tear-offset", 2147483647); }},
        {"zpl-tear-offset",
         [](ipp_t* r) { ippAddString(r, IPP_TAG_JOB, IPP_TAG_TEXT, "zpl-tear-offset", nullptr, "12"); }},
        {"zpl-rotate-180",
         [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "zpl-rotate-180", 1); }},
        {"media-col",
         [](ipp_t* r) {
             ipp_t* media = ippNew();
             ippAddInteger(media, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", 1600);
             ippAddCollection(r, IPP_TAG_JOB, "media-col", media);
             ippDelete(media);
         }},
        {"media-col",
         [](ipp_t* r) {
             ipp_t* media = ippNew();
             ippAddString(media, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, "bogus");
             ippAddCollection(r, IPP_TAG_JOB, "media-col", media);
             ippDelete(media);
         }},
    };
    // The web form: refused whole, saying which field.
    const std::string session =
        apptest::sessionOf(apptest::httpRequest(server_.port(), "GET", "/labels/printing").body);
    const apptest::httpReply refused = apptest::httpRequest(
        server_.port(), "POST", "/labels/printing",
        "session=" + session + "&printing-defaults=1&print-scaling=1&print-quality=9",
        "application/x-www-form-urlencoded");
    EXPECT_NE(refused.body.find("Not saved: print-quality"), std::string::npos) << refused.body;
    EXPECT_NE(apptest::printerAttributes(uri_).find("print-quality-default=normal\n"), std::string::npos);

    const std::size_t printed = printer_->jobStreams().size();
    for (const badCase& c : bad) {
        const apptest::ippReply job = apptest::printJob(uri_, dir_.path("page.pwg"), "image/pwg-raster", c.fill);
        EXPECT_EQ(job.status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << c.what;
        EXPECT_NE(job.message.find(c.what), std::string::npos) << job.message;
    }
    EXPECT_EQ(printer_->jobStreams().size(), printed);
}

TEST_F(LabelSettings, ThePrintersCareReachesThePrinterForASignedInUserOnly) {
    const auto post = [this](const std::string& form) {
        return apptest::httpRequest(server_.port(), "POST", "/labels/label-settings", form,
                                    "application/x-www-form-urlencoded");
    };
    // The form token libpappl checks.
    const std::string session = apptest::sessionOf(apptest::httpRequest(server_.port(), "GET", "/labels/label-settings").body);
    ASSERT_FALSE(session.empty());

    // A forged token sends nothing.
    EXPECT_NE(post("session=0123&printer-care=1&care=calibrate").body.find("Invalid form data."),
              std::string::npos);
    for (const char* care : {"calibrate", "feed", "configuration-label"}) {
        const apptest::httpReply done = post("session=" + session + "&printer-care=1&care=" + care);
        EXPECT_NE(done.body.find("The printer was told to"), std::string::npos) << done.body;
    }
    const apptest::httpReply asked = post("session=" + session + "&printer-care=1&care=configuration");
    EXPECT_NE(asked.body.find("<pre id=\"printer-configuration\">"), std::string::npos) << asked.body;
    EXPECT_NE(asked.body.find("LABEL LENGTH"), std::string::npos);
    EXPECT_NE(post("session=" + session + "&printer-care=1&care=reboot").body.find("Nothing was sent"),
              std::string::npos);
    EXPECT_EQ(printer_->actions(),
              (std::vector<std::string>{"calibrate", "feed", "configuration-label", "host-configuration"}));
}

TEST_F(LabelSettings, ThePrintersPageTellsWhetherItCanPrint) {
    const auto page = [this] { return apptest::httpRequest(server_.port(), "GET", "/labels/").body; };
    EXPECT_NE(page().find("<img class=\"idle\""), std::string::npos);

    printer_->setState("paper-out,head-open");
    const auto out = apptest::waitForState(
        uri_, [](const auto& s) { return s.at("printer-state-reasons").find("media-empty") != std::string::npos; },
        30s);
    ASSERT_NE(out.at("printer-state-reasons").find("cover-open"), std::string::npos);
    std::string shown = page();
    EXPECT_NE(shown.find("Cannot print: out of labels, print head or cover open."), std::string::npos) << shown;
    EXPECT_NE(shown.find("<img class=\"stopped\" src=\"/labels/icon-md.png\""), std::string::npos);
    EXPECT_EQ(shown.find("class=\"idle\""), std::string::npos);
    apptest::browser b(dir_.path("browser"), ZPL_SCREENSHOTS);
    ASSERT_TRUE(b.ready());
    openPage(b, "/labels", "document.getElementById('printer-state')");
    b.screenshot("owner-printer-out-of-labels");

    // Its actions, with libpappl's form token.
    const std::string session = apptest::sessionOf(shown);
    ASSERT_FALSE(session.empty());
    const apptest::httpReply paused = apptest::httpRequest(server_.port(), "POST", "/labels",
                                                           "session=" + session + "&action=pause-printer",
                                                           "application/x-www-form-urlencoded");
    EXPECT_NE(paused.body.find("Printing is paused."), std::string::npos) << paused.body;
    EXPECT_EQ(apptest::printerState(uri_).at("printer-state"), "stopped");
    EXPECT_NE(page().find("Stopped: printing is paused: out of labels"), std::string::npos);
    apptest::httpRequest(server_.port(), "POST", "/labels", "session=" + session + "&action=resume-printer",
                         "application/x-www-form-urlencoded");

    printer_->setState("ready");
    apptest::waitForState(uri_, [](const auto& s) { return s.at("printer-state-reasons") == "none"; }, 30s);
    shown = page();
    EXPECT_NE(shown.find("<span id=\"printer-state\">Ready.</span>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<img class=\"idle\""), std::string::npos);
}

// A raw job of the largest label the stream may describe: its picture is
// not drawn (a placeholder says so), and sixteen views at once of its page
// and picture leave the server's peak memory where the job left it.
TEST_F(LabelSettings, ViewsOfTheLargestSentLabelCostNothingMore) {
    const std::string folder = dir_.folder("out");
    ASSERT_TRUE(server_.addPrinter("file", "zpl_203dpi", "file://" + folder));
    const std::string fileUri = server_.printerUri("file");
    apptest::writeFile(dir_.path("large.zpl"), "^XA^PW32000^LL32000^FO0,0^GB32000,32000,40^FS^XZ\n");
    const apptest::ippReply job = apptest::printJob(fileUri, dir_.path("large.zpl"), "application/x-zpl");
    ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
    EXPECT_EQ(apptest::waitForJob(fileUri, job.jobId, 120s).state, IPP_JSTATE_COMPLETED);

    // The job's copy is kept a moment after the job ends.
    apptest::httpReply page = apptest::httpRequest(server_.port(), "GET", "/file/sent-labels");
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         page.body.find("Too large to draw") == std::string::npos && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page = apptest::httpRequest(server_.port(), "GET", "/file/sent-labels");
    }
    EXPECT_NE(page.body.find("Too large to draw"), std::string::npos) << page.body;
    const long before = server_.peakMemoryKb();
    ASSERT_GT(before, 0);
    std::vector<std::future<int>> views;
    views.reserve(16);
    for (int i = 0; i < 16; i++) {
        views.push_back(std::async(std::launch::async, [this, i, &job] {
            const std::string path = i % 2 == 0 ? "/file/sent-labels"
                                                : "/file/sent-label.png?job=" + std::to_string(job.jobId) +
                                                      "&label=1&size=full";
            return apptest::httpRequest(server_.port(), "GET", path).status;
        }));
    }
    for (std::size_t i = 0; i < views.size(); i++) {
        EXPECT_EQ(views[i].get(), i % 2 == 0 ? 200 : 404) << i;
    }
    // Generous: a single drawing of the label alone is 128 MB.
    EXPECT_LT(server_.peakMemoryKb() - before, ZPL_APP_VIEWS_PEAK_KB);
}

}  // namespace
