// Serializer of the settings record: walks the layout of forEachField and
// moves each field between its in-memory form and its little-endian bytes.
#include "settings/settings_record.h"

#include <cstring>
#include <type_traits>

#include "common/byte_order.h"

namespace qv::settings {
namespace {

// The width follows from the field's type, and the unsigned casts keep the bit pattern of negative
// numbers: an int16_t of -1 is stored as FF FF.
template <typename T>
void putInt(uint8_t* p, T v) {
  if constexpr (sizeof(T) == 1) p[0] = static_cast<uint8_t>(v);
  else if constexpr (sizeof(T) == 2) putLE16(p, static_cast<uint16_t>(v));
  else putLE32(p, static_cast<uint32_t>(v));
}

// The inverse of putInt. The cast back to T restores the sign, so the byte FF read as int8_t is
// -1.
template <typename T>
T getInt(const uint8_t* p) {
  if constexpr (sizeof(T) == 1) return static_cast<T>(p[0]);
  else if constexpr (sizeof(T) == 2) return static_cast<T>(getLE16(p));
  else return static_cast<T>(getLE32(p));
}

struct Writer {
  uint8_t* out;
  template <size_t N>
  void operator()(const char*, size_t off, const char (&a)[N]) { std::memcpy(out + off, a, N); }
  template <size_t N>
  void operator()(const char*, size_t off, const uint8_t (&a)[N]) { std::memcpy(out + off, a, N); }
  void operator()(const char*, size_t off, const uint8_t& b) { out[off] = b; }
  template <typename T>
  void operator()(const char*, size_t off, const Relaxed<T>& v) { putInt<T>(out + off, v.load()); }
  // Going through int32_t extends the sign: -1 is stored as FF FF FF FF and 1 as 01 00 00 00.
  template <typename T>
  void operator()(const char*, size_t off, Wide<T> w) { putInt<int32_t>(out + off, static_cast<int32_t>(w.v.load())); }
  // A set of 0x344 is split into the byte 0x44 here and the 32-bit 0x300 in the HighPart overload.
  template <typename T>
  void operator()(const char*, size_t off, LowByte<T> w) { out[off] = static_cast<uint8_t>(w.v.load() & 0xFF); }
  template <typename T>
  void operator()(const char*, size_t off, HighPart<T> w) { putLE32(out + off, static_cast<uint32_t>(w.v.load()) & ~0xFFu); }
};

struct Reader {
  const uint8_t* in;
  template <size_t N>
  void operator()(const char*, size_t off, char (&a)[N]) { std::memcpy(a, in + off, N); }
  template <size_t N>
  void operator()(const char*, size_t off, uint8_t (&a)[N]) { std::memcpy(a, in + off, N); }
  void operator()(const char*, size_t off, uint8_t& b) { b = in[off]; }
  template <typename T>
  void operator()(const char*, size_t off, Relaxed<T>& v) { v = getInt<T>(in + off); }
  template <typename T>
  void operator()(const char*, size_t off, Wide<T> w) {
    // Narrows the 32-bit value to the type in memory, so an int8_t field keeps just the low byte.
    w.v = static_cast<decltype(w.v.load())>(getInt<int32_t>(in + off));
  }
  // Each half replaces its own bits and keeps those of the other, so the two reads rebuild the set
  // in either order.
  template <typename T>
  void operator()(const char*, size_t off, LowByte<T> w) { w.v = (w.v.load() & ~0xFFu) | in[off]; }
  template <typename T>
  void operator()(const char*, size_t off, HighPart<T> w) { w.v = (w.v.load() & 0xFFu) | (getLE32(in + off) & ~0xFFu); }
};

}  // namespace

void recordToBytes(const SettingsRecord& r, uint8_t (&out)[kRecordSize]) {
  // Bytes that no field covers would be stored as zero, not as stack contents.
  std::memset(out, 0, kRecordSize);
  forEachField(r, Writer{out});
}

void recordFromBytes(SettingsRecord& r, const uint8_t* data, size_t size) {
  // Start from the current image so that a short value changes only the
  // fields it covers.
  uint8_t img[kRecordSize];
  recordToBytes(r, img);
  // A 300-byte value replaces offsets 0 to 299, and Prefetch at 300 keeps its value. With 302
  // bytes Prefetch would take two new low bytes and keep its two old high ones.
  std::memcpy(img, data, size < kRecordSize ? size : kRecordSize);
  forEachField(r, Reader{img});
}

}  // namespace qv::settings
