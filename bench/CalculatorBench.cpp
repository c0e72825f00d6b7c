// Images per second of one calculator thread, per receiver and rate, for the
// default room and the largest, least damped one; a whole recomputation on two
// calculators; and the time from a timer's request to the new room in use while
// audio plays. Prints tables; asserts nothing.
#include "../tests/EngineProbe.h"
#include "../tests/TestRooms.h"
#include "engine/room/Materials.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct Room
{
    const char* name;
    float x, y, damping;
};

double imagesPerSecond (const Room& room, int type, double rate, int taps, float hrtfRate)
{
    IrBoxCalculatorParams p;
    p.roomX = room.x;
    p.roomY = room.y;
    p.listenerX = 0.5f * room.x;
    p.listenerY = 0.25f * room.y;
    p.sourceX = 0.5f * room.x;
    p.sourceY = 0.75f * room.y;
    p.damping = room.damping;
    p.hfDamping = 0.1f;
    p.reverbType = type;
    p.stereoWidth = 0.5f;
    p.sampleRate = rate;

    const auto plan = IrWorkPlan::make (p, 1, taps);
    // A fixed band of rows around the middle, the densest part of the work.
    const int rows = juce::jmin (2 * plan.order - 1, 40);

    std::atomic<bool> busy { false };
    juce::AudioBuffer<float> buffer;
    int size = taps;
    float hrtfRateVar = hrtfRate;
    IrBoxCalculator calc;
    calc.setCalculatingBool (&busy);
    calc.setBuffer (&buffer);
    calc.setHrtfVars (&size, &hrtfRateVar);
    calc.setParams (p);
    calc.order = plan.order;
    calc.rowBegin = -rows / 2;
    calc.rowEnd = calc.rowBegin + rows;
    calc.irLength = plan.reflectionsLength;

    // Repeat until the figure rests on at least half a second of work.
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> seconds {};
    do
    {
        calc.run();
        ++runs;
        seconds = std::chrono::steady_clock::now() - start;
    } while (seconds.count() < 0.5);
    return (double) runs * (double) rows * (double) (2 * plan.order - 1) / seconds.count();
}
} // namespace

IrBoxCalculatorParams roomRequest (float side, float damping, int type, double rate, float sourceX = 0.5f,
                                   float hfDamping = 0.1f)
{
    IrBoxCalculatorParams p;
    p.roomX = side > 5.0f ? side : 3.0f;
    p.roomY = side > 5.0f ? side : 4.7f;
    p.listenerX = 0.5f * p.roomX, p.listenerY = 0.25f * p.roomY;
    p.sourceX = sourceX * p.roomX, p.sourceY = 0.75f * p.roomY;
    p.damping = damping, p.hfDamping = hfDamping, p.reverbType = type, p.stereoWidth = 0.5f;
    p.sampleRate = rate;
    return p;
}

// The same floor as a 3-D room: the parameters' default height and surfaces,
// or the largest, most reflective box (ceramic tiles all round).
void make3d (IrBoxCalculatorParams& p, bool largest)
{
    p.model = (int) RoomModel::box3d;
    p.roomZ = largest ? 10.0f : 2.7f;
    p.listenerZ = 0.45f * p.roomZ, p.sourceZ = 0.55f * p.roomZ;
    p.walls = largest ? materials::ceramicTiles + 1 : 0;
    p.floor = largest ? materials::ceramicTiles : materials::woodenFloor;
    p.ceiling = largest ? materials::ceramicTiles : materials::plaster;
}

struct Timing
{
    double inAll = 0.0, calculate = 0.0, transfer = 0.0;
};

// The run whose whole time is the median.
const Timing& median (std::vector<Timing>& runs)
{
    std::sort (runs.begin(), runs.end(), [] (const Timing& a, const Timing& b) { return a.inAll < b.inAll; });
    return runs[runs.size() / 2];
}

