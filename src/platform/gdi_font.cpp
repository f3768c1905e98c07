// Font lookup through fontconfig, rasterisation through FreeType, and the
// serializer of the stored font description. Each Font owns its FreeType
// library and face behind one lock, with a bounded cache of its glyphs, so
// any number of threads may measure and draw with it at once.
#include "platform/gdi_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/byte_order.h"

namespace qv::gdi {
namespace {

// Glyphs kept per font; past this the cache starts again, so a text of many
// different characters cannot make it grow without bound.
constexpr size_t kGlyphCacheMax = 1024;
// Upper end of the em range: setEm clamps to it and emFor limits heights with it, so a huge stored
// height cannot ask FreeType for enormous bitmaps.
constexpr int kMaxEmPixels = 1000;

// The program's own fontconfig configuration, loaded on first use and
// released when the process ends (so leak checks see nothing of it). One
// lock serialises the lookups; after release lookups find nothing.
struct FontconfigSession {
  std::mutex lock;
  FcConfig* config = nullptr;
  bool loaded = false;

  ~FontconfigSession() {
    std::lock_guard<std::mutex> hold(lock);
    if (config) FcConfigDestroy(config);
    config = nullptr;
  }
};

FontconfigSession& fontconfig() {
  static FontconfigSession session;
  return session;
}

struct FontFile {
  std::string path;
  int index = 0;
};

// Describes the wanted font as a pattern and takes fontconfig's nearest match. A true result does
// not prove that `family` itself was found: fontconfig answers an unknown name with a substitute
// where it can.
bool matchFont(const char* family, int weight, bool italic, FontFile& out) {
  FontconfigSession& fc = fontconfig();
  std::lock_guard<std::mutex> lock(fc.lock);
  if (!fc.loaded) {
    // Set before the load, so a configuration that failed to load is not tried again; later
    // lookups then stop at the null check.
    fc.loaded = true;
    fc.config = FcInitLoadConfigAndFonts();
  }
  if (!fc.config) return false;
  FcPattern* p = FcPatternCreate();
  if (!p) return false;
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // Descriptions count weight on the OpenType scale and fontconfig on its own: 400 becomes 80 and
  // 700 becomes 200.
  FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Only a preference in the match, which is why Impl::load still checks the face it gets.
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
  // Both substitutions have to run before FcFontMatch: the first applies the configuration's
  // aliases to the family, the second fills in properties left unset.
  FcConfigSubstitute(fc.config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(fc.config, p, &result);
  FcPatternDestroy(p);
  if (!m) return false;
  FcChar8* file = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    // The index selects a face inside a collection file; without one the first face is meant.
    if (FcPatternGetInteger(m, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // `file` points into `m`, so the path is copied before the pattern is destroyed.
    out.path = reinterpret_cast<const char*>(file);
    out.index = index;
  }
  FcPatternDestroy(m);
  return ok;
}

int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getLE32(p)); }

}  // namespace

// Integer division drops the fraction towards zero, so half the divisor is added with the sign of
// the value to round to nearest: 10 points give (960 + 36) / 72 = 13 pixels, and -10 give -13.
int pointsToPixels(int points) {
  long v = long(points) * kLogicalDpi;
  return int(v >= 0 ? (v + 36) / 72 : (v - 36) / 72);
}

FontDescription FontDescription::fromBytes(const uint8_t* bytes, size_t size) {
  uint8_t b[kFontDescriptionSize] = {};
  // Null input leaves the buffer zeroed and yields a default description; input past 60 bytes is
  // ignored.
  if (bytes) std::memcpy(b, bytes, std::min(size, kFontDescriptionSize));
  FontDescription d;
  d.height = getI32(b + 0);
  d.width = getI32(b + 4);
  d.escapement = getI32(b + 8);
  d.orientation = getI32(b + 12);
  d.weight = getI32(b + 16);
  d.italic = b[20];
  d.underline = b[21];
  d.strikeOut = b[22];
  d.charSet = b[23];
  d.outPrecision = b[24];
  d.clipPrecision = b[25];
  d.quality = b[26];
  d.pitchAndFamily = b[27];
  std::memcpy(d.faceName, b + 28, kFaceNameSize);
  // A stored name may fill all 32 bytes without a terminator, and Font::open uses the field as a C
  // string.
  d.faceName[kFaceNameSize - 1] = '\0';
  return d;
}

void FontDescription::toBytes(uint8_t (&out)[kFontDescriptionSize]) const {
  std::memset(out, 0, sizeof out);
  putLE32(out + 0, uint32_t(height));
  putLE32(out + 4, uint32_t(width));
  putLE32(out + 8, uint32_t(escapement));
  putLE32(out + 12, uint32_t(orientation));
  putLE32(out + 16, uint32_t(weight));
  out[20] = italic;
  out[21] = underline;
  out[22] = strikeOut;
  out[23] = charSet;
  out[24] = outPrecision;
  out[25] = clipPrecision;
  out[26] = quality;
  out[27] = pitchAndFamily;
  // At most 31 name bytes are copied over the zeroed buffer, so byte 59 stays the terminator and
  // anything after the name's own NUL is not written out.
  size_t n = strnlen(faceName, kFaceNameSize - 1);
  std::memcpy(out + 28, faceName, n);
}

FontDescription FontDescription::named(std::string_view face, int pixels, int weight, bool italic) {
  FontDescription d;
  // The negative sign marks an em height: 16 pixels are stored as -16, which emFor turns back into
  // 16.
  d.height = -pixels;
  d.weight = weight;
  d.italic = italic ? 1 : 0;
  // Longer names are cut to 31 bytes; the zero-initialised array supplies the terminator.
  size_t n = std::min(face.size(), kFaceNameSize - 1);
  std::memcpy(d.faceName, face.data(), n);
  return d;
}

// Sizes, names and style flags are settled before a Font wraps this object, so its accessors read
// them without the lock. The face and the caches keep changing while text is measured and drawn,
// and need it.
struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string family;
  std::string file;
  int em = 0;
  int ascent = 0;
  int descent = 0;
  bool underline = false;
  bool strikeOut = false;
  bool synthBold = false;
  bool synthItalic = false;

