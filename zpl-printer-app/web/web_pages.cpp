#include "web/web_pages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "server/drivers.h"
#include "server/printers.h"
#include "server/system.h"
#include "settings/label_defaults.h"
#include "settings/settings_store.h"
#include "web/printer_care.h"
#include "web/sent_labels.h"
#include "web/settings_form.h"

struct printerPages::page {
    appContext* app = nullptr;
    std::string name;
};

namespace {

// The labels the page of sent labels shows, newest first.
constexpr std::size_t kLabelsShown = 10;

// A hidden field of the printing defaults' form (as formField::marker).
constexpr const char* kPrintingFormMarker = "printing-defaults";

// A hidden field of the media page's form (as formField::marker).
constexpr const char* kMediaFormMarker = "loaded-media";

using formMap = std::map<std::string, std::string>;

struct namedPrinter {
    const std::string* name;
    pappl_printer_t* printer;
};

pappl_printer_t* findPrinter(const printerPages::page& pg) {
    namedPrinter found{&pg.name, nullptr};
    papplSystemIteratePrinters(
        pg.app->system,
        [](pappl_printer_t* printer, void* context) {
            auto* wanted = static_cast<namedPrinter*>(context);
            if (*wanted->name == papplPrinterGetName(printer)) {
                wanted->printer = printer;
            }
        },
        &found);
    return found.printer;
}

std::string pagePath(pappl_printer_t* printer, const char* subpath) {
    std::array<char, 1024> path{};
    papplPrinterGetPath(printer, subpath, path.data(), path.size());
    return path.data();
}

// The submitted form (GET: the query; POST: the body), and whether its
// session token is libpappl's.
formMap readForm(pappl_client_t* client, bool* bValid) {
    cups_option_t* options = nullptr;
    const int count = papplClientGetForm(client, &options);
    *bValid = papplClientIsValidForm(client, count, options);
    formMap form;
    for (int i = 0; i < count; i++) {
        form[options[i].name] = options[i].value != nullptr ? options[i].value : "";
    }
    cupsFreeOptions(count, options);
    return form;
}

void respondNotFound(pappl_client_t* client) {
    papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
}

// The printer of a page's request once the client is signed in; null when
// the answer has gone out already (not found, or libpappl's sign-in).
pappl_printer_t* pagePrinter(pappl_client_t* client, const printerPages::page& pg) {
    pappl_printer_t* printer = findPrinter(pg);
    if (printer == nullptr) {
        respondNotFound(client);
        return nullptr;
    }
    return papplClientHTMLAuthorize(client) ? printer : nullptr;
}

// ---- The label settings page ----

template <class T, std::size_t N>
void selectControl(pappl_client_t* client, const char* name, const char* title,
                   const std::array<formChoice<T>, N>& choices, T current) {
    papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                          name, title, name, name);
    for (const formChoice<T>& choice : choices) {
        papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", choice.keyword,
                              choice.value == current ? " selected" : "", choice.text);
    }
    papplClientHTMLPuts(client, "</select></td></tr>\n");
}

void numberSelect(pappl_client_t* client, const char* name, const char* title, int32_t none,
                  int32_t lowest, int32_t highest, int32_t current, const char* unit) {
    papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                          name, title, name, name);
    papplClientHTMLPrintf(client, "<option value=\"%d\"%s>Printer setting</option>", none,
                          current == none ? " selected" : "");
    for (int32_t value = lowest; value <= highest; value++) {
        papplClientHTMLPrintf(client, "<option value=\"%d\"%s>%d%s</option>", value,
                              value == current ? " selected" : "", value, unit);
    }
    papplClientHTMLPuts(client, "</select></td></tr>\n");
}

// Millimetres for dots at `dpi`, as text with one decimal.
std::string millimetres(int32_t dots, int32_t dpi) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", dpi > 0 ? dots * 25.4 / dpi : 0.0);
    return text.data();
}

// An offset in dots, empty for the printer's own, with its millimetres.
void offsetInput(pappl_client_t* client, const char* name, const char* title,
                 std::optional<int32_t> dots, int32_t dpi, const char* note) {
    const std::string value = dots ? std::to_string(*dots) : std::string();
    const std::string shown =
        dots ? "= " + millimetres(*dots, dpi) + " mm" : std::string("empty: printer setting");
    papplClientHTMLPrintf(client,
                          "<tr><th><label for=\"%s\">%s:</label></th><td><input type=\"number\" "
                          "name=\"%s\" id=\"%s\" min=\"%d\" max=\"%d\" step=\"4\" value=\"%s\" "
                          "placeholder=\"printer setting\"> dots <small id=\"%s-mm\">%s</small> "
                          "<small>(4 dots = %s mm; %s)</small></td></tr>\n",
                          name, title, name, name, -kMaxOffsetDots, kMaxOffsetDots, value.c_str(), name,
                          shown.c_str(), millimetres(4, dpi).c_str(), note);
}

