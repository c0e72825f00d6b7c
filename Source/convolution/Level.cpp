#include "Level.h"
#include "Kernels.h"
#include "Response.h"

#include <cmath>
#include <cstring>

namespace convolution
{
void Level::allocate()
{
    if (spectra.data != nullptr)
        return;
    // A background level's memory is not zeroed here: every array is written
    // before it is read (the spectra are cleared by the first block), and its
    // worker touches it first, so loading a long response does not wait for
    // megabytes of zeros. The audio thread's levels are touched now, so that
    // it never meets a fresh page.
    const bool zeroed = ! background;
    spectra.allocate ((size_t) std::max (1, maxPartitions) * 2 * (size_t) stride, zeroed);
    time.allocate ((size_t) (2 * size), zeroed);
    sums.allocate ((size_t) 4 * (size_t) stride, zeroed);
    results.allocate ((size_t) (4 * size), zeroed);
    output.allocate ((size_t) (4 * size), zeroed);
}

void Level::fadeInInput (std::int64_t job) noexcept
{
    constexpr float pi = 3.14159265358979f;
    const std::int64_t windowStart = (job - 1) * size;
    if (windowStart >= heardFrom + fadeLength)
        return;
    for (int i = 0; i < 2 * size; ++i)
    {
        const auto d = windowStart + i - heardFrom;
        if (d >= fadeLength)
            break;
        time.data[i] *= d < 0 ? 0.0f : 0.5f - 0.5f * std::cos (pi * ((float) d + 0.5f) / (float) fadeLength);
    }
}

void Level::compute (std::int64_t job, const Response* from, const Response* to, float start, float step) noexcept
{
    if (job != lastComputed + 1)
    {
        // The input before a gap is unknown: silence. A level that starts
        // mid-stream (a longer room than before, or one back after a hole) would
        // then hear the input begin with a step in every partition, a click all
        // through its part of the room: the input it takes is faded in instead.
        spectra.clear();
        if (job > 0)
            heardFrom = job * size;
    }
    lastComputed = job;
    fadeInInput (job);

    float* xRe = spectrumRe (job);
    fft->toSpectrum (time.data, xRe, xRe + stride);

    float* out[2] = { output.data + (size_t) (job % 2) * 2 * (size_t) size, nullptr };
    out[1] = out[0] + size;

    const auto convolve = [&] (const Response* response, float* left, float* right)
    {
        const int count = response != nullptr ? std::min (response->partitions (index), maxPartitions) : 0;
        if (count == 0)
        {
            std::fill (left, left + size, 0.0f);
            std::fill (right, right + size, 0.0f);
            return;
        }
        sums.clear();
        float* lRe = sums.data;
        float* lIm = lRe + stride;
        float* rRe = lIm + stride;
        float* rIm = rRe + stride;
        const auto& h = response->levels[(size_t) index];
        for (int k = 0; k < count && k <= job; ++k)
        {
            const float* x = spectrumRe (job - k);
            multiplyAccumulate (lRe, lIm, rRe, rIm, x, x + stride, h.re (k, 0), h.im (k, 0), h.re (k, 1), h.im (k, 1),
                                size + 1);
        }
        fft->toTime (lRe, lIm, time.data);
        std::memcpy (left, time.data + size, sizeof (float) * (size_t) size);
        fft->toTime (rRe, rIm, time.data);
        std::memcpy (right, time.data + size, sizeof (float) * (size_t) size);
    };

    convolve (to, out[0], out[1]);
    if (from != nullptr && from != to)
    {
        float* old[2] = { results.data, results.data + size };
        convolve (from, old[0], old[1]);
        for (int ch = 0; ch < 2; ++ch)
            fadeFrom (out[ch], old[ch], size, start, step);
    }
    outputJob[(size_t) (job % 2)].store (job, std::memory_order_release);
}
} // namespace convolution
