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
    return __builtin_shuffle(v, I4{3, 2, 1, 0});
}
} // namespace lanes
