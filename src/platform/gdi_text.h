// Text on surfaces: decoding the bytes of a label, single-line measurement,
// word-break wrapping into a rectangle, horizontal and vertical centring, and
// drawing with or without the background colour behind the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_font.h"

namespace qv::gdi {

// Layout flags; kTextLeft is the absence of kTextCenter.
enum TextFormat : unsigned {
  kTextLeft = 0,
  kTextCenter = 1,       // each line centred between the rectangle's sides
  kTextVCenter = 2,      // with kTextSingleLine: the line centred between top and bottom
  kTextSingleLine = 4,   // one line; line breaks in the text do not break it
  kTextWordBreak = 8,    // lines broken between words to fit the rectangle's width
  kTextNoClip = 16,      // drawing is not clipped to the rectangle (only to the surface)
};

struct TextColours {
  Colour text = kBlack;
  Colour background = kWhite;
  bool opaque = false;  // fill each line's box with the background colour first
};

// The characters of a text: UTF-8 when the bytes are valid UTF-8, else one
// character per byte as Windows-1252 encodes it.
std::u32string decodeText(std::string_view bytes);

// Width in pixels of characters on one line (the sum of their advances).
int textWidth(const Font& font, std::u32string_view text);
int textWidth(const Font& font, std::string_view text);

// The lines a text is laid out in for a rectangle `maxWidth` wide. Line
// breaks (CR LF, CR or LF) end lines unless kTextSingleLine is given; with
// kTextWordBreak a line ends before the word that would cross the width, the
// blanks at the break are dropped, and a word wider than the whole line is
// broken between characters. An empty text has no lines.
std::vector<std::u32string> layoutText(const Font& font, std::string_view text, int maxWidth, unsigned format);

// The size the text takes in `r`: the widest line and the height of all lines.
Size measureText(const Font& font, std::string_view text, const Rect& r, unsigned format);

// Draws the text in `r` and returns the height of the drawn text.
int drawText(Surface& s, const Font& font, std::string_view text, const Rect& r, unsigned format,
             const TextColours& colours);

}  // namespace qv::gdi
