// The standalone application as a user starts it: on an X server with no
// sound card, it must show its window, and close like any window is closed.
#include <juce_graphics/juce_graphics.h>

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>

namespace
{
const juce::File application { VELMORA_STANDALONE };

// The application may destroy a window between our finding it and reading it
// (JUCE recreates its window when it changes the title bar); Xlib's default
// handler would end the test for that. With this one, the failed call just
// returns its failure and we look again.
int ignoreXError (::Display*, XErrorEvent*) { return 0; }

struct XConnection
{
    ::Display* x = XOpenDisplay (nullptr);
    XErrorHandler previous = XSetErrorHandler (ignoreXError);
    ~XConnection()
    {
        if (x != nullptr)
            XCloseDisplay (x);
        XSetErrorHandler (previous);
    }
};

// The top-level window with this title, searched below the root as deep as a
// window manager might have nested it.
Window findWindow (::Display* display, Window under, const char* title, int depth = 0)
{
    // JUCE names its windows in UTF-8 (WM_NAME of type UTF8_STRING), which XFetchName does not read.
    XTextProperty name {};
    if (XGetWMName (display, under, &name) != 0 && name.value != nullptr)
    {
        const bool same = name.format == 8 && juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems) == title;
        XFree (name.value);
        if (same)
            return under;
    }
    if (depth > 3)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, under, &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = findWindow (display, children[i], title, depth + 1);
    if (children != nullptr)
        XFree (children);
    return found;
}

juce::Image grab (::Display* display, Window window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};
    auto* shot = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (shot == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto pixel = XGetPixel (shot, x, y);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel & shot->red_mask) >> 16),
                                                  (juce::uint8) ((pixel & shot->green_mask) >> 8),
                                                  (juce::uint8) (pixel & shot->blue_mask)));
        }
    XDestroyImage (shot);
    return image;
}

// What a window manager sends when the user clicks a window's close button.
void askToClose (::Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

// Starts the application with this home (where it keeps its audio settings)
// and these extra environment variables. Its exit status lands in home/status
// and its output in home/status.log; a hung one is ended after two minutes
// (status 124).
bool startApplication (juce::ChildProcess& app, const juce::File& home, const juce::StringArray& environment = {})
{
    juce::StringArray command { "/bin/sh", "-c", "\"$@\" > \"$0.log\" 2>&1; echo $? > \"$0\"",
                                home.getChildFile ("status").getFullPathName(), "/usr/bin/timeout", "-k", "5", "120",
                                "/usr/bin/env", "HOME=" + home.getFullPathName() };
    command.addArray (environment);
    command.add (application.getFullPathName());
    return app.start (command, 0);
}

} // namespace

