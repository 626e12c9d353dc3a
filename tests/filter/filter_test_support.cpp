/*
 * Builds the inputs of a filter test, starts the built filter as a child process and gathers what
 * the run leaves behind. Options become a PPD text, and pages become a raster stream, either
 * through libcups or as raw bytes. filterArgs and runFilter turn these into one run, whose output,
 * status lines and exit status come back in a runResult. expectedPage works out, from a page and
 * its settings, the text to hold that output against. standardOptions and standardSettings
 * describe the same default job in two forms, so a change to one needs the matching change to the
 * other.
 */
#include "filter_test_support.h"

#include "status_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "grf_reference.h"

// POSIX leaves this declaration to the program; runFilter copies the child's environment from it.
extern char** environ;

namespace filtertest {

namespace {

// libcups words its messages (the PPD errors that the settings pass on) in
// the language of the locale the environment names, and keeps that choice
// for the rest of the process. The tests compare the untranslated texts, so
// the test process takes LC_ALL=C before any test reaches libcups.
class untranslatedMessages : public testing::Environment {
   public:
    // The last argument makes setenv replace an LC_ALL that the caller's environment already
    // holds.
    void SetUp() override { setenv("LC_ALL", "C", 1); }
};

// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest owns the object from then on, so it must not be deleted here.
testing::Environment* const kUntranslatedMessages =
    testing::AddGlobalTestEnvironment(new untranslatedMessages);

}  // namespace

// mkdtemp writes the chosen letters over the six X's in place, so the folder's name is read back
// from tmpl. ADD_FAILURE is used because the fatal assertions return from their function, which a
// constructor does not allow.
tempDir::tempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rastertozpl-test-XXXXXX");
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    dir_ = tmpl;
}

tempDir::~tempDir() {
    // The error_code overload reports a failed removal here instead of throwing, which would end
    // the process from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// A failed assertion returns from this function only: the caller goes on, with the failure
// recorded.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// A file that does not exist and an empty one give the same result. runFilter relies on this when
// standard output was not sent to a file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The steady clock keeps the wait right when the system time is changed. The condition is
    // tested before the deadline, so even a zero timeout tests it once, and a condition that comes
    // true during the last sleep still counts.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int bytesInPipe(int fd) {
    int n = 0;
    // FIONREAD only counts the waiting bytes; they stay in the pipe for the next read.
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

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
    // Mirror with the choices 0 and 1 gives "*OpenUI *Mirror: PickOne", "*DefaultMirror: 0",
    // "*Mirror 0/0:" and "*Mirror 1/1:" with empty code, then "*CloseUI: *Mirror". Each choice
    // doubles as its own display text.
    for (const ppdOption& o : options) {
        text += "*OpenUI *" + o.keyword + ": PickOne\n";
        text += "*Default" + o.keyword + ": " + o.defaultChoice + "\n";
        for (const std::string& c : o.choices) {
            text += "*" + o.keyword + " " + c + "/" + c + ": \"\"\n";
        }
        text += "*CloseUI: *" + o.keyword + "\n";
    }
    return text;
}

