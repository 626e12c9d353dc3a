// The printers' own web pages, beside libpappl's, in libpappl's page frame
// (its printer header and footer) and with its forms, sign-in and CSRF
// checks:
//   /<printer>                 the printer's state as it can print or not
//                              (libpappl's own page shows a printer that
//                              cannot print as idle), its links and
//                              actions, in place of libpappl's page;
//   /<printer>/media           the loaded label size, in place of
//                              libpappl's page (which set the media's
//                              tracking, type and label top as well);
//   /<printer>/printing        the document defaults, in place of
//                              libpappl's page (which showed the label
//                              settings again, by their IPP names);
//   /<printer>/label-settings  the label settings libpappl's pages lack
//                              (label mode, tear-off offset, label top,
//                              darkness, speed, media tracking and type,
//                              rotation), the state the printer itself
//                              reports, and the printer's care;
//   /<printer>/sent-labels     the last labels the printer was sent, as
//                              pictures drawn from the streams it got;
//   /<printer>/sent-label.png  one such picture (?job=N&label=K).
//
// Every page (the printer's own for its actions only) asks for libpappl's
// web sign-in (papplClientHTMLAuthorize):
// with no access password set (the Security page) and no authentication
// service, libpappl lets clients on this computer in and refuses others;
// once a password is set, the pages ask for it. A form is taken only with
// libpappl's valid session token.
#ifndef ZPL_PRINTER_APP_WEB_PAGES_H
#define ZPL_PRINTER_APP_WEB_PAGES_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/pappl_include.h"

struct appContext;

class printerPages {
   public:
    printerPages();
    ~printerPages();
    printerPages(const printerPages&) = delete;
    printerPages& operator=(const printerPages&) = delete;

    // The pages of `printer` and its links to them. A printer deleted and
    // made again under the same name gets the pages registered before.
    void add(appContext* app, pappl_printer_t* printer);

    struct page;  // what a page's callback is given

   private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<page>> pages_;  // by printer name
};

#endif  // ZPL_PRINTER_APP_WEB_PAGES_H
