// Compressed ASCII-hex graphic data, as carried by the printer's "~DG" graphic
// download command: encoder, whole-buffer and one-character-at-a-time decoders.
//
// Format: every nibble is a hex digit ("0"-"9", "A"-"F"), high nibble first;
// repeat letters before a digit give its run length ("G"-"Y" = 1-19, "g"-"y" =
// 20-380 in steps of 20, "z" = 400, summed); "," fills the rest of the row
// with 0x00 and "!" with 0xFF; ":" repeats the previous row; CR LF end a row
// and carry no data.
//
// The codec allocates nothing, keeps no state and does no I/O. Calls on
// separate buffers may run on different threads at the same time.
//
// Every function below whose result a caller needs is [[nodiscard]]: one
// that drops a status cannot know whether its buffer holds what it asked
// for, and the bound and the encoder queries do nothing but answer. Only
// memcpyEx() and memsetEx(), which always return 0, may be called for their
// effect alone.
#ifndef GRF_GRFDATACOMPRESS_H
#define GRF_GRFDATACOMPRESS_H

#include <cstdint>

// Results shared by the encoder and both decoders.
//
// Success.
inline constexpr int32_t kGRFOk = 0;
// Null pointer or zero size; or (whole-buffer decoder) a character that is not
// part of the format; or (encoder) a bitmap whose output could pass the 32-bit
// character count.
inline constexpr int32_t kGRFBadInput = 1;
// Decoders: the symbol would write past the end of the caller's output
// buffer. The symbol is not applied: nothing is written for it and the
// decoding state is left as it was before it. Never returned for input that
// fits the buffer.
inline constexpr int32_t kGRFOutputFull = 2;
// GRFDataCompressWith(): the encoder asked for is not built into this program
// or needs instructions this processor does not have.
inline constexpr int32_t kGRFEncoderUnavailable = 3;
// Single-character decoder: fewer bytes produced than expected (or the
// character is not a symbol of the format).
inline constexpr int32_t kGRFNeedMore = 5;
// Single-character decoder: more bytes produced than expected.
inline constexpr int32_t kGRFTooMuch = 6;
// Decoders: a row repeat before a whole row's worth of bytes exists.
inline constexpr int32_t kGRFRowRepeatTooEarly = -1;

// An upper bound on the characters GRFDataCompress() writes for a bitmap of
// `nSrcLen` bytes in rows of `nBytesPerRow` bytes: at most rows x
// (2 x nBytesPerRow + 2) characters, reached only when no two neighbouring
// nibbles of any row are equal and no row repeats the one before. 0 when
// nBytesPerRow is 0. Computed in 64 bits, so it never wraps.
[[nodiscard]] uint64_t GRFCompressBound(uint32_t nSrcLen, uint32_t nBytesPerRow);

// Encodes the whole rows of the bitmap `pbSrc` (nSrcLen bytes, rows of
// nBytesPerRow bytes; bytes after the last whole row are ignored) into
// `pbDest`, which must hold at least GRFCompressBound() bytes. The bitmap is
// only read; the encoder writes nothing in pbDest beyond the characters it
// reports.
//   kGRFOk        *pnDestLen = characters written (0 when nSrcLen is smaller
//                 than nBytesPerRow)
//   kGRFBadInput  a null pointer, nSrcLen or nBytesPerRow 0, or a bound above
//                 UINT32_MAX: nothing written, *pnDestLen unchanged
// It runs the widest of the encoders below that this processor has
// (GRFEncoderChosen()); all of them write the same characters.
[[nodiscard]] int32_t GRFDataCompress(const uint8_t* pbSrc, uint32_t nSrcLen, uint32_t nBytesPerRow,
                                      uint8_t* pbDest, uint32_t* pnDestLen);

// The encoder's implementations, for tests and the benchmark to name one:
//   kPortable  plain C++, 64-bit words; every build has it
//   kSse2      16-byte vectors; x86 builds whose compiler targets SSE2 (all
//              of x86-64)
//   kAvx2      32-byte vectors; x86 builds with GCC or Clang, used only on
//              processors that have AVX2 and BMI1 (checked at run time)
enum class GRFEncoder : uint8_t { kPortable, kSse2, kAvx2 };

