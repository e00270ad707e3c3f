// SPDX-License-Identifier: GPL-3.0-or-later
// The fast engine's kernels built for the avx2 instruction set (flags in fast.cmake).
#define CVN_VECTOR_BYTES 32
#define CVN_FUSED 1
#define CVN_KERNELS_FUNCTION Avx2Kernels
#define CVN_KERNELS_LABEL "avx2"
#include "FastKernelBody.h"