namespace {

// Both ends are included, so numbers(0, 2) gives "0", "1", "2"; a `from` above `to` gives an empty
// list.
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

// The keyword must match exactly, case included; an unknown one leaves the full list.
std::vector<ppdOption> optionsWithout(const std::string& keyword) {
    std::vector<ppdOption> out;
    for (const ppdOption& o : standardOptions()) {
        if (o.keyword != keyword) {
            out.push_back(o);
        }
    }
    return out;
}

settings_ standardSettings() {
    // The braces zero the fields that are not set below.
    settings_ s{};
    s.papersize = 0;
    s.printposition = 20;
    s.tearoffposition = 20;
    s.bytesPerScanLine = 100;
    s.bytesPerScanLineStd = 100;
    s.backfeed = 2;
    s.pagetype = 0;
    s.printtype = 1;
    s.imagecontrol = 0;
    s.mirror = 0;
    s.inverse = 0;
    s.printspeed = 2;
    s.pause = 0;
    s.density = 15;
    s.outpagemode = 0;
    s.savesettings = -1;  // the test PPD has no "SaveSettings": the setup is saved
    return s;
}

// The band changes every 4 rows. With seed 0, rows 0 to 3 are blank, 4 to 7 half 0xFF, 8 to 11
// noise, 12 to 15 all 0x0F, and 16 to 23 blank, since bands 4 and 0 both leave the byte at 0.
// Whole bytes are filled, so bits past `width` in the last byte can be set too.
rasterPage patternPage(uint32_t width, uint32_t height, uint32_t seed) {
    rasterPage page;
    page.width = width;
    page.height = height;
    page.bytesPerLine = (width + 7) / 8;
    for (uint32_t y = 0; y < height; y++) {
        std::string line(page.bytesPerLine, '\0');
        for (uint32_t x = 0; x < page.bytesPerLine; x++) {
            // Runs of equal bytes, repeated rows and noise, so the encoder
            // uses its repeat letters, row repeats and fills.
            const uint32_t band = (y / 4 + seed) % 5;
            uint8_t b = 0;
            if (band == 1) {
                b = static_cast<uint8_t>(x < page.bytesPerLine / 2 ? 0xFF : 0x00);
            } else if (band == 2) {
                // The row's share of 11 makes neighbouring noise rows differ, so they do not count
                // as repeats.
                b = static_cast<uint8_t>((x * 37 + y * 11 + seed) & 0xFF);
            } else if (band == 3) {
                b = 0x0F;
            }
            line[x] = static_cast<char>(b);
        }
        page.lines.push_back(line);
    }
    return page;
}

namespace {

// bytesPerLine is taken as given, not worked out from the width, so that a test can make a header
// whose fields contradict each other.
void fillHeader(cups_page_header2_t* h, uint32_t width, uint32_t height, uint32_t bytesPerLine,
                uint32_t bitsPerPixel) {
    // craftedRaster copies the header's raw bytes into the stream, so the fields not set here must
    // have a fixed value as well.
    std::memset(h, 0, sizeof *h);
    h->HWResolution[0] = 203;
    h->HWResolution[1] = 203;
    h->NumCopies = 1;
    h->cupsWidth = width;
    h->cupsHeight = height;
    h->cupsBitsPerColor = bitsPerPixel;
    h->cupsBitsPerPixel = bitsPerPixel;
    h->cupsBytesPerLine = bytesPerLine;
    h->cupsColorOrder = CUPS_ORDER_CHUNKED;
    h->cupsColorSpace = CUPS_CSPACE_K;
    h->cupsNumColors = 1;
}

}  // namespace

cups_page_header2_t header1Bit(uint32_t width, uint32_t height, uint32_t bytesPerLine,
                               uint32_t bitsPerPixel) {
    cups_page_header2_t h;
    fillHeader(&h, width, height, bytesPerLine, bitsPerPixel);
    return h;
}

void writeRasterJob(const std::string& path, const std::vector<rasterPage>& pages,
                    cups_mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    cups_raster_t* ras = cupsRasterOpen(fd, mode);
    ASSERT_NE(ras, nullptr);
    for (const rasterPage& page : pages) {
        cups_page_header2_t h;
        fillHeader(&h, page.width, page.height, page.bytesPerLine, page.bitsPerPixel);
        ASSERT_NE(cupsRasterWriteHeader2(ras, &h), 0u);
        for (const std::string& line : page.lines) {
            // Checked before the write because libcups reads bytesPerLine bytes from the buffer,
            // whatever the string holds.
            ASSERT_EQ(line.size(), page.bytesPerLine);
            // cupsRasterWritePixels takes a pointer to non-const bytes, so it gets a copy and the
            // caller's page stays as it was.
            std::string copy = line;
            ASSERT_EQ(cupsRasterWritePixels(ras, reinterpret_cast<unsigned char*>(copy.data()),
                                            page.bytesPerLine),
                      page.bytesPerLine);
        }
    }
    // cupsRasterClose ends the raster stream but leaves the descriptor open, hence the separate
    // close after it.
    cupsRasterClose(ras);
    close(fd);
}

std::string craftedRaster(const std::vector<std::pair<cups_page_header2_t, std::string>>& pages) {
    const uint32_t sync = CUPS_RASTER_SYNC;  // "RaS3": uncompressed, native byte order
    std::string out(reinterpret_cast<const char*>(&sync), sizeof sync);
    for (const auto& [header, data] : pages) {
        out.append(reinterpret_cast<const char*>(&header), sizeof header);
        out += data;
    }
    return out;
}

runResult runFilter(const std::vector<std::string>& args, const std::optional<std::string>& ppd,
                    const std::string& stdinPath, stdoutMode mode, unsigned memoryLimitKiB,
                    const std::vector<std::string>& extraEnv) {
    tempDir dir;
    const std::string outPath = dir.path("stdout");
    const std::string errPath = dir.path("stderr");

    // The filter passes libcups's PPD messages on as libcups words them,
    // which is in the language of the environment's locale: the tests
    // compare the untranslated texts, so the filter runs with LC_ALL=C.
    std::vector<std::string> env;
    // The inherited PPD and LC_ALL are dropped, not just followed by new ones: with two entries of
    // one name, which one counts would depend on the reader. It also keeps PPD truly unset when
    // `ppd` is empty.
    for (char** e = environ; *e != nullptr; e++) {
        if (std::strncmp(*e, "PPD=", 4) != 0 && std::strncmp(*e, "LC_ALL=", 7) != 0) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("LC_ALL=C");
    if (ppd) {
        env.push_back("PPD=" + *ppd);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // envp points into the strings of `env`, so `env` must not change from here until the spawn.
    // The same holds for argv and argvStrings below.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argvStrings;
    // After the script, sh takes the next argument as $0 and the rest as $@, so the filter's path
    // and arguments appended below land there. Thanks to exec the filter keeps the shell's
    // process, and the status waited for is its own.
    if (memoryLimitKiB != 0) {
        // The shell limits its own address space, then becomes the filter.
        argvStrings = {"/bin/sh", "-c",
                       "ulimit -v " + std::to_string(memoryLimitKiB) + " && exec \"$0\" \"$@\""};
    }
    argvStrings.push_back(RASTERTOZPL_PATH);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = stdinPath.empty() ? "/dev/null" : stdinPath;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while this
    // process sits in waitpid. With devFull each write fails for lack of space. In that mode and
    // in `closed` no capture file is made, and result.out ends up empty.
    switch (mode) {
        case stdoutMode::capture:
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case stdoutMode::devFull:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
            break;
        case stdoutMode::closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    runResult result;
    // posix_spawn returns the error number instead of setting errno. The result then keeps its
    // status of -1.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    result.pageLines = takePageLines(&result.err);
    return result;
}

// The order is the one CUPS uses: job number, user, title, copies, options and, optionally, the
// file.
std::vector<std::string> filterArgs(const std::string& options, const std::string& file) {
    std::vector<std::string> args = {"42", "someone", "label job", "1", options};
    if (!file.empty()) {
        args.push_back(file);
    }
    return args;
}

namespace {

// The callback is a plain function pointer with a context argument, so a lambda passed here cannot
// capture anything.
std::string captured(void (*write)(std::FILE*, const void*), const void* context) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    write(out, context);
    // open_memstream guarantees `data` and `size` only after a flush or close, so the close comes
    // before they are read. The buffer is then the caller's to free.
    std::fclose(out);
    std::string result(data, size);
    std::free(data);
    return result;
}

}  // namespace

std::string expectedPage(const rasterPage& page, const settings_& settings) {
    // For 100 x 50 dots, (131 >> 5) * 4 gives 16 bytes per row and 81 & ~31 gives 64 rows, so the
    // bitmap has 1024 bytes.
    const uint32_t lWidth = ((page.width + 31) >> 5) * 4;
    const uint32_t lHeight = (page.height + 31) & ~31u;
    const uint8_t fill = settings.inverse != 0 ? 0xFF : 0x00;
    std::vector<uint8_t> bitmap(static_cast<std::size_t>(lWidth) * lHeight, fill);
    // Bytes to the right of a line, and rows that the page does not supply, keep the fill value.
    // Each line must fit in lWidth bytes.
    for (std::size_t y = 0; y < page.lines.size() && y < page.height; y++) {
        std::memcpy(bitmap.data() + y * lWidth, page.lines[y].data(), page.bytesPerLine);
    }
    // The graphic data from the reference encoder, which shares no code with
    // the filter's: a wrong encoding fails here even when it decodes.
    const std::string data = grfreference::encode(bitmap.data(), bitmap.size(), lWidth);

    // Plumbing only: the trailer is the production endPage's own output, so
    // this checks that the filter calls it, after the data, with the page's
    // geometry and the job's settings, not what it writes; the trailer's
    // commands are held against literals in the command tests, and the
    // filter tests that spell out a whole stream (OneBlankLabelOf32By32Dots)
    // against literals too.
    struct trailerArgs {
        settings_ settings;
        int32_t width, height, lWidth, lHeight;
    } args{settings, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height),
           static_cast<int32_t>(lWidth), static_cast<int32_t>(lHeight)};
    const std::string trailer = captured(
        [](std::FILE* out, const void* a) {
            const auto* t = static_cast<const trailerArgs*>(a);
            endPage(t->settings, t->width, t->height, t->lWidth, t->lHeight, out);
        },
        &args);

    // A page of 100 x 50 dots starts with "~DG000.GRF,1024,16,".
    return "~DG000.GRF," + std::to_string(bitmap.size()) + "," + std::to_string(lWidth) + "," +
           data + trailer;
}

}  // namespace filtertest
