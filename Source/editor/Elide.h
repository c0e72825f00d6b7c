#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Gui
{
// A name that does not fit keeps its beginning and its end (where a file's
// name says what it is) with an ellipsis between; one that fits is kept whole.
inline juce::String elideMiddle (const juce::String& text, const juce::Font& font, float width)
{
    const auto widthOf = [&font] (const juce::String& s) { return juce::GlyphArrangement::getStringWidth (font, s); };
    if (widthOf (text) <= width)
        return text;
    const juce::String dots (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    for (int keep = text.length() - 1; keep > 1; --keep)
    {
        const int head = (keep + 1) / 2, tail = keep - head;
        const auto shown = text.substring (0, head) + dots + text.substring (text.length() - tail);
        if (widthOf (shown) <= width)
            return shown;
    }
    return dots;
}
} // namespace Gui
