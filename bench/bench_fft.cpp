// SPDX-License-Identifier: GPL-3.0-or-later
// Block::Spectrum against FFTW computing the same Hann-windowed power
// spectrum. The table gives each side's time and samples per second; then
// both sides are timed again in turns, round after round (the machine's
// speed drifts), and the ratio of our time to FFTW's is printed as the
// median of the rounds with their minimum and maximum.

#include "Block.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// Copy the samples in, then the Hann-windowed power spectrum, in decibels
// when asked.
class OurSpectrum
{
public:
    OurSpectrum(int n, bool decibels) : m_n(n), m_decibels(decibels), m_source(n), m_work(n)
    {
        const std::vector<double> samples = PreparedSamples(n);
        for (int i = 0; i < n; ++i)
            m_source.m_pData[i] = samples[i];
    }
    void Run()
    {
        m_work.CopyRange(m_source, 0, m_n - 1, 0);
        m_work.Spectrum(true, m_decibels);
        benchmark::DoNotOptimize(m_work.m_pData);
        benchmark::ClobberMemory();
    }

private:
    int m_n;
    bool m_decibels;
    Block m_source, m_work;
};

void SpectrumOfCopies(benchmark::State& state, bool decibels)
{
    const int n = static_cast<int>(state.range(0));
    OurSpectrum ours(n, decibels);
    for (auto _ : state)
        ours.Run();
    state.SetItemsProcessed(state.iterations() * n);
}

// As the preview does per window.
void BM_Spectrum(benchmark::State& state)
{
    SpectrumOfCopies(state, true);
}

// Same work, without the decibel step, to compare the transform alone.
void BM_SpectrumPower(benchmark::State& state)
{
    SpectrumOfCopies(state, false);
}

// FFTW real-to-complex transform of the Hann-windowed samples, then the power
// of bins 0..n/2-1.
class FftwSpectrum
{
public:
    explicit FftwSpectrum(int n)
        : m_n(n), m_samples(PreparedSamples(n)), m_window(n), m_power(n / 2),
          m_in(fftw_alloc_real(n)), m_out(fftw_alloc_complex(n / 2 + 1)),
          m_plan(fftw_plan_dft_r2c_1d(n, m_in, m_out, FFTW_MEASURE))
    {
        for (int i = 0; i < n; ++i)
            m_window[i] = 0.5 - 0.5 * std::cos(2 * Pi * i / n);
    }
    ~FftwSpectrum()
    {
        fftw_destroy_plan(m_plan);
        fftw_free(m_out);
        fftw_free(m_in);
    }
    void Run()
    {
        for (int i = 0; i < m_n; ++i)
            m_in[i] = m_samples[i] * m_window[i];
        fftw_execute(m_plan);
        for (int k = 0; k < m_n / 2; ++k)
            m_power[k] = m_out[k][0] * m_out[k][0] + m_out[k][1] * m_out[k][1];
        benchmark::DoNotOptimize(m_power.data());
        benchmark::ClobberMemory();
    }

private:
    int m_n;
    std::vector<double> m_samples, m_window, m_power;
    double* m_in;
    fftw_complex* m_out;
    fftw_plan m_plan;
};

void BM_FFTW(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    FftwSpectrum fftw(n);
    for (auto _ : state)
        fftw.Run();
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_Spectrum)->Arg(512)->Arg(8192);
BENCHMARK(BM_SpectrumPower)->Arg(512)->Arg(8192);
BENCHMARK(BM_FFTW)->Arg(512)->Arg(8192);

namespace
{
// Nanoseconds per call of f over about 20 ms.
template <class F> double NanosecondsPerCall(F& f)
{
    using Clock = std::chrono::steady_clock;
    long long calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do
    {
        for (int i = 0; i < 100; ++i)
            f.Run();
        calls += 100;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(20));
    return std::chrono::duration<double, std::nano>(now - start).count() / calls;
}

struct Figures
{
    double median, min, max;
};

Figures Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// Our spectrum and FFTW's of n samples timed in turns, the first side of
// each round alternating; prints the medians with min and max.
void RatioInTurns(int n, bool decibels, int rounds)
{
    OurSpectrum ours(n, decibels);
    FftwSpectrum fftw(n);
    std::vector<double> ourTimes, fftwTimes, ratios;
    for (int r = 0; r < rounds; ++r)
    {
        double a, b;
        if (r % 2 == 0)
        {
            a = NanosecondsPerCall(ours);
            b = NanosecondsPerCall(fftw);
        }
        else
        {
            b = NanosecondsPerCall(fftw);
            a = NanosecondsPerCall(ours);
        }
        ourTimes.push_back(a);
        fftwTimes.push_back(b);
        ratios.push_back(a / b);
    }
    const Figures o = Of(ourTimes), f = Of(fftwTimes), q = Of(ratios);
    std::printf("Spectrum(true, %-5s) %5d: %8.0f ns (%.0f-%.0f), FFTW %7.0f ns (%.0f-%.0f), "
                "ratio %.2f x (%.2f-%.2f)\n",
                decibels ? "true" : "false", n, o.median, o.min, o.max, f.median, f.min, f.max,
                q.median, q.min, q.max);
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int rounds = 15;
    std::printf("\nIn turns, %d rounds of about 20 ms a side; medians (min-max):\n", rounds);
    for (int n : {512, 8192})
        for (bool decibels : {false, true})
            RatioInTurns(n, decibels, rounds);
    return 0;
}
