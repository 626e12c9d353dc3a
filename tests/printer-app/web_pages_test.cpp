// The printer's own web pages in a real browser (headless chromium through
// WebDriver): the access password set on libpappl's Security page, signing
// in on the label settings page, each setting changed there and reaching
// the next job's stream, and the page of sent labels showing the label the
// printer was just sent, its picture the printer's own. Without signing in
// nothing changes. The screenshots stay in the build tree
// (tests/printer-app/screenshots).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

const std::string kPassword = "Label-Pass-2024";

std::string contentType(const apptest::httpReply& reply) {
    const auto found = reply.headers.find("content-type");
    return found == reply.headers.end() ? std::string() : found->second;
}

class WebPages : public ::testing::Test {
   protected:
    void SetUp() override {
        printer_ = std::make_unique<apptest::virtualPrinter>(dir_.path("printer"));
        ASSERT_TRUE(printer_->running());
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.addPrinter("labels", "zpl_203dpi", printer_->deviceUri()));
        uri_ = server_.printerUri("labels");
        base_ = "http://localhost:" + std::to_string(server_.port());
    }
    void TearDown() override {
        EXPECT_EQ(server_.stop(), 0) << server_.output();
        EXPECT_FALSE(apptest::holdsSanitizerReport(server_.output())) << server_.output();
    }

    std::string get(const std::string& path, const std::vector<std::string>& headers = {}) {
        return apptest::httpRequest(server_.port(), "GET", path, {}, {}, headers).body;
    }
    apptest::httpReply post(const std::string& path, const std::string& form,
                            const std::vector<std::string>& headers = {}) {
        return apptest::httpRequest(server_.port(), "POST", path, form,
                                    "application/x-www-form-urlencoded", headers);
    }
    // Sets the access password on libpappl's Security page.
    void setPassword() {
        const std::string session = apptest::sessionOf(get("/security"));
        ASSERT_FALSE(session.empty());
        const apptest::httpReply set = post("/security", "session=" + session + "&new_password=" + kPassword +
                                                              "&new_password2=" + kPassword);
        ASSERT_NE(set.body.find("Password changed."), std::string::npos) << set.body;
    }

    apptest::scratchDir dir_;
    apptest::appServer server_{dir_};
    std::unique_ptr<apptest::virtualPrinter> printer_;
    std::string uri_;
    std::string base_;
};