// True when `encoder` is built in and this processor runs it (kPortable:
// always).
[[nodiscard]] bool GRFEncoderAvailable(GRFEncoder encoder);

// The encoder GRFDataCompress() runs here: kAvx2 when available, else kSse2
// when available, else kPortable.
[[nodiscard]] GRFEncoder GRFEncoderChosen();

// GRFDataCompress() with the named encoder; the arguments and the results
// kGRFOk and kGRFBadInput are those of GRFDataCompress(), and the characters
// are the same.
//   kGRFEncoderUnavailable  GRFEncoderAvailable(encoder) is false (checked
//                           first): nothing written, *pnDestLen unchanged
[[nodiscard]] int32_t GRFDataCompressWith(GRFEncoder encoder, const uint8_t* pbSrc,
                                          uint32_t nSrcLen, uint32_t nBytesPerRow, uint8_t* pbDest,
                                          uint32_t* pnDestLen);

// Writes one run: the repeat letters for `nRepeat` ("z" per full 400, then at
// most one of "g"-"y", then at most one of "G"-"Y"; none for 0), then
// `btDigit`, at pbDest[*pnDestPos] upward, advancing *pnDestPos past them.
//   kGRFOk        written
//   kGRFBadInput  pbDest or pnDestPos null: nothing written
[[nodiscard]] int32_t GRFWriteData(uint8_t btDigit, uint32_t nRepeat, uint8_t* pbDest,
                                   uint32_t* pnDestPos);

// Decodes `nSrcLen` characters of `pbSrc` into `pbDest`, whose size is
// `nDestCapacity` bytes; rows are nBytesPerRow bytes.
//   kGRFOk                 every character consumed; *pnDestLen = bytes produced
//   kGRFBadInput           a null pointer or zero size (nSrcLen, nBytesPerRow,
//                          nDestCapacity): nothing decoded, *pnDestLen not
//                          written; or a character outside the format:
//                          *pnDestLen = bytes produced before it
//   kGRFRowRepeatTooEarly  ":" before a whole row exists; *pnDestLen not written
//   kGRFOutputFull         a symbol needed more room than pbDest has left; it is
//                          not applied, *pnDestLen = bytes produced before it
// A half byte or repeat count still pending at the end is dropped. Whatever
// the result, the bytes written before the call stopped stay in pbDest.
[[nodiscard]] int32_t GRFDataDecompress(const uint8_t* pbSrc, uint32_t nSrcLen,
                                        uint32_t nBytesPerRow, uint8_t* pbDest, uint32_t* pnDestLen,
                                        uint32_t nDestCapacity);

// Decodes one character (low 8 bits of btChar) against the caller's state:
// write position, current byte, repeat count, bytes produced and bits pending,
// started at 0, 0, 1, 0 and 0. `pbDest` holds `nDestCapacity` bytes.
//   kGRFOk                 bytes produced == nExpectedLen
//   kGRFNeedMore           bytes produced < nExpectedLen, or the character is
//                          not a symbol (CR and LF included): state unchanged
//   kGRFTooMuch            bytes produced > nExpectedLen
//   kGRFRowRepeatTooEarly  ":" while the write position is below nBytesPerRow:
//                          state unchanged
//   kGRFOutputFull         the symbol would write at or past nDestCapacity:
//                          state unchanged
// Pointers must be valid and nBytesPerRow non-zero.
[[nodiscard]] int32_t GRFDataDecompressSingleCharProcess(uint32_t btChar, uint32_t nBytesPerRow,
                                                         uint32_t* pnDestPos, uint8_t* pbCurByte,
                                                         uint32_t* pnRepeat, uint32_t* pnDestLen,
                                                         uint32_t* pnBitCount, uint8_t* pbDest,
                                                         uint32_t nExpectedLen,
                                                         uint32_t nDestCapacity);

// Byte routines of the decoder: copy / fill nCount bytes, one byte at a time
// from the first byte upward (so a copy whose destination starts inside its
// source repeats the bytes between the two); nCount 0 touches nothing. Both
// always return 0.
int32_t memcpyEx(void* pDest, const void* pSrc, uint32_t nCount);
int32_t memsetEx(void* pDest, uint8_t btValue, uint32_t nCount);

#endif  // GRF_GRFDATACOMPRESS_H
