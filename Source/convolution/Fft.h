#pragma once

#include <fftw3.h>

namespace convolution
{
// One real transform pair of a given size, in split (separate real and
// imaginary arrays) form so the spectral products vectorise.
struct Fft
{
    int size = 0;
    fftwf_plan forward = nullptr, inverse = nullptr;

    void toSpectrum (float* time, float* re, float* im) const noexcept
    {
        fftwf_execute_split_dft_r2c (forward, time, re, im);
    }
    void toTime (float* re, float* im, float* time) const noexcept
    {
        fftwf_execute_split_dft_c2r (inverse, re, im, time);
    }
};

// Floats from a spectrum's real part to its imaginary part, for partitions of size P.
int spectrumStride (int size);

// The plans of one transform size, made on first use and kept until exit.
// FFTW's planner is not thread-safe: plans are made under a lock, once per size.
const Fft& fftOfSize (int size);
} // namespace convolution
