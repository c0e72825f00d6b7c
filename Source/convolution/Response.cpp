#include "Response.h"
#include "Fft.h"
#include "InParallel.h"

#include <memory>

namespace convolution
{
Response* Response::build (const juce::AudioBuffer<float>& source, int maxLength, Response* recycled)
{
    const std::unique_ptr<Response> old (recycled);
    auto response = std::make_unique<Response>();
    const int channels = source.getNumChannels();
    const int length = std::min (source.getNumSamples(), maxLength);
    response->length = channels > 0 ? length : 0;
    if (response->length == 0)
        return response.release();

    const auto tap = [&] (int channel, int index)
    { return source.getSample (std::min (channel, channels - 1), index); };

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < std::min (length, directTaps); ++k)
            response->firstTaps[ch][directTaps - 1 - k] = tap (ch, k);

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
        // Every float is written by the channels' transforms, in parallel. A
        // retired response's memory of about this size is already paged in;
        // fresh memory faults in page by page, a third of a long room's hand-over.
        const auto count = (size_t) partitions * 4 * (size_t) spectra.stride;
        auto& lent = old != nullptr ? old->levels[(size_t) level].data : spectra.data;
        if (lent.size >= count && lent.size <= 2 * count)
            spectra.data.swap (lent);
        else
            spectra.data.allocate (count, false);
    }

    const auto transformChannel = [&] (int ch)
    {
        const float* taps = source.getReadPointer (std::min (ch, channels - 1));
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
            const int bins = shape.size + 1;
            for (int k = 0; k < spectra.partitions; ++k)
            {
                const int first = shape.offset + k * shape.size;
                const int count = std::min (shape.size, length - first);
                juce::FloatVectorOperations::copyWithMultiply (time.data, taps + first, scale, count);
                std::fill (time.data + count, time.data + 2 * shape.size, 0.0f);
                auto* re = const_cast<float*> (spectra.re (k, ch));
                fft.toSpectrum (time.data, re, re + spectra.stride);
                // The padding after each half, which no transform writes.
                std::fill (re + bins, re + spectra.stride, 0.0f);
                std::fill (re + spectra.stride + bins, re + 2 * spectra.stride, 0.0f);
            }
        }
    };

    // A long response's transforms are most of a recomputation's hand-over:
    // the channels are done on two cores (FFTW runs one plan on several
    // threads at once when each has its own arrays).
    if (length >= parallelFrom)
    {
        inParallel ([&] { transformChannel (0); }, [&] { transformChannel (1); });
    }
    else
    {
        transformChannel (0);
        transformChannel (1);
    }
    return response.release();
}
} // namespace convolution