TEST_F(WebPages, SignedInTheSettingsReachTheNextJobAndItsLabelIsShown) {
    apptest::browser b(dir_.path("browser"), ZPL_SCREENSHOTS);
    ASSERT_TRUE(b.ready());

    // The access password, on libpappl's own Security page.
    ASSERT_TRUE(b.open(base_ + "/security"));
    ASSERT_TRUE(b.type("input[name=new_password]", kPassword));
    ASSERT_TRUE(b.type("input[name=new_password2]", kPassword));
    ASSERT_TRUE(b.click("input[type=submit]"));
    ASSERT_TRUE(b.waitFor("document.body.textContent.includes('Password changed.')", 30s));
    b.screenshot("security-password-set");

    // The settings page asks for it; signed in, it shows the settings.
    ASSERT_TRUE(b.open(base_ + "/labels/label-settings"));
    if (b.run("return document.querySelector('input[name=password]') !== null;") == "true") {
        b.screenshot("label-settings-sign-in");
        ASSERT_TRUE(b.type("input[name=password]", kPassword));
        ASSERT_TRUE(b.click("input[type=submit]"));
    }
    ASSERT_TRUE(b.waitFor("document.getElementById('darkness')", 30s));
    EXPECT_NE(b.text("return document.getElementById('printer-status').textContent;").find("ready"),
              std::string::npos);

    // Every setting changed, as a user does it.
    for (const char* option : {"#label-mode option[value=cutter]", "#darkness option[value='25']",
                               "#print-speed option[value='3']", "#media-tracking option[value=gap]",
                               "#media-type option[value=thermal-transfer]"}) {
        EXPECT_TRUE(b.click(option)) << option;
    }
    EXPECT_TRUE(b.type("#tear-offset", "12"));
    EXPECT_TRUE(b.type("#top-offset", "-16"));
    EXPECT_TRUE(b.click("#rotate-180"));
    b.screenshot("label-settings-filled-in");
    ASSERT_TRUE(b.click("input[type=submit][value='Save Changes']"));
    ASSERT_TRUE(b.waitFor("document.getElementById('status') && "
                          "document.getElementById('status').textContent.includes('Changes saved.')",
                          30s))
        << b.text("return document.body.innerText;");
    b.screenshot("label-settings-saved");
    EXPECT_EQ(b.text("return ['label-mode','darkness','print-speed','media-tracking','media-type',"
                     "'tear-offset','top-offset'].map(id => document.getElementById(id).value).join(' ') + "
                     "' ' + document.getElementById('rotate-180').checked;"),
              "cutter 25 3 gap thermal-transfer 12 -16 true");

    // The printer's IPP attributes say the same.
    const auto state = apptest::printerState(uri_);
    EXPECT_EQ(state.at("label-mode-configured"), "cutter");
    EXPECT_EQ(state.at("printer-darkness-configured"), "83");
    EXPECT_EQ(state.at("zpl-tear-offset-default"), "150");
    EXPECT_EQ(state.at("zpl-rotate-180-default"), "true");
    EXPECT_NE(state.at("media-col-ready").find("media-tracking=gap"), std::string::npos);
    EXPECT_NE(state.at("media-col-default").find("media-type=thermal-transfer"), std::string::npos);

    // The next job sends them.
    const apptest::ippReply job = apptest::printJob(uri_, std::string(ZPL_PDF_TEST_DOCS) + "/label.pdf",
                                                    "application/pdf");
    ASSERT_EQ(job.status, IPP_STATUS_OK) << job.message;
    EXPECT_EQ(apptest::waitForJob(uri_, job.jobId, 120s).state, IPP_JSTATE_COMPLETED);
    ASSERT_TRUE(printer_->waitForJobs(1, 60s, [&] { return apptest::jobHasEnded(uri_, job.jobId); }));
    const std::string stream = printer_->jobStreams()[0];
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    zplpreview::label label;
    ASSERT_TRUE(parser.nextLabel(label));
    const zplpreview::printerSettings& sent = parser.settings();
    EXPECT_EQ(sent.darkness, 25);
    EXPECT_EQ(sent.printSpeed, 3);
    EXPECT_EQ(sent.printMode, 'C');
    EXPECT_EQ(sent.mediaTracking, 'W');
    EXPECT_EQ(sent.mediaType, 'T');
    EXPECT_EQ(sent.tearOff, 12);
    EXPECT_EQ(sent.labelTop, -16);
    EXPECT_EQ(sent.orientation, 'I');

    // The page of sent labels shows that label as a thumbnail (812 dots in
    // steps of 4), drawn from what the printer got; it opens full size, the
    // printer's own picture of the job. The job's copy is kept a moment
    // after the job ends: the page is opened again until it shows it.
    bool bShown = false;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         !bShown && std::chrono::steady_clock::now() < until;) {
        ASSERT_TRUE(b.open(base_ + "/labels/sent-labels"));
        bShown = b.waitFor("document.querySelector('figure.sent-label a img') !== null", 1s);
    }
    ASSERT_TRUE(bShown || b.waitFor("document.querySelector('figure.sent-label a img') !== null", 30s))
        << b.text("return document.body.innerHTML;");
    b.screenshot("sent-labels");
    EXPECT_NE(b.text("return document.querySelector('figure.sent-label figcaption').textContent;")
                  .find("Job " + std::to_string(job.jobId)),
              std::string::npos);
    const std::string cookie = b.cookie("auth");
    ASSERT_FALSE(cookie.empty());
    const std::string thumbSrc =
        b.text("return document.querySelector('figure.sent-label img').getAttribute('src');");
    const apptest::httpReply thumbReply =
        apptest::httpRequest(server_.port(), "GET", thumbSrc, {}, {}, {"Cookie: auth=" + cookie});
    EXPECT_EQ(contentType(thumbReply), "image/png");
    const apptest::greyPicture thumb = apptest::readGreyPng(thumbReply.body.data(), thumbReply.body.size());
    EXPECT_EQ(thumb.width, 203U);
    EXPECT_EQ(thumb.height, 305U);
    const std::string src = b.text("return document.querySelector('figure.sent-label a').getAttribute('href');");
    const apptest::httpReply picture =
        apptest::httpRequest(server_.port(), "GET", src, {}, {}, {"Cookie: auth=" + cookie});
    EXPECT_EQ(contentType(picture), "image/png");
    const apptest::greyPicture shown =
        apptest::readGreyPng(picture.body.data(), picture.body.size());
    ASSERT_EQ(shown.width, 812U);
    const std::string printed = printer_->lastJobPicture();
    ASSERT_FALSE(printed.empty());
    const std::string printedPng = apptest::readFile(printed);
    EXPECT_TRUE(shown == apptest::readGreyPng(printedPng.data(), printedPng.size()));
}

TEST_F(WebPages, WithoutSigningInNothingChanges) {
    // Before any password, libpappl lets this computer in, but only with
    // its session token.
    const std::string forged = "session=0123&label-settings=1&darkness=5";
    EXPECT_NE(post("/labels/label-settings", forged).body.find("Invalid form data."), std::string::npos);
    EXPECT_EQ(apptest::printerState(uri_).at("printer-darkness-configured"), "-1");

    setPassword();
    // The page's own form, not signed in: the sign-in form comes back and
    // the setting stays.
    const std::string page = get("/labels/label-settings");
    EXPECT_NE(page.find("name=\"password\""), std::string::npos) << page;
    EXPECT_EQ(page.find("id=\"darkness\""), std::string::npos);
    const apptest::httpReply posted =
        post("/labels/label-settings", "session=" + apptest::sessionOf(page) + "&label-settings=1&darkness=5");
    EXPECT_NE(posted.body.find("name=\"password\""), std::string::npos) << posted.body;
    EXPECT_EQ(apptest::printerState(uri_).at("printer-darkness-configured"), "-1");
    // Nor does the printer's care reach the printer.
    const apptest::httpReply care =
        post("/labels/label-settings", "session=" + apptest::sessionOf(page) + "&printer-care=1&care=feed");
    EXPECT_NE(care.body.find("name=\"password\""), std::string::npos) << care.body;
    EXPECT_TRUE(printer_->actions().empty());
    // Nor are the sent labels shown.
    EXPECT_EQ(get("/labels/sent-labels").find("sent-label.png"), std::string::npos);
    const apptest::httpReply png = apptest::httpRequest(server_.port(), "GET", "/labels/sent-label.png?job=1&label=1");
    EXPECT_NE(contentType(png), "image/png");
}

}  // namespace
