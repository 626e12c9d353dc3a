// The project's virtual label printer (zplpreview --listen) for the
// printer application's tests: a printer on a 127.0.0.1 port that answers
// host status queries from a state file the test rewrites, and keeps every
// connection's stream as a job file; and the printer application's state
// read with ipptool.
#ifndef TESTS_PRINTER_APP_VIRTUAL_PRINTER_H
#define TESTS_PRINTER_APP_VIRTUAL_PRINTER_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class virtualPrinter {
   public:
    // Runs in `folder` (jobs in folder/jobs, its state in folder/state),
    // reporting `labelLengthDots` until a job sends ^LL.
    explicit virtualPrinter(const std::string& folder, unsigned labelLengthDots = 1218);
    ~virtualPrinter();
    virtualPrinter(const virtualPrinter&) = delete;
    virtualPrinter& operator=(const virtualPrinter&) = delete;

    bool running() const { return port_ > 0; }
    std::string deviceUri() const { return "raw://127.0.0.1:" + std::to_string(port_); }
    // What it reports from now on: "ready", "paper-out", ... (see
    // zplpreview(1)), several joined by commas.
    void setState(const std::string& state) const;

    // The streams of the jobs it received in whole that print something or
    // send more than a status query, in the order received, without the
    // status queries they begin with.
    std::vector<std::string> jobStreams() const;
    // Waits until there are `count` such streams; false on the timeout, or
    // once `bEnded` (asked every quarter second) has held for two seconds
    // in which the printer had no stream left to write out: then the job
    // that was to send them has ended and no stream is coming.
    bool waitForJobs(std::size_t count, std::chrono::seconds timeout,
                     const std::function<bool()>& bEnded = {}) const;
    // The picture the printer drew of label 1 of the last such job.
    std::string lastJobPicture() const;
    // The actions of the printer's care it was sent, in order ("calibrate",
    // "feed", "configuration-label", "host-configuration").
    std::vector<std::string> actions() const;

   private:
    std::vector<int> finishedJobs() const;
    // Whether every stream received so far has been written out whole.
    bool allWritten() const;

    std::string folder_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// The printer's attributes that tests/printer-app/printer-state.test shows,
// read with ipptool: name -> value as ipptool prints it ("media-empty,other").
std::map<std::string, std::string> printerState(const std::string& printerUri);

// Waits until `check` holds for the printer's state; the last state read.
template <class Check>
std::map<std::string, std::string> waitForState(const std::string& printerUri, Check check,
                                                std::chrono::seconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    std::map<std::string, std::string> state = printerState(printerUri);
    while (!check(state) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        state = printerState(printerUri);
    }
    return state;
}

}  // namespace apptest

#endif  // TESTS_PRINTER_APP_VIRTUAL_PRINTER_H
