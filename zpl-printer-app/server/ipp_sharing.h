// The parts libcups shares between IPP messages, counted one thread at a
// time.
//
// libcups shares a collection value between every message it is copied or
// added into: ippCopyAttribute, ippAddCollection(s) and ippSetCollection
// count one more user of it, ippDelete, ippDeleteAttribute and
// ippSetCollection one fewer, and the last frees it; the count is a plain
// integer, changed without a lock. libpappl 1.3.1 copies a printer's driver
// attributes, collections among them, into every Get-Printer-Attributes
// answer and every papplPrinterGetDriverAttributes while it holds the
// printer's lock for reading only, so two threads count at once: a count is
// lost, a collection still held is freed, and the server aborts ("free():
// invalid pointer") or answers from freed memory. The program's definitions
// of those functions stand in for libcups's own (libpappl and libcups reach
// them through their procedure linkage tables): each runs libcups's under
// one lock of the process, taken again by the same thread where one calls
// another. The lock is a leaf: libcups calls nothing of the application's
// while it holds it. And every copy is made whole: libpappl asks for quick
// copies, which point into the attributes copied (their names and texts),
// and frees a printer's driver attributes when they are set again, while an
// answer made of them may still be being written.
#ifndef ZPL_PRINTER_APP_SERVER_IPP_SHARING_H
#define ZPL_PRINTER_APP_SERVER_IPP_SHARING_H

// Whether libcups's and (where it is loaded) libpappl's calls of those
// functions reach the program's definitions (read from their relocations,
// as the job gate's are).
bool ippSharingGuarded();

#endif  // ZPL_PRINTER_APP_SERVER_IPP_SHARING_H