void showPrinterState(pappl_client_t* client, const printerReport& report) {
    papplClientHTMLPuts(client, "<h2 class=\"title\">Printer Status</h2>\n<p id=\"printer-status\">");
    if (!report.bPolled) {
        papplClientHTMLPuts(client, "This printer's device does not answer status queries.");
    } else if (!report.bAnswered && report.missedPolls == 0) {
        papplClientHTMLPuts(client, "Waiting for the printer's first answer.");
    } else if (report.state.message.empty()) {
        papplClientHTMLPuts(client, "The printer reports it is ready.");
    } else {
        papplClientHTMLPrintf(client, "The printer reports: %s.", report.state.message.c_str());
    }
    if (report.bAnswered) {
        std::array<char, 64> when{};
        const time_t answered = report.lastAnswer;
        tm local{};
        localtime_r(&answered, &local);
        std::strftime(when.data(), when.size(), "%Y-%m-%d %H:%M:%S", &local);
        papplClientHTMLPrintf(client, " <small>(last answer %s)</small>", when.data());
    }
    papplClientHTMLPuts(client, "</p>\n");
}

void settingsForm(pappl_client_t* client, const std::string& action, const labelDefaults& current,
                  int32_t dpi) {
    papplClientHTMLPuts(client, "<h2 class=\"title\">Label Settings</h2>\n");
    papplClientHTMLStartForm(client, action.c_str(), false);
    papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"%s\" value=\"1\">\n",
                          formField::marker);
    papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");
    selectControl(client, formField::mode, "Label mode", kModeChoices, current.mode);
    offsetInput(client, formField::tearOffset, "Tear-off offset", current.tearOffsetDots, dpi,
                "where the label stops for tearing off");
    offsetInput(client, formField::topOffset, "Label top", current.topOffsetDots, dpi,
                "moves the print up or down the label");
    numberSelect(client, formField::darkness, "Darkness", -1, 0, 30, current.darkness, "");
    numberSelect(client, formField::speed, "Print speed", 0, 2, 6, current.speed, " inches/sec");
    selectControl(client, formField::tracking, "Media tracking", kTrackingChoices, current.tracking);
    selectControl(client, formField::stock, "Media type", kStockChoices, current.stock);
    papplClientHTMLPrintf(client,
                          "<tr><th><label for=\"%s\">Rotate 180&deg;:</label></th><td><input "
                          "type=\"checkbox\" name=\"%s\" id=\"%s\"%s> <small>the label printed upside "
                          "down</small></td></tr>\n",
                          formField::rotate, formField::rotate, formField::rotate,
                          current.bRotate180 ? " checked" : "");
    papplClientHTMLPuts(client,
                        "<tr><th></th><td><input type=\"submit\" value=\"Save Changes\"></td></tr>\n"
                        "</tbody></table></form>\n");
}

void showLoadedLabels(pappl_client_t* client, pappl_printer_t* printer);

// ---- The printer's care ----

// A hidden field of the care form (as formField::marker), and its button's.
constexpr const char* kCareFormMarker = "printer-care";
constexpr const char* kCareField = "care";
// The longest the page waits for the printer's configuration.
constexpr std::chrono::milliseconds kConfigurationBudget{5000};

// Sends `choice`'s command to the printer; the page's words. The
// configuration the printer answers goes to `configuration`.
std::string sendCare(pappl_printer_t* printer, const careChoice& choice, std::string* configuration) {
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (device == nullptr) {
        return "Nothing was sent: the printer is busy (a job prints, or its status is being "
               "asked). Try again in a moment.";
    }
    const bool bSent = papplDevicePuts(device, choice.command) >= 0;
    papplDeviceFlush(device);
    std::optional<std::string> answer;
    if (bSent && choice.action == careAction::configuration) {
        statusChannel channel;
        channel.context = device;
        channel.read = [](void* context, void* buffer, std::size_t nBytes) {
            return papplDeviceRead(static_cast<pappl_device_t*>(context), buffer, nBytes);
        };
        answer = readConfigurationAnswer(channel, kConfigurationBudget);
    }
    papplPrinterCloseDevice(printer);
    papplLogPrinter(printer, bSent ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN, "Printer care: %s %s",
                    choice.keyword, bSent ? "sent" : "could not be sent");
    if (!bSent) {
        return "The command could not be sent to the printer.";
    }
    if (choice.action == careAction::configuration) {
        if (!answer) {
            return "The printer did not send its configuration (not every printer answers).";
        }
        *configuration = *answer;
    }
    return choice.done;
}

void careForm(pappl_client_t* client, const std::string& action, const std::string& configuration) {
    papplClientHTMLPuts(client, "<h2 class=\"title\">Printer Care</h2>\n");
    papplClientHTMLStartForm(client, action.c_str(), false);
    papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"%s\" value=\"1\">\n<p>", kCareFormMarker);
    for (const careChoice& choice : kCareChoices) {
        papplClientHTMLPrintf(client, "<button type=\"submit\" name=\"%s\" value=\"%s\" id=\"care-%s\">%s</button> ",
                              kCareField, choice.keyword, choice.keyword, choice.text);
    }
    papplClientHTMLPuts(client, "</p></form>\n");
    if (!configuration.empty()) {
        papplClientHTMLPuts(client, "<h3>The Printer's Configuration</h3>\n<pre id=\"printer-configuration\">");
        papplClientHTMLEscape(client, configuration.c_str(), configuration.size());
        papplClientHTMLPuts(client, "</pre>\n");
    }
}

