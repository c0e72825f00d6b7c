#pragma once

#include "IrWorkPlan.h"
#include "convolution/ResponseSink.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

// Waits for a set of calculators, sums their buffers and loads the result into a
// convolution, which prepares it on this thread and hands it to the audio thread.
class IrTransfer : public juce::Thread
{
public:
    static constexpr int maxThreads = maxCalculatorThreads;

    IrTransfer();
    ~IrTransfer() override;

    void run() override;

    void setBuffer (juce::AudioBuffer<float>* first) { buffer = first; }
    void setIr (convolution::ResponseSink* convolution) { ir = convolution; }
    void setCalculatingBool (std::atomic<bool>* firstFlag) { calculating = firstFlag; }
    void setSampleRate (double rate) { sampleRate = rate; }
    void setThreadsNum (int num) { threadsNum = juce::jmin (num, maxThreads); }
    // Whether responses are cut where their energy ends (the reflections'; the
    // direct path's is short, and heard whole).
    void setCutAtEnergyEnd (bool cut) { cutAtEnergyEnd = cut; }
    // Called on this thread with each response just before it is handed over,
    // its rate and the number of the calculation it came from; the callback may
    // keep it (it is not written again).
    using Shared = std::shared_ptr<const juce::AudioBuffer<float>>;
    void setOnHandOver (std::function<void (Shared, double, int)> callback) { onHandOver = std::move (callback); }
    // Before the thread starts: the number its next response is handed over with.
    void setCalculation (int number) { calculation = number; }

    // Before the calculators start on a response of `length` frames: gives the
    // first buffer the memory of a response handed over before, if it is of
    // about that size (its pages are in already; fresh ones fault in one by one).
    void lendSpareFor (int length);

    bool getBufferTransferState() const noexcept { return bufferTransferState.load (std::memory_order_acquire); }
    // Whether any response has ever been handed to the convolution.
    bool hasLoaded() const noexcept { return everLoaded.load (std::memory_order_acquire); }

private:
    bool anyCalculating() const;
    void merge();

    juce::AudioBuffer<float>* buffer = nullptr;
    convolution::ResponseSink* ir = nullptr;
    std::atomic<bool>* calculating = nullptr;
    std::atomic<bool> bufferTransferState { false };
    std::atomic<bool> everLoaded { false };
    double sampleRate = 44100.0;
    int threadsNum = 0;
    bool cutAtEnergyEnd = false;
    int calculation = 0;
    std::function<void (Shared, double, int)> onHandOver;

    // The last handed-over response everyone has let go of, and how many
    // frames its memory holds. Shared with the responses' deleters, which may
    // run after this transfer is gone.
    struct Spare
    {
        juce::AudioBuffer<float> buffer;
        int capacity = 0;
    };
    struct SpareSlot
    {
        std::atomic<Spare*> spare { nullptr };
        ~SpareSlot() { delete spare.load(); }
    };
    std::shared_ptr<SpareSlot> spares = std::make_shared<SpareSlot>();

    JUCE_DECLARE_NON_COPYABLE (IrTransfer)
};
