#pragma once
// The conversion of rendered doubles to signed 16-bit samples, as a wave
// signal makes them: the loudest value scaled to 32767, every value
// truncated toward zero. Both passes are vector loops shared by the threads
// of the program's pool; plain C++, so that the command-line renderer
// converts straight from the rendered block without any window code.

#include <atomic>
#include <cstdint>
#include <memory>

// The value a wave signal scales to 32767: the block's largest value, or
// the magnitude of its smallest where that is greater (the extremes as
// Block::GetMinMax finds them: NaN where the first value is NaN, other NaN
// values passed over). 0 for silence, and for n <= 0.
double SixteenBitPeak(const double* pData, std::int64_t n);

// out[i] = pData[i] * scale truncated toward zero, for i < n; values beyond
// -32767..32767 (infinities among them) become -32767 or 32767, NaN 0.
void ToSixteenBit(const double* pData, std::int64_t n, double scale, std::int16_t* out);

// The conversion of a whole block in order, piece by piece of iPiece
// values, a few pieces ahead of its reader: threads of the pool convert the
// next pieces into a small ring of buffers while the reader writes the
// ones before (so a file is written at the speed of the writes alone). The
// block must outlive the stream; the destructor stops the threads.
class SixteenBitStream
{
public:
    SixteenBitStream(const double* pData, std::int64_t n, double scale, std::int64_t iPiece);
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
    double m_dScale;
    std::int64_t m_iPiece;
    std::int64_t m_iPieces;
    std::unique_ptr<std::int16_t[]> m_pRing; // Ring pieces
    std::atomic<std::int64_t> m_next{0};     // the next piece a thread takes
    std::atomic<std::int64_t> m_read{0};     // pieces below this one the reader is done with
    std::atomic<std::int64_t> m_ready[Ring]; // the piece each buffer holds, -1 for none
    std::atomic<int> m_running{0};           // threads still converting
};
