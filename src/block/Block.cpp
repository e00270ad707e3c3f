// SPDX-License-Identifier: GPL-3.0-or-later
// Block: construction, element ranges, arithmetic and shaping, the Hann window
// step of a spectrum, the recursive filters and the block file format. The FFT
// and the other spectrum members live in BLOFFT.cpp.
//
// The condition of every CVN_ASSERT is printed as written, so its spacing is
// part of the message: those lines are kept out of clang-format.

#include "Block.h"

#include "Lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <utility>

double g_dBlockDummy = 0.0;

namespace
{

constexpr double Pi = std::numbers::pi;

// Last index that a negative iKf stands for: the end of the block, or the end
// of the first half of a power spectrum.
int DefaultRangeEnd(const Block& b)
{
    return b.m_eDomain == dmPower ? (b.m_iSize - 1) >> 1 : b.m_iSize - 1;
}

// --- Little-endian encoding of the block file fields ---------------------------

void PutU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutF64(unsigned char* p, double d)
{
    std::uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetU32(const unsigned char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

double GetF64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

constexpr int SampleChunk = 1024; // samples encoded or decoded per stream call

} // namespace

// --- Construction and size -------------------------------------------------------

Block::Block() : m_iSize(0), m_pData(nullptr)
{
    Resize(0);
}

Block::Block(int iSize) : m_iSize(0), m_pData(nullptr)
{
    Resize(iSize);
}

Block::Block(const Block& bOther) : m_iSize(0), m_pData(nullptr)
{
    Resize(bOther.m_iSize);
    if (m_iSize > 0) // an empty block has no range to copy
        CopyRange(bOther, 0, -1, 0);
}

Block& Block::operator=(const Block& bOther)
{
    if (this != &bOther)
    {
        Resize(bOther.m_iSize);
        if (m_iSize > 0)
            CopyRange(bOther, 0, -1, 0);
    }
    return *this;
}

Block::Block(Block&& bOther) noexcept : Block()
{
    Swap(bOther);
}

Block& Block::operator=(Block&& bOther) noexcept
{
    if (this != &bOther)
    {
        Resize(0);
        Swap(bOther);
    }
    return *this;
}

void Block::Swap(Block& bOther) noexcept
{
    std::swap(m_iSize, bOther.m_iSize);
    std::swap(m_pData, bOther.m_pData);
    std::swap(m_dStart, bOther.m_dStart);
    std::swap(m_dStep, bOther.m_dStep);
    std::swap(m_dReserved, bOther.m_dReserved);
    std::swap(m_eDomain, bOther.m_eDomain);
    std::swap(m_bTag, bOther.m_bTag);
    std::swap(m_bDoCheckRange, bOther.m_bDoCheckRange);
    std::swap(m_szReserved, bOther.m_szReserved);
    std::swap(m_szUnit, bOther.m_szUnit);
}

Block::~Block()
{
    delete[] m_pData;
}

void Block::Resize(int iSize)
{
    // clang-format off
    CVN_ASSERT(iSize>=0);
    // clang-format on
    std::memset(m_szReserved, 0, sizeof m_szReserved);
    std::memset(m_szUnit, 0, sizeof m_szUnit);

    delete[] m_pData;
    m_pData = nullptr;
    m_iSize = 0;
    if (iSize != 0)
        m_pData = new double[iSize](); // zeroed; std::bad_alloc ends the program
    m_iSize = iSize;

    m_dStart = 0.0;
    m_dStep = 1.0;
    m_dReserved = 1.0;
    m_eDomain = dmReal;
    m_bTag = 0;
    m_bDoCheckRange = true;
}

bool Block::SetCheckRange(bool bCheck)
{
    bool bOld = m_bDoCheckRange;
    m_bDoCheckRange = bCheck;
    return bOld;
}

// The first check accepts any range with iKd < iKf; the second one keeps such a
// range inside the block.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"

void Block::NormalizeRange(int& iKd, int& iKf) const
{
    if (iKf < 0)
        iKf = DefaultRangeEnd(*this);
    // clang-format off
    CVN_ASSERT(iKd<m_iSize && iKf<m_iSize || iKd<iKf);
    CVN_ASSERT(iKd>=0 && iKf<m_iSize);
    // clang-format on
}

Block& Block::CopyRange(const Block& bSrc, int iFirst, int iLast, int iDest)
{
    // The checks below print their condition as written, so the indices keep
    // their names; held in 64 bits, no sum of them can overflow.
    std::int64_t iKd = iFirst;
    std::int64_t iKf = iLast;
    const std::int64_t iKn = iDest;
    // The range indexes the source; only its default end comes from this block.
    if (iKf < 0)
        iKf = DefaultRangeEnd(*this);
    // clang-format off
    CVN_ASSERT(iKd<m_iSize && iKf<m_iSize || iKd<iKf);
    CVN_ASSERT(iKf-iKd+iKn<m_iSize && iKn>=0 && iKd<=iKf);
    CVN_ASSERT(iKd>=0 && iKf<bSrc.m_iSize);
    // clang-format on
    std::memmove(m_pData + iKn, bSrc.m_pData + iKd,
                 sizeof(double) * static_cast<std::size_t>(iKf - iKd + 1));
    return *this;
}

#pragma GCC diagnostic pop

// --- Arithmetic and shaping ----------------------------------------------------------

Block& Block::Add(const Block& bOper)
{
    // clang-format off
    CVN_ASSERT(m_iSize==bOper.m_iSize);
    // clang-format on
    const double* pOper = bOper.m_pData;
    for (int i = 0; i < m_iSize; ++i)
        m_pData[i] = m_pData[i] + pOper[i];
    return *this;
}

Block& Block::Multiply(const Block& bOper)
{
    // clang-format off
    CVN_ASSERT(m_iSize==bOper.m_iSize);
    // clang-format on
    const double* pOper = bOper.m_pData;
    if (m_eDomain == dmComp && bOper.m_eDomain == dmComp)
    {
        // Bin k is (element k, element h + k) in both blocks.
        const int h = m_iSize / 2;
        for (int k = 0; k < h; ++k)
        {
            const double re = m_pData[k];
            const double im = m_pData[h + k];
            const double reO = pOper[k];
            const double imO = pOper[h + k];
            m_pData[k] = re * reO - im * imO;
            m_pData[h + k] = re * imO + reO * im;
        }
    }
    else
    {
        for (int i = 0; i < m_iSize; ++i)
            m_pData[i] = m_pData[i] * pOper[i];
    }
    return *this;
}

Block& Block::Offset(double d)
{
    for (int i = 0; i < m_iSize; ++i)
        m_pData[i] += d;
    return *this;
}

Block& Block::Scale(double d)
{
    for (int i = 0; i < m_iSize; ++i)
        m_pData[i] *= d;
    return *this;
}

Block& Block::Fill(double d, int iKd, int iKf)
{
    NormalizeRange(iKd, iKf);
    for (int i = iKd; i <= iKf; ++i)
        m_pData[i] = d;
    return *this;
}

Block& Block::Clip(double d1, double d2)
{
    if (d1 < d2)
        std::swap(d1, d2); // d1 is the upper bound, d2 the lower one
    if (d1 == d2)
        return Fill(d1, 0, -1);
    for (int i = 0; i < m_iSize; ++i)
    {
        double& x = m_pData[i];
        if (x > d1)
            x = d1;
        else if (x < d2)
            x = d2;
    }
    return *this;
}

Block& Block::FromDecibels()
{
    for (int i = 0; i < m_iSize; ++i)
        m_pData[i] = std::pow(10.0, 0.1 * m_pData[i]);
    return *this;
}

double Block::GetMean(int iKd, int iKf) const
{
    NormalizeRange(iKd, iKf);
    double sum = 0.0;
    for (int i = iKd; i <= iKf; ++i)
        sum += m_pData[i];
    return sum / (iKf - iKd + 1);
}

Block& Block::RemoveMean()
{
    const double m = GetMean(0, -1);
    return Offset(-m);
}

void Block::GetMinMax(BlockExtrema& extrema, int iKd, int iKf) const
{
    NormalizeRange(iKd, iKf);
    double dMax = m_pData[iKd];
    double dMin = dMax;
    int iMax = iKd;
    int iMin = iKd;
    for (int i = iKd + 1; i <= iKf; ++i)
    {
        const double x = m_pData[i];
        if (x < dMin)
        {
            dMin = x;
            iMin = i;
        }
        else if (x > dMax)
        {
            dMax = x;
            iMax = i;
        }
    }
    extrema.dMax = dMax;
    extrema.dMin = dMin;
    extrema.iMax = iMax;
    extrema.iMin = iMin;
}

Block& Block::InterpolateZeros()
{
    const int L = m_iSize - 1;
    bool bSeen = false; // a non-zero element has been met
    double v = 0.0;     // last non-zero value, then the running value of the line
    int k = 0;          // index of that non-zero value
    int i = 0;
    while (i < L)
    {
        if (m_pData[i] != 0.0)
        {
            v = m_pData[i];
            k = i;
            bSeen = true;
            ++i;
        }
        else if (!bSeen)
        {
            ++i; // leading zeros stay
        }
        else
        {
            int j = i + 1;
            while (j <= L && m_pData[j] == 0.0)
                ++j;
            if (j > L)
                break; // trailing zeros stay
            const double step = (m_pData[j] - v) / (j - k);
            for (int m = i; m < j; ++m)
            {
                v = v + step;
                m_pData[m] = v;
            }
            i = j;
        }
    }
    return *this;
}

namespace
{
using namespace lanes;

// v[k] = 0.5 * v[k] - 0.25 * (v[k - 1] + v[k + 1]) for k = 0..M-1, from the
// values before smoothing, with 0.0 beyond both ends.
CVN_KERNEL void SmoothHalf(double* v, int M)
{
    double prev = 0.0; // v[k - 1] before smoothing
    int k = 0;
    // Four at a time while v[k + 4] lies inside: the neighbours below come
    // from the lanes loaded before, those above are not yet overwritten.
    V4 before = Splat4(0.0); // v[k - 4..k - 1] before smoothing
    for (; k + 4 < M; k += 4)
    {
        const V4 cur = Load4(v + k);
        const V4 next = Load4(v + k + 1);
        const V4 previous = CVN_SHUFFLE(before, cur, 3, 4, 5, 6);
        Store4(v + k, Splat4(0.5) * cur - Splat4(0.25) * (previous + next));
        before = cur;
        prev = cur[3];
    }
    for (; k < M; ++k)
    {
        const double cur = v[k];
        const double next = k + 1 < M ? v[k + 1] : 0.0;
        v[k] = 0.5 * cur - 0.25 * (prev + next);
        prev = cur;
    }
}
} // namespace

// The window step of a spectrum: a Hann window applied to a packed spectrum.
Block& Block::HannSmooth()
{
    // clang-format off
    CVN_ASSERT(m_eDomain==dmComp);
    // clang-format on
    const int M = m_iSize / 2;
    // Real parts, then the second half (Nyquist value first); each smoothed
    // from the values before smoothing, with zeros beyond both ends.
    SmoothHalf(m_pData, M);
    SmoothHalf(m_pData + M, M);
    return *this;
}

// --- Filters -----------------------------------------------------------------------------

double CascadePowerGain(const double* a1, const double* a2, int n, double g, double f)
{
    const double w = 2 * Pi * f;
    const double sw = std::sin(w);
    const double cw = std::cos(w);
    const double s2w = std::sin(2 * w);
    const double c2w = std::cos(2 * w);
    double r = 1.0;
    for (int i = 0; i < n; ++i)
    {
        const double re = a1[i] * cw + 1.0 + a2[i] * c2w;
        const double im = -a1[i] * sw - a2[i] * s2w;
        r = g * g * r / (re * re + im * im);
    }
    return r;
}

CFilter::CFilter() : m_iSections(0), m_adA1{}, m_adA2{}, m_dGain(0.0)
{
    for (FilterSection& section : m_aSection)
        section.Clear();
}

void CFilter::DesignLowPass(double dCutoff, int Power)
{
    // Power 2 to 40: at least one section, and no more than the cascade holds.
    // clang-format off
    CVN_ASSERT(Power<= 2*Max_Filter_Power);
    CVN_ASSERT(Power<=Max_Filter_Power);
    CVN_ASSERT(Power>=2);
    // clang-format on
    const int n = Power / 2;
    m_iSections = n;

    const double dp = Pi / (2 * n);
    const double p0 = dp / 2;
    const double s = std::sin(Pi * dCutoff);
    const double c = 1 - s * s;
    double prod = 1.0;
    for (int i = 0; i < n; ++i)
    {
        const double v = std::sin(i * dp + p0) * s;
        const double D = (std::sqrt(c * c + 4 * v * v) - c) * 0.5;
        const double q = std::sqrt(D + 1) + std::sqrt(D);
        // clang-format off
        CVN_ASSERT(D!=0);
        // clang-format on
        const double q2 = q * q;
        const double A = (2 / q2) * (2 * v * v / D - 1);
        const double B = -1 / (q2 * q2);
        m_adA1[i] = -A;
        m_adA2[i] = -B;
        prod = prod * (1 - A - B);
    }
    m_dGain = std::exp(std::log(prod) / n);
}

void CFilter::DesignBandPass(double dCentre, double dHalfWidth, int Power)
{
    // Power 2 to 40: at least one section, and no more than the cascade holds.
    // clang-format off
    CVN_ASSERT(Power<= 2*Max_Filter_Power);
    CVN_ASSERT(Power<=Max_Filter_Power);
    CVN_ASSERT(Power>=2);
    // clang-format on
    const int n = Power / 2;
    m_iSections = n;

    const double cp = std::cos(2 * Pi * dCentre) * std::cos(2 * Pi * dHalfWidth);
    const double sp = std::sin(2 * Pi * dCentre) * std::sin(2 * Pi * dHalfWidth);
    // Frequency of unit gain: the centre for cp > 0; the response is even in f.
    const double f0 = std::atan(std::sqrt(1 - cp * cp) / cp) / (2 * Pi);

    const double dp = Pi / n;
    const double p0 = dp / 2;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phi = i * dp + p0;
        const double t = std::cos(phi) * sp + cp;
        const double r = std::sin(phi) * sp;
        const double u = 1 - (t * t + r * r);
        const double D = (std::sqrt(u * u + 4 * r * r) - u) * 0.5;
        const double q = std::sqrt(D + 1) + std::sqrt(D);
        if (D == 0.0 || q == 0.0)
            CVN_ASSERT(0);
        double b1 = std::sqrt(1 - r * r / D) * 2 / q;
        if (t < 0)
            b1 = -b1;
        const double b2 = -1 / (q * q);
        m_adA1[i] = -b1;
        m_adA2[i] = -b2;
        sum = sum + std::log(CascadePowerGain(&m_adA1[i], &m_adA2[i], 1, 1.0, f0));
    }
    m_dGain = std::exp(-sum / (2 * n));
}

void CFilter::Reset()
{
    for (int i = 0; i < m_iSections; ++i)
    {
        m_aSection[i].Clear();
        m_aSection[i].Set(m_adA1[i], m_adA2[i], m_dGain);
    }
}

double CFilter::FilterSample(double x)
{
    for (int i = 0; i < m_iSections; ++i)
        x = m_aSection[i].Process(x);
    return x;
}

double CFilter::GetPowerGain(double f) const
{
    return CascadePowerGain(m_adA1, m_adA2, m_iSections, m_dGain, f);
}

void CBlockFilter::GetResponse(Block& bResponse)
{
    const int m = bResponse.m_iSize;
    double* p = bResponse.m_pData;
    for (int i = 0; i < m; ++i)
        p[i] = GetPowerGain(i / (2.0 * m));
}

void CBlockFilter::Apply(Block& bData, FilterProgressFn fnProgress, void* pUser, int nSteps)
{
    Reset();
    const int m = bData.m_iSize;
    int every = nSteps != 0 ? m / nSteps : 1;
    if (every == 0)
        every = 1;
    double* p = bData.m_pData;
    for (int i = 0; i < m; ++i)
    {
        if (fnProgress && i % every == 0 && !fnProgress(pUser))
            return; // the rest stays unfiltered
        p[i] = FilterSample(p[i]);
    }
}

// --- Block files ---------------------------------------------------------------------------

namespace
{
constexpr char BlockFileMagic[4] = {'B', 'L', 'O', 'W'};
}

bool Block::Save(const std::string& fileName) const
{
    std::ofstream file(fileName, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file.is_open())
        return false;

    unsigned char header[BlockFileHeaderSize] = {};
    std::memcpy(header, BlockFileMagic, 4);
    PutU32(header + 4, static_cast<std::uint32_t>(m_iSize));
    PutU32(header + 8, static_cast<std::uint32_t>(BlockFileHeaderSize));
    PutF64(header + 12, m_dStart);
    PutF64(header + 20, m_dStep);
    header[28] = static_cast<unsigned char>(m_eDomain);
    header[29] = m_bTag;
    // header[30..31]: padding, zero
    file.write(reinterpret_cast<const char*>(header), sizeof header);

    unsigned char buffer[8 * SampleChunk];
    for (int i = 0; i < m_iSize && file.good(); i += SampleChunk)
    {
        const int n = std::min(SampleChunk, m_iSize - i);
        for (int k = 0; k < n; ++k)
            PutF64(buffer + 8 * k, m_pData[i + k]);
        file.write(reinterpret_cast<const char*>(buffer), 8 * static_cast<std::streamsize>(n));
    }

    bool bOk = file.good();
    file.close(); // a write error may only show when the buffer is flushed here
    return bOk && !file.fail();
}

namespace
{

// A file opened for reading by name, closed when it goes.
struct ReadFile
{
    explicit ReadFile(const std::string& fileName) : pFile(std::fopen(fileName.c_str(), "rb")) {}
    ~ReadFile()
    {
        if (pFile) std::fclose(pFile);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    std::FILE* pFile;
};

} // namespace

BlockFileHeader ReadHeader(const std::string& fileName)
{
    const ReadFile file(fileName);
    if (!file.pFile)
    {
        BlockFileHeader header{};
        header.bValid = false;
        return header;
    }
    return ReadHeader(file.pFile);
}

BlockFileHeader ReadHeader(std::FILE* pFile)
{
    BlockFileHeader header{};
    header.bValid = false;

    unsigned char raw[BlockFileHeaderSize];
    if (std::fseek(pFile, 0, SEEK_SET) != 0 || std::fread(raw, 1, sizeof raw, pFile) != sizeof raw)
        return header;

    std::memcpy(header.szMagic, raw, 4);
    header.iCount = static_cast<std::int32_t>(GetU32(raw + 4));
    header.iHeaderSize = static_cast<std::int32_t>(GetU32(raw + 8));
    header.dStart = GetF64(raw + 12);
    header.dStep = GetF64(raw + 20);
    header.eDomain = raw[28];
    header.bTag = raw[29];
    header.abPadding[0] = raw[30];
    header.abPadding[1] = raw[31];
    header.bValid = std::memcmp(header.szMagic, BlockFileMagic, 4) == 0;
    return header;
}

bool Block::Load(const std::string& fileName, int iStart, int iCount)
{
    const ReadFile file(fileName);
    return file.pFile && Load(file.pFile, iStart, iCount);
}

bool Block::Load(std::FILE* pFile, int iStart, int iCount)
{
    const BlockFileHeader header = ReadHeader(pFile);
    if (!header.bValid) return false;
    // Nothing in the header is trusted: the samples must start after the
    // header, and no count read from it may reach beyond the file.
    if (header.iHeaderSize < BlockFileHeaderSize || iStart < 0)
        return false;

    if (std::fseek(pFile, 0, SEEK_END) != 0) return false;
    const std::int64_t fileSize = ftello(pFile);
    if (fileSize < 0) return false;

    // Whole samples the file holds from index iStart on.
    const std::int64_t dataBytes = static_cast<std::int64_t>(fileSize) - header.iHeaderSize;
    const std::int64_t fileSamples = dataBytes > 0 ? dataBytes / 8 : 0;
    const std::int64_t available = std::max<std::int64_t>(0, fileSamples - iStart);

    if (available <= 0)
        return false; // no sample at iStart
    if (iCount < 0)
    {
        // Both bounds are at most INT32_MAX here, so the result fits.
        const std::int64_t wanted = static_cast<std::int64_t>(header.iCount) - iStart;
        if (wanted <= 0)
            return false;
        iCount = static_cast<int>(std::min(wanted, available)); // a truncated file loads what it has
    }
    if (iCount == 0)
        return false;

    Resize(iCount);
    // A short file leaves the remaining elements at 0.0.
    const std::int64_t toRead = std::min<std::int64_t>(iCount, available);
    bool bGood =
        fseeko(pFile,
               static_cast<off_t>(header.iHeaderSize + 8 * static_cast<std::int64_t>(iStart)),
               SEEK_SET) == 0;
    if constexpr (std::endian::native == std::endian::little)
    {
        // The file's layout is the memory's: read straight into the block.
        const std::size_t got =
            bGood ? std::fread(m_pData, 8, static_cast<std::size_t>(toRead), pFile) : 0;
        if (got < static_cast<std::size_t>(toRead)) // a short read: the rest stays 0.0, as below
            std::fill(m_pData + got, m_pData + toRead, 0.0);
    }
    else
    {
        unsigned char buffer[8 * SampleChunk];
        for (std::int64_t i = 0; i < toRead && bGood; i += SampleChunk)
        {
            const int n = static_cast<int>(std::min<std::int64_t>(SampleChunk, toRead - i));
            const std::size_t bytes = std::fread(buffer, 1, 8 * static_cast<std::size_t>(n), pFile);
            bGood = bytes == 8 * static_cast<std::size_t>(n);
            const int got = static_cast<int>(bytes / 8);
            for (int k = 0; k < got; ++k)
                m_pData[i + k] = GetF64(buffer + 8 * k);
        }
    }

    m_dStart = header.dStart;
    m_dStep = header.dStep;
    m_bTag = header.bTag;
    m_eDomain = header.eDomain <= dmPower ? static_cast<BlockDomain>(header.eDomain) : dmReal;
    return true;
}
