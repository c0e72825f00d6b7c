#pragma once

// The convolver's inner loops, each compiled for AVX2 and for any x86-64.
namespace convolution
{
// Complex multiply-add of one input spectrum with both channels' partition
// spectra, in split form: left += x * l, right += x * r, over `bins` bins.
void multiplyAccumulate (float* __restrict leftRe, float* __restrict leftIm, float* __restrict rightRe,
                         float* __restrict rightIm, const float* __restrict xRe, const float* __restrict xIm,
                         const float* __restrict lRe, const float* __restrict lIm, const float* __restrict rRe,
                         const float* __restrict rIm, int bins) noexcept;

// count outputs of a two-channel filter of n reversed taps; output i reads
// window[i, i + n).
void filterRun (const float* __restrict left, const float* __restrict right, const float* __restrict window, int n,
                int count, float* __restrict outLeft, float* __restrict outRight) noexcept;

// Turns the new response's block in place into a fade from the old one, with
// weights start + step i for the new one.
void fadeFrom (float* __restrict toThenOut, const float* __restrict from, int n, float start, float step) noexcept;
} // namespace convolution
