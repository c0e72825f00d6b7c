// The audio path played in real time on a SCHED_FIFO thread (where the system
// allows it), as a host plays it: the whole engine with a computed room, the
// convolver alone, and zita-convolver 4 in vector mode with a response of the
// same length, next to a bare loop that only copies. Each path is also rendered
// as fast as it goes, as a bounce does: on a virtual machine, waking a thread
// every period costs as much as the work, and the offline rows show the work
// alone. A control row, "same work", spins on plain arithmetic for as long as
// the whole engine's offline block takes, paced like the others: what the
// machine does to any audio thread that busy, engine or not. Prints a table;
// asserts nothing.
//
//   ConvolutionBench [seconds per row, default 20] [rate] [block] [default|largest|"hall 3-D"|"cube 3-D"]
// (the last three pick rows; 0 or "all" for every one)
#include "../tests/EngineProbe.h"
#include "engine/room/Materials.h"

#include <juce_events/juce_events.h>
#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int audioPriority = 80;

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double residentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            double kb = 0.0;
            status >> kb;
            return kb / 1024.0;
        }
        std::getline (status, key);
    }
    return 0.0;
}

// The rooms the rows play: the floor plan's default and largest; a mid-size
// 3-D room (the "Small hall" factory room) and the longest response the
// product makes (a 10 m cube of ceramic tiles, about 20 s).
const std::vector<std::string> roomNames { "default", "largest", "hall 3-D", "cube 3-D" };

IrBoxCalculatorParams room (const std::string& name, double rate)
{
    if (name == "hall 3-D" || name == "cube 3-D")
    {
        const bool hall = name == "hall 3-D";
        IrBoxCalculatorParams p;
        p.model = (int) RoomModel::box3d;
        p.roomX = 10.0f, p.roomY = hall ? 9.5f : 10.0f, p.roomZ = hall ? 5.0f : 10.0f;
        p.listenerX = 0.5f * p.roomX, p.listenerY = 0.3f * p.roomY, p.listenerZ = 0.25f * p.roomZ;
        p.sourceX = 0.5f * p.roomX, p.sourceY = 0.85f * p.roomY, p.sourceZ = 0.32f * p.roomZ;
        // Walls are a material + 1; floor and ceiling a material.
        p.walls = 1 + (hall ? materials::plaster : materials::ceramicTiles);
        p.floor = hall ? materials::woodenFloor : materials::ceramicTiles;
        p.ceiling = hall ? materials::woodPanelling : materials::ceramicTiles;
        p.furnishing = hall ? 3 : 0; // crowded
        p.damping = 0.03f, p.hfDamping = 0.05f;
        p.reverbType = 2; // MS with Omni
        p.stereoWidth = 0.8f;
        p.sampleRate = rate;
        return p;
    }
    const bool largest = name == "largest";
    IrBoxCalculatorParams p;
    p.roomX = largest ? 10.0f : 3.0f;
    p.roomY = largest ? 10.0f : 4.7f;
    p.listenerX = 0.5f * p.roomX, p.listenerY = 0.25f * p.roomY;
    p.sourceX = 0.5f * p.roomX, p.sourceY = 0.75f * p.roomY;
    p.damping = largest ? 0.005f : 0.05f;
    p.hfDamping = 0.1f;
    p.reverbType = largest ? 3 : 1;
    p.stereoWidth = 0.5f;
    p.sampleRate = rate;
    return p;
}

std::vector<float> decayingNoise (int length, int seed)
{
    std::vector<float> r ((size_t) length);
    juce::Random rng (seed);
    for (int i = 0; i < length; ++i)
        r[(size_t) i] = (rng.nextFloat() - 0.5f) * std::exp (-7.0f * (float) i / (float) length);
    return r;
}

struct Row
{
    double cpu = 0.0, mean = 0.0, p999 = 0.0, worst = 0.0;
    int over = 0;
    long long late = 0;
    double megabytes = 0.0;
    bool offline = false;
};

void summarise (Row& row, std::vector<double>& took)
{
    for (double t : took)
        row.mean += t / (double) took.size();
    std::sort (took.begin(), took.end());
    row.p999 = took[std::min (took.size() - 1, (size_t) (0.999 * (double) took.size()))];
    row.worst = took.back();
    row.over = (int) std::count_if (took.begin(), took.end(), [] (double t) { return t > 1.0; });
}

