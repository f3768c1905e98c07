// The entity decoder: one pass over the text, writing behind the read
// position, so it never needs a second buffer. The named table is walked in
// its fixed order and the walk stops at the first name that sorts after the
// text, which is why "THORN" sits where it does and why a name of two
// capitals is looked up with its first letter lowered.
#include "common/html_entities.h"

#include <cstring>
#include <strings.h>

namespace qv {
namespace {

struct Entity {
  const char* name;
  unsigned char code;  // ISO 8859-1
};

// In search order; do not sort.
constexpr Entity kEntities[] = {
    {"Aacute", 193}, {"Acirc", 194},  {"Aelig", 198},  {"Agrave", 192}, {"Aring", 197},  {"Atilde", 195},
    {"Auml", 196},   {"Ccedil", 199}, {"Eacute", 201}, {"Ecirc", 202},  {"Egrave", 200}, {"Euml", 203},
    {"Iacute", 205}, {"Icirc", 206},  {"Igrave", 204}, {"Iuml", 207},   {"Ntilde", 209}, {"Oacute", 211},
    {"Ocirc", 212},  {"Ograve", 210}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214},   {"Uacute", 218},
    {"Ucirc", 219},  {"Ugrave", 217}, {"Uuml", 220},   {"Yacute", 221}, {"THORN", 222},  {"aacute", 225},
    {"acirc", 226},  {"aelig", 230},  {"agrave", 224}, {"amp", 38},     {"aring", 229},  {"atilde", 227},
    {"auml", 228},   {"ccedil", 231}, {"eacute", 233}, {"ecirc", 234},  {"egrave", 232}, {"eth", 240},
    {"euml", 235},   {"gt", 62},      {"iacute", 237}, {"icirc", 236},  {"iuml", 239},   {"lt", 60},
    {"nbsp", 32},    {"ntilde", 241}, {"oacute", 243}, {"ocirc", 244},  {"ograve", 242}, {"oslash", 248},
    {"otilde", 245}, {"ouml", 246},   {"quot", 34},    {"reg", 174},    {"szlig", 223},  {"thorn", 254},
    {"uacute", 250}, {"ucirc", 251},  {"ugrave", 249}, {"uuml", 252},   {"yacute", 253}, {"yuml", 255},
};

constexpr size_t kLongestName = 6;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The named entity at `name` (the text after '&', `avail` bytes of it):
// its code, and in `used` how many bytes it takes including the ';'.
// 0 when the text names none.
unsigned char lookupNamed(const char* name, size_t avail, size_t& used) {
  // A name spelt exactly as in the table is that entity, so "&eacute;" is a
  // small e with acute and not its capital twin, which the case-blind walk
  // below would meet first.
  for (const Entity& e : kEntities) {
    const size_t len = std::strlen(e.name);
    if (avail > len && name[len] == ';' && std::strncmp(e.name, name, len) == 0) {
      used = len + 1;
      return e.code;
    }
  }
  // The key: the name as written, cut to what any table name can need, with
  // the first letter lowered when the first two are capitals ("THORN").
  char key[kLongestName + 2] = {};
  const size_t keyLen = avail < sizeof key - 1 ? avail : sizeof key - 1;
  std::memcpy(key, name, keyLen);
  if (keyLen >= 2 && isUpper(key[0]) && isUpper(key[1])) key[0] = static_cast<char>(key[0] + ('a' - 'A'));

  for (const Entity& e : kEntities) {
    const size_t len = std::strlen(e.name);
    if (avail > len && name[len] == ';' && strncasecmp(e.name, key, len) == 0) {
      used = len + 1;
      return e.code;
    }
    if (std::strncmp(e.name, key, len) > 0) break;  // the rest sorts after the text
  }
  return 0;
}

}  // namespace

size_t decodeEntities(char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  const size_t n = strnlen(text, size);
  const size_t limit = size - 1;
  size_t in = 0, out = 0;
  while (in < n && out < limit) {
    const char c = text[in];
    if (c == '&' && in + 2 < n && text[in + 1] == '#' && isDigit(text[in + 2])) {
      size_t j = in + 2;
      unsigned code = 0;
      while (j < n && isDigit(text[j])) {
        if (code <= 255) code = code * 10 + static_cast<unsigned>(text[j] - '0');
        ++j;
      }
      // 0 would end the text and codes past 255 have no single byte: those
      // stay as written.
      if (code >= 1 && code <= 255) {
        if (j < n && (text[j] == ';' || text[j] == ' ')) ++j;
        text[out++] = static_cast<char>(code);
        in = j;
        continue;
      }
    } else if (c == '&') {
      size_t used = 0;
      if (const unsigned char code = lookupNamed(text + in + 1, n - in - 1, used)) {
        text[out++] = static_cast<char>(code);
        in += 1 + used;
        continue;
      }
    }
    text[out++] = c;
    ++in;
  }
  text[out] = '\0';
  return out;
}

}  // namespace qv