// calculate() until the engine is idle again, and when its calculators finished.
Timing timeRecomputation (BoxRoomIR& engine, const IrBoxCalculatorParams& request)
{
    const auto start = std::chrono::steady_clock::now();
    engine.calculate (request);
    auto calculated = start;
    while (! engine.isIdle())
    {
        if (calculated == start && ! engine.getCalculatingState())
            calculated = std::chrono::steady_clock::now();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    const auto end = std::chrono::steady_clock::now();
    if (calculated == start)
        calculated = end;
    const auto seconds = [] (auto d) { return std::chrono::duration<double> (d).count(); };
    return { seconds (end - start), seconds (calculated - start), seconds (end - calculated) };
}

// Standard output is the engine's diagnostics; the tables go to a copy of it.
FILE* table = stdout;

void wholeRecomputes (const char* only)
{
    std::fprintf (table, "\nWhole recomputation, two calculators: calculate() to the response handed over, in seconds\n");
    std::fprintf (table, "%-34s %-16s %10s %10s %10s %10s %12s\n", "", "", "", "first room", "", "", "next rooms");
    std::fprintf (table, "%-34s %-16s %10s %10s %10s %10s %12s\n", "room", "receiver", "rate", "in all", "calculate", "transfer", "in all");
    const char* types[] = { "XY", "MS with Cardio", "MS with Omni", "Binaural" };
    // The least "HF Damping" is the slowest: with more, the highest orders
    // low-pass to exact zeros and are passed over.
    // A SOFA set's responses are longer than the built-in ones (the KEMAR
    // file's 512 taps at 44.1 kHz against 128), and binaural work grows with them.
    juce::String error;
    const auto sofa = HrtfSet::fromSofaFile (juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"), error);
    struct Case { const char* name; bool largest; float hfDamping; bool ownSet; bool box3d; };
    const Case cases[] = { { "3 x 4.7 m, damping 0.05", false, 0.1f, false, false },
                           { "3-D 3 x 4.7 x 2.7 m, defaults", false, 0.1f, false, true },
                           { "10 x 10 m, damping 0.005", true, 0.1f, false, false },
                           { "10 x 10 m, 0.005, HF damping 0.01", true, 0.01f, false, false },
                           { "3-D 10 m cube, ceramic tiles", true, 0.1f, false, true },
                           { "10 x 10 m, 0.005, KEMAR SOFA set", true, 0.1f, true, false } };
    for (const auto& c : cases)
    {
        if (only != nullptr && std::strstr (c.name, only) == nullptr)
            continue;
        for (double rate : { 48000.0, 96000.0 })
            for (int type = c.ownSet ? 3 : 0; type < 4; ++type)
            {
                if (c.ownSet && sofa == nullptr)
                {
                    std::fprintf (table, "%-34s (no SOFA set: %s)\n", c.name, error.toRawUTF8());
                    break;
                }
                const bool largest = c.largest;
                auto request = roomRequest (largest ? 10.0f : 3.0f, largest ? 0.005f : 0.05f, type, rate, 0.5f, c.hfDamping);
                if (c.box3d)
                    make3d (request, largest);
                // The first room of a fresh engine (its convolver's memory not yet
                // made), the median of three engines; then the next rooms of the
                // last one, the source moved each time, the median of four.
                std::vector<Timing> first, next;
                for (int run = 0; run < 3; ++run)
                {
                    BoxRoomIR engine;
                    EngineProbe::initialize (engine, 2);
                    if (c.ownSet)
                        engine.setHrtfSet (sofa);
                    engine.prepare ({ rate, 256, 2 });
                    first.push_back (timeRecomputation (engine, request));
                    if (run < 2)
                        continue;
                    for (int move = 0; move < 4; ++move)
                    {
                        request.sourceX = (move % 2 == 0 ? 0.45f : 0.5f) * request.roomX;
                        next.push_back (timeRecomputation (engine, request));
                    }
                }
                const auto& f = median (first);
                std::fprintf (table, "%-34s %-16s %10.0f %10.3f %10.3f %10.3f %12.3f\n", c.name, types[type], rate,
                              f.inAll, f.calculate, f.transfer, median (next).inAll);
            }
    }
}

// The engine plays in real time on its own thread; the message thread asks
// for the room with the source moved, as the timer would; the clock stops when
// the audio thread has put the new reflections in use.
void requestToAudible (bool box3d)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    BoxRoomIR engine;
    engine.initialize();
    engine.prepare ({ rate, (juce::uint32) block, 2 });
    auto request = testrooms::defaultRoom (rate);
    if (box3d)
        make3d (request, false);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            buffer.clear();
            engine.process (buffer, false);
            next += std::chrono::microseconds ((int) (1e6 * block / rate));
            std::this_thread::sleep_until (next);
        }
    });
    engine.calculate (request);
    while (! engine.isIdle() || engine.isReflectionsPending())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    std::vector<double> times;
    for (int n = 0; n < 20; ++n)
    {
        request.sourceX = (n % 2 == 0 ? 0.3f : 0.7f) * request.roomX;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const int before = engine.getReflectionsTaken();
        const auto start = std::chrono::steady_clock::now();
        engine.calculate (request);
        while (engine.getReflectionsTaken() == before)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        times.push_back (1000.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    stop.store (true);
    audio.join();
    std::sort (times.begin(), times.end());
    std::fprintf (table, "\nRequest to new room in use, default room%s, 48 kHz, 128-sample blocks, 20 requests:\n",
                  box3d ? " in 3-D" : "");
    std::fprintf (table, "median %.1f ms, slowest %.1f ms\n", times[times.size() / 2], times.back());
}

// With an argument, only the whole recomputations whose room names contain it
// (for a profiler).
int main (int argc, char** argv)
{
    const char* only = argc > 1 ? argv[1] : nullptr;
    table = fdopen (dup (1), "w");
    std::freopen ("/dev/null", "w", stdout);
    juce::ScopedJuceInitialiser_GUI juce;
    const Room rooms[] = { { "3 x 4.7 m, damping 0.05", 3.0f, 4.7f, 0.05f }, { "10 x 10 m, damping 0.005", 10.0f, 10.0f, 0.005f } };
    const char* types[] = { "XY", "MS with Cardio", "MS with Omni", "Binaural" };
    struct Rate { double hz; int taps; float hrtfRate; };
    const Rate rates[] = { { 48000.0, 139, 48000.0f }, { 96000.0, 279, 96000.0f } };

    if (only != nullptr)
    {
        wholeRecomputes (only);
        std::fclose (table);
        return 0;
    }
    std::fprintf (table, "%-26s %-16s %10s %16s\n", "room", "receiver", "rate", "images/s per thread");
    for (const auto& room : rooms)
        for (int type = 0; type < 4; ++type)
            for (const auto& rate : rates)
            {
                const double ips = imagesPerSecond (room, type, rate.hz, rate.taps, rate.hrtfRate);
                std::fprintf (table, "%-26s %-16s %10.0f %16.0f\n", room.name, types[type], rate.hz, ips);
            }
    wholeRecomputes (nullptr);
    requestToAudible (false);
    requestToAudible (true);
    std::fclose (table);
    return 0;
}
