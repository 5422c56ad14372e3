#pragma once

// What a target's source (kernels_<target>.cpp) includes before it opens its
// region: every header the regions read, so that nothing they define is compiled
// for a target (kernel_choice.h says why), and the tables' declarations.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "stretcher/kernel_choice.h"
#include "stretcher/measure_kernel.h"
#include "stretcher/oscillator_kernel.h"
#include "stretcher/phase24.h"
#include "stretcher/spectrum_analyzer.h"
#include "stretcher/stretch_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#define MURMOVA_X86_KERNELS 1
// GCC 12's AVX-512 intrinsics read an "undefined" vector that it then reports as
// possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define MURMOVA_X86_KERNELS 0
#endif

namespace murmova {

extern const StretchKernels kPortableKernels;
#if MURMOVA_X86_KERNELS
extern const StretchKernels kAvx2Kernels;
extern const StretchKernels kAvx512Kernels;
#endif

}  // namespace murmova