TEST (Standalone, ShowsItsWindowWithoutASoundCardAndQuitsWhenClosed)
{
    ASSERT_TRUE (application.existsAsFile()) << application.getFullPathName();
    XConnection display;
    ASSERT_NE (display.x, nullptr) << "needs an X server (scripts/test.sh runs one)";

    // A private home: the application keeps its audio settings there.
    juce::TemporaryFile holder;
    const auto home = holder.getFile();
    home.createDirectory();
    const auto status = home.getChildFile ("status");
    juce::ChildProcess app;
    ASSERT_TRUE (startApplication (app, home));

    Window window = 0;
    const auto find = [&] { return (window = findWindow (display.x, DefaultRootWindow (display.x), "Velmora mono in")) != 0; };
    EXPECT_TRUE (testhelpers::waitUntil (find, 20000, 50))
        << "no window; the application said: " << home.getChildFile ("status.log").loadFileAsString();

    if (window != 0)
    {
        // The editor, painted: a screenshot of many colours, not a blank frame.
        juce::Image shot;
        testhelpers::waitUntil ([&]
                 {
                     if (! find())
                         return false;
                     shot = grab (display.x, window);
                     std::set<juce::uint32> colours;
                     for (int y = 0; y < shot.getHeight(); y += 3)
                         for (int x = 0; x < shot.getWidth(); x += 3)
                             colours.insert (shot.getPixelAt (x, y).getARGB());
                     return colours.size() > 100;
                 },
                 10000, 50);
        ASSERT_TRUE (shot.isValid());
        EXPECT_GE (shot.getWidth(), 400);
        EXPECT_GE (shot.getHeight(), 400);
        const auto picture = juce::File (VELMORA_SCREENSHOTS).getChildFile ("standalone.png");
        picture.getParentDirectory().createDirectory();
        picture.deleteFile();
        juce::PNGImageFormat png;
        auto stream = picture.createOutputStream();
        ASSERT_NE (stream, nullptr);
        EXPECT_TRUE (png.writeImageToStream (shot, *stream));
        std::printf ("[ picture  ] %s\n", picture.getFullPathName().toRawUTF8());
        std::set<juce::uint32> colours;
        for (int y = 0; y < shot.getHeight(); y += 3)
            for (int x = 0; x < shot.getWidth(); x += 3)
                colours.insert (shot.getPixelAt (x, y).getARGB());
        EXPECT_GT (colours.size(), 100u) << "a blank window";

        askToClose (display.x, window);
    }

    // It ends by itself, successfully, having kept its settings.
    // (A hung one is ended by its time-out, reported as status 124.)
    ASSERT_TRUE (testhelpers::waitUntil ([&] { return status.existsAsFile(); }, 130000, 50));
    EXPECT_EQ (status.loadFileAsString().trim(), "0") << home.getChildFile ("status.log").loadFileAsString();
    EXPECT_TRUE (home.getChildFile (".config/Velmora mono in.settings").existsAsFile());
    home.deleteRecursively();
}

namespace
{
// A JACK server with a dummy sound card of eight capture and two playback
// channels, private to the test.
struct DummyJack
{
    const juce::String name = "velmora-test-" + juce::String (juce::Time::currentTimeMillis());
    juce::TemporaryFile pidFile;
    juce::ChildProcess server;

    bool start()
    {
        if (! juce::File ("/usr/bin/jackd").existsAsFile())
            return false;
        // Through a shell that says the server's process ID: the server must be
        // ended with SIGTERM, as one killed outright leaves its shared memory
        // registered and servers started after it refuse clients.
        if (! server.start (juce::StringArray { "/bin/sh", "-c", "echo $$ > \"$0\"; exec /usr/bin/jackd --no-realtime -n \"$1\" -d dummy -r 48000 -p 256 -C 8 -P 2",
                                                pidFile.getFile().getFullPathName(), name },
                            0))
            return false;
        if (! testhelpers::waitUntil ([this] { return lsp().isNotEmpty(); }, 10000, 100))
            return false;
        // Clients that come in the server's first moments are sometimes refused.
        juce::Thread::sleep (1500);
        return true;
    }

    // The server's ports, each followed by the ports it is connected to (indented).
    juce::String lsp() const
    {
        juce::ChildProcess list;
        if (! list.start (juce::StringArray { "/usr/bin/env", "JACK_DEFAULT_SERVER=" + name, "JACK_NO_START_SERVER=1",
                                              "/usr/bin/jack_lsp", "-c" }))
            return {};
        const auto out = list.readAllProcessOutput();
        return list.getExitCode() == 0 ? out : juce::String();
    }

    ~DummyJack()
    {
        const auto pid = pidFile.getFile().loadFileAsString().getIntValue();
        if (pid > 0 && server.isRunning())
            ::kill (pid, SIGTERM);
        if (! server.waitForProcessToFinish (5000))
            server.kill();
    }
};

// What a capture port is connected to, from jack_lsp -c.
juce::StringArray connectionsOf (const juce::String& listing, const juce::String& port)
{
    juce::StringArray result;
    const auto lines = juce::StringArray::fromLines (listing);
    for (int i = lines.indexOf (port); i >= 0 && ++i < lines.size() && lines[i].startsWithChar (' ');)
        result.add (lines[i].trim());
    return result;
}
} // namespace

