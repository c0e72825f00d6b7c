#pragma once

#include "PartitionShapes.h"
#include "ResponseSink.h"
#include "ResponseSlot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace convolution
{
struct Response;
struct Level;

// Whether the caller of process may wait for late background work (an offline
// render) or must not (live audio).
enum class Pace
{
    live,
    offline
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
// What plays when a background partition is late: offline the audio thread
// waits for it; live, that block of the partition level is left out and counted.
class RoomConvolver final : public ResponseSink
{
public:
    static constexpr int directTaps = convolution::directTaps;
    static constexpr int fadeLength = convolution::fadeLength;

    RoomConvolver();
    ~RoomConvolver() override;

    // Allocates for responses up to maxResponseLength taps (longer ones are cut)
    // and forgets the input. The largest block the host will hand decides which
    // partitions can be left to background threads. Not while process runs.
    void prepare (double sampleRate, int maxResponseLength, int maxBlockSize = 512);
    // Forgets the input and any late work. Not while process runs.
    void reset();

    // Any thread but the audio thread; the newest load wins.
    void loadImpulseResponse (const juce::AudioBuffer<float>& response) override;

    // Audio thread (or while no audio runs): puts a loaded response in use at
    // once, without a fade, for renders that must start on the current room.
    void installPendingWithoutFade() noexcept;
    // Audio thread. While held, a loaded response waits instead of being taken
    // at the next block: an offline render decides in its own time, not the
    // loading thread's, when a room changes, so that it renders alike every time.
    void holdNewResponses (bool hold) noexcept { holding = hold; }

    // Audio thread. input may be the same array as left.
    void process (const float* input, float* left, float* right, int numSamples, Pace pace) noexcept;

    // Taps of the response in use (0 before any load).
    int getCurrentIRSize() const noexcept { return currentLength.load (std::memory_order_relaxed); }
    // Blocks of background partitions that came too late and were left out.
    std::int64_t getLatePartitions() const noexcept { return latePartitions.load (std::memory_order_relaxed); }
    // A response is waiting to be taken by the audio thread.
    bool hasPendingResponse() const noexcept { return responses.hasPending(); }
    // A retired response waits to lend its memory to the next load.
    bool hasSpareResponse() const noexcept { return spare.response.load (std::memory_order_acquire) != nullptr; }
    // How many responses the audio thread has put in use.
    int getResponsesTaken() const noexcept { return responsesTaken.load (std::memory_order_relaxed); }

private:
    void stopWorkers();
    void startWorkers();
    void install (Response* response, bool fade) noexcept;
    void processQuantum (const float* input, float* left, float* right, int numSamples, bool mayWait) noexcept;
    void finishBlocks (bool mayWait) noexcept;
    void addLevelOutput (Level& level, float* left, float* right, int numSamples, bool mayWait) noexcept;
    bool waitForLevel (Level& level, std::int64_t job) noexcept;
    void workerLoop (Level& level);

    double sampleRate = 48000.0;
    int maxLength = 0;
    bool prepared = false;
    bool holding = false;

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
    std::vector<std::unique_ptr<Level>> levels;

    std::atomic<int> currentLength { 0 }, responsesTaken { 0 };
    std::atomic<std::int64_t> latePartitions { 0 };

    std::atomic<int> audioPolicy { -1 }, audioPriority { 0 };
    bool priorityTaken = false;

    std::mutex loading; // between loading threads only
    // The last response retired, kept for the next load to build in: its
    // memory is paged in already. Outlives the retirer, which fills it.
    struct Spare
    {
        std::atomic<Response*> response { nullptr };
        Response* exchange (Response* r) noexcept { return response.exchange (r, std::memory_order_acq_rel); }
        ~Spare();
    } spare;
    std::unique_ptr<Retirer> retirer;
    ResponseSlot<Response> responses { *retirer }; // the first taps' response, and the one levels switch to

    JUCE_DECLARE_NON_COPYABLE (RoomConvolver)
};
} // namespace convolution
