// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Four doubles side by side, for the inner loops of the block library.
// Every lane does the arithmetic the scalar code does on its own element, in
// the same order and without fused multiply-adds, so the bits do not depend
// on how many lanes run at once. Functions marked CVN_KERNEL are built for
// AVX2 and for the base instruction set and chosen when the program starts.
// Internal to the block library.

#pragma GCC diagnostic ignored "-Wpsabi" // the vectors never cross a library boundary

namespace lanes
{
typedef double V4 __attribute__((vector_size(32)));
typedef double V4u __attribute__((vector_size(32), aligned(8), may_alias)); // unaligned access
typedef long long I4 __attribute__((vector_size(32)));

#define CVN_KERNEL __attribute__((target_clones("avx2", "default")))
#define CVN_INLINE inline __attribute__((always_inline))

// The lanes of a and b picked by four constant indices, 0..3 from a and 4..7
// from b (GCC and clang name this built-in differently).
#if defined(__clang__)
#define CVN_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define CVN_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, ::lanes::I4{i0, i1, i2, i3})
#endif

CVN_INLINE V4 Load4(const double* p)
{
    return *reinterpret_cast<const V4u*>(p);
}
CVN_INLINE void Store4(double* p, V4 v)
{
    *reinterpret_cast<V4u*>(p) = v;
}
CVN_INLINE V4 Splat4(double d)
{
    return V4{d, d, d, d};
}
// Lanes 3, 2, 1, 0.
CVN_INLINE V4 Reverse4(V4 v)
{
    return CVN_SHUFFLE(v, v, 3, 2, 1, 0);
}
} // namespace lanes
