// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The FFT behind Block::RealFFT: an in-place radix-2 complex transform on
// parallel arrays of real and imaginary parts, with sine and cosine tables
// built once per length and kept process-wide until the length changes.
// Not thread-safe: spectra are computed on one thread at a time.

// m with 2^m == n; n must be a power of two (asserted).
int ExactLog2(int n);
// SinTable[k] = -sin(2*pi*k/n), CosTable[k] = cos(2*pi*k/n), k = 0..n-1,
// built by repeated rotation.
void MakeTwiddleTables(int n, double* SinTable, double* CosTable);
// Reorders n entries of both arrays into bit-reversed index order.
void BitReverse(int n, double* re, double* im);
// m stages, n = 2^m points; scaled by 1/sqrt(n) both ways.
void ComplexFFT(int m, int n, bool bInverse, double* re, double* im, const double* SinTable,
                const double* CosTable);
// Turns the transform of x[2k] + i*x[2k+1] (M points) into the one-sided
// spectrum of x; writes M + 1 entries of re and im.
void SplitRealSpectrum(int M, const double* SinTable, const double* CosTable, double* re,
                       double* im);
// Releases the process-wide tables; nothing when there are none.
void FreeFFTTables();
// Length the tables are built for; 0 when there are none.
int FFTTableLength();
// How many times the tables have been built since the program started.
int FFTTableBuildCount();

// Its one static instance releases the tables at program exit.
class CTablesKiller
{
public:
    ~CTablesKiller() { FreeFFTTables(); }
};
