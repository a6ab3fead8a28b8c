// Four-double vectors for the matrix kernels that run at every epoch.
//
// The kernels form the independent sums of several matrix elements side by
// side: lane k of a vector operation is exactly the scalar operation on
// element k, rounded as IEEE 754 rounds it, so a kernel written with these
// vectors gives the bits of the scalar loop it replaces as long as every
// element keeps its own sequence of operations. Nothing here reassociates a
// sum or fuses a multiply with an add: the kernels are cloned for AVX2
// only (no FMA instructions exist in that target), and the build turns
// floating-point contraction off.
//
// KINEPOST_VECTOR_CLONES marks a kernel that is compiled twice, for the
// baseline x86-64 instruction set and for AVX2, and picked at load time by
// the processor's abilities; both versions compute the same bits, the AVX2
// one with twice the lanes per instruction. Other targets get one version.
#pragma once

namespace kinepost::vector4 {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(KINEPOST_NO_VECTOR_CLONES)
#define KINEPOST_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KINEPOST_VECTOR_CLONES
#endif

typedef double v4d __attribute__((vector_size(4 * sizeof(double))));
// The same vector type at the alignment of a double, for loads and stores
// anywhere in an array of doubles.
typedef double v4d_unaligned
    __attribute__((vector_size(4 * sizeof(double)), aligned(8), may_alias));

// Four consecutive doubles from p on as one vector: `v4d x = *at(p);` loads,
// `*at(p) = x;` stores. The helpers pass only pointers: a vector passed by
// value would need the AVX calling convention in the baseline build.
[[gnu::always_inline]] inline const v4d_unaligned* at(const double* p) {
  return reinterpret_cast<const v4d_unaligned*>(p);
}
[[gnu::always_inline]] inline v4d_unaligned* at(double* p) {
  return reinterpret_cast<v4d_unaligned*>(p);
}

}  // namespace kinepost::vector4
