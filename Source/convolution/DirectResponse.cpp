/*
 * Turns a computed direct-sound buffer into a delay plus the non-zero span of its taps, stored
 * reversed per ear for the time-domain filter.
 */
#include "DirectResponse.h"

#include <cmath>
#include <memory>

namespace convolution
{
DirectResponse* DirectResponse::build (const juce::AudioBuffer<float>& source, int maxLength)
{
    auto response = std::make_unique<DirectResponse>();
    const int channels = source.getNumChannels();
    const int length = channels > 0 ? std::min (source.getNumSamples(), maxLength) : 0;
    response->length = length;
    // The span is taken over all channels together; -0.0 counts as zero, but a subnormal sample
    // does not.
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
        // Non-zero taps at 40..49 give delay 40 and taps 10, with reversed[ch][9] = sample 40; a
        // mono source fills both ears.
        response->reversed[ch].resize ((size_t) response->taps);
        for (int k = 0; k < response->taps; ++k)
            response->reversed[ch][(size_t) (response->taps - 1 - k)] =
                source.getSample (std::min (ch, channels - 1), first + k);
    }
    return response.release();
}
} // namespace convolution
