#include "IrTransfer.h"
#include "ResponseEnd.h"

IrTransfer::IrTransfer() : juce::Thread ("transfer") {}

IrTransfer::~IrTransfer() = default;

bool IrTransfer::anyCalculating() const
{
    for (int k = 0; k < threadsNum; ++k)
        if (calculating[k].load (std::memory_order_acquire))
            return true;
    return false;
}

void IrTransfer::merge()
{
    auto& first = buffer[0];
    for (int k = 1; k < threadsNum; ++k)
    {
        const auto& other = buffer[k];
        if (other.getNumSamples() == 0 || other.hasBeenCleared())
            continue;

        // Never add past the end of the first buffer: grow it, zero-filled, instead.
        if (other.getNumSamples() > first.getNumSamples() || first.getNumChannels() < 2)
            first.setSize (2, juce::jmax (other.getNumSamples(), first.getNumSamples()), true, true);

        for (int ch = 0; ch < juce::jmin (2, other.getNumChannels()); ++ch)
            first.addFrom (ch, 0, other, ch, 0, other.getNumSamples());
    }
}

void IrTransfer::run()
{
    bufferTransferState.store (false, std::memory_order_release);

    // Woken by each calculator as it finishes, and by the engine when it stops us.
    for (;;)
    {
        if (threadShouldExit())
            return;
        if (! anyCalculating())
            break;
        wait (-1);
    }

    merge();
    // The other calculators' buffers are summed in; their memory can go now.
    for (int k = 1; k < threadsNum; ++k)
        buffer[k].setSize (0, 0);
    if (buffer[0].getNumSamples() > 0)
    {
        // What follows the response's end is inaudible: it is left off.
        const int end = cutAtEnergyEnd ? energyEnd (buffer[0]) : 0;
        if (end > 0 && end < buffer[0].getNumSamples())
            buffer[0].setSize (buffer[0].getNumChannels(), end, true, false, true);
        // Shared, not copied, with whoever measures it, who hears of it first,
        // so that it learns of both halves of a room together.
        const auto response = std::make_shared<const juce::AudioBuffer<float>> (std::move (buffer[0]));
        buffer[0].setSize (0, 0);
        if (onHandOver)
            onHandOver (response, sampleRate);
        ir->loadImpulseResponse (*response);
        everLoaded.store (true, std::memory_order_release);
    }

    bufferTransferState.store (true, std::memory_order_release);
}
