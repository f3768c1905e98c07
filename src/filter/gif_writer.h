// The GIF encoder of the generated pictures: the exact stream (signature,
// screen descriptor, global colour table, the graphic control extension for
// a transparent colour, image descriptor, LZW data in sub-blocks, trailer),
// written to any byte sink or appended to a store entry.
#pragma once

#include <cstdint>

#include "filter/gif_lzw.h"

namespace qv::store {
class ResourceStore;
}

namespace qv::filter {

inline constexpr char kGif87a[] = "GIF87a";
inline constexpr char kGif89a[] = "GIF89a";

// Encodes `pixels` (width x height palette indices, rows from the top, each
// exactly `width` bytes) with the colour table red/green/blue of
// 2^bitsPerPixel entries. `transparent` is a palette index or -1 for none;
// `interlace` non-zero stores the rows in the four interlace passes.
// The header goes to the sink in one piece, then each sub-block, then the
// terminator and trailer. 1 when everything was written; 0 when an argument
// is out of range (nothing is written: a side not 1 to 65535, bitsPerPixel
// not 1 to 8, an index outside the table, a missing array) or the sink
// refused a write.
int writeGIF(const ByteSink& out, int width, int height, int interlace, int background, int transparent,
             int bitsPerPixel, const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* pixels);

// A sink that appends to the entry of a writer handle through the store's
// write routine; it refuses once the store does (entry gone or discarded).
ByteSink entrySink(store::ResourceStore& store, int handle);

}  // namespace qv::filter
