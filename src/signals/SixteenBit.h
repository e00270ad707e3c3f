#pragma once
// The conversion of rendered doubles to signed 16-bit samples, as a wave
// signal makes them: the loudest value scaled to 32767, every value
// truncated toward zero. Both passes are vector loops shared by the threads
// of the program's pool; plain C++, so that the command-line renderer
// converts straight from the rendered block without any window code.

#include <cstdint>

// The value a wave signal scales to 32767: the block's largest value, or
// the magnitude of its smallest where that is greater (the extremes as
// Block::GetMinMax finds them: NaN where the first value is NaN, other NaN
// values passed over). 0 for silence, and for n <= 0.
double SixteenBitPeak(const double* pData, std::int64_t n);

// out[i] = pData[i] * scale truncated toward zero, for i < n; values beyond
// -32767..32767 (infinities among them) become -32767 or 32767, NaN 0.
void ToSixteenBit(const double* pData, std::int64_t n, double scale, std::int16_t* out);
