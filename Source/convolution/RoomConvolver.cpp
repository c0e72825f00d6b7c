/*
 * Convolves a mono input with a two-channel response in partitions of growing size. prepare builds
 * the levels and buffers for a maximum length; loadImpulseResponse builds a response on the
 * loading thread and offers it; process, on the audio thread, takes it, plays the first taps
 * directly and adds each level's block output. At each level's block boundary, finishBlocks
 * computes the next block on the audio thread or posts it to the level's worker, which reads its
 * input from a shared ring. Responses are reference-counted across these threads and handed to the
 * retirer when the last reference goes.
 */
#include "RoomConvolver.h"
#include "Kernels.h"
#include "Level.h"
#include "Response.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace convolution
{
RoomConvolver::RoomConvolver()
    : retirer (std::make_unique<Retirer> ([this] (void* r) { delete spare.exchange (static_cast<Response*> (r)); }))
{
}

RoomConvolver::Spare::~Spare()
{
    delete response.load();
}

RoomConvolver::~RoomConvolver()
{
    // Workers stop first, so no job still holds or takes a reference while the levels let theirs
    // go.
    stopWorkers();
    for (auto& level : levels)
        for (auto* r : { level->current, level->next, level->fading })
            release (r, *retirer);
    responses.releaseAll();
}

void RoomConvolver::stopWorkers()
{
    for (auto& level : levels)
    {
        if (! level->worker.joinable())
            continue;
        level->exit.store (true);
        level->jobReady.post();
        level->worker.join();
        level->exit.store (false);
        // Jobs posted and never taken still hold their responses.
        for (auto& job : level->jobs)
        {
            // A slot at or past done was posted but never run, so it still holds the references
            // finishBlocks acquired; a finished job released its own in workerLoop.
            if (job.index.load() >= level->done.load())
            {
                release (job.from, *retirer);
                release (job.to, *retirer);
            }
            job.index.store (-1);
            job.from = job.to = nullptr;
        }
    }
}

void RoomConvolver::startWorkers()
{
    for (auto& level : levels)
        if (level->background)
            level->worker = std::thread ([this, l = level.get()] { workerLoop (*l); });
}

void RoomConvolver::prepare (double newSampleRate, int maxResponseLength, int maxBlockSize)
{
    // Keeps loadImpulseResponse from allocating into levels while they are torn down and rebuilt.
    const std::lock_guard<std::mutex> lock (loading);
    stopWorkers();
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    maxLength = std::max (1, maxResponseLength);

    // Keep the responses in use; levels are rebuilt for the new maximum.
    Response* keep = responses.current();
    // An extra reference keeps the current response alive through the levels' releases and
    // dropInUse below.
    acquire (keep);
    for (auto& level : levels)
        for (auto* r : { level->current, level->next, level->fading })
            release (r, *retirer);
    levels.clear();

    int largestBackground = 0, largestForeground = directTaps;
    for (int i = 0; i < numLevels; ++i)
    {
        // Shapes are ordered by offset, so once one starts at or past maxLength, none after it
        // holds a partition. Example: maxLength 48000 keeps levels 0 to 2, and level 2 gets (48000
        // - 8192 + 4095) / 4096 = 10 partitions.
        if (shapes[i].offset >= maxLength)
            break;
        auto level = std::make_unique<Level> (i, runsInBackground (i, std::max (1, maxBlockSize)));
        level->maxPartitions = partitionsFor (i, maxLength);
        if (! level->background)
        {
            level->allocate(); // background levels when a response first reaches them
            largestForeground = std::max (largestForeground, level->size);
        }
        else
            largestBackground = std::max (largestBackground, level->size);
        levels.push_back (std::move (level));
    }

    // The history ring is stored twice, so a window of 2P or of the direct taps reads contiguously
    // from any start; foreground levels up to 512 samples give 2048.
    historySize = std::max (2048, nextPowerOfTwo (2 * largestForeground));
    history.assign ((size_t) (2 * historySize), 0.0f);

    // Four blocks of the largest background level, one per job slot: a 4096-sample level gives
    // 16384.
    sharedInputSize = largestBackground > 0 ? nextPowerOfTwo (4 * largestBackground) : 0;
    sharedInput.reset (sharedInputSize > 0 ? new std::atomic<float>[(size_t) sharedInputSize] : nullptr);

    responses.dropInUse();
    reset();
    // A response offered meanwhile wins over the kept one; either way, one reference passes to
    // install.
    if (auto* waiting = responses.take())
    {
        release (keep, *retirer);
        keep = waiting;
    }
    if (keep != nullptr)
    {
        for (auto& level : levels)
            if (keep->partitions (level->index) > 0)
                level->allocate();
        install (keep, false);
    }
    prepared = true;
}

void RoomConvolver::reset()
{
    stopWorkers();
    std::fill (history.begin(), history.end(), 0.0f);
    for (int i = 0; i < sharedInputSize; ++i)
        sharedInput[(size_t) i].store (0.0f, std::memory_order_relaxed);
    sharedWritten.store (0);
    position = 0;
    for (auto& level : levels)
    {
        level->spectra.clear();
        level->output.clear();
        // -2 makes the next compute see a gap; heardFrom far in the past disables the input
        // fade-in without overflowing when fadeLength is added.
        level->lastComputed = -2;
        level->heardFrom = std::numeric_limits<std::int64_t>::min() / 2;
        level->outputJob[0].store (-1);
        level->outputJob[1].store (-1);
        level->postedJob.fill (-1);
        level->lastLate = -1;
        level->posted.store (0);
        level->done.store (0);
        if (level->next != nullptr)
        {
            release (level->current, *retirer);
            level->current = level->next;
            level->next = nullptr;
        }
        release (level->fading, *retirer);
        level->fading = nullptr;
    }
    responses.endFade();
    priorityTaken = false;
    retirer->drain();
    startWorkers();
}

void RoomConvolver::loadImpulseResponse (const juce::AudioBuffer<float>& source)
{
    juce::ScopedNoDenormals noDenormals;
    // Before prepare, maxLength is zero and the whole source is kept; the spare, if any, lends its
    // memory.
    auto* response = Response::build (source, std::max (1, maxLength > 0 ? maxLength : source.getNumSamples()),
                                      spare.exchange (nullptr));
    {
        // A level's memory is made before the first response that reaches it is
        // published, so neither its worker nor the audio thread ever allocates;
        // levels no response has reached cost nothing.
        const std::lock_guard<std::mutex> lock (loading);
        for (auto& level : levels)
            if (response->partitions (level->index) > 0)
                level->allocate();
    }
    responses.offer (response);
}

void RoomConvolver::installPendingWithoutFade() noexcept
{
    if (auto* response = responses.take())
        install (response, false);
}

void RoomConvolver::install (Response* response, bool fade) noexcept
{
    responses.install (response, fade);

    for (auto& level : levels)
    {
        release (level->next, *retirer);
        level->next = nullptr;
        // Each level holds its own reference besides the slot's.
        acquire (response);
        // With a fade, the level switches at its next block boundary in finishBlocks, which fades
        // it in from the current one.
        if (fade && level->current != nullptr)
            level->next = response;
        else
        {
            release (level->current, *retirer);
            release (level->fading, *retirer);
            level->fading = nullptr;
            level->current = response;
        }
    }
    currentLength.store (response->length, std::memory_order_relaxed);
    responsesTaken.fetch_add (1, std::memory_order_relaxed);
}

void RoomConvolver::process (const float* input, float* left, float* right, int numSamples, Pace pace) noexcept
{
    if (! prepared || numSamples <= 0)
        return;
    juce::ScopedNoDenormals noDenormals; // a decaying tail must not cost a hundred times its work

    // Read once per reset on the calling thread; each worker sets its priority from these.
    if (! priorityTaken)
    {
        // Workers run just below the host's real-time priority, when it has one.
        priorityTaken = true;
        int policy = 0;
        sched_param param {};
        if (pthread_getschedparam (pthread_self(), &policy, &param) == 0)
        {
            audioPriority.store (param.sched_priority, std::memory_order_relaxed);
            audioPolicy.store (policy, std::memory_order_relaxed);
        }
    }

    // While holding is set or the slot is still fading, a pending response stays pending.
    if (auto* response = holding ? nullptr : responses.takeUnlessFading())
        install (response, true);

    const bool mayWait = pace == Pace::offline;
    for (int done = 0; done < numSamples;)
    {
        // Steps end at multiples of quantum, so finishBlocks runs on block boundaries: at position
        // 100, a call of 128 samples runs as 28, 64 and 36.
        const int n = std::min (numSamples - done, quantum - (int) (position % quantum));
        processQuantum (input + done, left + done, right + done, n, mayWait);
        done += n;
    }
}

void RoomConvolver::processQuantum (const float* input, float* left, float* right, int n, bool mayWait) noexcept
{
    // Input first: left may be the input array.
    const auto mask = (std::uint64_t) (historySize - 1);
    for (int i = 0; i < n; ++i)
    {
        const float x = input[i];
        const auto at = (size_t) ((std::uint64_t) (position + i) & mask);
        history[at] = x;
        history[at + (size_t) historySize] = x;
        if (sharedInputSize > 0)
            sharedInput[(size_t) ((std::uint64_t) (position + i) & (std::uint64_t) (sharedInputSize - 1))].store (
                x, std::memory_order_relaxed);
    }
    if (sharedInputSize > 0)
        sharedWritten.store (position + n, std::memory_order_release);

    // The first taps, directly.
    const float* window = history.data() + (size_t) ((std::uint64_t) (position - directTaps + 1) & mask);
    responses.play (left, right, n,
                    [&] (const Response* r, float* l, float* rr)
                    { filterRun (r->firstTaps[0], r->firstTaps[1], window, directTaps, n, l, rr); });

    for (auto& level : levels)
        addLevelOutput (*level, left, right, n, mayWait);

    position += n;
    if (position % quantum == 0)
        finishBlocks (mayWait);
}

void RoomConvolver::addLevelOutput (Level& level, float* left, float* right, int n, bool mayWait) noexcept
{
    if (position < level.offset)
        return;
    // Example: the 512-sample level at position 1100 plays job (1100 - 512) / 512 = 1 from sample
    // 76.
    const std::int64_t job = (position - level.offset) / level.size;
    const int at = (int) ((position - level.offset) % level.size);
    const auto slot = (size_t) (job % 2);

    if (level.outputJob[slot].load (std::memory_order_acquire) != job)
    {
        // A foreground level computes, and a background one posts, every block that plays, so a
        // block neither computed nor posted was silence.
        if (! level.background || level.postedJob[(size_t) (job % 4)] != job)
            return; // the level was silent then
        if (! (mayWait && waitForLevel (level, job)))
        {
            if (level.lastLate != job)
            {
                level.lastLate = job;
                latePartitions.fetch_add (1, std::memory_order_relaxed);
            }
            return;
        }
    }

    const float* out = level.output.data + slot * 2 * (size_t) level.size + (size_t) at;
    juce::FloatVectorOperations::add (left, out, n);
    juce::FloatVectorOperations::add (right, out + level.size, n);
}

bool RoomConvolver::waitForLevel (Level& level, std::int64_t job) noexcept
{
    const auto slot = (size_t) (job % 2);
    level.waiting.store (true);
    // done past job without its output means the worker skipped it, its input window overwritten.
    while (level.outputJob[slot].load() != job && level.done.load() <= job)
        level.jobDone.wait();
    level.waiting.store (false);
    return level.outputJob[slot].load (std::memory_order_acquire) == job;
}

void RoomConvolver::finishBlocks (bool mayWait) noexcept
{
    for (auto& levelPointer : levels)
    {
        auto& level = *levelPointer;
        if (position % level.size != 0)
            continue;

        // The block whose window [(job - 1)P, (job + 1)P) has just completed; it plays from
        // position offset + job * P, no earlier than now since offset >= P.
        const std::int64_t job = position / level.size - 1;
        // A switch waits while this level is still fading, so no fade starts from a half-faded
        // mix.
        if (level.next != nullptr && level.fading == nullptr)
        {
            level.fading = level.current;
            level.current = level.next;
            level.next = nullptr;
            level.fadeJob = job;
        }
        Response* to = level.current;
        Response* from = level.fading;
        // The fade spans fadeJobs blocks: for the 64-sample level 8, so step is 1/512 and job
        // fadeJob + 3 starts at (192 + 0.5) / 512; larger levels fade over one block.
        const float step = 1.0f / (float) (level.fadeJobs() * level.size);
        const float start = ((float) ((job - level.fadeJob) * level.size) + 0.5f) * step;
        const bool plays = (from != nullptr && from->partitions (level.index) > 0)
            || (to != nullptr && to->partitions (level.index) > 0);

        if (plays && ! level.background)
        {
            const auto first =
                (size_t) ((std::uint64_t) (position - 2 * level.size) & (std::uint64_t) (historySize - 1));
            std::memcpy (level.time.data, history.data() + first, sizeof (float) * (size_t) (2 * level.size));
            level.compute (job, from, to, start, step);
        }
        else if (plays)
        {
            auto& slot = level.jobs[(size_t) (job % 4)];
            const auto previous = slot.index.load (std::memory_order_relaxed);
            // Offline, the worker is kept within a block of the audio: a bounce
            // loses no block and no input the worker still has to read (the
            // shared input holds four of the level's blocks), however busy
            // the machine.
            const auto caughtUp = std::min (level.posted.load (std::memory_order_relaxed), job - 1);
            if (mayWait && level.done.load (std::memory_order_acquire) < caughtUp)
            {
                level.waiting.store (true);
                while (level.done.load() < caughtUp)
                    level.jobDone.wait();
                level.waiting.store (false);
            }
            // The slot still holds a job the worker has not finished, so this block is not posted.
            if (previous >= 0 && previous >= level.done.load (std::memory_order_acquire))
            {
                // The worker is four blocks behind: this block of the level is lost.
                latePartitions.fetch_add (1, std::memory_order_relaxed);
            }
            else
            {
                // The worker releases these after the job; stopWorkers releases those of jobs
                // never run.
                acquire (from);
                acquire (to);
                slot.from = from;
                slot.to = to;
                slot.fadeStart = start;
                slot.fadeStep = step;
                // The release store to posted publishes the slot's fields to the worker, which
                // acquires posted before scanning.
                slot.index.store (job, std::memory_order_relaxed);
                level.postedJob[(size_t) (job % 4)] = job;
                level.posted.store (job + 1, std::memory_order_release);
                level.jobReady.post();
            }
        }

        // The fade ends with its last block computed or posted: for the 64-sample level, after job
        // fadeJob + 7.
        if (level.fading != nullptr && job >= level.fadeJob + level.fadeJobs() - 1)
        {
            release (level.fading, *retirer);
            level.fading = nullptr;
        }
    }
}

void RoomConvolver::workerLoop (Level& level)
{
    juce::ScopedNoDenormals noDenormals;
    std::int64_t nextJob = 0;
    for (;;)
    {
        level.jobReady.wait();
        if (level.exit.load())
            return;

        const int policy = audioPolicy.load (std::memory_order_relaxed);
        // Only under a real-time audio policy, once per level; appliedPriority is set even if the
        // call is refused, so it is not retried.
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && level.appliedPriority < 0)
        {
            // Below the audio thread, shorter partitions (nearer deadlines) first.
            sched_param param {};
            // Example: audio priority 70 gives level 2's worker 68 and level 3's 67, never below
            // 1.
            param.sched_priority = std::max (1, audioPriority.load (std::memory_order_relaxed) - level.index);
            level.appliedPriority = param.sched_priority;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param); // refused without the right: fine
        }

        for (;;)
        {
            // Takes the lowest posted job not yet done, so jobs run in order however many were
            // posted per wake; with none left, the worker waits again.
            const auto limit = level.posted.load (std::memory_order_acquire);
            std::int64_t job = -1;
            for (auto& slot : level.jobs)
            {
                const auto index = slot.index.load (std::memory_order_relaxed);
                if (index >= nextJob && index < limit && (job < 0 || index < job))
                    job = index;
            }
            if (job < 0)
                break;

            auto& slot = level.jobs[(size_t) (job % 4)];

            // Copy the input window, then check nothing in it was rewritten meanwhile.
            const std::int64_t first = (job - 1) * level.size;
            for (int i = 0; i < 2 * level.size; ++i)
            {
                const std::int64_t at = first + i;
                level.time.data[i] = at < 0
                    ? 0.0f
                    : sharedInput[(size_t) ((std::uint64_t) at & (std::uint64_t) (sharedInputSize - 1))].load (
                        std::memory_order_relaxed);
            }
            // Past ring size, the oldest copied samples may already be newer input. Example: P
            // 4096, ring 16384, job 10: first is 36864, and the block is computed only while
            // sharedWritten <= 53248.
            if (sharedWritten.load (std::memory_order_acquire) - first <= sharedInputSize)
                level.compute (job, slot.from, slot.to, slot.fadeStart, slot.fadeStep);
            else
                level.lastComputed = -2; // its history has a hole now

            release (slot.from, *retirer);
            release (slot.to, *retirer);
            nextJob = job + 1;
            // Stored after compute publishes its output, so a waiting audio thread sees either the
            // output or a skipped job.
            level.done.store (job + 1);
            if (level.waiting.load())
                level.jobDone.post();
        }
    }
}
} // namespace convolution
