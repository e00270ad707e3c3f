// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Block: the one data container of Corvane. A block owns a contiguous array of
// m_iSize doubles together with the abscissa of element 0, the step between
// elements, what the values mean (the domain) and a unit text. Every curve,
// rendered buffer, filter response and analysis window is a Block.
//
// Index ranges are closed: iKd is the first index, iKf the last one included;
// a negative iKf means "up to the end of the block" (for a dmPower block, the
// end of its first half). No operation ever touches memory outside the block:
// a range that does not lie inside it fails an assertion.
//
// In-place operations return the block so that they chain:
//     window.RemoveMean().Spectrum(true, true);

#include "BLOFFT.h"
#include "CvnAssert.h"

#include <cstdint>
#include <cstdio>
#include <string>

// What the elements of a block hold; stored in one byte.
enum BlockDomain : std::uint8_t
{
    dmReal = 0,  // plain real values: a curve or a time signal
    dmComp = 1,  // packed one-sided complex spectrum (see RealFFT)
    dmPower = 2, // power spectrum in the first half of the block
};

// Largest and smallest value of a block range, with their first indices.
struct BlockExtrema
{
    double dMax;
    double dMin;
    std::int32_t iMax;
    std::int32_t iMin;
};

class Block
{
public:
    // --- Construction and size -------------------------------------------
    Block();                        // empty block, as after Resize(0)
    explicit Block(int iSize);      // Resize(iSize)
    Block(const Block& bOther);     // copies the elements; metadata as after a resize
    Block& operator=(const Block& bOther); // as the copy constructor
    // Moves take the elements and the metadata over without copying; the
    // source is left empty, as after Resize(0).
    Block(Block&& bOther) noexcept;
    Block& operator=(Block&& bOther) noexcept;
    void Swap(Block& bOther) noexcept; // exchanges elements and metadata
    virtual ~Block();

    // Discards contents and metadata: n zeroed elements, start 0, step 1,
    // dmReal, tag 0, range checking on, empty texts.
    void Resize(int iSize);
    int GetSize() const { return m_iSize; }

    // Checked element access. Outside the block: an assertion failure while
    // range checking is on, otherwise a shared dummy element reset to 0.0.
    double& At(int i);
    // Stores the flag and returns the previous one.
    bool SetCheckRange(bool bCheck);

    // Resolves a negative iKf to the end of the block and checks the range.
    void NormalizeRange(int& iKd, int& iKf) const;
    // Copies bSrc[iKd..iKf] into this block from index iKn on (iKf < 0: as
    // resolved on this block). bSrc must hold at least iKf + 1 elements.
    Block& CopyRange(const Block& bSrc, int iKd, int iKf, int iKn);

    // --- Arithmetic and shaping --------------------------------------------
    Block& Add(const Block& bOper);      // element-wise sum; sizes must match
    Block& Multiply(const Block& bOper); // element-wise, or complex when both dmComp
    Block& Offset(double d);             // every element += d
    Block& Scale(double d);              // every element *= d
    Block& Fill(double d, int iKd, int iKf);
    Block& Clip(double d1, double d2);   // bounds in either order
    Block& FromDecibels();               // x becomes pow(10, 0.1 * x)
    double GetMean(int iKd, int iKf) const;
    Block& RemoveMean();
    void GetMinMax(BlockExtrema& extrema, int iKd, int iKf) const;
    // Bridges runs of exact zeros between two non-zero elements by a line.
    Block& InterpolateZeros();

    // --- FFT and spectra (BLOFFT.cpp; HannSmooth in Block.cpp) ----------------
    // RealFFT; HannSmooth if bHann; ToPowerSpectrum; ToDecibels if bDecibel.
    Block& Spectrum(bool bHann, bool bDecibel);
    Block& RealFFT();         // real samples to packed spectrum (dmComp); N/2 a power of two
    Block& HannSmooth();      // Hann window applied to a dmComp spectrum
    Block& ToPowerSpectrum(); // packed spectrum to power per bin (dmPower)
    Block& ToDecibels();      // 10*log10, with a floor for values that are not positive

    // --- Block files ---------------------------------------------------------
    // Writes the 32-byte "BLOW" header and the samples, little-endian.
    // True when everything was written without a stream error.
    bool Save(const std::string& fileName) const;
    // Reads iCount samples from index iStart on (iCount < 0: all from iStart).
    // False, with the block unchanged, when the file is no block file or
    // holds no samples at iStart.
    bool Load(const std::string& fileName, int iStart, int iCount);
    // The same from a file already open for reading (read from its start).
    bool Load(std::FILE* pFile, int iStart, int iCount);

