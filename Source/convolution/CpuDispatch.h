#pragma once

// A hot loop marked with this is compiled twice, for AVX2 with FMA and for any
// x86-64; the dynamic loader picks the first the CPU runs, so the plug-in still
// loads everywhere. Not in sanitized builds: their instrumented resolvers would
// run before the sanitizer's runtime is up.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
# define VELMORA_CLONES
#else
# define VELMORA_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
