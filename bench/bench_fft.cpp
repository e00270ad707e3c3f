// Block::Spectrum against FFTW computing the same Hann-windowed power
// spectrum. Both report samples per second; BM_Spectrum/N and BM_FFTW/N sit
// side by side so the ratio can be read off.

#include "Block.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double Pi = 3.14159265358979323846;

std::vector<double> PreparedSamples(int n)
{
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

// As the preview does per window: copy the samples in, then Hann-windowed
// power spectrum in decibels.
void BM_Spectrum(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> samples = PreparedSamples(n);
    Block source(n);
    for (int i = 0; i < n; ++i)
        source.m_pData[i] = samples[i];
    Block work(n);
    for (auto _ : state)
    {
        work.CopyRange(source, 0, n - 1, 0);
        work.Spectrum(true, true);
        benchmark::DoNotOptimize(work.m_pData);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Same work, without the decibel step, to compare the transform alone.
void BM_SpectrumPower(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> samples = PreparedSamples(n);
    Block source(n);
    for (int i = 0; i < n; ++i)
        source.m_pData[i] = samples[i];
    Block work(n);
    for (auto _ : state)
    {
        work.CopyRange(source, 0, n - 1, 0);
        work.Spectrum(true, false);
        benchmark::DoNotOptimize(work.m_pData);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// FFTW real-to-complex transform of the Hann-windowed samples, then the power
// of bins 0..n/2-1.
void BM_FFTW(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int half = n / 2;
    const std::vector<double> samples = PreparedSamples(n);
    std::vector<double> window(n);
    for (int i = 0; i < n; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2 * Pi * i / n);

    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(half + 1);
    std::vector<double> power(half);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
            in[i] = samples[i] * window[i];
        fftw_execute(plan);
        for (int k = 0; k < half; ++k)
            power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        benchmark::DoNotOptimize(power.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

} // namespace

BENCHMARK(BM_Spectrum)->Arg(512)->Arg(8192);
BENCHMARK(BM_SpectrumPower)->Arg(512)->Arg(8192);
BENCHMARK(BM_FFTW)->Arg(512)->Arg(8192);

BENCHMARK_MAIN();
