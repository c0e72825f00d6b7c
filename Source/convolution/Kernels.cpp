/*
 * Inner loops of the convolution engine: the multiply-add of split complex spectra, the
 * two-channel time-domain filter the direct path runs, and the linear cross-fade from an old
 * response's output to a new one's. The filter handles its outputs in groups of four that share
 * filter loads, then finishes the rest one at a time, both built on eight-float vector
 * accumulators.
 */
#include "Kernels.h"
#include "CpuDispatch.h"

#include <cstring>

namespace convolution
{
namespace
{
using Floats8 = float __attribute__ ((vector_size (32)));
using Ints8 = int __attribute__ ((vector_size (32)));

// Helpers are forced inline so that each clone of a calling kernel compiles them with its own
// instruction set.
#define VELMORA_INLINE inline __attribute__ ((always_inline))

VELMORA_INLINE float sumOf (Floats8 v) noexcept
{
    float total = 0.0f;
    for (int k = 0; k < 8; ++k)
        total += v[k];
    return total;
}

// Both channels' filters against one input window, in eight independent
// chains of vector multiply-adds rather than one that waits on itself.
VELMORA_INLINE void dot2 (const float* __restrict left, const float* __restrict right, const float* __restrict window,
                          int n, float& outLeft, float& outRight) noexcept
{
    // Four accumulators per channel keep four independent multiply-add chains; n = 45 runs one
    // 32-tap step, one 8-tap step and five scalar taps.
    Floats8 l[4] {}, r[4] {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
    {
        for (int k = 0; k < 4; ++k)
        {
            Floats8 w, a, b;
            // memcpy gives unaligned loads, since a window may start at any sample.
            std::memcpy (&w, window + i + 8 * k, sizeof (w));
            std::memcpy (&a, left + i + 8 * k, sizeof (a));
            std::memcpy (&b, right + i + 8 * k, sizeof (b));
            l[k] += a * w;
            r[k] += b * w;
        }
    }
    for (; i + 8 <= n; i += 8)
    {
        Floats8 w, a, b;
        std::memcpy (&w, window + i, sizeof (w));
        std::memcpy (&a, left + i, sizeof (a));
        std::memcpy (&b, right + i, sizeof (b));
        l[0] += a * w;
        r[0] += b * w;
    }
    float totalLeft = sumOf ((l[0] + l[1]) + (l[2] + l[3])), totalRight = sumOf ((r[0] + r[1]) + (r[2] + r[3]));
    for (; i < n; ++i)
    {
        totalLeft += left[i] * window[i];
        totalRight += right[i] * window[i];
    }
    outLeft = totalLeft;
    outRight = totalRight;
}

// The four lane sums of a, b, c and d, in that order.
VELMORA_INLINE void sumsOf4 (Floats8 a, Floats8 b, Floats8 c, Floats8 d, float* out) noexcept
{
    // Adds adjacent lanes: ab holds a0+a1, b0+b1, a2+a3, b2+b3 and so on. The next step pairs
    // those again, leaving each input's low-half sum in lanes 0-3 and its high-half sum in lanes
    // 4-7, which the loop below adds.
    const Floats8 ab = __builtin_shuffle (a, b, Ints8 { 0, 8, 2, 10, 4, 12, 6, 14 })
        + __builtin_shuffle (a, b, Ints8 { 1, 9, 3, 11, 5, 13, 7, 15 });
    const Floats8 cd = __builtin_shuffle (c, d, Ints8 { 0, 8, 2, 10, 4, 12, 6, 14 })
        + __builtin_shuffle (c, d, Ints8 { 1, 9, 3, 11, 5, 13, 7, 15 });
    const Floats8 all = __builtin_shuffle (ab, cd, Ints8 { 0, 1, 8, 9, 4, 5, 12, 13 })
        + __builtin_shuffle (ab, cd, Ints8 { 2, 3, 10, 11, 6, 7, 14, 15 });
    for (int j = 0; j < 4; ++j)
        out[j] = all[j] + all[j + 4];
}

// Four consecutive outputs, whose windows start one sample apart: the filters
// are loaded once for four windows, and the sums reduced together.
VELMORA_INLINE void dot2x4 (const float* __restrict left, const float* __restrict right, const float* __restrict window,
                            int n, float* __restrict outLeft, float* __restrict outRight) noexcept
{
    Floats8 l0 {}, l1 {}, l2 {}, l3 {}, r0 {}, r1 {}, r2 {}, r3 {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 a, b, w0, w1, w2, w3;
        std::memcpy (&a, left + i, sizeof (a));
        std::memcpy (&b, right + i, sizeof (b));
        std::memcpy (&w0, window + i, sizeof (w0));
        std::memcpy (&w1, window + i + 1, sizeof (w1));
        std::memcpy (&w2, window + i + 2, sizeof (w2));
        std::memcpy (&w3, window + i + 3, sizeof (w3));
        l0 += a * w0;
        r0 += b * w0;
        l1 += a * w1;
        r1 += b * w1;
        l2 += a * w2;
        r2 += b * w2;
        l3 += a * w3;
        r3 += b * w3;
    }
    sumsOf4 (l0, l1, l2, l3, outLeft);
    sumsOf4 (r0, r1, r2, r3, outRight);
    // Taps left after the last full eight are added to the already reduced sums, one window offset
    // j at a time.
    for (; i < n; ++i)
        for (int j = 0; j < 4; ++j)
        {
            outLeft[j] += left[i] * window[i + j];
            outRight[j] += right[i] * window[i + j];
        }
}
} // namespace

VELMORA_CLONES
void multiplyAccumulate (float* __restrict leftRe, float* __restrict leftIm, float* __restrict rightRe,
                         float* __restrict rightIm, const float* __restrict xRe, const float* __restrict xIm,
                         const float* __restrict lRe, const float* __restrict lIm, const float* __restrict rRe,
                         const float* __restrict rIm, int bins) noexcept
{
    // Complex product per bin, (a + ib)(c + id) = (ac - bd) + i(ad + bc), added into both ears'
    // spectra; __restrict requires that no array overlap another.
    for (int i = 0; i < bins; ++i)
    {
        const float a = xRe[i], b = xIm[i];
        leftRe[i] += a * lRe[i] - b * lIm[i];
        leftIm[i] += a * lIm[i] + b * lRe[i];
        rightRe[i] += a * rRe[i] - b * rIm[i];
        rightIm[i] += a * rIm[i] + b * rRe[i];
    }
}

VELMORA_CLONES
// count outputs of a two-channel filter of n reversed taps; output i reads
// window[i, i + n).
void filterRun (const float* __restrict left, const float* __restrict right, const float* __restrict window, int n,
                int count, float* __restrict outLeft, float* __restrict outRight) noexcept
{
    int i = 0;
    // count = 10 gives two groups of four, outputs 0-3 and 4-7, then outputs 8 and 9 one at a
    // time; the group at i reads window up to i + n + 2.
    for (; i + 4 <= count; i += 4)
        dot2x4 (left, right, window + i, n, outLeft + i, outRight + i);
    for (; i < count; ++i)
        dot2 (left, right, window + i, n, outLeft[i], outRight[i]);
}

VELMORA_CLONES
// Turns the new response's block in place into a fade from the old one.
void fadeFrom (float* __restrict toThenOut, const float* __restrict from, int n, float start, float step) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // Weight 0 gives the old output and 1 the new; with start 0.5 and step 0.25, sample i = 2
        // is already entirely the new response.
        const float w = start + step * (float) i;
        toThenOut[i] = from[i] + w * (toThenOut[i] - from[i]);
    }
}
} // namespace convolution
