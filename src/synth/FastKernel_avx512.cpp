// SPDX-License-Identifier: GPL-3.0-or-later
// The fast engine's kernels built for the avx512 instruction set (flags in fast.cmake).
#define CVN_VECTOR_BYTES 64
#define CVN_FUSED 1
#define CVN_KERNELS_FUNCTION Avx512Kernels
#define CVN_KERNELS_LABEL "avx512"
#include "FastKernelBody.h"
