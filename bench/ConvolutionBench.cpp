// The audio path played in real time on a SCHED_FIFO thread (where the system
// allows it), as a host plays it: the whole engine with a computed room, the
// convolver alone, and zita-convolver 4 in vector mode with a response of the
// same length, next to a bare loop that only copies. Prints a table; asserts nothing.
//
//   ConvolutionBench [seconds per row, default 20] [rate] [block] [default|largest]
// (the last three pick rows; 0 or "all" for every one)
#include "RoomIR2D.h"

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

IrBoxCalculatorParams room (bool largest, double rate)
{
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
};

// Calls block() once per block period for `seconds` after a one-second warm-up,
// on a real-time thread, and measures it.
Row pace (double rate, int blockSize, double seconds, const std::function<void()>& block)
{
    Row row;
    std::thread audio ([&]
    {
        sched_param param {};
        param.sched_priority = audioPriority;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &param); // refused without the right: fine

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
            deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
            std::this_thread::sleep_until (deadline);
        }
        row.cpu = (processCpuSeconds() - cpuStart) / (blocks * period);
        for (double t : took)
            row.mean += t / (double) took.size();
        std::sort (took.begin(), took.end());
        row.p999 = took[std::min (took.size() - 1, (size_t) (0.999 * (double) took.size()))];
        row.worst = took.back();
        row.over = (int) std::count_if (took.begin(), took.end(), [] (double t) { return t > 1.0; });
    });
    audio.join();
    return row;
}

void print (double rate, int block, const char* roomName, int taps, const char* what, const Row& r)
{
    std::printf ("%6.0f %5d %-8s %8d %-16s %7.4f %7.3f %7.3f %7.2f %5d %6lld %8.1f\n", rate, block, roomName, taps, what,
                 r.cpu, r.mean, r.p999, r.worst, r.over, r.late, r.megabytes);
    std::fflush (stdout);
}

void fillNoise (float* x, int n, juce::Random& rng)
{
    for (int i = 0; i < n; ++i)
        x[i] = rng.nextFloat() - 0.5f;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::max (1.0, juce::String (argv[1]).getDoubleValue()) : 20.0;
    const double onlyRate = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 0.0;
    const int onlyBlock = argc > 3 ? juce::String (argv[3]).getIntValue() : 0;
    const juce::String onlyRoom = argc > 4 ? juce::String (argv[4]) : juce::String ("all");

    std::printf ("Audio path played in real time, %.0f s per row after 1 s of warm-up.\n", seconds);
    std::printf ("cpu: all threads' CPU per audio second (share of one core); mean, p99.9, worst: audio thread's\n");
    std::printf ("time per block over the block period; over: blocks longer than their period; late: background\n");
    std::printf ("partition blocks left out (zita: blocks with a late level); MB: resident memory the row added.\n\n");
    std::printf ("%6s %5s %-8s %8s %-16s %7s %7s %7s %7s %5s %6s %8s\n", "rate", "block", "room", "taps", "path", "cpu",
                 "mean", "p99.9", "worst", "over", "late", "MB");

    for (double rate : { 48000.0, 96000.0 })
    {
        if (onlyRate > 0.0 && std::abs (onlyRate - rate) > 1.0)
            continue;
        for (bool largest : { false, true })
        {
            const char* roomName = largest ? "largest" : "default";
            if (onlyRoom != "all" && onlyRoom != roomName)
                continue;
            const auto request = room (largest, rate);

            for (int blockSize : { 64, 128, 256, 512 })
            {
                if (onlyBlock > 0 && onlyBlock != blockSize)
                    continue;
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::Random rng (1);

                if (! largest || onlyRoom == "largest")
                {
                    print (rate, blockSize, "-", 0, "bare loop", pace (rate, blockSize, seconds, [&]
                    {
                        fillNoise (buffer.getWritePointer (0), blockSize, rng);
                        buffer.copyFrom (1, 0, buffer, 0, 0, blockSize);
                    }));
                }

                int taps = 0;
                {
                    const double before = residentMegabytes();
                    auto engine = std::make_unique<BoxRoomIR>();
                    std::fflush (stdout);
                    const auto saved = dup (1);
                    std::freopen ("/dev/null", "w", stdout); // the engine's diagnostics
                    engine->initialize (2);
                    engine->prepare ({ rate, (juce::uint32) blockSize, 2 });
                    engine->makeCurrent (request, 60000);
                    std::fflush (stdout);
                    dup2 (saved, 1);
                    close (saved);
                    taps = engine->getReflectionsLength();
                    auto row = pace (rate, blockSize, seconds, [&]
                    {
                        fillNoise (buffer.getWritePointer (0), blockSize, rng);
                        buffer.copyFrom (1, 0, buffer, 0, 0, blockSize);
                        engine->process (buffer);
                    });
                    row.late = engine->getLatePartitions();
                    row.megabytes = residentMegabytes() - before;
                    print (rate, blockSize, roomName, taps, "whole engine", row);
                }

                const auto left = decayingNoise (taps, 2), right = decayingNoise (taps, 3);
                {
                    const double before = residentMegabytes();
                    auto convolver = std::make_unique<convolution::RoomConvolver>();
                    convolver->prepare (rate, taps);
                    juce::AudioBuffer<float> response (2, taps);
                    response.copyFrom (0, 0, left.data(), taps);
                    response.copyFrom (1, 0, right.data(), taps);
                    convolver->loadImpulseResponse (std::move (response));
                    convolver->installPendingWithoutFade();
                    std::vector<float> in ((size_t) blockSize), outL ((size_t) blockSize), outR ((size_t) blockSize);
                    auto row = pace (rate, blockSize, seconds, [&]
                    {
                        fillNoise (in.data(), blockSize, rng);
                        convolver->process (in.data(), outL.data(), outR.data(), blockSize);
                    });
                    row.late = convolver->getLatePartitions();
                    row.megabytes = residentMegabytes() - before;
                    print (rate, blockSize, roomName, taps, "convolver", row);
                }
                {
                    const double before = residentMegabytes();
                    auto zita = std::make_unique<Convproc>();
                    zita->set_options (Convproc::OPT_VECTOR_MODE);
                    zita->configure (1, 2, (uint32_t) taps, (uint32_t) blockSize, (uint32_t) std::max (blockSize, 64),
                                     Convproc::MAXPART, 0.5f);
                    zita->impdata_create (0, 0, 1, const_cast<float*> (left.data()), 0, taps);
                    zita->impdata_create (0, 1, 1, const_cast<float*> (right.data()), 0, taps);
                    zita->start_process (audioPriority - 1, SCHED_FIFO);
                    long long late = 0;
                    auto row = pace (rate, blockSize, seconds, [&]
                    {
                        fillNoise (zita->inpdata (0), blockSize, rng);
                        if ((zita->process (false) & Convproc::FL_LATE) != 0)
                            ++late;
                    });
                    row.late = late;
                    row.megabytes = residentMegabytes() - before;
                    zita->stop_process();
                    while (! zita->check_stop())
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                    zita->cleanup();
                    print (rate, blockSize, roomName, taps, "zita-convolver", row);
                }
            }
        }
    }
    return 0;
}
