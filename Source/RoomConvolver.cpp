#include "RoomConvolver.h"
#include "CpuDispatch.h"

#include <fftw3.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace convolution
{
namespace
{

VELMORA_CLONES
void multiplyAccumulate (float* __restrict leftRe, float* __restrict leftIm, float* __restrict rightRe,
                         float* __restrict rightIm, const float* __restrict xRe, const float* __restrict xIm,
                         const float* __restrict lRe, const float* __restrict lIm, const float* __restrict rRe,
                         const float* __restrict rIm, int bins) noexcept
{
    for (int i = 0; i < bins; ++i)
    {
        const float a = xRe[i], b = xIm[i];
        leftRe[i] += a * lRe[i] - b * lIm[i];
        leftIm[i] += a * lIm[i] + b * lRe[i];
        rightRe[i] += a * rRe[i] - b * rIm[i];
        rightIm[i] += a * rIm[i] + b * rRe[i];
    }
}

using Floats8 = float __attribute__ ((vector_size (32)));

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
    Floats8 l[4] {}, r[4] {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
    {
        for (int k = 0; k < 4; ++k)
        {
            Floats8 w, a, b;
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

using Ints8 = int __attribute__ ((vector_size (32)));

// The four lane sums of a, b, c and d, in that order.
VELMORA_INLINE void sumsOf4 (Floats8 a, Floats8 b, Floats8 c, Floats8 d, float* out) noexcept
{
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
VELMORA_INLINE void dot2x4 (const float* __restrict left, const float* __restrict right,
                            const float* __restrict window, int n, float* __restrict outLeft,
                            float* __restrict outRight) noexcept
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
    for (; i < n; ++i)
        for (int j = 0; j < 4; ++j)
        {
            outLeft[j] += left[i] * window[i + j];
            outRight[j] += right[i] * window[i + j];
        }
}

VELMORA_CLONES
// count outputs of a two-channel filter of n reversed taps; output i reads
// window[i, i + n).
void filterRun (const float* __restrict left, const float* __restrict right, const float* __restrict window, int n,
                int count, float* __restrict outLeft, float* __restrict outRight) noexcept
{
    int i = 0;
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
        const float w = start + step * (float) i;
        toThenOut[i] = from[i] + w * (toThenOut[i] - from[i]);
    }
}

double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

int roundUp (int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

int nextPowerOfTwo (int value)
{
    int n = 1;
    while (n < value)
        n <<= 1;
    return n;
}

// FFTW's memory: aligned as its SIMD plans expect.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    ~AlignedFloats() { release(); }
    AlignedFloats (const AlignedFloats&) = delete;
    AlignedFloats& operator= (const AlignedFloats&) = delete;

    void allocate (size_t count)
    {
        release();
        if (count == 0)
            return;
        data = static_cast<float*> (fftwf_malloc (count * sizeof (float)));
        if (data == nullptr)
            throw std::bad_alloc();
        size = count;
        clear();
    }
    void release()
    {
        if (data != nullptr)
            fftwf_free (data);
        data = nullptr;
        size = 0;
    }
    void clear() noexcept
    {
        if (data != nullptr)
            std::memset (data, 0, size * sizeof (float));
    }

    float* data = nullptr;
    size_t size = 0;
};

// One real transform pair of a given size, in split (separate real and
// imaginary arrays) form so the spectral products vectorise. FFTW's planner is
// not thread-safe: plans are made under a lock, once per size.
struct Fft
{
    int size = 0;
    fftwf_plan forward = nullptr, inverse = nullptr;

    void toSpectrum (float* time, float* re, float* im) const noexcept { fftwf_execute_split_dft_r2c (forward, time, re, im); }
    void toTime (float* re, float* im, float* time) const noexcept { fftwf_execute_split_dft_c2r (inverse, re, im, time); }
};

// Floats from a spectrum's real part to its imaginary part, for partitions of size P.
int spectrumStride (int size) { return roundUp (size + 1, 16); }

// Plans live as long as the program: made once per size, freed at exit.
struct PlanCache
{
    ~PlanCache()
    {
        for (auto& [size, fft] : plans)
        {
            fftwf_destroy_plan (fft.forward);
            fftwf_destroy_plan (fft.inverse);
        }
    }

    std::mutex lock;
    std::map<int, Fft> plans;
};

const Fft& fftOfSize (int size)
{
    static PlanCache cache;
    const std::lock_guard<std::mutex> guard (cache.lock);
    auto& fft = cache.plans[size];
    if (fft.size == 0)
    {
        // A plan of split arrays holds on to the distance between the real and
        // imaginary parts it was made with: every spectrum here keeps its
        // imaginary part one stride after its real part, and so does the plan.
        const int stride = spectrumStride (size / 2);
        AlignedFloats time, spectrum;
        time.allocate ((size_t) size);
        spectrum.allocate ((size_t) (2 * stride));
        fftwf_iodim dim { size, 1, 1 };
        // Measuring finds faster plans; worth it only where it takes milliseconds.
        const unsigned flags = size <= 8192 ? FFTW_MEASURE : FFTW_ESTIMATE;
        fft.forward = fftwf_plan_guru_split_dft_r2c (1, &dim, 0, nullptr, time.data, spectrum.data,
                                                     spectrum.data + stride, flags);
        fft.inverse = fftwf_plan_guru_split_dft_c2r (1, &dim, 0, nullptr, spectrum.data, spectrum.data + stride,
                                                     time.data, flags);
        fft.size = size;
    }
    return fft;
}

struct LevelShape
{
    int size;   // partition length P; transforms are 2P long
    int offset; // first tap
};

// Audio-thread levels need offset >= P, background ones offset >= 2P: the
// input block completes at least one block before its output is due. The
// 512-sample level never leaves the audio thread, so it starts at 512: the
// 64-sample level then holds 7 partitions rather than 15, which halves the
// work done every 64 samples.
constexpr LevelShape shapes[] = { { 64, 64 }, { 512, 512 }, { 4096, 8192 }, { 32768, 65536 }, { 262144, 524288 } };

// A background level's block is posted when its input is complete and due P
// samples later. A host block of more than P/2 samples would leave the worker
// half a partition or less (none at all beyond P), so such levels are computed
// on the audio thread instead. The 64- and 512-sample levels always are: their
// deadlines are too short to leave to another thread's wake-up under load.
bool runsInBackground (int index, int maxBlockSize)
{
    return index > 1 && maxBlockSize <= shapes[index].size / 2;
}
constexpr int numLevels = (int) std::size (shapes);
constexpr int quantum = 64;

int levelEnd (int index) { return index + 1 < numLevels ? shapes[index + 1].offset : INT_MAX; }

int partitionsFor (int index, int length)
{
    const auto& s = shapes[index];
    const int end = std::min (length, levelEnd (index));
    return end > s.offset ? (end - s.offset + s.size - 1) / s.size : 0;
}

class Semaphore
{
public:
    Semaphore() { sem_init (&sem, 0, 0); }
    ~Semaphore() { sem_destroy (&sem); }
    void post() noexcept { sem_post (&sem); }
    void wait() noexcept
    {
        while (sem_wait (&sem) != 0 && errno == EINTR) {}
    }

private:
    sem_t sem;
};
} // namespace

//==============================================================================
// Deletes what the audio thread and the partition workers let go of, on a
// thread of its own: the audio thread never frees, and a worker never spends
// its deadline on freeing megabytes.
class Retirer
{
public:
    explicit Retirer (void (*destroyFunction) (void*)) : destroy (destroyFunction)
    {
        thread = std::thread ([this] { run(); });
    }

    ~Retirer()
    {
        stop.store (true);
        wake.post();
        thread.join();
        drain();
    }

    // Wait-free for the caller; leaks only if 64 objects are already waiting.
    void retire (void* object) noexcept
    {
        for (auto& slot : slots)
        {
            void* expected = nullptr;
            if (slot.compare_exchange_strong (expected, object, std::memory_order_acq_rel))
            {
                wake.post();
                return;
            }
        }
    }

    // Frees at once what is waiting; for owners that know nothing else runs.
    void drain() noexcept
    {
        for (auto& slot : slots)
            if (auto* object = slot.exchange (nullptr, std::memory_order_acq_rel))
                destroy (object);
    }

private:
    void run()
    {
        for (;;)
        {
            wake.wait();
            drain();
            if (stop.load())
                return;
        }
    }

    void (*destroy) (void*);
    std::array<std::atomic<void*>, 64> slots {};
    std::atomic<bool> stop { false };
    Semaphore wake;
    std::thread thread;
};

//==============================================================================
// A response in the form the audio thread plays: the first taps as they are,
// every later partition as a spectrum per channel, scaled for the inverse.
struct Response
{
    struct LevelSpectra
    {
        int partitions = 0;
        int stride = 0;
        AlignedFloats data; // [partition][channel][re, im][stride]

        const float* re (int partition, int channel) const noexcept
        {
            return data.data + (size_t) ((partition * 2 + channel) * 2) * (size_t) stride;
        }
        const float* im (int partition, int channel) const noexcept { return re (partition, channel) + stride; }
    };

    std::atomic<int> refs { 1 };
    int length = 0;
    alignas (64) float firstTaps[2][RoomConvolver::directTaps] {}; // reversed, for a forward dot product
    std::array<LevelSpectra, numLevels> levels;

    int partitions (int level) const noexcept { return levels[(size_t) level].partitions; }

    // Responses at least this long are transformed on two threads.
    static constexpr int parallelFrom = 1 << 16;

    static Response* build (const juce::AudioBuffer<float>& source, int maxLength)
    {
        auto response = std::make_unique<Response>();
        const int channels = source.getNumChannels();
        const int length = std::min (source.getNumSamples(), maxLength);
        response->length = channels > 0 ? length : 0;
        if (response->length == 0)
            return response.release();

        const auto tap = [&] (int channel, int index)
        {
            return source.getSample (std::min (channel, channels - 1), index);
        };

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < std::min (length, RoomConvolver::directTaps); ++k)
                response->firstTaps[ch][RoomConvolver::directTaps - 1 - k] = tap (ch, k);

        for (int level = 0; level < numLevels; ++level)
        {
            const int partitions = partitionsFor (level, length);
            if (partitions == 0)
                continue;
            const auto& shape = shapes[level];
            (void) fftOfSize (2 * shape.size); // plans are made here, before the channels run in parallel
            auto& spectra = response->levels[(size_t) level];
            spectra.partitions = partitions;
            spectra.stride = spectrumStride (shape.size);
            spectra.data.allocate ((size_t) partitions * 4 * (size_t) spectra.stride);
        }

        const auto transformChannel = [&] (int ch)
        {
            AlignedFloats time;
            for (int level = 0; level < numLevels; ++level)
            {
                auto& spectra = response->levels[(size_t) level];
                if (spectra.partitions == 0)
                    continue;
                const auto& shape = shapes[level];
                const auto& fft = fftOfSize (2 * shape.size);
                time.allocate ((size_t) (2 * shape.size));
                const float scale = 1.0f / (float) (2 * shape.size);
                for (int k = 0; k < spectra.partitions; ++k)
                {
                    const int first = shape.offset + k * shape.size;
                    const int count = std::min (shape.size, length - first);
                    time.clear();
                    for (int i = 0; i < count; ++i)
                        time.data[i] = tap (ch, first + i) * scale;
                    auto* re = const_cast<float*> (spectra.re (k, ch));
                    fft.toSpectrum (time.data, re, re + spectra.stride);
                }
            }
        };

        // A long response's transforms are most of a recomputation's hand-over:
        // the channels are done on two cores (FFTW runs one plan on several
        // threads at once when each has its own arrays).
        if (length >= parallelFrom)
        {
            std::exception_ptr failure;
            std::thread right ([&]
            {
                juce::ScopedNoDenormals noDenormals;
                try
                {
                    transformChannel (1);
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
            });
            try
            {
                transformChannel (0);
            }
            catch (...)
            {
                right.join();
                throw;
            }
            right.join();
            if (failure != nullptr)
                std::rethrow_exception (failure);
        }
        else
        {
            transformChannel (0);
            transformChannel (1);
        }
        return response.release();
    }
};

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
    AlignedFloats output;  // [job % 2][channel][size]
    std::int64_t lastComputed = -2;
    std::array<std::atomic<std::int64_t>, 2> outputJob { { -1, -1 } };

    // Audio thread's view: the response playing, the one to switch to at the
    // next block, and the one being faded from since job fadeJob.
    Response* current = nullptr;
    Response* next = nullptr;
    Response* fading = nullptr;
    std::int64_t fadeJob = 0;
    int fadeJobs() const noexcept { return std::max (1, RoomConvolver::fadeLength / size); }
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

    void allocate()
    {
        if (spectra.data != nullptr)
            return;
        spectra.allocate ((size_t) std::max (1, maxPartitions) * 2 * (size_t) stride);
        time.allocate ((size_t) (2 * size));
        sums.allocate ((size_t) 4 * (size_t) stride);
        results.allocate ((size_t) (4 * size));
        output.allocate ((size_t) (4 * size));
    }

    float* spectrumRe (std::int64_t job) const noexcept
    {
        return spectra.data + (size_t) (job % std::max (1, maxPartitions)) * 2 * (size_t) stride;
    }

    // Convolves one block: time holds the input window [(m-1)P, (m+1)P). With
    // a response to fade from, the block fades from it with weights start + step i.
    void compute (std::int64_t job, const Response* from, const Response* to, float start, float step) noexcept
    {
        if (job != lastComputed + 1)
            spectra.clear(); // the history before a gap is unknown: silence
        lastComputed = job;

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
};

namespace
{
template <typename R>
void acquire (R* r) noexcept
{
    if (r != nullptr)
        r->refs.fetch_add (1, std::memory_order_relaxed);
}

template <typename R>
void release (R* r, Retirer& retirer) noexcept
{
    if (r != nullptr && r->refs.fetch_sub (1, std::memory_order_acq_rel) == 1)
        retirer.retire (r);
}

// Makes a response current, taking its reference; with a fade the old one is
// kept to fade from, otherwise let go at once.
template <typename R>
void makeCurrent (R* response, R*& current, R*& fadingFrom, int& fadePosition, bool fade, Retirer& retirer) noexcept
{
    if (fade && current != nullptr)
    {
        release (fadingFrom, retirer);
        fadingFrom = current;
        fadePosition = 0;
    }
    else
    {
        release (current, retirer);
        release (fadingFrom, retirer);
        fadingFrom = nullptr;
    }
    current = response;
}

// What the loading thread left, now the caller's (or nothing).
template <typename R>
R* taken (std::atomic<R*>& pending) noexcept
{
    return pending.exchange (nullptr, std::memory_order_acq_rel);
}

// Takes what the loading thread left, newest wins, and lets a replaced one go.
template <typename R>
void offer (R* response, std::atomic<R*>& pending, Retirer& retirer) noexcept
{
    if (auto* replaced = pending.exchange (response, std::memory_order_acq_rel))
        release (replaced, retirer); // never taken: a newer one came first
}

// Plays the current response into left and right (silence without one),
// play (response, left, right) writing n samples; during a fade, mixes the old
// one's output under it over fadeLength samples, both on the same input, then
// lets the old one go.
template <typename R, typename Play>
void playFading (const R* current, R*& fadingFrom, int& fadePosition, int fadeLength, Retirer& retirer, float* left,
                 float* right, int n, Play&& play) noexcept
{
    const auto playOrSilence = [&] (const R* r, float* l, float* rr)
    {
        if (r != nullptr)
            return play (r, l, rr);
        std::fill (l, l + n, 0.0f);
        std::fill (rr, rr + n, 0.0f);
    };
    playOrSilence (current, left, right);
    if (fadingFrom == nullptr)
        return;
    float oldLeft[quantum], oldRight[quantum];
    playOrSilence (fadingFrom, oldLeft, oldRight);
    const int fading = std::min (n, fadeLength - fadePosition);
    const float start = ((float) fadePosition + 0.5f) / (float) fadeLength, step = 1.0f / (float) fadeLength;
    fadeFrom (left, oldLeft, fading, start, step);
    fadeFrom (right, oldRight, fading, start, step);
    fadePosition += fading;
    if (fadePosition >= fadeLength)
    {
        release (fadingFrom, retirer);
        fadingFrom = nullptr;
    }
}
} // namespace

//==============================================================================
void RenderPace::update (std::int64_t samplesSoFar, double sampleRate, double nowSeconds) noexcept
{
    const double handed = (double) samplesSoFar / sampleRate;
    if (! started)
    {
        started = true;
        proven = false;
        ahead = true;
        streakWall = anchorWall = nowSeconds;
        streakHanded = anchorHanded = handed;
        return;
    }
    if (! proven)
    {
        // Real time is proven by a second of wall-clock time in which the host
        // never ran ahead; running ahead starts the second again.
        if ((handed - streakHanded) - (nowSeconds - streakWall) > aheadSeconds)
            streakWall = nowSeconds, streakHanded = handed;
        else if (nowSeconds - streakWall >= provingSeconds)
            proven = true, anchorWall = streakWall, anchorHanded = streakHanded;
        ahead = ! proven;
        return;
    }
    const double aheadBy = (handed - anchorHanded) - (nowSeconds - anchorWall);
    ahead = aheadBy > aheadSeconds;
    if (aheadBy < -1.0)
        anchorWall = nowSeconds, anchorHanded = handed; // a host that paused: measure from now
}

//==============================================================================
RoomConvolver::RoomConvolver()
    : clock (&steadySeconds), retirer (std::make_unique<Retirer> ([] (void* r) { delete static_cast<Response*> (r); }))
{
}

RoomConvolver::~RoomConvolver()
{
    stopWorkers();
    for (auto& level : levels)
        for (auto* r : { level->current, level->next, level->fading })
            release (r, *retirer);
    release (current, *retirer);
    release (fadingFrom, *retirer);
    if (auto* waiting = taken (pending))
        release (waiting, *retirer);
    retirer.reset();
}

void RoomConvolver::stopWorkers()
{
    for (auto& level : levels)
    {
        if (! level->worker.joinable())
            continue;
        level->exit.store (true);
        level->jobReady.post();
        level->worker.join();
        level->exit.store (false);
        // Jobs posted and never taken still hold their responses.
        for (auto& job : level->jobs)
        {
            if (job.index.load() >= level->done.load())
            {
                release (job.from, *retirer);
                release (job.to, *retirer);
            }
            job.index.store (-1);
            job.from = job.to = nullptr;
        }
    }
}

void RoomConvolver::startWorkers()
{
    for (auto& level : levels)
        if (level->background)
            level->worker = std::thread ([this, l = level.get()] { workerLoop (*l); });
}

void RoomConvolver::prepare (double newSampleRate, int maxResponseLength, int maxBlockSize)
{
    const std::lock_guard<std::mutex> lock (loading);
    stopWorkers();
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    maxLength = std::max (1, maxResponseLength);

    // Keep the responses in use; levels are rebuilt for the new maximum.
    Response* keep = current;
    acquire (keep);
    for (auto& level : levels)
        for (auto* r : { level->current, level->next, level->fading })
            release (r, *retirer);
    levels.clear();

    int largestBackground = 0, largestForeground = directTaps;
    for (int i = 0; i < numLevels; ++i)
    {
        if (shapes[i].offset >= maxLength)
            break;
        auto level = std::make_unique<Level> (i, runsInBackground (i, std::max (1, maxBlockSize)));
        level->maxPartitions = partitionsFor (i, maxLength);
        if (! level->background)
        {
            level->allocate(); // background levels when a response first reaches them
            largestForeground = std::max (largestForeground, level->size);
        }
        else
            largestBackground = std::max (largestBackground, level->size);
        levels.push_back (std::move (level));
    }

    historySize = std::max (2048, nextPowerOfTwo (2 * largestForeground));
    history.assign ((size_t) (2 * historySize), 0.0f);

    sharedInputSize = largestBackground > 0 ? nextPowerOfTwo (4 * largestBackground) : 0;
    sharedInput.reset (sharedInputSize > 0 ? new std::atomic<float>[(size_t) sharedInputSize] : nullptr);

    release (current, *retirer);
    current = nullptr;
    release (fadingFrom, *retirer);
    fadingFrom = nullptr;
    reset();
    if (auto* waiting = taken (pending))
    {
        release (keep, *retirer);
        keep = waiting;
    }
    if (keep != nullptr)
    {
        for (auto& level : levels)
            if (keep->partitions (level->index) > 0)
                level->allocate();
        install (keep, false);
    }
    prepared = true;
}

void RoomConvolver::reset()
{
    stopWorkers();
    std::fill (history.begin(), history.end(), 0.0f);
    for (int i = 0; i < sharedInputSize; ++i)
        sharedInput[(size_t) i].store (0.0f, std::memory_order_relaxed);
    sharedWritten.store (0);
    position = 0;
    for (auto& level : levels)
    {
        level->spectra.clear();
        level->output.clear();
        level->lastComputed = -2;
        level->outputJob[0].store (-1);
        level->outputJob[1].store (-1);
        level->postedJob.fill (-1);
        level->lastLate = -1;
        level->posted.store (0);
        level->done.store (0);
        if (level->next != nullptr)
        {
            release (level->current, *retirer);
            level->current = level->next;
            level->next = nullptr;
        }
        release (level->fading, *retirer);
        level->fading = nullptr;
    }
    if (fadingFrom != nullptr)
        release (fadingFrom, *retirer);
    fadingFrom = nullptr;
    pace.restart();
    priorityTaken = false;
    retirer->drain();
    startWorkers();
}

void RoomConvolver::loadImpulseResponse (juce::AudioBuffer<float>&& source)
{
    juce::ScopedNoDenormals noDenormals;
    auto* response = Response::build (source, std::max (1, maxLength > 0 ? maxLength : source.getNumSamples()));
    source.setSize (0, 0);
    {
        // A level's memory is made before the first response that reaches it is
        // published, so neither its worker nor the audio thread ever allocates;
        // levels no response has reached cost nothing.
        const std::lock_guard<std::mutex> lock (loading);
        for (auto& level : levels)
            if (response->partitions (level->index) > 0)
                level->allocate();
    }
    offer (response, pending, *retirer);
}

void RoomConvolver::installPendingWithoutFade() noexcept
{
    if (auto* response = taken (pending))
        install (response, false);
}

void RoomConvolver::install (Response* response, bool fade) noexcept
{
    makeCurrent (response, current, fadingFrom, fadePosition, fade, *retirer);

    for (auto& level : levels)
    {
        release (level->next, *retirer);
        level->next = nullptr;
        acquire (response);
        if (fade && level->current != nullptr)
            level->next = response;
        else
        {
            release (level->current, *retirer);
            release (level->fading, *retirer);
            level->fading = nullptr;
            level->current = response;
        }
    }
    currentLength.store (response->length, std::memory_order_relaxed);
    responsesTaken.fetch_add (1, std::memory_order_relaxed);
}

void RoomConvolver::process (const float* input, float* left, float* right, int numSamples) noexcept
{
    if (! prepared || numSamples <= 0)
        return;
    juce::ScopedNoDenormals noDenormals; // a decaying tail must not cost a hundred times its work

    if (! priorityTaken)
    {
        // Workers run just below the host's real-time priority, when it has one.
        priorityTaken = true;
        int policy = 0;
        sched_param param {};
        if (pthread_getschedparam (pthread_self(), &policy, &param) == 0)
        {
            audioPriority.store (param.sched_priority, std::memory_order_relaxed);
            audioPolicy.store (policy, std::memory_order_relaxed);
        }
    }

    // A response that arrives during a fade waits for its end: restarting a
    // fade from a half-faded mix would be a step.
    if (fadingFrom == nullptr)
        if (auto* response = taken (pending))
            install (response, true);

    pace.update (position, sampleRate, clock());
    waitMode = renderingOffline.load (std::memory_order_relaxed) || pace.isAhead();

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, quantum - (int) (position % quantum));
        processQuantum (input + done, left + done, right + done, n);
        done += n;
    }
}

void RoomConvolver::processQuantum (const float* input, float* left, float* right, int n) noexcept
{
    // Input first: left may be the input array.
    const auto mask = (std::uint64_t) (historySize - 1);
    for (int i = 0; i < n; ++i)
    {
        const float x = input[i];
        const auto at = (size_t) ((std::uint64_t) (position + i) & mask);
        history[at] = x;
        history[at + (size_t) historySize] = x;
        if (sharedInputSize > 0)
            sharedInput[(size_t) ((std::uint64_t) (position + i) & (std::uint64_t) (sharedInputSize - 1))].store (
                x, std::memory_order_relaxed);
    }
    if (sharedInputSize > 0)
        sharedWritten.store (position + n, std::memory_order_release);

    // The first taps, directly.
    const float* window = history.data() + (size_t) ((std::uint64_t) (position - directTaps + 1) & mask);
    playFading (current, fadingFrom, fadePosition, fadeLength, *retirer, left, right, n,
                [&] (const Response* r, float* l, float* rr)
                { filterRun (r->firstTaps[0], r->firstTaps[1], window, directTaps, n, l, rr); });

    for (auto& level : levels)
        addLevelOutput (*level, left, right, n);

    position += n;
    if (position % quantum == 0)
        finishBlocks();
}

void RoomConvolver::addLevelOutput (Level& level, float* left, float* right, int n) noexcept
{
    if (position < level.offset)
        return;
    const std::int64_t job = (position - level.offset) / level.size;
    const int at = (int) ((position - level.offset) % level.size);
    const auto slot = (size_t) (job % 2);

    if (level.outputJob[slot].load (std::memory_order_acquire) != job)
    {
        if (! level.background || level.postedJob[(size_t) (job % 4)] != job)
            return; // the level was silent then
        if (! (waitMode && waitForLevel (level, job)))
        {
            if (level.lastLate != job)
            {
                level.lastLate = job;
                latePartitions.fetch_add (1, std::memory_order_relaxed);
            }
            return;
        }
    }

    const float* out = level.output.data + slot * 2 * (size_t) level.size + (size_t) at;
    juce::FloatVectorOperations::add (left, out, n);
    juce::FloatVectorOperations::add (right, out + level.size, n);
}

bool RoomConvolver::waitForLevel (Level& level, std::int64_t job) noexcept
{
    const auto slot = (size_t) (job % 2);
    level.waiting.store (true);
    while (level.outputJob[slot].load() != job && level.done.load() <= job)
        level.jobDone.wait();
    level.waiting.store (false);
    return level.outputJob[slot].load (std::memory_order_acquire) == job;
}

void RoomConvolver::finishBlocks() noexcept
{
    for (auto& levelPointer : levels)
    {
        auto& level = *levelPointer;
        if (position % level.size != 0)
            continue;

        const std::int64_t job = position / level.size - 1;
        if (level.next != nullptr && level.fading == nullptr)
        {
            level.fading = level.current;
            level.current = level.next;
            level.next = nullptr;
            level.fadeJob = job;
        }
        Response* to = level.current;
        Response* from = level.fading;
        const float step = 1.0f / (float) (level.fadeJobs() * level.size);
        const float start = ((float) ((job - level.fadeJob) * level.size) + 0.5f) * step;
        const bool plays = (from != nullptr && from->partitions (level.index) > 0)
                           || (to != nullptr && to->partitions (level.index) > 0);

        if (plays && ! level.background)
        {
            const auto first = (size_t) ((std::uint64_t) (position - 2 * level.size) & (std::uint64_t) (historySize - 1));
            std::memcpy (level.time.data, history.data() + first, sizeof (float) * (size_t) (2 * level.size));
            level.compute (job, from, to, start, step);
        }
        else if (plays)
        {
            auto& slot = level.jobs[(size_t) (job % 4)];
            const auto previous = slot.index.load (std::memory_order_relaxed);
            if (previous >= 0 && previous >= level.done.load (std::memory_order_acquire))
            {
                // The worker is four blocks behind: this block of the level is lost.
                latePartitions.fetch_add (1, std::memory_order_relaxed);
            }
            else
            {
                acquire (from);
                acquire (to);
                slot.from = from;
                slot.to = to;
                slot.fadeStart = start;
                slot.fadeStep = step;
                slot.index.store (job, std::memory_order_relaxed);
                level.postedJob[(size_t) (job % 4)] = job;
                level.posted.store (job + 1, std::memory_order_release);
                level.jobReady.post();
            }
        }

        if (level.fading != nullptr && job >= level.fadeJob + level.fadeJobs() - 1)
        {
            release (level.fading, *retirer);
            level.fading = nullptr;
        }
    }
}

void RoomConvolver::workerLoop (Level& level)
{
    juce::ScopedNoDenormals noDenormals;
    std::int64_t nextJob = 0;
    for (;;)
    {
        level.jobReady.wait();
        if (level.exit.load())
            return;

        const int policy = audioPolicy.load (std::memory_order_relaxed);
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && level.appliedPriority < 0)
        {
            // Below the audio thread, shorter partitions (nearer deadlines) first.
            sched_param param {};
            param.sched_priority = std::max (1, audioPriority.load (std::memory_order_relaxed) - level.index);
            level.appliedPriority = param.sched_priority;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param); // refused without the right: fine
        }

        for (;;)
        {
            const auto limit = level.posted.load (std::memory_order_acquire);
            std::int64_t job = -1;
            for (auto& slot : level.jobs)
            {
                const auto index = slot.index.load (std::memory_order_relaxed);
                if (index >= nextJob && index < limit && (job < 0 || index < job))
                    job = index;
            }
            if (job < 0)
                break;

            auto& slot = level.jobs[(size_t) (job % 4)];

            // Copy the input window, then check nothing in it was rewritten meanwhile.
            const std::int64_t first = (job - 1) * level.size;
            for (int i = 0; i < 2 * level.size; ++i)
            {
                const std::int64_t at = first + i;
                level.time.data[i] = at < 0 ? 0.0f
                                            : sharedInput[(size_t) ((std::uint64_t) at & (std::uint64_t) (sharedInputSize - 1))]
                                                  .load (std::memory_order_relaxed);
            }
            if (sharedWritten.load (std::memory_order_acquire) - first <= sharedInputSize)
                level.compute (job, slot.from, slot.to, slot.fadeStart, slot.fadeStep);
            else
                level.lastComputed = -2; // its history has a hole now

            release (slot.from, *retirer);
            release (slot.to, *retirer);
            nextJob = job + 1;
            level.done.store (job + 1);
            if (level.waiting.load())
                level.jobDone.post();
        }
    }
}

