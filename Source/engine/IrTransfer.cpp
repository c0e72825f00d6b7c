#include "IrTransfer.h"
#include "engine/measure/ResponseEnd.h"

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

void IrTransfer::lendSpareFor (int length)
{
    if (buffer == nullptr || buffer[0].getNumSamples() > 0 || length <= 0)
        return;
    auto* spare = spares->spare.exchange (nullptr, std::memory_order_acq_rel);
    if (spare == nullptr)
        return;
    // Much larger, it would hold on to memory the room does not need.
    if (spare->capacity >= length && spare->capacity / 2 <= length && spare->buffer.getNumChannels() == 2)
    {
        buffer[0] = std::move (spare->buffer);
        buffer[0].setSize (2, length, false, false, true);
        delete spare;
        return;
    }
    Spare* none = nullptr;
    if (! spares->spare.compare_exchange_strong (none, spare, std::memory_order_acq_rel))
        delete spare;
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
        auto spare = std::make_unique<Spare>();
        spare->capacity = buffer[0].getNumSamples();
        // What follows the response's end is inaudible: it is left off.
        const int end = cutAtEnergyEnd ? energyEnd (buffer[0]) : 0;
        if (end > 0 && end < buffer[0].getNumSamples())
            buffer[0].setSize (buffer[0].getNumChannels(), end, true, false, true);
        spare->buffer = std::move (buffer[0]);
        buffer[0].setSize (0, 0);
        // Shared, not copied, with whoever measures it, who hears of it before
        // the transforms so it can start at once. The last to let go of it
        // leaves it for the next calculation's memory.
        auto* owned = spare.release();
        const Shared response (&owned->buffer, [slot = spares, owned] (const juce::AudioBuffer<float>*)
                               { delete slot->spare.exchange (owned, std::memory_order_acq_rel); });
        if (onHandOver)
            onHandOver (response, sampleRate, calculation);
        ir->loadImpulseResponse (*response);
        everLoaded.store (true, std::memory_order_release);
    }

    bufferTransferState.store (true, std::memory_order_release);
}
