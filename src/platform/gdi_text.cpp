// Text layout and drawing on surfaces: decoding, measuring by glyph
// advances, breaking lines between words, and placing each line's glyphs.
#include "platform/gdi_text.h"

#include <algorithm>

namespace qv::gdi {
namespace {

// Windows-1252 characters for the bytes 0x80..0x9F; the five bytes it leaves
// undefined stand for themselves.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool decodeUtf8(std::string_view s, std::u32string& out) {
  // Assembles each character from its lead byte and six bits per following byte: E2 82 AC starts
  // as 2, becomes 0x82, then U+20AC. One bad sequence rejects the whole text.
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    char32_t cp, min;
    // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2; `min`
    // catches the overlong forms of longer sequences.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else return false;
    // The last following byte must lie inside the text, so a sequence cut off at the end is
    // rejected before it is read.
    if (i + size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += size_t(extra) + 1;
  }
  return true;
}

bool isLineBreak(char32_t c) { return c == U'\r' || c == U'\n'; }

// The paragraphs of a text, split at CR LF, CR and LF.
std::vector<std::u32string> paragraphs(const std::u32string& text) {
  // Starts with one paragraph and adds one per break, so a text ending in a break has an empty
  // last paragraph.
  std::vector<std::u32string> out(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (!isLineBreak(c)) {
      out.back().push_back(c);
      continue;
    }
    // Skips the LF of a CR LF pair, which would otherwise count as a second break.
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    out.emplace_back();
  }
  return out;
}

// Greedy breaking of one paragraph between words, using its advances.
void wrapParagraph(const Font& font, const std::u32string& p, int maxWidth, std::vector<std::u32string>& lines) {
  const size_t n = p.size();
  // Running sums make the width of any stretch one subtraction, so trying each word does not
  // measure it again.
  std::vector<long> prefix(n + 1, 0);  // prefix[k]: width of p[0..k)
  for (size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + font.advance(p[k]);
  auto width = [&](size_t a, size_t b) { return prefix[b] - prefix[a]; };

  size_t i = 0;
  bool any = false;
  // `any` makes an empty paragraph run once and yield one empty line, keeping blank lines in the
  // text.
  while (i < n || !any) {
    size_t lineEnd = i;  // end of the words accepted on this line
    size_t j = i;
    // Each pass looks at one more word: blanks run from j to k, the word from k to w, and the line
    // still starts at i.
    for (;;) {
      size_t k = j;
      while (k < n && p[k] == U' ') ++k;
      size_t w = k;
      while (w < n && p[w] != U' ') ++w;
      if (k == n) {  // only blanks left: the line ends with its last word
        lines.push_back(p.substr(i, lineEnd - i));
        any = true;
        i = n;
        break;
      }
      // Measured from the line's start, so the blanks between words count towards the width.
      if (width(i, w) <= maxWidth) {
        j = lineEnd = w;
        continue;
      }
      if (lineEnd == i) {  // the first word alone is too wide: break it
        // Takes at least one character even if it does not fit, or a narrow rectangle would loop
        // forever. With 6-pixel characters and width 20, "aaaa" breaks into "aaa" and "a".
        size_t m = k + 1;
        while (m < w && width(i, m + 1) <= maxWidth) ++m;
        lines.push_back(p.substr(i, m - i));
        any = true;
        i = m;
        break;
      }
      lines.push_back(p.substr(i, lineEnd - i));
      any = true;
      // The next line starts at the word that did not fit, which drops the blanks before it.
      i = k;
      break;
    }
  }
}

}  // namespace

std::u32string decodeText(std::string_view bytes) {
  std::u32string out;
  if (decodeUtf8(bytes, out)) return out;
  // The failed UTF-8 attempt may have left characters decoded before the bad byte.
  out.clear();
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Outside 0x80..0x9F a byte equals its code point: a lone E9 becomes U+00E9, while 80 goes
    // through the table to U+20AC.
    out.push_back(c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : char32_t(c));
  }
  return out;
}