// A mono input taken from whatever interface the user has: ALSA devices that
// open only with all their capture channels (here the ALSA plug-in of a JACK
// server, as many USB interfaces behave), and JACK itself. The input is not
// muted, so every callback reads the device's channels.
TEST (Standalone, TakesItsInputFromDevicesOfAnyChannelCount)
{
    ASSERT_TRUE (application.existsAsFile()) << application.getFullPathName();
    XConnection display;
    ASSERT_NE (display.x, nullptr) << "needs an X server (scripts/test.sh runs one)";
    DummyJack jack;
    ASSERT_TRUE (jack.start()) << "needs jackd (scripts/setup.sh installs it)";

    struct Case
    {
        const char* what;
        int alsaCaptureChannels; // 0: JUCE's own JACK driver
    };
    const Case cases[] = { { "ALSA, 1 capture channel", 1 },
                           { "ALSA, 2 capture channels", 2 },
                           { "ALSA, 8 capture channels", 8 },
                           { "JACK", 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::TemporaryFile holder;
        const auto home = holder.getFile();
        home.getChildFile (".config").createDirectory();

        juce::String capture, setup;
        if (c.alsaCaptureChannels > 0)
        {
            for (int i = 0; i < c.alsaCaptureChannels; ++i)
                capture << i << " system:capture_" << (i + 1) << " ";
            home.getChildFile (".asoundrc")
                .replaceWithText ("pcm.!default {\n    type jack\n"
                                  "    playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                                  "    capture_ports { " + capture + "}\n}\n");
        }
        else
        {
            setup = "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                    "audioInputDeviceName=\"system\"/>\n  </VALUE>\n";
        }
        home.getChildFile (".config/Velmora mono in.settings")
            .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                              "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n" + setup + "</PROPERTIES>\n");

        const auto status = home.getChildFile ("status");
        juce::ChildProcess app;
        ASSERT_TRUE (startApplication (app, home, { "JACK_DEFAULT_SERVER=" + jack.name, "JACK_NO_START_SERVER=1" }));

        // The device is open when the first capture channel feeds a client.
        const bool opened = testhelpers::waitUntil ([&] { return ! connectionsOf (jack.lsp(), "system:capture_1").isEmpty(); },
                                                    20000, 100);
        EXPECT_TRUE (opened) << jack.lsp() << home.getChildFile ("status.log").loadFileAsString();
        if (c.alsaCaptureChannels == 0)
            EXPECT_TRUE (connectionsOf (jack.lsp(), "system:capture_1").contains ("Velmora mono in:in_1")) << jack.lsp();
        else
            EXPECT_EQ (connectionsOf (jack.lsp(), "system:capture_" + juce::String (c.alsaCaptureChannels)).size(), 1)
                << jack.lsp();

        // Seconds of callbacks with the input live: still running, then closed by its window.
        juce::Thread::sleep (2000);
        EXPECT_FALSE (status.existsAsFile()) << "ended early: " << status.loadFileAsString()
                                             << home.getChildFile ("status.log").loadFileAsString();
        Window window = 0;
        testhelpers::waitUntil ([&] { return (window = findWindow (display.x, DefaultRootWindow (display.x), "Velmora mono in")) != 0; },
                                20000, 50);
        EXPECT_NE (window, 0u);
        if (window != 0)
            askToClose (display.x, window);
        ASSERT_TRUE (testhelpers::waitUntil ([&] { return status.existsAsFile(); }, 130000, 50));
        // A clean quit too: the ALSA JACK plug-in's write can block for good at
        // shutdown, and the device must not be closed under it.
        EXPECT_EQ (status.loadFileAsString().trim(), "0") << home.getChildFile ("status.log").loadFileAsString();
        home.deleteRecursively();
    }
}
