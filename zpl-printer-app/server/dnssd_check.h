// Whether DNS-SD (the avahi daemon) can be reached. libpappl 1.3.1 aborts
// the whole process when it browses for printers without the daemon (the
// "devices" sub-command, the web page that adds a printer), so the
// application asks first.
#ifndef ZPL_PRINTER_APP_DNSSD_CHECK_H
#define ZPL_PRINTER_APP_DNSSD_CHECK_H

bool dnssdAvailable();

#endif  // ZPL_PRINTER_APP_DNSSD_CHECK_H
