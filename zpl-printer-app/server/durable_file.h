// Files that must survive a kill at any moment: written whole to a
// temporary file beside the file (same folder, so that the rename is one
// step of the file system), flushed to the disk, then renamed over it, and
// the folder flushed so that the rename itself is kept. A kill leaves the
// old file or the new one, never a part of either.
#ifndef ZPL_PRINTER_APP_DURABLE_FILE_H
#define ZPL_PRINTER_APP_DURABLE_FILE_H

#include <functional>
#include <string>

// The temporary file beside `path` that its writes go to first.
std::string temporaryBeside(const std::string& path);

// Writes `text` to `path` durably; false (and `path` as it was) when any
// step fails.
bool writeDurably(const std::string& path, const std::string& text);

// Has `write` write the temporary file (its argument) and then makes it
// `path` durably; false (and `path` as it was) when `write` or a step
// fails.
bool replaceDurably(const std::string& path, const std::function<bool(const std::string&)>& write);

#endif  // ZPL_PRINTER_APP_DURABLE_FILE_H
