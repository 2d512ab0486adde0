// compiler.h - the codec's compiler hints, spelled once: forced inlining,
// no inlining, a prefetch, a loop the compiler must neither unroll nor vectorise, and
// one it must unroll.
// Branch hints are the standard [[likely]] / [[unlikely]] and need no macro.
//
// The hot loops of decode_loop.h and encode_loop.h keep their state in
// registers only if their helpers are inlined into them, and stay small only
// if their rare paths are not; these macros say so on GCC and Clang and
// reduce to nothing (or plain `inline`) elsewhere.
#ifndef VORNLZW_CODEC_COMPILER_H
#define VORNLZW_CODEC_COMPILER_H

#if defined(__GNUC__) || defined(__clang__)
// Always inline this function, member or lambda (after a lambda's
// parameter list) whatever the optimisation level.
#define VORNLZW_FORCE_INLINE __attribute__((always_inline))
// Never inline this function: a rare path kept out of its caller's loop.
#define VORNLZW_NOINLINE __attribute__((noinline))
#else
#define VORNLZW_FORCE_INLINE
#define VORNLZW_NOINLINE
#endif

// Starts loading the cache line at address p for a read that follows soon
// (the encoder's next search); nothing where the compiler has no such hint.
#if defined(__GNUC__) || defined(__clang__)
#define VORNLZW_PREFETCH(p) __builtin_prefetch(p)
#else
#define VORNLZW_PREFETCH(p) ((void)(p))
#endif

// A free function defined in a header that must be inlined into its caller.
#define VORNLZW_ALWAYS_INLINE inline VORNLZW_FORCE_INLINE

// Put before a loop the compiler must neither unroll nor vectorise.
#if defined(__clang__)
#define VORNLZW_PLAIN_LOOP _Pragma("clang loop unroll(disable) vectorize(disable)")
#elif defined(__GNUC__)
#define VORNLZW_PLAIN_LOOP _Pragma("GCC unroll 1")
#else
#define VORNLZW_PLAIN_LOOP
#endif

// Put before a loop of a constant, small trip count to have it unrolled n
// times (the decoder's codes of one input load).  Not under the address
// sanitizer, whose instrumentation of the unrolled fast loops takes the
// compiler many minutes; the loop does the same either way.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNLZW_NO_UNROLL 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VORNLZW_NO_UNROLL 1
#endif
// Nor in WebAssembly: there the unrolled loops make the module three times
// larger (1.5 MB against 0.5 MB when measured) and decode about a fifth
// slower in Node.
#if defined(__wasm__)
#define VORNLZW_NO_UNROLL 1
#endif
#if defined(VORNLZW_NO_UNROLL)
#define VORNLZW_UNROLL(n)
#elif defined(__clang__)
#define VORNLZW_UNROLL(n) _Pragma(VORNLZW_STRINGIFY(clang loop unroll_count(n)))
#elif defined(__GNUC__)
#define VORNLZW_UNROLL(n) _Pragma(VORNLZW_STRINGIFY(GCC unroll n))
#else
#define VORNLZW_UNROLL(n)
#endif
#define VORNLZW_STRINGIFY(x) #x

// SSE2, part of every x86-64 processor: the decoder's bulk passes (undoing
// Predictor 2, packing sub-byte GIF samples) have a build that uses it,
// chosen per process by DecoderUsesVectors (decoder.cpp), so that
// VORNLZW_PORTABLE can force the plain loops and the suite tests both.
#if defined(__SSE2__)
#include <emmintrin.h>
#define VORNLZW_HAVE_SSE2 1
#endif

namespace vornlzw {
bool DecoderUsesVectors();
}  // namespace vornlzw

#endif  // VORNLZW_CODEC_COMPILER_H