bool settingsPage(pappl_client_t* client, void* data) {
    const auto& pg = *static_cast<const printerPages::page*>(data);
    pappl_printer_t* printer = pagePrinter(client, pg);
    if (printer == nullptr) {
        return true;
    }
    std::string status;
    std::string configuration;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        bool bValid = false;
        const formMap form = readForm(client, &bValid);
        labelDefaults next;
        std::string error;
        const auto care = form.find(kCareField);
        if (form.count(kCareFormMarker) != 0) {
            const std::optional<careChoice> choice =
                care != form.end() ? findCareChoice(care->second) : std::nullopt;
            if (!bValid) {
                status = "Invalid form data.";
            } else if (!choice) {
                status = "Nothing was sent: not one of the printer's care actions.";
            } else {
                status = sendCare(printer, *choice, &configuration);
            }
        } else if (!isLabelForm(form)) {
            // libpappl's sign-in form, posted here: nothing to change.
        } else if (!bValid) {
            status = "Invalid form data.";
        } else if (!readLabelForm(form, readLabelDefaults(printer), &next, &error)) {
            status = "Not saved: " + error + ".";
        } else if (!writeLabelDefaults(printer, next)) {
            status = "Not saved: the printer refused the settings.";
        } else {
            status = "Changes saved.";
            papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Label settings changed on the web page by %s",
                            papplClientGetUsername(client) != nullptr ? papplClientGetUsername(client)
                                                                      : "a local user");
        }
    }
    papplClientHTMLPrinterHeader(client, printer, "Label Settings", 0, nullptr, nullptr);
    if (!status.empty()) {
        papplClientHTMLPrintf(client, "<div class=\"banner\" id=\"status\">%s</div>\n", status.c_str());
    }
    showPrinterState(client, pg.app->poller.report(papplPrinterGetID(printer)));
    showLoadedLabels(client, printer);
    settingsForm(client, pagePath(printer, "label-settings"), readLabelDefaults(printer),
                 driverResolution(papplPrinterGetDriverName(printer)));
    careForm(client, pagePath(printer, "label-settings"), configuration);
    papplClientHTMLPrinterFooter(client);
    return true;
}

// ---- The media page ----

// A label size in words: "101.6 x 152.4 mm (4 x 6 in)".
std::string sizeText(int32_t width, int32_t length) {
    std::array<char, 96> text{};
    std::snprintf(text.data(), text.size(), "%.1f x %.1f mm (%.2f x %.2f in)", width / 100.0,
                  length / 100.0, width / 2540.0, length / 2540.0);
    return text.data();
}

// The label sizes a printer lists (not the custom range).
std::vector<std::string> listedSizes(const pappl_pr_driver_data_t& data) {
    std::vector<std::string> names;
    for (int i = 0; i < data.num_media && i < PAPPL_MAX_MEDIA; i++) {
        const std::string name = data.media[i] != nullptr ? data.media[i] : "";
        if (!name.empty() && name.rfind("custom_min_", 0) != 0 && name.rfind("custom_max_", 0) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Loads the label size `name` (one the printer lists), keeping the loaded
// media's label settings; false when it is not one.
bool loadLabelSize(pappl_printer_t* printer, const std::string& name) {
    const driverDataChange change(printer);
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return false;
    }
    const std::vector<std::string> names = listedSizes(*data);
    const pwg_media_t* size = pwgMediaForPWG(name.c_str());
    if (std::find(names.begin(), names.end(), name) == names.end() || size == nullptr) {
        return false;
    }
    const int nReady = std::clamp(data->num_source, 1, PAPPL_MAX_SOURCE);
    for (int i = 0; i < nReady; i++) {
        pappl_media_col_t& ready = data->media_ready[i];
        std::snprintf(ready.size_name, sizeof(ready.size_name), "%s", name.c_str());
        ready.size_width = size->width;
        ready.size_length = size->length;
    }
    return papplPrinterSetReadyMedia(printer, nReady, data->media_ready);
}

template <class T, std::size_t N>
const char* choiceText(const std::array<formChoice<T>, N>& choices, T value) {
    for (const formChoice<T>& choice : choices) {
        if (choice.value == value) {
            return choice.text;
        }
    }
    return choices[0].text;
}

void mediaForm(pappl_client_t* client, pappl_printer_t* printer) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return;
    }
    const pappl_media_col_t& loaded = data->media_ready[0];
    papplClientHTMLPuts(client, "<h2 class=\"title\">Loaded Labels</h2>\n");
    papplClientHTMLStartForm(client, pagePath(printer, "media").c_str(), false);
    papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"%s\" value=\"1\">\n", kMediaFormMarker);
    papplClientHTMLPuts(client,
                        "<table class=\"form\"><tbody>\n<tr><th><label for=\"media-size\">Label "
                        "size:</label></th><td><select name=\"media-size\" id=\"media-size\">");
    bool bListed = false;
    for (const std::string& name : listedSizes(*data)) {
        const pwg_media_t* size = pwgMediaForPWG(name.c_str());
        if (size == nullptr) {
            continue;
        }
        const bool bLoaded = name == loaded.size_name;
        bListed = bListed || bLoaded;
        papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", name.c_str(),
                              bLoaded ? " selected" : "", sizeText(size->width, size->length).c_str());
    }
    if (!bListed) {
        papplClientHTMLPrintf(client, "<option value=\"\" selected>%s (set over IPP)</option>",
                              sizeText(loaded.size_width, loaded.size_length).c_str());
    }
    papplClientHTMLPuts(client,
                        "</select></td></tr>\n<tr><th></th><td><input type=\"submit\" value=\"Save "
                        "Changes\"></td></tr>\n</tbody></table></form>\n");

    // The label settings of the media are set in one place only.
    const labelDefaults label = readLabelDefaults(printer);
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    const std::string top = label.topOffsetDots ? std::to_string(*label.topOffsetDots) + " dots (" +
                                                      millimetres(*label.topOffsetDots, dpi) + " mm)"
                                                : std::string("Printer setting");
    papplClientHTMLPrintf(client,
                          "<h2 class=\"title\">Label Settings of the Media</h2>\n<table class=\"form\" "
                          "id=\"media-label\"><tbody>\n<tr><th>Media tracking:</th><td "
                          "id=\"shown-tracking\">%s</td></tr>\n<tr><th>Media type:</th><td "
                          "id=\"shown-type\">%s</td></tr>\n<tr><th>Label top:</th><td "
                          "id=\"shown-top\">%s</td></tr>\n<tr><th></th><td><a class=\"btn\" "
                          "href=\"%s\">Change on Label Settings</a></td></tr>\n</tbody></table>\n",
                          choiceText(kTrackingChoices, label.tracking), choiceText(kStockChoices, label.stock),
                          top.c_str(), pagePath(printer, "label-settings").c_str());
}

