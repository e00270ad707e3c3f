#pragma once
// The body of the sine kernels, included once per instruction set by the
// FastKernel_*.cpp sources. The sine is a reduction by pi in a head and a
// tail followed by the Taylor polynomial to x^23 on [-pi/2, pi/2]; for
// phases in 0 .. 2*pi the result lies within about one unit in the last
// place of a correctly rounded sine.

namespace fastsynth::body
{

constexpr double InvPi = 3.18309886183790671538e-01;
constexpr double PiHead = 3.14159265346825122834e+00; // first 33 bits of pi
constexpr double PiTail = 1.21542010130123844986e-10; // pi - PiHead
constexpr double RoundMagic = 6755399441055744.0;     // 1.5 * 2^52

// Taylor coefficients of sin x = x + x^3 (T3 + x^2 (T5 + ...)) up to x^23;
// the first omitted term is below 1e-20 for |x| <= pi/2.
constexpr double T3 = -1.0 / 6.0;
constexpr double T5 = 1.0 / 120.0;
constexpr double T7 = -1.0 / 5040.0;
constexpr double T9 = 1.0 / 362880.0;
constexpr double T11 = -1.0 / 39916800.0;
constexpr double T13 = 1.0 / 6227020800.0;
constexpr double T15 = -1.0 / 1307674368000.0;
constexpr double T17 = 1.0 / 355687428096000.0;
constexpr double T19 = -1.0 / 121645100408832000.0;
constexpr double T21 = 1.0 / 51090942171709440000.0;
constexpr double T23 = -1.0 / 25852016738884976640000.0;

// sin(p) for 0 <= p < 2*pi (moderate finite values work too).
inline double Sine(double p)
{
    // p = n*pi + x with n = round(p / pi); n * PiHead is exact and so is the
    // subtraction (the operands are within a factor two of each other).
    const double n = (p * InvPi + RoundMagic) - RoundMagic;
    const double x = (p - n * PiHead) - n * PiTail; // |x| <= pi/2
    const double z = x * x;
    const double t =
        T3 + z * (T5 + z * (T7 + z * (T9 + z * (T11 + z * (T13 + z * (T15 + z * (T17 + z * (T19 + z * (T21 + z * T23)))))))));
    const double s = x + x * (z * t);
    const bool odd = n == 1.0 || n == 3.0; // sin(x + n*pi) = (-1)^n sin x
    return odd ? -s : s;
}

inline void Kernel(const double* __restrict phase, const double* __restrict amp, const double* __restrict weight,
                   double* __restrict out, int count, bool first)
{
    if (weight == nullptr)
    {
        if (first)
            for (int i = 0; i < count; ++i)
                out[i] = 0.0 + Sine(phase[i]) * amp[i];
        else
            for (int i = 0; i < count; ++i)
                out[i] += Sine(phase[i]) * amp[i];
    }
    else
    {
        if (first)
            for (int i = 0; i < count; ++i)
                out[i] = 0.0 + weight[i] * (Sine(phase[i]) * amp[i]);
        else
            for (int i = 0; i < count; ++i)
                out[i] += weight[i] * (Sine(phase[i]) * amp[i]);
    }
}

} // namespace fastsynth::body
