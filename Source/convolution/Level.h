#pragma once

#include "AlignedFloats.h"
#include "Fft.h"
#include "PartitionShapes.h"
#include "Semaphore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

namespace convolution
{
struct Response;

//==============================================================================
// One partition level: its input spectra (the frequency-domain delay line),
// its work buffers and, for a background level, its worker and hand-over.
struct Level
{
    Level (int levelIndex, bool inBackground)
        : index (levelIndex), size (shapes[levelIndex].size), offset (shapes[levelIndex].offset),
          background (inBackground), stride (spectrumStride (size)), fft (&fftOfSize (2 * size))
    {
    }

    const int index, size, offset;
    const bool background;
    const int stride;
    const Fft* fft;
    int maxPartitions = 0;

    // Owned by whoever computes this level: the audio thread or the worker.
    AlignedFloats spectra; // [slot][re, im][stride]
    AlignedFloats time, sums, results;
    AlignedFloats output; // [job % 2][channel][size]
    std::int64_t lastComputed = -2;
    // Where this level began to hear the input after a gap, in its own samples.
    std::int64_t heardFrom = std::numeric_limits<std::int64_t>::min() / 2;
    std::array<std::atomic<std::int64_t>, 2> outputJob { { -1, -1 } };

    // Audio thread's view: the response playing, the one to switch to at the
    // next block, and the one being faded from since job fadeJob.
    Response* current = nullptr;
    Response* next = nullptr;
    Response* fading = nullptr;
    std::int64_t fadeJob = 0;
    int fadeJobs() const noexcept { return std::max (1, fadeLength / size); }
    std::array<std::int64_t, 4> postedJob { { -1, -1, -1, -1 } };
    std::int64_t lastLate = -1;

    // Hand-over of background jobs: the audio thread fills jobs[m % 4], then
    // publishes it through posted; the worker frees the slot through done.
    struct Job
    {
        std::atomic<std::int64_t> index { -1 };
        Response* from = nullptr;
        Response* to = nullptr;
        float fadeStart = 0.0f, fadeStep = 0.0f;
    };
    std::array<Job, 4> jobs;
    std::atomic<std::int64_t> posted { 0 }, done { 0 };
    std::atomic<bool> waiting { false }, exit { false };
    Semaphore jobReady, jobDone;
    std::thread worker;
    int appliedPriority = -1;

    // Memory for the level's work; made before the first response that reaches it is published.
    void allocate();
    float* spectrumRe (std::int64_t job) const noexcept
    {
        return spectra.data + (size_t) (job % std::max (1, maxPartitions)) * 2 * (size_t) stride;
    }

    // Applies the fade-in of the input a level hears after a gap to its window.
    void fadeInInput (std::int64_t job) noexcept;

    // Convolves one block: time holds the input window [(m-1)P, (m+1)P). With
    // a response to fade from, the block fades from it with weights start + step i.
    void compute (std::int64_t job, const Response* from, const Response* to, float start, float step) noexcept;
};
} // namespace convolution