// The loaded label size, set on the media page.
void showLoadedLabels(pappl_client_t* client, pappl_printer_t* printer) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return;
    }
    const pappl_media_col_t& loaded = data->media_ready[0];
    papplClientHTMLPrintf(client,
                          "<p id=\"loaded-labels\">Loaded labels: %s. <a href=\"%s\">Change on the "
                          "Media page</a></p>\n",
                          sizeText(loaded.size_width, loaded.size_length).c_str(),
                          pagePath(printer, "media").c_str());
}

bool mediaPage(pappl_client_t* client, void* data) {
    const auto& pg = *static_cast<const printerPages::page*>(data);
    pappl_printer_t* printer = pagePrinter(client, pg);
    if (printer == nullptr) {
        return true;
    }
    std::string status;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        bool bValid = false;
        const formMap form = readForm(client, &bValid);
        const auto size = form.find("media-size");
        if (form.count(kMediaFormMarker) == 0) {
            // libpappl's sign-in form, posted here: nothing to change.
        } else if (!bValid) {
            status = "Invalid form data.";
        } else if (size == form.end() || !loadLabelSize(printer, size->second)) {
            status = "Not saved: not a label size of the printer.";
        } else {
            status = "Changes saved.";
        }
    }
    papplClientHTMLPrinterHeader(client, printer, "Media", 0, nullptr, nullptr);
    if (!status.empty()) {
        papplClientHTMLPrintf(client, "<div class=\"banner\" id=\"status\">%s</div>\n", status.c_str());
    }
    mediaForm(client, printer);
    papplClientHTMLPrinterFooter(client);
    return true;
}

// ---- The printer's own page ----

// The reasons that keep a printer from printing, in words.
struct blockingReason {
    pappl_preason_t reason;
    const char* words;
};
constexpr std::array<blockingReason, 7> kBlockingReasons{{
    {PAPPL_PREASON_MEDIA_EMPTY, "out of labels"},
    {PAPPL_PREASON_MEDIA_NEEDED, "labels needed"},
    {PAPPL_PREASON_MEDIA_JAM, "labels jammed"},
    {PAPPL_PREASON_COVER_OPEN, "print head or cover open"},
    {PAPPL_PREASON_DOOR_OPEN, "door open"},
    {PAPPL_PREASON_MARKER_SUPPLY_EMPTY, "out of ribbon"},
    {PAPPL_PREASON_OFFLINE, "not answering"},
}};

// The printer's state in words, and the page's class for its icon (the
// style sheet's idle, processing or stopped): a printer that cannot print
// is never shown idle, whatever libpappl's printer-state says.
std::string stateWords(pappl_printer_t* printer, const char** iconClass) {
    const pappl_preason_t reasons = papplPrinterGetReasons(printer);
    std::string blocked;
    for (const blockingReason& r : kBlockingReasons) {
        if ((reasons & r.reason) != 0) {
            blocked += (blocked.empty() ? "" : ", ") + std::string(r.words);
        }
    }
    const ipp_pstate_t state = papplPrinterGetState(printer);
    std::string words;
    if (state == IPP_PSTATE_STOPPED) {
        words = "Stopped: printing is paused";
        *iconClass = "stopped";
    } else if (!blocked.empty()) {
        words = "Cannot print";
        *iconClass = "stopped";
    } else if (state == IPP_PSTATE_PROCESSING) {
        words = "Printing";
        *iconClass = "processing";
    } else {
        words = "Ready";
        *iconClass = "idle";
    }
    if (!blocked.empty()) {
        words += ": " + blocked;
    }
    return words + ".";
}

struct homeAction {
    const char* keyword;
    const char* text;
};
constexpr std::array<homeAction, 7> kHomeActions{{
    {"identify-printer", "Feed a Label (Identify)"},
    {"print-test-page", "Print Test Page"},
    {"hold-new-jobs", "Hold New Jobs"},
    {"release-held-new-jobs", "Release Held New Jobs"},
    {"pause-printer", "Pause Printing"},
    {"resume-printer", "Resume Printing"},
    {"set-as-default", "Set as Default"},
}};