// Calls block() for `seconds` of audio after a one-second warm-up, once per
// block period when paced, else back to back, and measures it.
Row measure (double rate, int blockSize, double seconds, const std::function<void()>& block, bool paced)
{
    Row row;
    row.offline = ! paced;
    const double period = blockSize / rate;
    const int warmUp = (int) (rate / blockSize);
    const int blocks = (int) (seconds * rate / blockSize);
    std::vector<double> took;
    took.reserve ((size_t) blocks);
    double cpuStart = 0.0;
    auto deadline = Clock::now();
    for (int n = 0; n < warmUp + blocks; ++n)
    {
        if (n == warmUp)
            cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        block();
        if (n >= warmUp)
            took.push_back (std::chrono::duration<double> (Clock::now() - start).count() / period);
        if (paced)
        {
            deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
            std::this_thread::sleep_until (deadline);
        }
    }
    row.cpu = (processCpuSeconds() - cpuStart) / (blocks * period);
    summarise (row, took);
    return row;
}

// Paced on a real-time thread, as a host plays.
Row pace (double rate, int blockSize, double seconds, const std::function<void()>& block)
{
    Row row;
    std::thread audio ([&]
    {
        sched_param param {};
        param.sched_priority = audioPriority;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &param); // refused without the right: fine
        row = measure (rate, blockSize, seconds, block, true);
    });
    audio.join();
    return row;
}

// Back to back, as a bounce renders.
Row render (double rate, int blockSize, double seconds, const std::function<void()>& block)
{
    return measure (rate, blockSize, seconds, block, false);
}

void print (double rate, int block, const char* roomName, int taps, const char* what, const Row& r, double bare)
{
    char aboveBare[16] = "-";
    if (! r.offline && bare >= 0.0)
        std::snprintf (aboveBare, sizeof (aboveBare), "%+.4f", r.cpu - bare);
    std::printf ("%6.0f %5d %-8s %8d %-15s %-7s %7.4f %7s %7.3f %7.3f %7.2f %5d %6lld %8.1f\n", rate, block, roomName, taps,
                 what, r.offline ? "offline" : "paced", r.cpu, aboveBare, r.mean, r.p999, r.worst, r.over, r.late,
                 r.megabytes);
    std::fflush (stdout);
}

// Arithmetic on registers only: no memory, no threads, nothing to wait for.
float spin (long long iterations) noexcept
{
    float a = 1.0f, b = 0.5f;
    for (long long i = 0; i < iterations; ++i)
    {
        a = a * 0.999f + b;
        b = b * 0.998f + 0.001f;
    }
    return a + b;
}

double spinsPerSecond()
{
    volatile float sink = 0.0f;
    const auto start = Clock::now();
    sink = spin (50'000'000);
    juce::ignoreUnused (sink);
    return 50e6 / std::chrono::duration<double> (Clock::now() - start).count();
}

void fillNoise (float* x, int n, juce::Random& rng)
{
    for (int i = 0; i < n; ++i)
        x[i] = rng.nextFloat() - 0.5f;
}

// One audio path, built afresh for each run: its block function and, after
// the run, how many blocks of late work it counted.
struct Path
{
    std::function<void()> block;
    std::function<long long()> late;
    std::function<void()> finish = [] {};
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::max (1.0, juce::String (argv[1]).getDoubleValue()) : 20.0;
    const double onlyRate = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 0.0;
    const int onlyBlock = argc > 3 ? juce::String (argv[3]).getIntValue() : 0;
    const juce::String onlyRoom = argc > 4 ? juce::String (argv[4]) : juce::String ("all");

    std::printf ("Audio path played in real time (paced), %.0f s per row after 1 s of warm-up, and rendered as fast\n", seconds);
    std::printf ("as it goes (offline, waiting for late work). cpu: all threads' CPU per audio second (share of one\n");
    std::printf ("core); above bare: cpu minus the bare loop's at that rate and block; mean, p99.9, worst: audio\n");
    std::printf ("thread's time per block over the block period; over: blocks longer than their period; late:\n");
    std::printf ("background partition blocks left out (zita: blocks with a late level); MB: resident memory added.\n\n");
    std::printf ("%6s %5s %-8s %8s %-15s %-7s %7s %7s %7s %7s %7s %5s %6s %8s\n", "rate", "block", "room", "taps", "path",
                 "mode", "cpu", ">bare", "mean", "p99.9", "worst", "over", "late", "MB");

