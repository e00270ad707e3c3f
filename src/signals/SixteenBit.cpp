// SPDX-License-Identifier: GPL-3.0-or-later
#include "SixteenBit.h"

#include "CpuLimits.h"
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>

// The loops are written plainly for the compiler to vectorise, built for
// AVX-512 and AVX2 beside the baseline where the compiler can choose one at
// run time.
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define CVN_SIXTEEN_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef CVN_SIXTEEN_CLONES
#define CVN_SIXTEEN_CLONES
#endif

namespace
{

constexpr std::int64_t SliceValues = std::int64_t{1} << 16; // values a thread takes at least
constexpr int Chains = 8;                                   // independent extremes a scan keeps

// Runs fn(begin, end) over slices of [0, n), on as many threads of the pool
// as the length is worth.
template <class Fn> void ForEachSlice(std::int64_t n, Fn&& fn)
{
    const int threads =
        static_cast<int>(std::clamp<std::int64_t>(n / SliceValues, 1, UsableProcessors()));
    if (threads == 1)
    {
        fn(std::int64_t{0}, n);
        return;
    }
    // Some more slices than threads, so that a thread held up elsewhere
    // delays the rest little.
    const std::int64_t slices =
        std::min<std::int64_t>(4 * threads, (n + SliceValues - 1) / SliceValues);
    std::atomic<std::int64_t> next{0};
    ThreadPool::Instance().Run(threads,
                               [&](int)
                               {
                                   for (std::int64_t s; (s = next++) < slices;)
                                       fn(n * s / slices, n * (s + 1) / slices);
                               });
}

// The largest and smallest of v[0..n), NaN passed over (std::max and
// std::min keep their first argument when the second is NaN).
CVN_SIXTEEN_CLONES void Extremes(const double* v, std::int64_t n, double& hi, double& lo)
{
    double top[Chains], bottom[Chains];
    std::fill(top, top + Chains, -HUGE_VAL);
    std::fill(bottom, bottom + Chains, HUGE_VAL);
    std::int64_t i = 0;
    for (; i + Chains <= n; i += Chains)
        for (int j = 0; j < Chains; ++j)
        {
            top[j] = std::max(top[j], v[i + j]);
            bottom[j] = std::min(bottom[j], v[i + j]);
        }
    for (; i < n; ++i)
    {
        top[0] = std::max(top[0], v[i]);
        bottom[0] = std::min(bottom[0], v[i]);
    }
    hi = *std::max_element(top, top + Chains);
    lo = *std::min_element(bottom, bottom + Chains);
}

// One value scaled, held to the 16-bit range and truncated; NaN gives 0.
inline std::int16_t Convert(double x, double scale)
{
    const double v = x * scale;
    const double held = v < -32767.0 ? -32767.0 : v > 32767.0 ? 32767.0 : v; // NaN stays NaN
    return static_cast<std::int16_t>(static_cast<int>(held == held ? held : 0.0));
}

CVN_SIXTEEN_CLONES void ConvertSlice(const double* v, std::int64_t n, double scale,
                                     std::int16_t* out)
{
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = Convert(v[i], scale);
}

} // namespace

double SixteenBitPeak(const double* pData, std::int64_t n)
{
    if (n <= 0) return 0.0;
    if (std::isnan(pData[0])) return pData[0]; // GetMinMax starts from the first value and keeps it
    std::atomic<double> hi{-HUGE_VAL}, lo{HUGE_VAL};
    ForEachSlice(
        n,
        [&](std::int64_t begin, std::int64_t end)
        {
            double top = 0.0, bottom = 0.0;
            Extremes(pData + begin, end - begin, top, bottom);
            for (double seen = hi.load(); top > seen && !hi.compare_exchange_weak(seen, top);)
            {
            }
            for (double seen = lo.load(); bottom < seen && !lo.compare_exchange_weak(seen, bottom);)
            {
            }
        });
    const double peak = hi.load();
    return std::fabs(lo.load()) > peak ? std::fabs(lo.load()) : peak;
}

void ToSixteenBit(const double* pData, std::int64_t n, double scale, std::int16_t* out)
{
    ForEachSlice(n, [&](std::int64_t begin, std::int64_t end)
                 { ConvertSlice(pData + begin, end - begin, scale, out + begin); });
}

double SixteenBitScale(double peak)
{
    return peak == 0.0 ? 0.0 : 32767.0 / peak;
}

void ToSixteenBitPiece(const double* pData, std::int64_t iSounding, std::int64_t iFirst,
                       std::int64_t iCount, double scale, std::int16_t* out)
{
    const std::int64_t converted = std::clamp<std::int64_t>(iSounding - iFirst, 0, iCount);
    ConvertSlice(pData + iFirst, converted, scale, out);
    std::fill(out + converted, out + iCount, std::int16_t{0});
}

namespace
{
constexpr std::int64_t ValuesPerThread = std::int64_t{1}
                                         << 19; // values worth a thread of ConvertInPieces
constexpr std::int64_t PiecesPerThread = 16;
constexpr std::int64_t SmallestPiece = 4096;
} // namespace

int SixteenBitThreads(std::int64_t n)
{
    return static_cast<int>(std::clamp<std::int64_t>(n / ValuesPerThread, 1, UsableProcessors()));
}

std::int64_t SixteenBitPieceValues(std::int64_t n)
{
    const std::int64_t share =
        (n + SixteenBitThreads(n) * PiecesPerThread - 1) / (SixteenBitThreads(n) * PiecesPerThread);
    return std::clamp(share, SmallestPiece, SixteenBitMaxPiece);
}

