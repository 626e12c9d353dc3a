// What the PDF renderer program does to itself before it reads its
// document: limits on its memory (address space; not in sanitizer builds,
// whose shadow memory needs more than any limit), processor time, open
// files and file sizes (it writes no file; a write to one fails), no core
// files, no way back to privileges (root becomes nobody), and a system call
// filter that refuses it the network, new programs and processes, writes to
// the file system and the kernel's administration. It keeps reading files
// (poppler reads fonts and their configuration, and its own data) and
// writing to the descriptors it was given.
#ifndef PDF_RENDER_SANDBOX_H
#define PDF_RENDER_SANDBOX_H

#include <cstdint>
#include <string>

namespace pdfrender {

struct sandboxLimits {
    uint32_t memoryMib = 1024;
    uint32_t cpuSeconds = 600;
    uint32_t openFiles = 128;
};

// Applies all of the above; false with what failed in `error` (the
// program then does not render).
bool enterSandbox(const sandboxLimits& limits, std::string& error);

}  // namespace pdfrender

#endif  // PDF_RENDER_SANDBOX_H
