/*
 * Prepares what a CUPS filter is started with, runs the built one, and computes the stream it
 * should have produced. runFilter starts from the environment of filterOptions, adds variables,
 * input, output and memory limit, and hands the whole to run. Only after the run has ended does it
 * move the page lines out of the error text. expectedPage works from the raster page and settings
 * alone, so a test can compare its result with what a run captured.
 */
#include "filter_run.h"

#include "commands.h"
#include "files.h"
#include "grf_reference.h"
#include "status_lines.h"

namespace testsupport {

// RASTERTOZPL_PATH has to expand to a string, so the filter under test is fixed when the tests are
// compiled.
const char* const kFilterPath = RASTERTOZPL_PATH;

std::string ppdText(const std::vector<ppdOption>& options, int modelNumber) {
    std::string text =
        "*PPD-Adobe: \"4.3\"\n"
        "*FormatVersion: \"4.3\"\n"
        "*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n"
        "*ModelName: \"Test Label Printer\"\n"
        "*NickName: \"Test Label Printer\"\n";
    if (modelNumber != 0) {
        text += "*cupsModelNumber: " + std::to_string(modelNumber) + "\n";
    }
    // The default is written as given and not checked against the choices, so a test can also
    // describe a PPD whose default is not listed. Options appear in the order of the vector.
    for (const ppdOption& o : options) {
        text.append("*OpenUI *").append(o.keyword).append(": PickOne\n");
        text.append("*Default").append(o.keyword).append(": ").append(o.defaultChoice).append("\n");
        // Each choice serves as its own display text and has an empty value: choice 15 of Darkness
        // becomes *Darkness 15/15: "".
        for (const std::string& c : o.choices) {
            text.append("*").append(o.keyword).append(" ").append(c).append("/").append(c).append(
                ": \"\"\n");
        }
        text.append("*CloseUI: *").append(o.keyword).append("\n");
    }
    return text;
}

namespace {

// Both ends are included: 0 to 2 gives three choices. A from above to gives an empty list.
std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; n++) {
        out.push_back(std::to_string(n));
    }
    return out;
}

}  // namespace

std::vector<ppdOption> standardOptions() {
    return {
        {"PageSize", "w288h432", {"w288h432", "w144h72", "3"}},
        {"PrintPosition", "20", numbers(0, 40)},
        {"TearoffPosition", "20", numbers(0, 40)},
        {"BackFeed", "2", numbers(0, 3)},
        {"PageType", "0", numbers(0, 2)},
        {"MediaType", "1", numbers(0, 2)},
        {"ImageControl", "0", numbers(0, 1)},
        {"Mirror", "0", numbers(0, 1)},
        {"Inverse", "0", numbers(0, 1)},
        {"PrintSpeed", "2", numbers(0, 5)},
        {"Pause", "0", numbers(0, 2)},
        {"Darkness", "15", numbers(0, 30)},
        {"OutMode", "0", numbers(0, 2)},
    };
}

// The keyword must match exactly, including case; one that matches nothing returns the full list
// without any complaint.
std::vector<ppdOption> optionsWithout(const std::string& keyword) {
    std::vector<ppdOption> out;
    for (const ppdOption& o : standardOptions()) {
        if (o.keyword != keyword) {
            out.push_back(o);
        }
    }
    return out;
}

std::vector<std::string> filterArgs(const std::string& options, const std::string& file) {
    // CUPS passes filters the job number, user, title, copies and options in this order, with the
    // file as an optional sixth argument. Without it the filter is expected to read standard
    // input.
    std::vector<std::string> args = {"42", "someone", "label job", "1", options};
    if (!file.empty()) {
        args.push_back(file);
    }
    return args;
}

programOptions filterOptions(const std::optional<std::string>& ppd, bool cLocale) {
    programOptions o;
    // PPD is unset in every case, so that without a ppd argument a value from the test's own
    // environment does not reach the filter.
    o.unset = {"PPD"};
    if (cLocale) {
        o.unset.emplace_back("LC_ALL");
        // LC_ALL outranks LANG and the single LC_ variables, so this one entry decides the locale.
        o.set.emplace_back("LC_ALL=C");
    }
    if (ppd) {
        o.set.push_back("PPD=" + *ppd);
    }
    return o;
}

filterResult runFilter(const std::vector<std::string>& args, const std::optional<std::string>& ppd,
                       const std::string& stdinPath, stdoutMode mode, unsigned memoryLimitKiB,
                       const std::vector<std::string>& extraEnv) {
    programOptions o = filterOptions(ppd);
    o.set.insert(o.set.end(), extraEnv.begin(), extraEnv.end());
    if (!stdinPath.empty()) {
        o.input = inputFrom::file;
        o.inputPath = stdinPath;
    }
    o.out = mode == stdoutMode::capture  ? outputTo::file
            : mode == stdoutMode::devFull ? outputTo::devFull
                                          : outputTo::closed;
    o.addressSpaceKiB = memoryLimitKiB;
    std::vector<std::string> argv = {kFilterPath};
    argv.insert(argv.end(), args.begin(), args.end());
    filterResult result;
    // The cast assigns only the base part of the result; pageLines is filled by the next line,
    // which needs err to be complete and shortens it.
    static_cast<programResult&>(result) = run(argv, o);
    result.pageLines = takePageLines(&result.err);
    return result;
}

std::string expectedPage(const rasterPage& page, const settings_& settings) {
    const uint32_t lWidth = paddedBytesPerRow(page.width);
    const uint32_t lHeight = paddedRows(page.height);
    const std::vector<uint8_t> bitmap = paddedBitmap(page, settings.inverse != 0 ? 0xFF : 0x00);
    // The graphic data from the reference encoder, which shares no code with
    // the filter's: a wrong encoding fails here even when it decodes.
    const std::string data = grfreference::encode(bitmap.data(), bitmap.size(), lWidth);

    // Plumbing only: the trailer is the production endPage's own output, so
    // this checks that the filter calls it, after the data, with the page's
    // geometry and the job's settings, not what it writes; the trailer's
    // commands are held against literals in the command tests, and the
    // filter tests that spell out a whole stream (OneBlankLabelOf32By32Dots)
    // against literals too.
    const std::string trailer = captured([&](std::FILE* out) {
        endPage(settings, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height),
                static_cast<int32_t>(lWidth), static_cast<int32_t>(lHeight), out);
    });

    // The first number is the size of the padded bitmap before compression, not the length of
    // data: 256 bytes in rows of 8 start with ~DG000.GRF,256,8, whatever the encoder makes of
    // them.
    return "~DG000.GRF," + std::to_string(bitmap.size()) + "," + std::to_string(lWidth) + "," +
           data + trailer;
}

}  // namespace testsupport
