#include "Fft.h"
#include "AlignedFloats.h"

#include <map>
#include <mutex>

namespace convolution
{
namespace
{
int roundUp (int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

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
} // namespace

int spectrumStride (int size)
{
    return roundUp (size + 1, 16);
}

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
} // namespace convolution