bool ConvertInPieces(const double* pData, std::int64_t n, double scale, std::int64_t iPiece,
                     const std::function<bool(std::int64_t, std::int16_t*, std::int64_t)>& put)
{
    if (n <= 0) return true;
    iPiece = std::clamp<std::int64_t>(iPiece, 1, n);
    const std::int64_t pieces = (n + iPiece - 1) / iPiece;
    const int threads = static_cast<int>(std::min<std::int64_t>(SixteenBitThreads(n), pieces));
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](int)
    {
        // A thread that finds no memory for its buffer leaves the pieces to
        // the others.
        if (next.load() >= pieces) return;
        const std::unique_ptr<std::int16_t[]> buffer(
            new (std::nothrow) std::int16_t[static_cast<std::size_t>(iPiece)]);
        if (!buffer) return;
        for (std::int64_t k; !failed.load(std::memory_order_relaxed) && (k = next++) < pieces;)
        {
            const std::int64_t first = k * iPiece;
            const std::int64_t count = std::min(iPiece, n - first);
            ConvertSlice(pData + first, count, scale, buffer.get());
            if (!put(first, buffer.get(), count)) failed.store(true);
        }
    };
    if (threads == 1)
        work(0);
    else
        ThreadPool::Instance().Run(threads, work);
    if (!failed.load() && next.load() < pieces) // no thread had the memory for a buffer
    {
        errno = ENOMEM;
        return false;
    }
    return !failed.load();
}

SixteenBitStream::SixteenBitStream(const double* pData, std::int64_t n, double scale,
                                   std::int64_t iPiece, std::int64_t iSounding)
    : m_pData(pData), m_iCount(std::max<std::int64_t>(n, 0)), m_iSounding(iSounding),
      m_dScale(scale), m_iPiece(std::max<std::int64_t>(iPiece, 1)),
      m_iPieces((m_iCount + m_iPiece - 1) / m_iPiece),
      m_pRing(new std::int16_t[static_cast<std::size_t>(Ring * std::min(m_iPiece, std::max<std::int64_t>(m_iCount, 1)))])
{
    for (auto& ready : m_ready)
        ready.store(-1, std::memory_order_relaxed);
    // As many threads as the ring keeps busy, fewer for a short block.
    const int threads = static_cast<int>(std::min<std::int64_t>({Ring, m_iPieces, UsableProcessors()}));
    m_running.store(threads);
    const int started = ThreadPool::Instance().Start(threads,
                                                     [this](int)
                                                     {
                                                         Convert();
                                                         if (m_running.fetch_sub(1) == 1)
                                                             m_running.notify_all();
                                                     });
    m_running.fetch_sub(threads - started);
    m_bOnCaller = started == 0;
}

SixteenBitStream::~SixteenBitStream()
{
    // Every piece counts as read: the threads take no more, and one waiting
    // for room in the ring goes on to find nothing left.
    m_next.store(m_iPieces);
    m_read.store(m_iPieces + Ring);
    m_read.notify_all();
    for (int running; (running = m_running.load()) > 0;)
        m_running.wait(running);
}

void SixteenBitStream::Convert()
{
    const std::int64_t size = std::min(m_iPiece, std::max<std::int64_t>(m_iCount, 1));
    for (std::int64_t k; (k = m_next.fetch_add(1)) < m_iPieces;)
    {
        // Its buffer is free once the reader is done with piece k - Ring.
        for (std::int64_t read; (read = m_read.load()) <= k - Ring;)
            m_read.wait(read);
        if (m_read.load() >= m_iPieces + Ring)
            return; // stopped
        const std::int64_t first = k * m_iPiece;
        ToSixteenBitPiece(m_pData, m_iSounding, first, std::min(m_iPiece, m_iCount - first),
                          m_dScale, m_pRing.get() + (k % Ring) * size);
        m_ready[k % Ring].store(k);
        m_ready[k % Ring].notify_all();
    }
}

const std::int16_t* SixteenBitStream::Piece(std::int64_t k)
{
    if (m_bOnCaller)
    {
        std::int16_t* room =
            m_pRing.get() + (k % Ring) * std::min(m_iPiece, std::max<std::int64_t>(m_iCount, 1));
        const std::int64_t first = k * m_iPiece;
        ToSixteenBitPiece(m_pData, m_iSounding, first, std::min(m_iPiece, m_iCount - first),
                          m_dScale, room);
        return room;
    }
    // The pieces before k are written: their buffers may take the next ones.
    m_read.store(k);
    m_read.notify_all();
    std::atomic<std::int64_t>& ready = m_ready[k % Ring];
    for (std::int64_t holds; (holds = ready.load()) != k;)
        ready.wait(holds);
    return m_pRing.get() + (k % Ring) * std::min(m_iPiece, std::max<std::int64_t>(m_iCount, 1));
}

WavValueSource SixteenBitSource(const double* pData, std::int64_t n, double scale,
                                std::int64_t iSounding)
{
    auto stream = std::make_shared<std::unique_ptr<SixteenBitStream>>();
    return [stream, pData, n, scale, iSounding](std::int64_t first, std::int64_t, std::int16_t*)
    {
        if (first == 0)
        {
            stream->reset(); // a stream ahead of an earlier reader ends first
            *stream =
                std::make_unique<SixteenBitStream>(pData, n, scale, WavChunkValues, iSounding);
        }
        return (*stream)->Piece(first / WavChunkValues);
    };
}

WavValueSource SixteenBitIntoRoom(const double* pData, std::int64_t iSounding, double scale)
{
    return [pData, iSounding, scale](std::int64_t first, std::int64_t count, std::int16_t* room)
    {
        ToSixteenBitPiece(pData, iSounding, first, count, scale, room);
        return static_cast<const std::int16_t*>(room);
    };
}
