// Writing a job's bytes to the printer in bounded pieces, looking at the
// job's cancel between them: the shared stream module's sink over any
// writer, and the plain copy of a document in the printer's own language.
//
// The writer and the cancel test are callbacks, so that the same code runs
// over the printer's device in the application and over a buffer in tests.
#ifndef ZPL_PRINTER_APP_CHUNKED_WRITER_H
#define ZPL_PRINTER_APP_CHUNKED_WRITER_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

#include "label_stream.h"

// The most a single write hands the printer's side, so that a cancel is
// seen within this many bytes.
inline constexpr std::size_t kWriteChunk = 16384;

struct chunkedWriter {
    void* context;
    // Writes `nBytes` and says how far it got: all of them, or stopped by
    // the job's cancel (sinkEnd::cancelled) or a failure. With `bEnding` it
    // is the ending of a cancelled job, which the cancel does not stop.
    sinkResult (*write)(void* context, const void* data, std::size_t nBytes, bool bEnding);
    // Whether the job was cancelled.
    bool (*cancelled)(void* context);
    // Hands what was written on to the printer (may be null).
    void (*flush)(void* context);
};

// Writes the pieces in chunks of at most kWriteChunk bytes; unless
// `bEnding`, a cancel seen before a chunk (or by the writer inside one)
// stops the write. Flushes after an ending and after a write that the
// cancel stopped. nWritten counts every byte the writer took, of a chunk
// cut short too.
sinkResult writeChunked(const chunkedWriter& writer, const iovec* pieces, int nPieces,
                        bool bEnding);

// The stream module's sink over `writer` (which must outlive the sink).
streamSink chunkedSink(chunkedWriter* writer);

#endif  // ZPL_PRINTER_APP_CHUNKED_WRITER_H