int textWidth(const Font& font, std::u32string_view text) {
  long w = 0;
  for (char32_t c : text) w += font.advance(c);
  // Capped at 2^30 so that a very long text still fits an int.
  return int(std::min<long>(w, 1L << 30));
}

int textWidth(const Font& font, std::string_view text) { return textWidth(font, decodeText(text)); }

std::vector<std::u32string> layoutText(const Font& font, std::string_view text, int maxWidth, unsigned format) {
  std::vector<std::u32string> lines;
  if (text.empty()) return lines;
  std::u32string chars = decodeText(text);
  // Tested first, so it wins over kTextWordBreak. Line breaks stay in the text but, as control
  // characters, have no advance and no pixels.
  if (format & kTextSingleLine) {
    lines.push_back(std::move(chars));
    return lines;
  }
  for (const auto& p : paragraphs(chars)) {
    if (format & kTextWordBreak) {
      wrapParagraph(font, p, maxWidth, lines);
    } else {
      lines.push_back(p);
    }
  }
  return lines;
}

// Uses the same layout as drawText, so with equal arguments the height matches what drawText
// returns.
Size measureText(const Font& font, std::string_view text, const Rect& r, unsigned format) {
  Size size;
  for (const auto& line : layoutText(font, text, r.width(), format)) {
    size.width = std::max(size.width, textWidth(font, line));
    size.height += font.lineHeight();
  }
  return size;
}

int drawText(Surface& s, const Font& font, std::string_view text, const Rect& r, unsigned format,
             const TextColours& colours) {
  auto lines = layoutText(font, text, r.width(), format);
  const int lineHeight = font.lineHeight();
  const Rect clip = (format & kTextNoClip) ? s.bounds() : r.intersect(s.bounds());
  const bool twoLevel = s.format() == PixelFormat::Indexed8;
  // Line thickness grows with the font: one pixel up to em 31, two from 32.
  const int thickness = std::max(1, font.emPixels() / 16);

  int y = r.top;
  if ((format & kTextSingleLine) && (format & kTextVCenter)) y = r.top + (r.height() - lineHeight) / 2;
  for (const auto& line : lines) {
    int w = textWidth(font, line);
    // A line wider than the rectangle gets a start left of it and overhangs both sides about
    // equally.
    int x = (format & kTextCenter) ? r.left + (r.width() - w) / 2 : r.left;
    // Filled before the line's glyphs, which are blended over it.
    if (colours.opaque) s.fillRect(Rect{x, y, x + w, y + lineHeight}.intersect(clip), Brush(colours.background));
    const int baseline = y + font.ascent();
    int pen = x;
    for (char32_t c : line) {
      auto g = font.glyph(c, twoLevel);
      for (int gy = 0; gy < g->rows; ++gy) {
        // `top` counts upwards from the baseline: with the baseline at 20 and top 12, the first
        // row lands on 8.
        int py = baseline - g->top + gy;
        for (int gx = 0; gx < g->width; ++gx) {
          int px = pen + g->left + gx;
          // Tested per pixel, so a glyph crossing the clip edge is drawn in part.
          if (clip.contains(px, py)) s.blendPixel(px, py, colours.text, g->coverage[size_t(gy) * size_t(g->width) + size_t(gx)]);
        }
      }
      // Moves by the same advances that textWidth adds up, so the pen ends at x + w unless that
      // width was capped.
      pen += font.advance(c);
    }
    if (font.underline()) {
      // Normally one pixel below the baseline, but moved up when a small descent would push it out
      // of the line's box.
      int uy = std::min(baseline + 1, y + lineHeight - thickness);
      s.fillRect(Rect{x, uy, x + w, uy + thickness}.intersect(clip), Brush(colours.text));
    }
    if (font.strikeOut()) {
      // A third of the ascent above the baseline: 5 pixels for an ascent of 15.
      int sy = baseline - font.ascent() / 3;
      s.fillRect(Rect{x, sy, x + w, sy + thickness}.intersect(clip), Brush(colours.text));
    }
    y += lineHeight;
  }
  // Counts whole lines, including those the clip cut off.
  return int(lines.size()) * lineHeight;
}

}  // namespace qv::gdi
