/*
 * Splits a job's pieces into bounded chunks and passes them to a chunkedWriter until they are all
 * written, the job is cancelled or a write fails. chunkedSink offers the same loop to the stream
 * module by way of writeToSink, with the writer as context.
 */
#include "jobs/chunked_writer.h"

#include <algorithm>
#include <cerrno>

sinkResult writeChunked(const chunkedWriter& writer, const iovec* pieces, int nPieces,
                        bool bEnding) {
    sinkResult result{sinkEnd::done, 0, 0};
    for (int i = 0; i < nPieces; i++) {
        const auto* pbData = static_cast<const char*>(pieces[i].iov_base);
        std::size_t nLeft = pieces[i].iov_len;
        while (nLeft > 0) {
            if (!bEnding && writer.cancelled(writer.context)) {
                result.end = sinkEnd::cancelled;
                if (writer.flush != nullptr) {
                    writer.flush(writer.context);
                }
                return result;
            }
            // A piece of 40000 bytes goes out as 16384, 16384 and 7232.
            const std::size_t nChunk = std::min(nLeft, kWriteChunk);
            const sinkResult written = writer.write(writer.context, pbData, nChunk, bEnding);
            // Added before the outcome is looked at, so that a chunk cut short still counts; the
            // cap keeps the total within what was offered.
            result.nWritten += std::min(written.nWritten, nChunk);
            if (written.end == sinkEnd::cancelled) {
                result.end = sinkEnd::cancelled;
                if (writer.flush != nullptr) {
                    writer.flush(writer.context);
                }
                return result;
            }
            // A short count is a failure even if the writer said done; EIO stands in when it gave
            // no error.
            if (written.end == sinkEnd::failed || written.nWritten < nChunk) {
                result.end = sinkEnd::failed;
                result.error = written.error != 0 ? written.error : EIO;
                return result;
            }
            pbData += nChunk;
            nLeft -= nChunk;
        }
    }
    if (bEnding && writer.flush != nullptr) {
        writer.flush(writer.context);
    }
    return result;
}

namespace {

sinkResult writeToSink(void* context, iovec* pieces, int nPieces, bool bEnding) {
    return writeChunked(*static_cast<const chunkedWriter*>(context), pieces, nPieces, bEnding);
}

}  // namespace

streamSink chunkedSink(chunkedWriter* writer) {
    return streamSink{writer, writeToSink};
}