//==============================================================================
struct DirectResponse
{
    std::atomic<int> refs { 1 };
    int length = 0, delay = 0, taps = 0;
    std::vector<float> reversed[2];

    static DirectResponse* build (const juce::AudioBuffer<float>& source, int maxLength)
    {
        auto response = std::make_unique<DirectResponse>();
        const int channels = source.getNumChannels();
        const int length = channels > 0 ? std::min (source.getNumSamples(), maxLength) : 0;
        response->length = length;
        int first = length, last = -1;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                if (std::fpclassify (source.getSample (ch, i)) != FP_ZERO)
                {
                    first = std::min (first, i);
                    last = std::max (last, i);
                }
        if (last < first)
            return response.release(); // silence

        response->delay = first;
        response->taps = last - first + 1;
        for (int ch = 0; ch < 2; ++ch)
        {
            response->reversed[ch].resize ((size_t) response->taps);
            for (int k = 0; k < response->taps; ++k)
                response->reversed[ch][(size_t) (response->taps - 1 - k)] = source.getSample (std::min (ch, channels - 1), first + k);
        }
        return response.release();
    }
};

DirectPath::DirectPath()
    : retirer (std::make_unique<Retirer> ([] (void* r) { delete static_cast<DirectResponse*> (r); }))
{
}

