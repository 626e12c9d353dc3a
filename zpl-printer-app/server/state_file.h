// libpappl's state file before it is loaded: a job the file holds as
// printing was cut off by the end of the server (kill, crash, power cut)
// and no thread prints it any more. libpappl 1.3.1 would load it as
// printing for good (the printer never takes another job, and the server
// no longer stops on SIGTERM, waiting for it). A job the file holds as held
// without a document was saved while its document arrived (the document's
// request is gone with the server); libpappl would keep it held, or abort it
// without a reason. Either is made aborted in the file, as libpappl writes
// a job that ended so.
#ifndef ZPL_PRINTER_APP_STATE_FILE_H
#define ZPL_PRINTER_APP_STATE_FILE_H

#include <string>
#include <vector>

struct cutOffJob {
    int printerId = 0;
    int jobId = 0;
    bool bPrinting = false;  // printing; else its document was arriving
};

// `text` with each job that was cut off made aborted; `cutOff` gets them.
std::string abortCutOffJobs(const std::string& text, std::vector<cutOffJob>* cutOff);

// Whether `text`, a state file libpappl has just written, is whole: it ends
// with its last line's end, and holds each of the system's printers
// (`nPrinters`, or `nPrintersAfter` when one was added or deleted while it
// was written) from its first line to its last. libpappl 1.3.1 answers
// that it saved its state even when its writes failed (a full disk): such
// a file must not replace the last good one.
bool stateTextIsWhole(const std::string& text, std::size_t nPrinters, std::size_t nPrintersAfter);

#endif  // ZPL_PRINTER_APP_STATE_FILE_H
