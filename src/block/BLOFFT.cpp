// The FFT of the block library and the spectrum operations of Block built on
// it. The arithmetic follows a fixed order of operations (tables built by
// rotation, the trivial twiddles applied without tables), so results are the
// same to the last bit in every build.

#include "BLOFFT.h"

#include "Block.h"
#include "CvnAssert.h"

#include <cmath>
#include <new>

namespace
{
constexpr double Pi = 3.14159265358979323846;
// Just above sqrt(1/2); the twiddles at odd multiples of pi/4 use it.
constexpr double HalfSqrt2 = 0.707106781186548;

// The process-wide twiddle tables, built for one complex length.
double* SinTable = nullptr;
double* CosTable = nullptr;
int TableLength = 0;
int TableBuilds = 0;

// Releases the tables at program exit.
CTablesKiller TablesKiller;

// Makes sure the tables hold the twiddles of an n-point transform.
void EnsureTables(int n)
{
    if (SinTable && CosTable && TableLength == n) return;
    FreeFFTTables();
    SinTable = new (std::nothrow) double[n];
    CosTable = new (std::nothrow) double[n];
    CVN_ASSERT(SinTable && CosTable);
    MakeTwiddleTables(n, SinTable, CosTable);
    TableLength = n;
    ++TableBuilds;
}
} // namespace

int ExactLog2(int n)
{
    const int N = n;
    int M = 0;
    while (M < 30 && (1 << M) < N)
        ++M;
    CVN_ASSERT((1 << M) == N);
    return M;
}

void MakeTwiddleTables(int n, double* SinTable, double* CosTable)
{
    const double c = std::cos(2 * Pi / n);
    const double s = -std::sqrt(1 - c * c);
    double cv = 1.0;
    double sv = 0.0;
    for (int k = 0; k < n; ++k)
    {
        CosTable[k] = cv;
        SinTable[k] = sv;
        // rotate by one step; both new values come from the old pair
        const double cNext = cv * c - sv * s;
        const double sNext = cv * s + sv * c;
        cv = cNext;
        sv = sNext;
    }
}

