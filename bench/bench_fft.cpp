// Block::Spectrum against FFTW computing the same Hann-windowed power
// spectrum. Both report samples per second, and after the table the ratio of
// each of our runs to FFTW's run of the same size is printed.

#include "Block.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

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
void SpectrumOfCopies(benchmark::State& state, bool decibels)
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
        work.Spectrum(true, decibels);
        benchmark::DoNotOptimize(work.m_pData);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// As the preview does per window.
void BM_Spectrum(benchmark::State& state) { SpectrumOfCopies(state, true); }

// Same work, without the decibel step, to compare the transform alone.
void BM_SpectrumPower(benchmark::State& state) { SpectrumOfCopies(state, false); }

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

namespace
{
// The console table, and then "BM_Spectrum/512 takes 9.8 times FFTW's time".
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void PrintRatios() const
    {
        for (const auto& [name, time] : m_times)
        {
            const std::size_t slash = name.find('/');
            if (slash == std::string::npos || name.rfind("BM_FFTW", 0) == 0)
                continue;
            const auto reference = m_times.find("BM_FFTW" + name.substr(slash));
            if (reference != m_times.end() && reference->second > 0.0)
                std::printf("%-22s %6.1f x FFTW's time\n", name.c_str(), time / reference->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
