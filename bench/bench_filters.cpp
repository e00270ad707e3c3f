// SPDX-License-Identifier: GPL-3.0-or-later
// The rippling sequence the Process dialog runs on every track bar movement:
// design a band-pass of power 20, compute its 500-point response, filter an
// 8192-point curve.

#include "Block.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

void BM_RipplingSequence(benchmark::State& state)
{
    const double t = 0.5; // track bar position over its maximum
    Block curve(8192);
    for (int i = 0; i < curve.m_iSize; ++i)
        curve.m_pData[i] = std::sin(0.01 * i) + 0.1 * std::sin(0.7 * i);
    Block response(500);

    for (auto _ : state)
    {
        Block work(curve);
        CBlockFilter filter;
        filter.DesignBandPass(0.5 * t + 0.005, 0.25 * t + 0.0025, 20);
        filter.GetResponse(response);
        BlockExtrema extrema;
        response.GetMinMax(extrema, 0, -1);
        filter.Apply(work, nullptr, nullptr, 100);
        benchmark::DoNotOptimize(work.m_pData);
        benchmark::DoNotOptimize(extrema);
    }
}
BENCHMARK(BM_RipplingSequence)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
