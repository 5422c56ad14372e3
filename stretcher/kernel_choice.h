#pragma once

namespace murmova {

// The stretcher's hot loops (the group measurement and the oscillators) each have
// a portable path and an AVX2 path that gives bit-identical results, and an
// AVX-512 path, the same code on wider vectors. Each object picks its paths when
// it is created, with __builtin_cpu_supports rather than ifunc-based function
// multiversioning: ifunc resolvers run before the sanitizer runtimes start and
// crash the ThreadSanitizer build.
enum class KernelChoice {
    kFastest,   // the widest vector paths the processor runs (the default)
    kAvx2,      // no AVX-512 paths: for tests that compare them with the AVX2 ones
    kPortable,  // the portable paths only: for tests that compare them with the others
};

// Applies to objects created afterwards. Thread-safe.
void SetKernelChoice(KernelChoice choice);

// Whether the processor runs AVX2 code, with FMA, which every processor with AVX2
// has but the oscillators' cosine alone uses (and the compiler can target both).
bool CpuHasAvx2();

// Whether the processor runs AVX-512 Foundation code (and the compiler can target it).
bool CpuHasAvx512();

// Whether objects created now take the AVX2 paths, and the AVX-512 ones where a
// loop has one.
bool UseAvx2Paths();
bool UseAvx512Paths();

}  // namespace murmova
