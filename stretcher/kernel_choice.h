#pragma once

namespace murmova {

// The stretcher's hot loops (the group measurement and the oscillators) each have
// a portable path and an AVX2 path that gives bit-identical results. Each object
// picks its paths when it is created, with __builtin_cpu_supports rather than
// ifunc-based function multiversioning: ifunc resolvers run before the sanitizer
// runtimes start and crash the ThreadSanitizer build.
enum class KernelChoice {
    kFastest,   // the AVX2 paths where the processor has AVX2 (the default)
    kPortable,  // the portable paths only: for tests that compare the two
};

// Applies to objects created afterwards. Thread-safe.
void SetKernelChoice(KernelChoice choice);

// Whether the processor runs AVX2 code, with FMA, which every processor with AVX2
// has but the oscillators' cosine alone uses (and the compiler can target both).
bool CpuHasAvx2();

// Whether objects created now take the AVX2 paths.
bool UseAvx2Paths();

}  // namespace murmova
