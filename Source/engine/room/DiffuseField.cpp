/*
 * Works out how strongly a receiver's two outputs correlate in a diffuse field, per octave band. A
 * microphone pair gets one closed-form figure for all bands from its kind and width. A head is
 * measured from its HRTF kernels: HeadBands transforms each direction's left and right kernels,
 * sums bin powers into bands per ear, and weights each direction's cross-spectrum by its share of
 * the sphere to get the ears' coherence. HeadBands::of keeps recent results, keyed by a hash of
 * the kernels and the rate.
 */
#include "DiffuseField.h"
#include "OctaveBands.h"
#include "engine/head/HrtfTables.h"

#include "convolution/AlignedFloats.h"
#include "convolution/Fft.h"
#include "convolution/PartitionShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace diffuse
{
namespace
{
constexpr int bands = materials::bands;
constexpr double pi = 3.14159265358979323846;
using octave::edge;
} // namespace

Bands microphoneCoherence (Receiver receiver, double width)
{
    double rho = 1.0;
    switch (receiver)
    {
        case Receiver::xy:
            // For XY the figure runs from 1 at width 0 to 0.75 at width 1.
            rho = 0.75 * (1.0 + std::cos (width * pi / 2.0) / 3.0);
            break;
        case Receiver::msCardioid:
            // This falls from 1 at width 0 to 0 at width 1; the omni form below gives 0.5 at width
            // 1.
            rho = (1.0 - width * width) / (1.0 + width * width);
            break;
        case Receiver::msOmni:
            rho = (1.0 - width * width / 3.0) / (1.0 + width * width / 3.0);
            break;
        case Receiver::binaural:
            break;
    }
    Bands b;
    b.fill (rho);
    return b;
}

HeadBands::HeadBands (const HrtfRing& ring, int taps, double rate)
{
    // Bins of 10 Hz or finer, so that each octave band's energy is the sum
    // over the band itself (a transform of twice the taps alone puts the
    // lowest bands' edges a hundred hertz or more astray).
    const int n = convolution::nextPowerOfTwo (std::max ({ 8192, 2 * std::max (1, taps), (int) std::min (1.0e6, rate / 10.0) }));
    const bool sphere = ring.sphereLeft != nullptr && ring.sphereRight != nullptr;
    const int slots = sphere ? hrtf::numSlots : hrtf::slotsPerRing;
    const float* left = sphere ? ring.sphereLeft : ring.left;
    const float* right = sphere ? ring.sphereRight : ring.right;
    energy.resize ((size_t) slots);
    // resize has already given each slot zeroed energies, so an early return leaves all energies
    // and the coherence at zero.
    if (taps <= 0 || left == nullptr || right == nullptr || ! (rate > 0.0))
        return;

    // Each bin's band; bins below the lowest band belong to none.
    std::vector<int> bandOf ((size_t) (n / 2 + 1), -1);
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = k * rate / n;
        if (f < edge (0))
            continue;
        int b = 0;
        // Bins above the top band's upper edge fall into the top band, because b stops at bands -
        // 1.
        while (b < bands - 1 && f >= edge (b + 1))
            ++b;
        bandOf[(size_t) k] = b;
    }

    const auto& fft = convolution::fftOfSize (n);
    const int stride = convolution::spectrumStride (n / 2);
    convolution::AlignedFloats time, l, r;
    time.allocate ((size_t) n);
    l.allocate ((size_t) (2 * stride));
    r.allocate ((size_t) (2 * stride));
    Bands cross {}, powerL {}, powerR {};
    for (int slot = 0; slot < slots; ++slot)
    {
        // A ring of c directions at elevation e stands for cos e / c of the sphere.
        const int ringIndex = sphere ? slot / hrtf::slotsPerRing : hrtf::horizontalRing;
        const float* around = azimuths + ringIndex * hrtf::slotsPerRing;
        const int position = slot % hrtf::slotsPerRing;
        // A slot whose azimuth entry is 1e8 or more holds no direction: it is skipped, keeps zero
        // energy and is not counted among the ring's directions.
        if (! (around[position] < 1.0e8f))
            continue;
        int directions = 0;
        for (int k = 0; k < hrtf::slotsPerRing; ++k)
            directions += around[k] < 1.0e8f ? 1 : 0;
        const double elevation = (-40.0 + 10.0 * ringIndex) * pi / 180.0;
        // The cosine is floored at 0.02. With, say, 24 directions, each direction of a ring at 0°
        // weighs 1/24 and each of a ring at 60° weighs 0.5/24.
        const double share = std::max (0.02, std::cos (elevation)) / directions;
        for (auto [kernel, spectrum] : { std::pair { left, &l }, std::pair { right, &r } })
        {
            time.clear();
            // The first taps values of each kernel go into a zeroed buffer of n, which pads the
            // rest; slots lie ring.taps apart.
            std::copy (kernel + (size_t) slot * (size_t) ring.taps, kernel + (size_t) slot * (size_t) ring.taps + taps, time.data);
            fft.toSpectrum (time.data, spectrum->data, spectrum->data + stride);
        }
        auto& e = energy[(size_t) slot];
        e[0].fill (0.0);
        e[1].fill (0.0);
        const float *lr = l.data, *li = l.data + stride, *rr = r.data, *ri = r.data + stride;
        for (int k = 0; k <= n / 2; ++k)
        {
            const int b = bandOf[(size_t) k];
            if (b < 0)
                continue;
            // Edge bins count once and all others twice, so after dividing by n a band's sum
            // equals the kernel's energy in that band, by Parseval's relation for an unscaled
            // forward transform.
            const double weight = (k == 0 || k == n / 2 ? 1.0 : 2.0) / n; // Parseval, one-sided
            const double pl = (double) lr[k] * lr[k] + (double) li[k] * li[k], pr = (double) rr[k] * rr[k] + (double) ri[k] * ri[k];
            e[0][(size_t) b] += weight * pl;
            e[1][(size_t) b] += weight * pr;
            // This is the real part of the left spectrum times the right's conjugate, the
            // numerator of the coherence.
            cross[(size_t) b] += share * weight * ((double) lr[k] * rr[k] + (double) li[k] * ri[k]);
            powerL[(size_t) b] += share * weight * pl;
            powerR[(size_t) b] += share * weight * pr;
        }
    }
    for (int b = 0; b < bands; ++b)
    {
        const double p = std::sqrt (powerL[(size_t) b] * powerR[(size_t) b]);
        // Rounding can push the ratio past ±1, hence the clamp; a band with no power is given full
        // coherence.
        coherence[(size_t) b] = p > 0.0 ? std::clamp (cross[(size_t) b] / p, -1.0, 1.0) : 1.0;
    }
}

