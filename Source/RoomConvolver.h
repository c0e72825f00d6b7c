#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace convolution
{
struct Response;
struct DirectResponse;
class Retirer;
struct Level;

// Where a finished two-channel response goes: built into the form the audio
// thread plays on the calling thread, then handed over without blocking it.
class ResponseSink
{
public:
    virtual ~ResponseSink() = default;
    virtual void loadImpulseResponse (juce::AudioBuffer<float>&& response) = 0;
};

// Tells a host that renders faster than real time from one that plays in it,
// from the audio handed over against the time that passed. Until a stream has
// played in real time for a while it counts as ahead: a late partition is then
// waited for, which a real-time host only ever meets when it is overloaded anyway.
class RenderPace
{
public:
    static constexpr double aheadSeconds = 0.05;
    static constexpr double provingSeconds = 1.0;

    void restart() noexcept { started = false; }
    // Called once per block, before it is processed.
    void update (std::int64_t samplesSoFar, double sampleRate, double nowSeconds) noexcept;
    bool isAhead() const noexcept { return ahead; }

private:
    bool started = false, ahead = true, proven = false;
    double streakWall = 0.0, streakHanded = 0.0, anchorWall = 0.0, anchorHanded = 0.0;
};

//==============================================================================
// Zero-latency convolution of a mono input with a two-channel response of up to
// millions of taps. The response is cut into partitions of growing size: the
// first 64 taps directly, then 64- and 512-sample partitions in the frequency
// domain on the audio thread, then 4096-, 32768- and 262144-sample partitions
// on one background thread each, every one of them started a whole partition
// before its output is due. A partition size the host's blocks would not leave
// time for (blocks over half of it) is computed on the audio thread instead.
// Input spectra are computed once for both outputs.
//
// A new response is transformed on the loading thread and taken by the audio
// thread at a block boundary in one atomic exchange; each partition level
// then fades from the old response to the new over its next 512 samples or
// block, whichever is longer, playing both on the same input history, so the
// room changes without a click and without a cut in its tail.
//
// What plays when a background partition is late: offline, or while the host
// runs ahead of real time (RenderPace), the audio thread waits for it; in real
// time that block of the partition level is left out and counted.
class RoomConvolver final : public ResponseSink
{
public:
    static constexpr int directTaps = 64;
    // Shortest cross-fade between responses, in samples; longer partitions fade over one of their blocks.
    static constexpr int fadeLength = 512;

    RoomConvolver();
    ~RoomConvolver() override;

    // Allocates for responses up to maxResponseLength taps (longer ones are cut)
    // and forgets the input. The largest block the host will hand decides which
    // partitions can be left to background threads. Not while process runs.
    void prepare (double sampleRate, int maxResponseLength, int maxBlockSize = 512);
    // Forgets the input and any late work. Not while process runs.
    void reset();

    // Any thread but the audio thread; the newest load wins.
    void loadImpulseResponse (juce::AudioBuffer<float>&& response) override;

    // Audio thread (or while no audio runs): puts a loaded response in use at
    // once, without a fade, for renders that must start on the current room.
    void installPendingWithoutFade() noexcept;

    // Audio thread. input may be the same array as left.
    void process (const float* input, float* left, float* right, int numSamples) noexcept;

    void setRenderingOffline (bool offline) noexcept { renderingOffline.store (offline, std::memory_order_relaxed); }
    // For tests: the clock the render pace is measured with, in seconds.
    void setClock (double (*now)()) noexcept { clock = now; }

    // Taps of the response in use (0 before any load).
    int getCurrentIRSize() const noexcept { return currentLength.load (std::memory_order_relaxed); }
    // Blocks of background partitions that came too late and were left out.
    std::int64_t getLatePartitions() const noexcept { return latePartitions.load (std::memory_order_relaxed); }
    // A response is waiting to be taken by the audio thread.
    bool hasPendingResponse() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }
    // How many responses the audio thread has put in use.
    int getResponsesTaken() const noexcept { return responsesTaken.load (std::memory_order_relaxed); }

private:
    void stopWorkers();
    void startWorkers();
    void install (Response* response, bool fade) noexcept;
    void processQuantum (const float* input, float* left, float* right, int numSamples) noexcept;
    void finishBlocks() noexcept;
    void addLevelOutput (Level& level, float* left, float* right, int numSamples) noexcept;
    bool waitForLevel (Level& level, std::int64_t job) noexcept;
    void workerLoop (Level& level);

    double sampleRate = 48000.0;
    int maxLength = 0;
    bool prepared = false;

    // Audio thread's own input history, mirrored so every window is contiguous.
    // Long enough for the largest partition computed on the audio thread.
    int historySize = 0; // a power of two; the history array holds it twice
    std::vector<float> history;
    // The same input for the background levels; atomic because a worker that
    // falls far behind may read it while it is rewritten (it then notices).
    std::unique_ptr<std::atomic<float>[]> sharedInput;
    int sharedInputSize = 0;
    std::atomic<std::int64_t> sharedWritten { 0 };

    std::int64_t position = 0;
    Response* current = nullptr;
    Response* fadingFrom = nullptr;
    int fadePosition = 0;
    std::vector<std::unique_ptr<Level>> levels;

    std::atomic<Response*> pending { nullptr };
    std::atomic<int> currentLength { 0 }, responsesTaken { 0 };
    std::atomic<std::int64_t> latePartitions { 0 };
    std::atomic<bool> renderingOffline { false };
    RenderPace pace;
    double (*clock)() = nullptr;
    bool waitMode = true;

    std::atomic<int> audioPolicy { -1 }, audioPriority { 0 };
    bool priorityTaken = false;

    std::mutex loading; // between loading threads only
    std::unique_ptr<Retirer> retirer;

    JUCE_DECLARE_NON_COPYABLE (RoomConvolver)
};

//==============================================================================
// The direct sound is a single arrival: a delay and a filter a few hundred taps
// long, played in the time domain. A new response cross-fades from the old one
// over fadeLength samples, both playing the same input history.
class DirectPath final : public ResponseSink
{
public:
    static constexpr int fadeLength = 512;

    DirectPath();
    ~DirectPath() override;

    // Allocates for responses up to maxResponseLength taps (longer ones are cut).
    void prepare (int maxResponseLength);
    void reset();
    void loadImpulseResponse (juce::AudioBuffer<float>&& response) override;
    void installPendingWithoutFade() noexcept;
    // Audio thread. input may be the same array as left.
    void process (const float* input, float* left, float* right, int numSamples) noexcept;

    int getCurrentIRSize() const noexcept { return currentLength.load (std::memory_order_relaxed); }
    bool hasPendingResponse() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }

private:
    void install (DirectResponse* response, bool fade) noexcept;
    void processQuantum (const float* input, float* left, float* right, int numSamples) noexcept;

    int maxLength = 0;
    int historySize = 0; // a power of two; the history array holds it twice
    std::vector<float> history;
    std::int64_t position = 0;
    DirectResponse* current = nullptr;
    DirectResponse* fadingFrom = nullptr;
    int fadePosition = 0;
    std::atomic<DirectResponse*> pending { nullptr };
    std::atomic<int> currentLength { 0 };
    std::unique_ptr<Retirer> retirer;

    JUCE_DECLARE_NON_COPYABLE (DirectPath)
};
} // namespace convolution
