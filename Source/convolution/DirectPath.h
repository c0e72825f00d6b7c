#pragma once

#include "PartitionShapes.h"
#include "ResponseSink.h"
#include "ResponseSlot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace convolution
{
struct DirectResponse;

// The direct sound is a single arrival: a delay and a filter a few hundred taps
// long, played in the time domain. A new response cross-fades from the old one
// over fadeLength samples, both playing the same input history.
class DirectPath final : public ResponseSink
{
public:
    static constexpr int fadeLength = convolution::fadeLength;

    DirectPath();
    ~DirectPath() override;

    // Allocates for responses up to maxResponseLength taps (longer ones are cut).
    void prepare (int maxResponseLength);
    void reset();
    void loadImpulseResponse (const juce::AudioBuffer<float>& response) override;
    void installPendingWithoutFade() noexcept;
    // Audio thread. While held, a loaded response waits instead of being taken
    // at the next block: an offline render decides in its own time, not the
    // loading thread's, when a room changes, so that it renders alike every time.
    void holdNewResponses (bool hold) noexcept { holding = hold; }
    // Audio thread. input may be the same array as left.
    void process (const float* input, float* left, float* right, int numSamples) noexcept;

    int getCurrentIRSize() const noexcept { return currentLength.load (std::memory_order_relaxed); }
    bool hasPendingResponse() const noexcept { return responses.hasPending(); }

private:
    void install (DirectResponse* response, bool fade) noexcept;
    void processQuantum (const float* input, float* left, float* right, int numSamples) noexcept;

    int maxLength = 0;
    int historySize = 0; // a power of two; the history array holds it twice
    std::vector<float> history;
    std::int64_t position = 0;
    bool holding = false;
    std::atomic<int> currentLength { 0 };
    std::unique_ptr<Retirer> retirer;
    ResponseSlot<DirectResponse> responses { *retirer };

    JUCE_DECLARE_NON_COPYABLE (DirectPath)
};
} // namespace convolution
