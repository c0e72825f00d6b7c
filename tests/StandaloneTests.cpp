// The standalone application as a user starts it: on an X server with no
// sound card, it must show its window, and close like any window is closed.
#include <juce_graphics/juce_graphics.h>

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    ASSERT_TRUE (app.start (juce::StringArray { "/bin/sh", "-c", "\"$@\" > \"$0.log\" 2>&1; echo $? > \"$0\"",
                                                status.getFullPathName(), "/usr/bin/timeout", "-k", "5", "120", "/usr/bin/env",
                                                "HOME=" + home.getFullPathName(), application.getFullPathName() },
                            0));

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