DirectPath::~DirectPath()
{
    release (current, *retirer);
    release (fadingFrom, *retirer);
    if (auto* waiting = taken (pending))
        release (waiting, *retirer);
    retirer.reset();
}

void DirectPath::prepare (int maxResponseLength)
{
    maxLength = std::max (1, maxResponseLength);
    historySize = nextPowerOfTwo (maxLength + quantum);
    history.assign ((size_t) (2 * historySize), 0.0f);
    reset();
    if (auto* waiting = taken (pending))
        install (waiting, false);
}

void DirectPath::reset()
{
    std::fill (history.begin(), history.end(), 0.0f);
    position = 0;
    release (fadingFrom, *retirer);
    fadingFrom = nullptr;
    retirer->drain();
}

void DirectPath::loadImpulseResponse (juce::AudioBuffer<float>&& source)
{
    auto* response = DirectResponse::build (source, std::max (1, maxLength > 0 ? maxLength : source.getNumSamples()));
    source.setSize (0, 0);
    offer (response, pending, *retirer);
}

void DirectPath::installPendingWithoutFade() noexcept
{
    if (auto* response = taken (pending))
        install (response, false);
}

void DirectPath::install (DirectResponse* response, bool fade) noexcept
{
    makeCurrent (response, current, fadingFrom, fadePosition, fade, *retirer);
    currentLength.store (response->length, std::memory_order_relaxed);
}

