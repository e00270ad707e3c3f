// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conversion of rendered doubles to signed 16-bit samples, as a wave
// signal makes them: the loudest value scaled to 32767, every value
// truncated toward zero. Both passes are vector loops shared by the threads
// of the program's pool; plain C++, so that the command-line renderer
// converts straight from the rendered block without any window code.

#include "WavFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// The value a wave signal scales to 32767: the block's largest value, or
// the magnitude of its smallest where that is greater (the extremes as
// Block::GetMinMax finds them: NaN where the first value is NaN, other NaN
// values passed over). 0 for silence, and for n <= 0.
double SixteenBitPeak(const double* pData, std::int64_t n);

// out[i] = pData[i] * scale truncated toward zero, for i < n; values beyond
// -32767..32767 (infinities among them) become -32767 or 32767, NaN 0.
void ToSixteenBit(const double* pData, std::int64_t n, double scale, std::int16_t* out);

// The scale that brings peak to 32767; 0 for silence (every value then
// becomes 0, as does every value under the NaN scale of a NaN peak).
double SixteenBitScale(double peak);

// The iCount values from index iFirst on of a block whose values from
// iSounding on are all zero: ToSixteenBit of those before iSounding, on the
// calling thread, zeros for the others, which are not read (a rendering
// stopped early leaves the pages of its silent end untouched).
void ToSixteenBitPiece(const double* pData, std::int64_t iSounding, std::int64_t iFirst,
                       std::int64_t iCount, double scale, std::int16_t* out);

// The values of one piece of ConvertInPieces for n values: some sixteen
// pieces for each thread that converts them, between 4096 values and
// SixteenBitMaxPiece, so that the threads' buffers together hold about a
// sixteenth of the 16-bit result (a large one at most 1 MiB a thread).
constexpr std::int64_t SixteenBitMaxPiece = std::int64_t{1} << 19; // 1 MiB of 16-bit values
std::int64_t SixteenBitPieceValues(std::int64_t n);

// The threads of the pool ConvertInPieces takes for n values: one for each
// 512 Ki values, at most the usable processors.
int SixteenBitThreads(std::int64_t n);

// Converts n values as ToSixteenBit does, in pieces of iPiece values on
// SixteenBitThreads(n) threads of the pool, each thread into a buffer of
// its own, handing every piece to put(iFirst, pValues, iCount) on the thread
// that converted it, in no particular order (pValues may be changed). No
// piece is taken once a put returned false. False when a put failed, or
// with errno ENOMEM when no thread could allocate its buffer.
bool ConvertInPieces(const double* pData, std::int64_t n, double scale, std::int64_t iPiece,
                     const std::function<bool(std::int64_t iFirst, std::int16_t* pValues,
                                              std::int64_t iCount)>& put);

// The conversion of a whole block in order, piece by piece of iPiece
// values, a few pieces ahead of its reader: threads of the pool convert the
// next pieces into a small ring of buffers while the reader writes the
// ones before (so a file is written at the speed of the writes alone). The
// block must outlive the stream; the destructor stops the threads.
class SixteenBitStream
{
public:
    // iSounding: the block's values from that index on are zero and not
    // read (ToSixteenBitPiece); n or more for none.
    SixteenBitStream(const double* pData, std::int64_t n, double scale, std::int64_t iPiece,
                     std::int64_t iSounding);
    ~SixteenBitStream();
    SixteenBitStream(const SixteenBitStream&) = delete;
    SixteenBitStream& operator=(const SixteenBitStream&) = delete;

    // The converted values of piece k, asked in order (k = 0, 1, ...): valid
    // until the next call.
    const std::int16_t* Piece(std::int64_t k);

private:
    void Convert();

    static constexpr int Ring = 8; // pieces converted ahead, at most

    const double* m_pData;
    std::int64_t m_iCount;
    std::int64_t m_iSounding;
    double m_dScale;
    std::int64_t m_iPiece;
    std::int64_t m_iPieces;
    std::unique_ptr<std::int16_t[]> m_pRing; // Ring pieces
    std::atomic<std::int64_t> m_next{0};     // the next piece a thread takes
    std::atomic<std::int64_t> m_read{0};     // pieces below this one the reader is done with
    std::atomic<std::int64_t> m_ready[Ring]; // the piece each buffer holds, -1 for none
    std::atomic<int> m_running{0};           // threads still converting
    bool m_bOnCaller = false; // no thread could be started: Piece converts each piece itself
};

// The n values of a block, as a wave signal makes them at this scale, for
// WriteWavStream: chunk after chunk in order, converted a few chunks ahead
// on the pool's threads by a SixteenBitStream (a new one each time the
// first chunk is asked). The block must outlive the source.
WavValueSource SixteenBitSource(const double* pData, std::int64_t n, double scale,
                                std::int64_t iSounding);

// The values of a block as a wave signal makes them at this scale, each
// piece converted into the room it is given (ToSixteenBitPiece), in any
// order: for a WaveStream, whose buffers keep their values until the device
// gives them back. The block must outlive the source.
WavValueSource SixteenBitIntoRoom(const double* pData, std::int64_t iSounding, double scale);