  mutable std::mutex lock;  // the face and both caches
  mutable std::unordered_map<uint64_t, std::shared_ptr<const Glyph>> glyphs;
  mutable std::unordered_map<char32_t, int> advances;

  // The face goes first, because closing the library also destroys the faces it still owns.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Each failure after opening leaves `face` null, so the destructor never releases a face twice.
  bool load(const FontFile& f) {
    if (!library && FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return false;
    }
    if (FT_New_Face(library, f.path.c_str(), f.index, &face) != 0) {
      face = nullptr;
      return false;
    }
    if (!FT_IS_SCALABLE(face)) {
      FT_Done_Face(face);
      face = nullptr;
      return false;
    }
    // Characters are looked up by code point, hence the Unicode map. The result is not checked, so
    // a font without such a map still loads.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    family = face->family_name ? face->family_name : "";
    file = f.path;
    return true;
  }

  // Requires a loaded face and takes no lock, so it may run only before the Font is handed out. It
  // can be called repeatedly to try sizes on one face.
  bool setEm(int pixels) {
    pixels = std::clamp(pixels, 1, kMaxEmPixels);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0) return false;
    em = pixels;
    // The line's extent as the font's own metrics give it, rounded to whole
    // pixels, so a line is as high as the height a description asks for.
    ascent = int((long long)designAscent() * em * 2 / face->units_per_EM + 1) / 2;
    // Computes twice the value, adds one and halves, which rounds to nearest: a descent of 434
    // units at em 16 in a 2048-unit font gives 13888 / 2048 = 6, then 7 / 2 = 3.
    descent = int((long long)designDescent() * em * 2 / face->units_per_EM + 1) / 2;
    // Entries made at the previous size would have the wrong pixels and advances.
    glyphs.clear();
    advances.clear();
    return true;
  }

  // Ascent and descent in font units: the Windows metrics of the OS/2 table
  // when the font has them, else those of its horizontal header.
  int designAscent() const {
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    return os2 && os2->version != 0xFFFF && os2->usWinAscent ? int(os2->usWinAscent) : int(face->ascender);
  }
  int designDescent() const {
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Tests usWinAscent, not usWinDescent, so that both metrics come from the same table. The
    // header's descender is normally negative below the baseline, hence the sign change.
    return os2 && os2->version != 0xFFFF && os2->usWinAscent ? int(os2->usWinDescent) : int(-face->descender);
  }

  // Em pixels for a description's height.
  int emFor(int32_t height) const {
    // The limit is compared before negating, so the lowest 32-bit value, which has no positive
    // counterpart, is never negated.
    if (height < 0) return height < -kMaxEmPixels ? kMaxEmPixels : int(-height);
    if (height == 0) return kDefaultEmPixels;
    int cell = designAscent() + designDescent();
    // Metrics without a positive cell height cannot be divided by; the height is then taken as the
    // em.
    if (cell <= 0) return std::min<int>(height, kMaxEmPixels);
    // Scales the em so that ascent plus descent fill the requested height, rounded to nearest.
    // With 2048 units per em and a cell of 2288, height 20 gives (40960 + 1144) / 2288 = 18.
    long long em = (static_cast<long long>(std::min<int32_t>(height, kMaxEmPixels)) * face->units_per_EM + cell / 2) / cell;
    return int(std::max<long long>(em, 1));
  }

  // Loads the outline of `c` into the glyph slot, with the bold or slant the
  // face lacks. False for a character the face cannot load.
  bool loadOutline(char32_t c) const {
    // A character missing from the font gets index 0, the missing-glyph shape, which loads like
    // any other.
    FT_UInt gi = FT_Get_Char_Index(face, FT_ULong(c));
    // Embedded bitmaps are skipped because slant and emboldening here are meant for outlines.
    if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
    if (synthItalic) FT_GlyphSlot_Oblique(face->glyph);
    // Emboldening also widens the advance, so measuring and rendering both go through this method
    // to agree.
    if (synthBold) FT_GlyphSlot_Embolden(face->glyph);
    return true;
  }

  static bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

  // The caller holds `lock`, since this overwrites the face's single glyph slot and may change the
  // cache.
  int advanceLocked(char32_t c) const {
    if (isControl(c)) return 0;
    auto it = advances.find(c);
    if (it != advances.end()) return it->second;
    // FreeType gives advances in 64ths of a pixel; adding 32 rounds: 600 becomes 632 >> 6 = 9. A
    // character that fails to load is cached with 0.
    int a = loadOutline(c) ? int((face->glyph->advance.x + 32) >> 6) : 0;
    if (advances.size() >= kGlyphCacheMax) advances.clear();
    advances.emplace(c, a);
    return a;
  }

  // The caller holds `lock`. The result is never null: control characters and failed loads give an
  // empty glyph, and a failed rasterisation one with an advance but no pixels, so drawing loops
  // need no special case.
  std::shared_ptr<const Glyph> render(char32_t c, bool twoLevel) const {
    auto g = std::make_shared<Glyph>();
    if (isControl(c) || !loadOutline(c)) return g;
    g->advance = int((face->glyph->advance.x + 32) >> 6);
    if (FT_Render_Glyph(face->glyph, twoLevel ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bm = face->glyph->bitmap;
    g->left = face->glyph->bitmap_left;
    g->top = face->glyph->bitmap_top;
    g->width = int(bm.width);
    g->rows = int(bm.rows);
    g->coverage.assign(size_t(g->width) * size_t(g->rows), 0);
    for (int y = 0; y < g->rows; ++y) {
      // Coverage rows run top down. With a negative pitch the top row is last in memory: for 3
      // rows and pitch -4, row 0 is at offset 8 and row 2 at 0.
      const unsigned char* src = bm.buffer + (bm.pitch >= 0 ? y : y - g->rows + 1) * bm.pitch;
      uint8_t* dst = g->coverage.data() + size_t(y) * size_t(g->width);
      for (int x = 0; x < g->width; ++x) {
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
          // Two-level rows pack eight pixels per byte, leftmost in the high bit: x = 10 reads byte
          // 1 with mask 0x20.
          dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else {
          dst[x] = src[x];
        }
      }
    }
    return g;
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

std::unique_ptr<Font::Impl> Font::openFace(const char* face, int weight, bool italic) {
  const char* families[] = {face, kFallbackFace};
  for (const char* family : families) {
    FontFile f;
    if (!matchFont(family, weight, italic, f)) continue;
    // A fresh Impl for each family, so a failed load leaves nothing behind for the next attempt.
    auto impl = std::make_unique<Impl>();
    if (!impl->load(f)) continue;
    // The match may be a regular or upright face although bold or italic was asked for; the
    // missing style is then imitated on each outline.
    impl->synthBold = weight >= 600 && !(impl->face->style_flags & FT_STYLE_FLAG_BOLD);
    impl->synthItalic = italic && !(impl->face->style_flags & FT_STYLE_FLAG_ITALIC);
    return impl;
  }
  return nullptr;
}

std::shared_ptr<Font> Font::open(const FontDescription& d) {
  int weight = d.weight <= 0 ? 400 : std::min<int32_t>(d.weight, 1000);
  const char* face = d.faceName[0] ? d.faceName : "Arial";
  auto impl = openFace(face, weight, d.italic != 0);
  // The face must be open before the height can be converted, because emFor reads its design
  // metrics.
  if (!impl || !impl->setEm(impl->emFor(d.height))) return nullptr;
  impl->underline = d.underline != 0;
  impl->strikeOut = d.strikeOut != 0;
  return std::shared_ptr<Font>(new Font(std::move(impl)));
}

std::shared_ptr<Font> Font::smallestWithLineHeight(std::string_view face, int minLineHeight, int maxPoints) {
  // A string_view need not end in NUL, so the name is copied before it is passed on as a C string.
  std::string name(face.substr(0, kFaceNameSize - 1));
  auto impl = openFace(name.c_str(), 400, false);
  if (!impl) return nullptr;
  // One face is resized in place. Point sizes can skip pixel sizes: 1, 2 and 3 points give 1, 3
  // and 4 pixels.
  for (int pt = 1; pt <= maxPoints; ++pt) {
    if (impl->setEm(pointsToPixels(pt)) && impl->ascent + impl->descent >= minLineHeight) {
      return std::shared_ptr<Font>(new Font(std::move(impl)));
    }
  }
  return nullptr;
}

const std::string& Font::family() const { return impl_->family; }
const std::string& Font::file() const { return impl_->file; }
int Font::emPixels() const { return impl_->em; }
int Font::ascent() const { return impl_->ascent; }
int Font::descent() const { return impl_->descent; }
bool Font::underline() const { return impl_->underline; }
bool Font::strikeOut() const { return impl_->strikeOut; }

int Font::advance(char32_t c) const {
  std::lock_guard<std::mutex> lock(impl_->lock);
  return impl_->advanceLocked(c);
}

std::shared_ptr<const Glyph> Font::glyph(char32_t c, bool twoLevel) const {
  // The low bit keeps the two forms of a character apart: U+0041 is stored under 130 when smooth
  // and 131 when two-level.
  uint64_t key = (uint64_t(c) << 1) | (twoLevel ? 1 : 0);
  std::lock_guard<std::mutex> lock(impl_->lock);
  auto it = impl_->glyphs.find(key);
  if (it != impl_->glyphs.end()) return it->second;
  auto g = impl_->render(c, twoLevel);
  // Clearing drops only the cache's references; glyphs already handed out live on through their
  // shared pointers.
  if (impl_->glyphs.size() >= kGlyphCacheMax) impl_->glyphs.clear();
  impl_->glyphs.emplace(key, g);
  return g;
}

}  // namespace qv::gdi