    // --- Data ------------------------------------------------------------------
    std::int32_t m_iSize;    // number of elements
    double* m_pData;         // exactly m_iSize doubles, null when empty; owned
    double m_dStart;         // abscissa of element 0
    double m_dStep;          // abscissa distance between elements
    double m_dReserved;      // reserved, 1.0 after every resize
    BlockDomain m_eDomain;   // what the elements hold
    std::uint8_t m_bTag;     // a flag carried with the block and its file
    bool m_bDoCheckRange;    // At outside the block fails when set
    char m_szReserved[10];   // reserved text
    char m_szUnit[10];       // unit of the values, appended to plot labels
};

// The element that unchecked out-of-range access of any block yields.
extern double g_dBlockDummy;

inline double& Block::At(int i)
{
    if (i >= 0 && i < m_iSize)
        return m_pData[i];
    CVN_ASSERT(!m_bDoCheckRange);
    g_dBlockDummy = 0.0;
    return g_dBlockDummy;
}

// --- Filters -------------------------------------------------------------------
// All-pole second-order sections in cascade. Frequencies are in cycles per
// element (0.5 is the highest).

constexpr int Max_Filter_Power = 40;

// One all-pole second-order section: y = gain*x - a1*y[n-1] - a2*y[n-2].
struct FilterSection
{
    double m_dY1 = 0.0; // previous output y[n-1]
    double m_dY2 = 0.0; // output before that, y[n-2]
    double m_dA1 = 0.0; // coefficient of y[n-1]
    double m_dA2 = 0.0; // coefficient of y[n-2]
    double m_dGain = 0.0; // input gain

    void Clear() { m_dY1 = m_dY2 = 0.0; }
    void Set(double a1, double a2, double gain)
    {
        m_dA1 = a1;
        m_dA2 = a2;
        m_dGain = gain;
    }
    double Process(double x)
    {
        double y = m_dGain * x - m_dA1 * m_dY1 - m_dA2 * m_dY2;
        m_dY2 = m_dY1; // shift the output history by one element
        m_dY1 = y;
        return y;
    }
};

// Squared magnitude at frequency f of the cascade of n sections with the
// feedback coefficients a1, a2 and the common gain g.
double CascadePowerGain(const double* a1, const double* a2, int n, double g, double f);

// Band-pass and maximally flat low-pass designs. Power is the filter order,
// 2 to Max_Filter_Power (two per section).
class CFilter
{
public:
    CFilter();

    virtual void DesignBandPass(double dCentre, double dHalfWidth, int Power);
    virtual void DesignLowPass(double dCutoff, int Power);
    virtual void Reset(); // clears the sections and loads the designed coefficients

    double FilterSample(double x);     // through every section in order
    double GetPowerGain(double f) const;

    std::int32_t m_iSections;            // sections in use; 0 after construction
    double m_adA1[Max_Filter_Power];     // first feedback coefficient of each section
    double m_adA2[Max_Filter_Power];     // second feedback coefficient of each section
    double m_dGain;                      // input gain of every section
    FilterSection m_aSection[20];        // the sections that filter
};

// Called by CBlockFilter::Apply with pUser; false stops the filtering.
using FilterProgressFn = bool (*)(void* pUser);

class CBlockFilter : public CFilter
{
public:
    // Element i becomes the power gain at i / (2 * size): 0 to just below 0.5.
    virtual void GetResponse(Block& bResponse);
    // Filters the block in place from a cleared state; the callback (may be
    // null) is asked about nSteps times along the way.
    virtual void Apply(Block& bData, FilterProgressFn fnProgress, void* pUser, int nSteps);
};

// --- Block files -------------------------------------------------------------------

// The 32-byte header of a block file, field by field, and whether it was read
// completely and carries the magic "BLOW".
struct BlockFileHeader
{
    char szMagic[4];           // "BLOW", no terminator
    std::int32_t iCount;       // number of samples
    std::int32_t iHeaderSize;  // offset of the samples; written as 32
    double dStart;             // m_dStart
    double dStep;              // m_dStep
    std::uint8_t eDomain;      // m_eDomain
    std::uint8_t bTag;         // m_bTag
    std::uint8_t abPadding[2]; // written as zero
    bool bValid;               // not in the file
};

constexpr int BlockFileHeaderSize = 32; // bytes

BlockFileHeader ReadHeader(const std::string& fileName);
// The same from a file already open for reading (read from its start).
BlockFileHeader ReadHeader(std::FILE* pFile);
