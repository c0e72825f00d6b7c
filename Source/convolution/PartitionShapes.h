#pragma once

#include <algorithm>
#include <climits>
#include <iterator>

namespace convolution
{
struct LevelShape
{
    int size;   // partition length P; transforms are 2P long
    int offset; // first tap
};

// Audio-thread levels need offset >= P, background ones offset >= 2P: the
// input block completes at least one block before its output is due. The
// 512-sample level never leaves the audio thread, so it starts at 512: the
// 64-sample level then holds 7 partitions rather than 15, which halves the
// work done every 64 samples.
inline constexpr LevelShape shapes[] = {
    { 64, 64 }, { 512, 512 }, { 4096, 8192 }, { 32768, 65536 }, { 262144, 524288 }
};
inline constexpr int numLevels = (int) std::size (shapes);
// The audio thread works in steps of this many samples.
inline constexpr int quantum = 64;
// The response's first taps, played directly in the time domain.
inline constexpr int directTaps = 64;
// Shortest cross-fade between responses, in samples; longer partitions fade over one of their blocks.
inline constexpr int fadeLength = 512;

// A background level's block is posted when its input is complete and due P
// samples later. A host block of more than P/2 samples would leave the worker
// half a partition or less (none at all beyond P), so such levels are computed
// on the audio thread instead. The 64- and 512-sample levels always are: their
// deadlines are too short to leave to another thread's wake-up under load.
inline bool runsInBackground (int index, int maxBlockSize)
{
    return index > 1 && maxBlockSize <= shapes[index].size / 2;
}

inline int levelEnd (int index)
{
    return index + 1 < numLevels ? shapes[index + 1].offset : INT_MAX;
}

// Partitions of level `index` a response of `length` taps fills.
inline int partitionsFor (int index, int length)
{
    const auto& s = shapes[index];
    const int end = std::min (length, levelEnd (index));
    return end > s.offset ? (end - s.offset + s.size - 1) / s.size : 0;
}

inline int nextPowerOfTwo (int value)
{
    int n = 1;
    while (n < value)
        n <<= 1;
    return n;
}
} // namespace convolution