// Does one of the page's actions; the page's words.
std::string doHomeAction(pappl_client_t* client, pappl_printer_t* printer, const std::string& action) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return "The printer is gone.";
    }
    if (action == "identify-printer" && data->identify_cb != nullptr) {
        data->identify_cb(printer, data->identify_default, nullptr);
        return "The printer was told to feed a label.";
    }
    if (action == "print-test-page" && data->testpage_cb != nullptr) {
        std::array<char, 1024> path{};
        const char* file = data->testpage_cb(printer, path.data(), path.size());
        const std::string name = file != nullptr ? file : "";
        const bool bPdf = name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0;
        const char* user = papplClientGetUsername(client);
        if (name.empty() || papplJobCreateWithFile(printer, user != nullptr ? user : "guest",
                                                   bPdf ? "application/pdf" : "application/octet-stream",
                                                   "Test Page", 0, nullptr, name.c_str()) == nullptr) {
            return "No test page could be printed (see the log).";
        }
        return "The test page was sent.";
    }
    if (action == "hold-new-jobs") {
        papplPrinterHoldNewJobs(printer);
        return "New jobs are held.";
    }
    if (action == "release-held-new-jobs") {
        const char* user = papplClientGetUsername(client);
        papplPrinterReleaseHeldNewJobs(printer, user != nullptr ? user : "guest");
        return "Held jobs are released.";
    }
    if (action == "pause-printer") {
        papplPrinterPause(printer);
        return "Printing is paused.";
    }
    if (action == "resume-printer") {
        papplPrinterResume(printer);
        return "Printing resumes.";
    }
    if (action == "set-as-default") {
        papplSystemSetDefaultPrinterID(papplPrinterGetSystem(printer), papplPrinterGetID(printer));
        return "This is the default printer now.";
    }
    return "Not one of the printer's actions.";
}

// Whether an action is offered now (each of a pair only when it applies).
bool offered(pappl_printer_t* printer, const std::string& action) {
    const bool bHolding = papplPrinterIsHoldingNewJobs(printer);
    const bool bPaused = papplPrinterGetState(printer) == IPP_PSTATE_STOPPED;
    const bool bDefault = papplSystemGetDefaultPrinterID(papplPrinterGetSystem(printer)) == papplPrinterGetID(printer);
    return !((action == "hold-new-jobs" && bHolding) || (action == "release-held-new-jobs" && !bHolding) ||
             (action == "pause-printer" && bPaused) || (action == "resume-printer" && !bPaused) ||
             (action == "set-as-default" && bDefault));
}

bool homePage(pappl_client_t* client, void* data) {
    const auto& pg = *static_cast<const printerPages::page*>(data);
    pappl_printer_t* printer = findPrinter(pg);
    if (printer == nullptr) {
        respondNotFound(client);
        return true;
    }
    std::string status;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        if (!papplClientHTMLAuthorize(client)) {
            return true;
        }
        bool bValid = false;
        const formMap form = readForm(client, &bValid);
        const auto action = form.find("action");
        if (action == form.end()) {
            // libpappl's sign-in form, posted here: nothing to do.
        } else if (!bValid) {
            status = "Invalid form data.";
        } else {
            status = doHomeAction(client, printer, action->second);
        }
    }
    papplClientHTMLPrinterHeader(client, printer, nullptr, 0, nullptr, nullptr);
    if (!status.empty()) {
        papplClientHTMLPrintf(client, "<div class=\"banner\" id=\"status\">%s</div>\n", status.c_str());
    }
    const char* iconClass = "idle";
    const std::string words = stateWords(printer, &iconClass);
    const printerReport report = pg.app->poller.report(papplPrinterGetID(printer));
    const int nJobs = papplPrinterGetNumberOfActiveJobs(printer);
    std::array<char, 256> model{};
    auto driver = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, driver.get()) != nullptr) {
        std::snprintf(model.data(), model.size(), "%s", driver->make_and_model);
    }
    papplClientHTMLPrintf(client,
                          "<div class=\"row\"><div class=\"col-6\"><h1 class=\"title\">Status</h1>\n"
                          "<p><img class=\"%s\" src=\"%s\" alt=\"\"><span id=\"printer-state\">%s</span> "
                          "%d job%s%s.<br>%s</p>\n",
                          iconClass, pagePath(printer, "icon-md.png").c_str(), words.c_str(), nJobs,
                          nJobs == 1 ? "" : "s", papplPrinterIsHoldingNewJobs(printer) ? ", new jobs held" : "",
                          model.data());
    if (!report.state.message.empty()) {
        papplClientHTMLPrintf(client, "<p id=\"printer-report\" style=\"clear:both\">The printer reports: %s</p>\n",
                              report.state.message.c_str());
    }
    papplClientHTMLPuts(client, "<div class=\"btn\">");
    for (const char* link : {"label-settings", "media", "printing", "sent-labels", "jobs", "config"}) {
        const char* text = std::strcmp(link, "label-settings") == 0 ? "Label Settings"
                           : std::strcmp(link, "media") == 0        ? "Media"
                           : std::strcmp(link, "printing") == 0     ? "Printing Defaults"
                           : std::strcmp(link, "sent-labels") == 0  ? "Sent Labels"
                           : std::strcmp(link, "jobs") == 0         ? "Jobs"
                                                                    : "Configuration";
        papplClientHTMLPrintf(client, "<a class=\"btn\" href=\"%s\">%s</a> ", pagePath(printer, link).c_str(), text);
    }
    papplClientHTMLPuts(client, "</div>\n<div class=\"btn\">");
    for (const homeAction& action : kHomeActions) {
        if (!offered(printer, action.keyword)) {
            continue;
        }
        papplClientHTMLStartForm(client, pagePath(printer, nullptr).c_str(), false);
        papplClientHTMLPrintf(client,
                              "<input type=\"hidden\" name=\"action\" value=\"%s\"><input type=\"submit\" "
                              "value=\"%s\"></form> ",
                              action.keyword, action.text);
    }
    papplClientHTMLPrintf(client, "<a class=\"btn\" href=\"%s\">Delete Printer</a></div>\n</div></div>\n",
                          pagePath(printer, "delete").c_str());
    papplClientHTMLPrinterFooter(client);
    return true;
}

