/*
 * Plays the direct sound as a time-domain filter: each block's input is stored in a doubled ring
 * of past samples, then the response in use, and the old one while a cross-fade lasts, is run over
 * that ring. Responses built by loadImpulseResponse wait in the slot until process takes them.
 */
#include "DirectPath.h"
#include "DirectResponse.h"
#include "Kernels.h"

#include <algorithm>

namespace convolution
{
// The slot hands retired responses to this deleter as untyped pointers, and it deletes them as
// DirectResponse.
DirectPath::DirectPath()
    : retirer (std::make_unique<Retirer> ([] (void* r) { delete static_cast<DirectResponse*> (r); }))
{
}

DirectPath::~DirectPath()
{
    responses.releaseAll();
}

void DirectPath::prepare (int maxResponseLength)
{
    maxLength = std::max (1, maxResponseLength);
    // Holds maxLength past samples plus one quantum of new ones, rounded to a power of two so that
    // positions wrap with a mask.
    historySize = nextPowerOfTwo (maxLength + quantum);
    // Each sample is written twice, historySize apart, so a window up to historySize long is read
    // contiguously without wrapping.
    history.assign ((size_t) (2 * historySize), 0.0f);
    reset();
    if (auto* waiting = responses.take())
        install (waiting, false);
}

void DirectPath::reset()
{
    std::fill (history.begin(), history.end(), 0.0f);
    position = 0;
    responses.endFade();
    retirer->drain();
}

void DirectPath::loadImpulseResponse (const juce::AudioBuffer<float>& source)
{
    auto* response = DirectResponse::build (source, std::max (1, maxLength > 0 ? maxLength : source.getNumSamples()));
    responses.offer (response);
}

void DirectPath::installPendingWithoutFade() noexcept
{
    if (auto* response = responses.take())
        install (response, false);
}

void DirectPath::install (DirectResponse* response, bool fade) noexcept
{
    responses.install (response, fade);
    currentLength.store (response->length, std::memory_order_relaxed);
}

void DirectPath::process (const float* input, float* left, float* right, int numSamples) noexcept
{
    if (historySize == 0 || numSamples <= 0)
        return;
    juce::ScopedNoDenormals noDenormals;
    // A new response is taken only when no fade is running; while holding, it stays pending in the
    // slot.
    if (auto* response = holding ? nullptr : responses.takeUnlessFading())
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
        // Input is stored before any output is written, which lets input and left share one array.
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

    responses.play (left, right, n, play);
    position += n;
}
} // namespace convolution
