#pragma once
// The body of the sine kernels, included once per instruction set by the
// FastKernel_*.cpp sources. The sine is the classic reduction by pi/2 in a
// head and a tail followed by minimax polynomials for sine and cosine on
// [-pi/4, pi/4]; the result lies within one unit in the last place of a
// correctly rounded sine for phases in 0 .. 2*pi.

namespace fastsynth::body
{

constexpr double TwoOverPi = 6.36619772367581382433e-01;
constexpr double PiOver2Head = 1.57079632673412561417e+00; // first 33 bits of pi/2
constexpr double PiOver2Tail = 6.07710050650619224932e-11; // pi/2 - PiOver2Head
constexpr double RoundMagic = 6755399441055744.0;          // 1.5 * 2^52

constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;

constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

// sin(p) for 0 <= p < 2*pi (moderate finite values work too).
inline double Sine(double p)
{
    // Quadrant n = round(p * 2/pi); n * PiOver2Head is exact and so is the
    // subtraction (the operands are within a factor two of each other).
    const double n = (p * TwoOverPi + RoundMagic) - RoundMagic;
    const double r = p - n * PiOver2Head;
    const double w = n * PiOver2Tail;
    const double x = r - w;         // reduced argument, head
    const double y = (r - x) - w;   // and tail
    const double z = x * x;

    // Sine of x + y.
    const double v = z * x;
    const double rs = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    const double s = x - ((z * (0.5 * y - v * rs) - y) - v * S1);

    // Cosine of x + y.
    const double rc = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
    const double hz = 0.5 * z;
    const double one = 1.0 - hz;
    const double c = one + (((1.0 - one) - hz) + (z * rc - x * y));

    // n is 0..4: sin, cos, -sin, -cos, sin.
    const bool odd = n == 1.0 || n == 3.0;
    const bool negative = n == 2.0 || n == 3.0;
    const double u = odd ? c : s;
    return negative ? -u : u;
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