void BitReverse(int n, double* re, double* im)
{
    int j = 0;
    for (int i = 0; i < n - 1; ++i)
    {
        if (i < j)
        {
            const double tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const double ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
        int k = n / 2;
        while (k <= j)
        {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

void ComplexFFT(int m, int n, bool bInverse, double* re, double* im, const double* SinTable,
                const double* CosTable)
{
    BitReverse(n, re, im);
    if (bInverse)
        for (int i = 0; i < n; ++i)
            im[i] = -im[i];

    const double r = HalfSqrt2;
    for (int stage = 1; stage <= m; ++stage)
    {
        const int b = 1 << (stage - 1); // distance between the two inputs of a butterfly
        const int L = 2 * b;
        const int stride = n / L;
        for (int j = 0; j < b; ++j)
        {
            // The butterflies of one twiddle factor: t = W * x[k + b],
            // x[k + b] = x[k] - t, x[k] = x[k] + t.
            auto butterflies = [&](auto twiddle)
            {
                for (int k = j; k < n; k += L)
                {
                    double tr;
                    double ti;
                    twiddle(re[k + b], im[k + b], tr, ti);
                    re[k + b] = re[k] - tr;
                    im[k + b] = im[k] - ti;
                    re[k] = re[k] + tr;
                    im[k] = im[k] + ti;
                }
            };
            if (j == 0)
                butterflies(
                    [](double xr, double xi, double& tr, double& ti)
                    {
                        tr = xr;
                        ti = xi;
                    });
            else if (stage > 2 && j == b / 4) // exp(-i*pi/4)
                butterflies(
                    [r](double xr, double xi, double& tr, double& ti)
                    {
                        tr = (xr + xi) * r;
                        ti = (xi - xr) * r;
                    });
            else if (stage > 1 && j == b / 2) // -i
                butterflies(
                    [](double xr, double xi, double& tr, double& ti)
                    {
                        tr = xi;
                        ti = -xr;
                    });
            else if (stage > 2 && j == 3 * b / 4) // exp(-3i*pi/4)
                butterflies(
                    [r](double xr, double xi, double& tr, double& ti)
                    {
                        tr = -r * (xr - xi);
                        ti = -r * (xr + xi);
                    });
            else
            {
                const double wr = CosTable[j * stride];
                const double wi = SinTable[j * stride];
                butterflies(
                    [wr, wi](double xr, double xi, double& tr, double& ti)
                    {
                        tr = wr * xr - wi * xi;
                        ti = wr * xi + wi * xr;
                    });
            }
        }
    }

    double f = 1 / std::sqrt(static_cast<double>(n));
    if (bInverse) f = -f;
    const double absF = std::fabs(f);
    for (int i = 0; i < n; ++i)
    {
        re[i] *= absF;
        im[i] *= f;
    }
}

void SplitRealSpectrum(int M, const double* SinTable, const double* CosTable, double* re,
                       double* im)
{
    double* RealDummy = new (std::nothrow) double[M + 1];
    double* ImagDummy = new (std::nothrow) double[M + 1];
    CVN_ASSERT(ImagDummy && RealDummy);

    const double sqrt2 = std::sqrt(2.0);
    const double h = 1 / sqrt2;
    RealDummy[0] = (re[0] + im[0]) / sqrt2;
    ImagDummy[0] = 0.0;
    RealDummy[M] = (re[0] - im[0]) / sqrt2;
    ImagDummy[M] = 0.0;

    for (int k = 1; k < M; ++k)
    {
        const int m = M - k;
        double c;
        double s;
        if (k % 2 == 0)
        {
            c = CosTable[k / 2];
            s = SinTable[k / 2];
        }
        else
        {
            c = std::cos(Pi * k / M);
            s = -std::sin(Pi * k / M);
        }
        const double sr = re[k] + re[m];
        const double si = im[k] + im[m];
        const double dr = re[k] - re[m];
        const double di = im[k] - im[m];
        RealDummy[k] = (c * si + sr + s * dr) * h;
        ImagDummy[k] = (s * si + di - c * dr) * h;
    }

    for (int k = 0; k <= M; ++k)
    {
        re[k] = RealDummy[k];
        im[k] = ImagDummy[k];
    }
    delete[] RealDummy;
    delete[] ImagDummy;
}

void FreeFFTTables()
{
    delete[] SinTable;
    delete[] CosTable;
    SinTable = nullptr;
    CosTable = nullptr;
    TableLength = 0;
}

int FFTTableLength()
{
    return TableLength;
}

int FFTTableBuildCount()
{
    return TableBuilds;
}

// --- Spectrum operations of Block -------------------------------------------

Block& Block::Spectrum(bool bHann, bool bDecibel)
{
    RealFFT();
    if (bHann) HannSmooth();
    ToPowerSpectrum();
    if (bDecibel) ToDecibels();
    return *this;
}

Block& Block::RealFFT()
{
    const int N = m_iSize;
    const int M = N / 2;
    // Checked before anything is built, so no table or work array is sized
    // from a length that is no power of two.
    const int stages = ExactLog2(M);
    EnsureTables(M);

    // SplitRealSpectrum writes M + 1 entries (bins 0..M).
    double* dr = new (std::nothrow) double[M + 1];
    double* di = new (std::nothrow) double[M + 1];
    CVN_ASSERT(dr && di);

    const double* x = m_pData;
    double alt = 0.0; // alternating sum: the Nyquist bin
    for (int i = 0; i < M; ++i)
    {
        dr[i] = x[2 * i];
        di[i] = x[2 * i + 1];
        alt += x[2 * i];
        alt -= x[2 * i + 1];
    }

    ComplexFFT(stages, M, false, dr, di, SinTable, CosTable);
    SplitRealSpectrum(M, SinTable, CosTable, dr, di);

    for (int i = 0; i < M; ++i)
    {
        m_pData[i] = dr[i];
        m_pData[M + i] = di[i];
    }
    m_dStep = 1.0 / (N * m_dStep);
    m_eDomain = dmComp;
    m_pData[0] = 2.0 * m_pData[0]; // the split delivers bin 0 at half scale
    m_pData[M] = 2.0 * alt / std::sqrt(static_cast<double>(2 * M));

    delete[] dr;
    delete[] di;
    return *this;
}

Block& Block::ToPowerSpectrum()
{
    const int N = m_iSize;
    const int M = N / 2;
    for (int k = 0; k < M; ++k)
        m_pData[k] = m_pData[k] * m_pData[k] + m_pData[M + k] * m_pData[M + k];
    if (M < N) Fill(0.0, M, -1); // still dmComp here, so the fill reaches the end
    m_eDomain = dmPower;
    return *this;
}

Block& Block::ToDecibels()
{
    const int n = m_eDomain == dmPower ? m_iSize / 2 : m_iSize;
    // The floor is the smallest positive input value; it is needed only
    // when some value is not positive.
    bool bNonPositive = false;
    bool bAnyPositive = false;
    double dMinPositive = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = m_pData[i];
        if (x > 0.0)
        {
            if (!bAnyPositive || x < dMinPositive) dMinPositive = x;
            bAnyPositive = true;
        }
        else
            bNonPositive = true;
    }
    if (bNonPositive && !bAnyPositive) return *this; // nothing positive to take the floor from

    const double dFloor = bNonPositive ? 10 * std::log10(dMinPositive) : 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = m_pData[i];
        m_pData[i] = x > 0.0 ? 10 * std::log10(x) : dFloor;
    }
    return *this;
}