void DirectPath::process (const float* input, float* left, float* right, int numSamples) noexcept
{
    if (historySize == 0 || numSamples <= 0)
        return;
    juce::ScopedNoDenormals noDenormals;
    if (fadingFrom == nullptr)
        if (auto* response = taken (pending))
            install (response, true);
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, quantum);
        processQuantum (input + done, left + done, right + done, n);
        done += n;
    }
}

void DirectPath::processQuantum (const float* input, float* left, float* right, int n) noexcept
{
    const auto mask = (std::uint64_t) (historySize - 1);
    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) ((std::uint64_t) (position + i) & mask);
        history[at] = input[i];
        history[at + (size_t) historySize] = input[i];
    }

    const auto play = [&] (const DirectResponse* r, float* l, float* rr)
    {
        if (r->taps == 0)
        {
            std::fill (l, l + n, 0.0f);
            std::fill (rr, rr + n, 0.0f);
            return;
        }
        const auto start = (size_t) ((std::uint64_t) (position - r->delay - r->taps + 1) & mask);
        filterRun (r->reversed[0].data(), r->reversed[1].data(), history.data() + start, r->taps, n, l, rr);
    };

    playFading (current, fadingFrom, fadePosition, fadeLength, *retirer, left, right, n, play);
    position += n;
}
} // namespace convolution