    std::map<std::pair<double, int>, double> bareCpu;
    const double spinRate = spinsPerSecond();
    for (double rate : { 48000.0, 96000.0 })
    {
        if (onlyRate > 0.0 && std::abs (onlyRate - rate) > 1.0)
            continue;
        for (const auto& name : roomNames)
        {
            const char* roomName = name.c_str();
            if (onlyRoom != "all" && onlyRoom != roomName)
                continue;
            const auto request = room (name, rate);
            const bool box3d = request.is3d();

            for (int blockSize : { 64, 128, 256, 512 })
            {
                if (onlyBlock > 0 && onlyBlock != blockSize)
                    continue;
                // The 3-D rooms at the blocks hosts use most at each rate.
                if (box3d && ! (rate < 50000.0 ? blockSize <= 128 : blockSize != 128))
                    continue;
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::Random rng (1);
                const auto key = std::make_pair (rate, blockSize);

                if (bareCpu.count (key) == 0)
                {
                    const auto row = pace (rate, blockSize, seconds, [&]
                    {
                        fillNoise (buffer.getWritePointer (0), blockSize, rng);
                        buffer.copyFrom (1, 0, buffer, 0, 0, blockSize);
                    });
                    bareCpu[key] = row.cpu;
                    print (rate, blockSize, "-", 0, "bare loop", row, -1.0);
                }
                const double bare = bareCpu[key];

                int taps = 0;
                std::vector<float> left, right;
                double engineOfflineMean = 0.0;
                const auto run = [&] (const char* what, const std::function<Path (bool offline)>& make)
                {
                    for (bool offline : { false, true })
                    {
                        const double before = residentMegabytes();
                        auto path = make (offline);
                        auto row = offline ? render (rate, blockSize, seconds, path.block)
                                           : pace (rate, blockSize, seconds, path.block);
                        row.late = path.late();
                        row.megabytes = residentMegabytes() - before;
                        path.finish();
                        print (rate, blockSize, roomName, taps, what, row, bare);
                        if (offline && std::string (what) == "whole engine")
                            engineOfflineMean = row.mean;
                    }
                };

                run ("whole engine", [&] (bool offline)
                {
                    auto engine = std::make_shared<BoxRoomIR>();
                    std::fflush (stdout);
                    const auto saved = dup (1);
                    std::freopen ("/dev/null", "w", stdout); // the engine's diagnostics
                    EngineProbe::initialize (*engine, 2);
                    engine->prepare ({ rate, (juce::uint32) blockSize, 2 });
                    engine->makeCurrent (request, 60000);
                    std::fflush (stdout);
                    dup2 (saved, 1);
                    close (saved);
                    taps = engine->getReflectionsLength();
                    return Path { [&, engine, offline]
                                  {
                                      fillNoise (buffer.getWritePointer (0), blockSize, rng);
                                      buffer.copyFrom (1, 0, buffer, 0, 0, blockSize);
                                      engine->process (buffer, offline);
                                  },
                                  [engine] { return (long long) engine->getLatePartitions(); } };
                });

                {
                    const auto iterations = (long long) (engineOfflineMean * blockSize / rate * spinRate);
                    volatile float sink = 0.0f;
                    print (rate, blockSize, roomName, taps, "same work", pace (rate, blockSize, seconds, [&]
                    {
                        sink = spin (iterations);
                    }), bare);
                }

                left = decayingNoise (taps, 2);
                right = decayingNoise (taps, 3);
                run ("convolver", [&] (bool offline)
                {
                    auto convolver = std::make_shared<convolution::RoomConvolver>();
                    convolver->prepare (rate, taps, blockSize);
                    juce::AudioBuffer<float> response (2, taps);
                    response.copyFrom (0, 0, left.data(), taps);
                    response.copyFrom (1, 0, right.data(), taps);
                    convolver->loadImpulseResponse (std::move (response));
                    convolver->installPendingWithoutFade();
                    const auto pace = offline ? convolution::Pace::offline : convolution::Pace::live;
                    auto io = std::make_shared<std::vector<float>> ((size_t) (3 * blockSize));
                    return Path { [&, convolver, io, pace]
                                  {
                                      float* in = io->data();
                                      fillNoise (in, blockSize, rng);
                                      convolver->process (in, in + blockSize, in + 2 * blockSize, blockSize, pace);
                                  },
                                  [convolver] { return (long long) convolver->getLatePartitions(); } };
                });

                run ("zita-convolver", [&] (bool offline)
                {
                    auto zita = std::make_shared<Convproc>();
                    zita->set_options (Convproc::OPT_VECTOR_MODE);
                    zita->configure (1, 2, (uint32_t) taps, (uint32_t) blockSize, (uint32_t) std::max (blockSize, 64),
                                     Convproc::MAXPART, 0.5f);
                    zita->impdata_create (0, 0, 1, left.data(), 0, taps);
                    zita->impdata_create (0, 1, 1, right.data(), 0, taps);
                    zita->start_process (audioPriority - 1, SCHED_FIFO);
                    auto late = std::make_shared<long long> (0);
                    return Path { [&, zita, late, offline]
                                  {
                                      fillNoise (zita->inpdata (0), blockSize, rng);
                                      if ((zita->process (offline) & Convproc::FL_LATE) != 0)
                                          ++*late;
                                  },
                                  [late] { return *late; },
                                  [zita]
                                  {
                                      zita->stop_process();
                                      while (! zita->check_stop())
                                          std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                      zita->cleanup();
                                  } };
                });
            }
        }
    }
    return 0;
}
