#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace convolution
{
// FFTW's memory: aligned as its SIMD plans expect.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    ~AlignedFloats() { release(); }
    AlignedFloats (const AlignedFloats&) = delete;
    AlignedFloats& operator= (const AlignedFloats&) = delete;

    // Zeroed, unless the caller writes every float itself (then the pages are
    // first touched by whoever writes them).
    void allocate (size_t count, bool zeroed = true)
    {
        release();
        if (count == 0)
            return;
        data = static_cast<float*> (fftwf_malloc (count * sizeof (float)));
        if (data == nullptr)
            throw std::bad_alloc();
        size = count;
        if (zeroed)
            clear();
    }
    void release()
    {
        if (data != nullptr)
            fftwf_free (data);
        data = nullptr;
        size = 0;
    }
    void swap (AlignedFloats& other) noexcept
    {
        std::swap (data, other.data);
        std::swap (size, other.size);
    }
    void clear() noexcept
    {
        if (data != nullptr)
            std::memset (data, 0, size * sizeof (float));
    }

    float* data = nullptr;
    size_t size = 0;
};
} // namespace convolution