std::shared_ptr<const HeadBands> HeadBands::of (const HrtfRing& ring, int taps, double rate)
{
    const bool sphere = ring.sphereLeft != nullptr && ring.sphereRight != nullptr;
    const int slots = sphere ? hrtf::numSlots : hrtf::slotsPerRing;
    const float* left = sphere ? ring.sphereLeft : ring.left;
    const float* right = sphere ? ring.sphereRight : ring.right;

    // The key: what is computed from, the responses' every value included.
    auto key = (std::uint64_t) 0x9E3779B97F4A7C15ull;
    // Taps and slot count enter the key directly and the rate by its bit pattern, so rates
    // differing in any bit get separate entries.
    key ^= (std::uint64_t) taps;
    key ^= (std::uint64_t) slots << 20;
    std::uint64_t rateBits = 0;
    std::memcpy (&rateBits, &rate, sizeof rateBits);
    const auto mix = [&key] (std::uint64_t v) { key = (key ^ v) * (std::uint64_t) 0x100000001B3ull, key ^= key >> 29; };
    mix (rateBits);
    // Only the first min(taps, ring.taps) values of each kernel are hashed, the same values the
    // constructor reads, so equal kernels at another address find the same entry.
    if (left != nullptr && right != nullptr && taps > 0)
        for (const float* kernels : { left, right })
            for (int slot = 0; slot < slots; ++slot)
                for (int i = 0; i < std::min (taps, ring.taps); ++i)
                {
                    std::uint32_t bits = 0;
                    std::memcpy (&bits, kernels + (size_t) slot * (size_t) ring.taps + i, sizeof bits);
                    mix (bits);
                }

    static std::mutex lock;
    static std::deque<std::pair<std::uint64_t, std::shared_ptr<const HeadBands>>> kept;
    {
        // The lock covers only the lookup and the insertion, so building a set does not block
        // other lookups.
        const std::lock_guard<std::mutex> guard (lock);
        for (const auto& [k, bands] : kept)
            if (k == key)
                return bands;
    }
    // Passing min(taps, ring.taps) keeps the constructor from reading past a slot's kernel.
    auto made = std::make_shared<const HeadBands> (ring, std::min (taps, ring.taps), rate);
    const std::lock_guard<std::mutex> guard (lock);
    kept.emplace_front (key, made);
    // A hit does not move its entry forward, so the entry inserted longest ago is dropped once
    // there are more than four.
    if (kept.size() > 4) // a few sets and rates; each is a few kilobytes
        kept.pop_back();
    return made;
}
} // namespace diffuse
