#pragma once

#include "Kernels.h"
#include "PartitionShapes.h"
#include "Retirer.h"

#include <algorithm>
#include <atomic>

namespace convolution
{
// The hand-over of one kind of response R (reference-counted, freed by a
// Retirer): a loading thread offers finished responses, newest wins; the audio
// thread takes one at a block boundary, installs it, and plays it with a fade
// from the one it replaces, both on the same input.
template <typename R>
class ResponseSlot
{
public:
    explicit ResponseSlot (Retirer& retirerToUse) : retirer (retirerToUse) {}
    ~ResponseSlot() { releaseAll(); }
    ResponseSlot (const ResponseSlot&) = delete;
    ResponseSlot& operator= (const ResponseSlot&) = delete;

    // Loading thread: a response offered before the last one was taken replaces it.
    void offer (R* response) noexcept
    {
        if (auto* replaced = pending.exchange (response, std::memory_order_acq_rel))
            release (replaced, retirer); // never taken: a newer one came first
    }

    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }

    // What the loading thread left, now the caller's (or nothing).
    R* take() noexcept { return pending.exchange (nullptr, std::memory_order_acq_rel); }

    // A response that arrives during a fade waits for its end: restarting a
    // fade from a half-faded mix would be a step.
    R* takeUnlessFading() noexcept { return fadingFrom == nullptr ? take() : nullptr; }

    // Makes a response current, taking its reference; with a fade the old one is
    // kept to fade from, otherwise let go at once.
    void install (R* response, bool fade) noexcept
    {
        if (fade && inUse != nullptr)
        {
            release (fadingFrom, retirer);
            fadingFrom = inUse;
            fadePosition = 0;
        }
        else
        {
            release (inUse, retirer);
            endFade();
        }
        inUse = response;
    }

    void endFade() noexcept
    {
        release (fadingFrom, retirer);
        fadingFrom = nullptr;
    }

    // Lets go of the responses in use and faded from (not of one still pending).
    void dropInUse() noexcept
    {
        release (inUse, retirer);
        inUse = nullptr;
        endFade();
    }

    void releaseAll() noexcept
    {
        dropInUse();
        if (auto* waiting = take())
            release (waiting, retirer);
    }

    R* current() const noexcept { return inUse; }

    // Plays the current response into left and right (silence without one),
    // play (response, left, right) writing n <= quantum samples; during a fade,
    // mixes the old one's output under it over fadeLength samples, then lets it go.
    template <typename Play>
    void play (float* left, float* right, int n, Play&& playOne) noexcept
    {
        const auto playOrSilence = [&] (const R* r, float* l, float* rr)
        {
            if (r != nullptr)
                return playOne (r, l, rr);
            std::fill (l, l + n, 0.0f);
            std::fill (rr, rr + n, 0.0f);
        };
        playOrSilence (inUse, left, right);
        if (fadingFrom == nullptr)
            return;
        float oldLeft[quantum], oldRight[quantum];
        playOrSilence (fadingFrom, oldLeft, oldRight);
        const int fading = std::min (n, fadeLength - fadePosition);
        const float start = ((float) fadePosition + 0.5f) / (float) fadeLength, step = 1.0f / (float) fadeLength;
        fadeFrom (left, oldLeft, fading, start, step);
        fadeFrom (right, oldRight, fading, start, step);
        fadePosition += fading;
        if (fadePosition >= fadeLength)
            endFade();
    }

private:
    Retirer& retirer;
    std::atomic<R*> pending { nullptr };
    R* inUse = nullptr;
    R* fadingFrom = nullptr;
    int fadePosition = 0;
};
} // namespace convolution