// A whole number above 0 in a form field, or none.
std::optional<int> positiveNumber(const formMap& form, const char* name) {
    const auto found = form.find(name);
    if (found == form.end() || found->second.empty() || found->second.size() > 9 ||
        !std::all_of(found->second.begin(), found->second.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::atoi(found->second.c_str());
    return value > 0 ? std::optional<int>(value) : std::nullopt;
}

// ---- The printing defaults ----

// The document defaults of a job that names none; the label settings
// (darkness, speed, tear-off offset, rotation, media) are Label Settings'
// own. libpappl's own page set those as well, by their IPP names.
struct documentChoice {
    int value;
    const char* text;
};
struct documentDefault {
    const char* field;
    const char* title;
    std::span<const documentChoice> choices;
    int (*get)(const pappl_pr_driver_data_t& data);
    void (*set)(pappl_pr_driver_data_t* data, int value);
};

constexpr std::array<documentChoice, 5> kOrientations{{{IPP_ORIENT_PORTRAIT, "Portrait"},
                                                       {IPP_ORIENT_LANDSCAPE, "Landscape"},
                                                       {IPP_ORIENT_REVERSE_LANDSCAPE, "Reverse landscape"},
                                                       {IPP_ORIENT_REVERSE_PORTRAIT, "Reverse portrait"},
                                                       {IPP_ORIENT_NONE, "As the document is"}}};
constexpr std::array<documentChoice, 3> kColorModes{{{PAPPL_COLOR_MODE_AUTO, "Automatic"},
                                                     {PAPPL_COLOR_MODE_MONOCHROME, "Grey (dithered photos)"},
                                                     {PAPPL_COLOR_MODE_BI_LEVEL, "Black and white"}}};
constexpr std::array<documentChoice, 3> kQualities{
    {{IPP_QUALITY_DRAFT, "Draft"}, {IPP_QUALITY_NORMAL, "Normal"}, {IPP_QUALITY_HIGH, "High"}}};
constexpr std::array<documentChoice, 5> kContents{{{PAPPL_CONTENT_AUTO, "Automatic"},
                                                   {PAPPL_CONTENT_GRAPHIC, "Graphics"},
                                                   {PAPPL_CONTENT_PHOTO, "Photo"},
                                                   {PAPPL_CONTENT_TEXT, "Text"},
                                                   {PAPPL_CONTENT_TEXT_AND_GRAPHIC, "Text and graphics"}}};
constexpr std::array<documentChoice, 5> kScalings{{{PAPPL_SCALING_AUTO, "Automatic"},
                                                   {PAPPL_SCALING_AUTO_FIT, "Fit when larger"},
                                                   {PAPPL_SCALING_FILL, "Fill the label"},
                                                   {PAPPL_SCALING_FIT, "Fit the label"},
                                                   {PAPPL_SCALING_NONE, "None"}}};

const std::array<documentDefault, 5> kDocumentDefaults{{
    {"orientation-requested", "Orientation", kOrientations,
     [](const pappl_pr_driver_data_t& d) { return static_cast<int>(d.orient_default); },
     [](pappl_pr_driver_data_t* d, int v) { d->orient_default = static_cast<ipp_orient_t>(v); }},
    {"print-color-mode", "Print mode", kColorModes,
     [](const pappl_pr_driver_data_t& d) { return static_cast<int>(d.color_default); },
     [](pappl_pr_driver_data_t* d, int v) { d->color_default = static_cast<pappl_color_mode_t>(v); }},
    {"print-quality", "Print quality", kQualities,
     [](const pappl_pr_driver_data_t& d) { return static_cast<int>(d.quality_default); },
     [](pappl_pr_driver_data_t* d, int v) { d->quality_default = static_cast<ipp_quality_t>(v); }},
    {"print-content-optimize", "Optimize for", kContents,
     [](const pappl_pr_driver_data_t& d) { return static_cast<int>(d.content_default); },
     [](pappl_pr_driver_data_t* d, int v) { d->content_default = static_cast<pappl_content_t>(v); }},
    {"print-scaling", "Scaling", kScalings,
     [](const pappl_pr_driver_data_t& d) { return static_cast<int>(d.scaling_default); },
     [](pappl_pr_driver_data_t* d, int v) { d->scaling_default = static_cast<pappl_scaling_t>(v); }},
}};

// Reads the form into `data`; false with `error` for a value that is not
// one of the choices (nothing is changed then).
bool readDocumentForm(const formMap& form, pappl_pr_driver_data_t* data, std::string* error) {
    pappl_pr_driver_data_t next = *data;
    for (const documentDefault& d : kDocumentDefaults) {
        const auto found = form.find(d.field);
        if (found == form.end()) {
            continue;
        }
        const std::optional<int> value = positiveNumber(form, d.field);
        const auto choice = std::find_if(d.choices.begin(), d.choices.end(),
                                         [&](const documentChoice& c) { return value && c.value == *value; });
        if (choice == d.choices.end()) {
            *error = std::string(d.field) + ": \"" + found->second + "\" is not one of the choices";
            return false;
        }
        d.set(&next, choice->value);
    }
    *data = next;
    return true;
}

bool printingPage(pappl_client_t* client, void* data) {
    const auto& pg = *static_cast<const printerPages::page*>(data);
    pappl_printer_t* printer = pagePrinter(client, pg);
    if (printer == nullptr) {
        return true;
    }
    auto driver = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, driver.get()) == nullptr) {
        respondNotFound(client);
        return true;
    }
    std::string status;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        bool bValid = false;
        const formMap form = readForm(client, &bValid);
        std::string error;
        if (form.count(kPrintingFormMarker) == 0) {
            // libpappl's sign-in form, posted here: nothing to change.
        } else if (!bValid) {
            status = "Invalid form data.";
        } else {
            // The form over the driver data as it is now, not as it was
            // when the request came.
            const driverDataChange change(printer);
            if (papplPrinterGetDriverData(printer, driver.get()) == nullptr) {
                status = "Not saved: the printer is gone.";
            } else if (!readDocumentForm(form, driver.get(), &error)) {
                status = "Not saved: " + error + ".";
            } else if (!setPrinterDefaults(printer, *driver, readDriverDefaults(printer))) {
                status = "Not saved: the printer refused the settings.";
            } else {
                status = "Changes saved.";
            }
        }
    }
    papplClientHTMLPrinterHeader(client, printer, "Printing Defaults", 0, nullptr, nullptr);
    if (!status.empty()) {
        papplClientHTMLPrintf(client, "<div class=\"banner\" id=\"status\">%s</div>\n", status.c_str());
    }
    papplClientHTMLPrintf(client,
                          "<p>What a job gets when it does not say. The label settings (darkness, "
                          "speed, tear-off offset, rotation, media) are set on <a href=\"%s\">Label "
                          "Settings</a>, the label size on the <a href=\"%s\">Media</a> page.</p>\n",
                          pagePath(printer, "label-settings").c_str(), pagePath(printer, "media").c_str());
    papplClientHTMLStartForm(client, pagePath(printer, "printing").c_str(), false);
    papplClientHTMLPrintf(client, "<input type=\"hidden\" name=\"%s\" value=\"1\">\n", kPrintingFormMarker);
    papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");
    for (const documentDefault& d : kDocumentDefaults) {
        papplClientHTMLPrintf(client,
                              "<tr><th><label for=\"%s\">%s:</label></th><td><select name=\"%s\" id=\"%s\">",
                              d.field, d.title, d.field, d.field);
        for (const documentChoice& c : d.choices) {
            papplClientHTMLPrintf(client, "<option value=\"%d\"%s>%s</option>", c.value,
                                  c.value == d.get(*driver) ? " selected" : "", c.text);
        }
        papplClientHTMLPuts(client, "</select></td></tr>\n");
    }
    papplClientHTMLPuts(client,
                        "<tr><th></th><td><input type=\"submit\" value=\"Save Changes\"></td></tr>\n"
                        "</tbody></table></form>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

// ---- The sent labels ----

struct shownLabel {
    sentJob job;
    sentLabel label;
};

// The last labels kept, from the jobs' info files alone (no stream is read
// or drawn for a view).
std::vector<shownLabel> lastLabels(const std::string& folder, std::vector<std::string>* notes) {
    std::vector<shownLabel> shown;
    for (const sentJob& job : listSentJobs(folder)) {
        if (shown.size() == kLabelsShown) {
            break;
        }
        for (auto at = job.labels.rbegin(); at != job.labels.rend() && shown.size() < kLabelsShown; ++at) {
            shown.push_back({job, *at});
        }
        const std::string jobName = "Job " + std::to_string(job.jobId);
        if (job.cutShort) {
            notes->push_back(jobName + " sent " + std::to_string(job.totalBytes) +
                             " bytes; the labels in its first " + std::to_string(kMaxSentBytes) +
                             " bytes are kept.");
        }
        if (!job.fault.empty()) {
            notes->push_back(jobName + ": the printer stream has a fault, " + job.fault + ".");
        }
        if (job.labelCount == 0) {
            notes->push_back(jobName + " printed no label the preview draws.");
        }
    }
    return shown;
}

// Why a label has no picture, in words.
const char* missingPicture(pictureState state) {
    switch (state) {
        case pictureState::large:
            return "Too large to draw: the pictures are drawn for labels of up to 144 million dots.";
        case pictureState::budget:
            return "Not drawn: the job's pictures would pass the space kept for them.";
        case pictureState::undrawn:
            return "Not drawn: the label asks for more drawing than the preview does.";
        case pictureState::drawn:
            break;
    }
    return "";
}

bool sentLabelsPage(pappl_client_t* client, void* data) {
    const auto& pg = *static_cast<const printerPages::page*>(data);
    pappl_printer_t* printer = pagePrinter(client, pg);
    if (printer == nullptr) {
        return true;
    }
    std::vector<std::string> notes;
    const std::vector<shownLabel> shown = lastLabels(sentLabelsFolder(printer), &notes);
    const std::string picture = pagePath(printer, "sent-label.png");
    papplClientHTMLPrinterHeader(client, printer, "Sent Labels", 0, nullptr, nullptr);
    papplClientHTMLPrintf(client,
                          "<p>The last labels the printer was sent, newest first, drawn from the "
                          "printer stream itself (the last %d jobs are kept). Text and barcodes "
                          "that the printer draws itself are not drawn. Click a label for its "
                          "full size.</p>\n",
                          static_cast<int>(kKeptJobs));
    if (shown.empty()) {
        papplClientHTMLPuts(client, "<p id=\"no-labels\">No labels have been sent yet.</p>\n");
    }
    for (const std::string& note : notes) {
        papplClientHTMLPrintf(client, "<p class=\"note\">%s</p>\n", note.c_str());
    }
    papplClientHTMLPuts(client, "<div style=\"display:flex;flex-wrap:wrap;gap:12px;align-items:flex-start\">\n");
    for (const shownLabel& s : shown) {
        const int number = static_cast<int>(s.label.index + 1);
        papplClientHTMLPuts(client, "<figure class=\"sent-label\" style=\"margin:0;width:260px\">");
        if (s.label.pictures == pictureState::drawn) {
            papplClientHTMLPrintf(
                client,
                "<a href=\"%s?job=%d&amp;label=%d&amp;size=full\"><img src=\"%s?job=%d&amp;label=%d\" "
                "alt=\"Label %d of job %d\" style=\"max-width:%dpx;height:auto;border:1px solid "
                "#888;background:#fff\"></a>",
                picture.c_str(), s.job.jobId, number, picture.c_str(), s.job.jobId, number, number,
                s.job.jobId, static_cast<int>(kThumbnailWidth));
        } else {
            papplClientHTMLPrintf(client,
                                  "<div class=\"placeholder\" style=\"width:%dpx;padding:24px 8px;border:1px "
                                  "dashed #888;background:#f4f4f4\">%s</div>",
                                  static_cast<int>(kThumbnailWidth) - 18, missingPicture(s.label.pictures));
        }
        papplClientHTMLPrintf(client, "<figcaption>Job %d (%s), label %d: %u x %u dots", s.job.jobId,
                              s.job.title.c_str(), number, s.label.width, s.label.height);
        if (s.label.quantity > 1) {
            papplClientHTMLPrintf(client, ", printed %u times", s.label.quantity);
        }
        papplClientHTMLPuts(client, "</figcaption></figure>\n");
    }
    papplClientHTMLPuts(client, "</div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}


bool sentLabelPicture(pappl_client_t* client, void* data) {
    const auto& pg = *static_cast<const printerPages::page*>(data);
    pappl_printer_t* printer = pagePrinter(client, pg);
    if (printer == nullptr) {
        return true;
    }
    bool bValid = false;
    const formMap form = readForm(client, &bValid);
    const std::optional<int> jobId = positiveNumber(form, "job");
    const std::optional<int> labelNumber = positiveNumber(form, "label");
    const auto size = form.find("size");
    const bool bFull = size != form.end() && size->second == "full";
    const std::optional<std::string> png =
        jobId && labelNumber ? readSentPicture(sentLabelsFolder(printer), *jobId,
                                               static_cast<std::size_t>(*labelNumber), bFull)
                             : std::nullopt;
    if (!png) {
        respondNotFound(client);
        return true;
    }
    if (papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png->size())) {
        http_t* http = papplClientGetHTTP(client);
        httpWrite2(http, png->data(), png->size());
        httpFlushWrite(http);
    }
    return true;
}

}  // namespace

printerPages::printerPages() = default;
printerPages::~printerPages() = default;

void printerPages::add(appContext* app, pappl_printer_t* printer) {
    const std::string name = papplPrinterGetName(printer);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (pages_.count(name) == 0) {
            auto pg = std::make_unique<page>();
            pg->app = app;
            pg->name = name;
            papplSystemAddResourceCallback(app->system, pagePath(printer, "label-settings").c_str(),
                                           "text/html", settingsPage, pg.get());
            // libpappl's own media page sets the loaded media's tracking,
            // type and label top as well (and, with no tracking chosen, the
            // first of its choices): this one sets the size alone.
            papplSystemRemoveResource(app->system, pagePath(printer, "media").c_str());
            // libpappl's own printer page shows a printer that cannot
            // print as idle, in green: this one tells the printer's state.
            papplSystemRemoveResource(app->system, pagePath(printer, "printing").c_str());
            papplSystemAddResourceCallback(app->system, pagePath(printer, "printing").c_str(), "text/html",
                                           printingPage, pg.get());
            for (const std::string& home : {pagePath(printer, nullptr), pagePath(printer, nullptr) + "/"}) {
                papplSystemRemoveResource(app->system, home.c_str());
                papplSystemAddResourceCallback(app->system, home.c_str(), "text/html", homePage, pg.get());
            }
            papplSystemAddResourceCallback(app->system, pagePath(printer, "media").c_str(), "text/html",
                                           mediaPage, pg.get());
            papplSystemAddResourceCallback(app->system, pagePath(printer, "sent-labels").c_str(),
                                           "text/html", sentLabelsPage, pg.get());
            papplSystemAddResourceCallback(app->system, pagePath(printer, "sent-label.png").c_str(),
                                           "image/png", sentLabelPicture, pg.get());
            pages_[name] = std::move(pg);
        }
    }
    const auto where = static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
    papplPrinterAddLink(printer, "Label Settings", pagePath(printer, "label-settings").c_str(), where);
    papplPrinterAddLink(printer, "Sent Labels", pagePath(printer, "sent-labels").c_str(), where);
}
