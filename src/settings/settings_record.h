// The settings record: every user setting that lives in the one 464-byte
// binary value "1" under the program's key. The in-memory form has a field
// per stored field; forEachField is the single statement of the stored
// layout (offset, width and how each field is stored), used by the
// serializer in both directions and by anything that prints the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/relaxed.h"

namespace qv::settings {

inline constexpr size_t kRecordSize = 464;
inline constexpr int32_t kVersion = 865;  // program version times 100

// Global default filter flags (the FILTER set).
inline constexpr uint32_t FILTER_IMAGES = 4;
inline constexpr uint32_t FILTER_SOUND = 8;
inline constexpr uint32_t FILTER_BLINK = 16;
inline constexpr uint32_t FILTER_ADS = 64;
inline constexpr uint32_t FILTER_SCRIPT = 256;
inline constexpr uint32_t FILTER_POPUP = 512;

struct SettingsRecord {
  char BrowserPath[260] = {};
  char OldFirewallHost[20] = {};
  char OldFirewallPort[5] = {};
  char BindingPort[5] = {};
  uint8_t reserved290[10] = {};
  Relaxed<int32_t> Prefetch;
  Relaxed<int32_t> reserved304;
  Relaxed<int32_t> SavedSeconds;
  Relaxed<int32_t> version;
  Relaxed<int32_t> alwaysontop;
  Relaxed<int32_t> winx;
  Relaxed<int32_t> winy;
  Relaxed<int32_t> winkill;
  Relaxed<int32_t> eatcookies;
  Relaxed<int32_t> YahooOpts;
  Relaxed<int32_t> CPontop;
  Relaxed<int32_t> hidehints;
  Relaxed<int32_t> moresize;
  Relaxed<int32_t> ToolsPos;
  Relaxed<int32_t> ToolsSize;
  Relaxed<int32_t> reserved360;
  Relaxed<int32_t> LaunchDelay;
  Relaxed<int32_t> SetClock;
  Relaxed<int8_t> PersistentCon;  // stored wide
  Relaxed<int32_t> StatX;
  Relaxed<int32_t> StatY;
  Relaxed<int32_t> NoProgWin;
  Relaxed<int8_t> DontCacheDNS;   // stored wide
  Relaxed<int8_t> prefetch_max;   // stored wide
  Relaxed<int32_t> prefetch_wait;
  Relaxed<int8_t> NoStartupLink;
  Relaxed<int8_t> UseFirewall;
  Relaxed<int8_t> FWVerified;
  Relaxed<int8_t> OPT_Control;
  Relaxed<int8_t> OPT_Tab;
  uint8_t pad405 = 0;
  Relaxed<int16_t> MaxHeaders;
  Relaxed<int32_t> LastClockAdjust;
  Relaxed<int8_t> ToolsFlags;
  Relaxed<uint32_t> FILTER;       // stored as a low byte and a high part
  Relaxed<int8_t> Disabled;
  Relaxed<int8_t> AdBlocker;
  Relaxed<int8_t> block_images;
  Relaxed<int8_t> NoDynamicAds;
  Relaxed<int8_t> NoCacheControl;
  Relaxed<int8_t> NoDragDrop;
  Relaxed<int32_t> AdTimeout;
  Relaxed<int32_t> BlockOpt;
  Relaxed<int32_t> LastAdKWModTime;
  Relaxed<int32_t> BlockingXY;
  Relaxed<int32_t> reserved440;
  Relaxed<int16_t> AdsBlocked;
  uint8_t pad446 = 0;
  Relaxed<int8_t> HideTraceroute;
  Relaxed<int8_t> PrefetchThreads;
  Relaxed<int8_t> PrefetchDepth;
  Relaxed<int8_t> HideResBars;
  uint8_t pad451 = 0;
  Relaxed<int32_t> StatsItems;
  Relaxed<int8_t> NoHistory;
  Relaxed<int8_t> AllowRemote;
  Relaxed<int8_t> SearchAssist;
  uint8_t pad459[5] = {};
};

// How a field is stored when that differs from its in-memory type.
template <typename T>
struct Wide { T& v; };        // a one-byte value stored sign-extended to 32 bits
template <typename T>
struct LowByte { T& v; };     // the low 8 bits of a flag set, one byte
template <typename T>
struct HighPart { T& v; };    // the same set without its low 8 bits, 32 bits
template <typename T> Wide<T> wide(T& v) { return {v}; }
template <typename T> LowByte<T> lowByte(T& v) { return {v}; }
template <typename T> HighPart<T> highPart(T& v) { return {v}; }

// Calls visit(name, offset, field) for every stored field in offset order.
// `field` is the member itself (a char/byte array, a Relaxed integer or a
// plain byte) or one of the wrappers above.
template <typename Rec, typename Visit>
void forEachField(Rec& r, Visit&& visit) {
  visit("Browser Path", 0, r.BrowserPath);
  visit("OldFirewallHost", 260, r.OldFirewallHost);
  visit("OldFirewallPort", 280, r.OldFirewallPort);
  visit("Binding Port", 285, r.BindingPort);
  visit("reserved290", 290, r.reserved290);
  visit("Prefetch", 300, r.Prefetch);
  visit("reserved304", 304, r.reserved304);
  visit("SavedSeconds", 308, r.SavedSeconds);
  visit("version", 312, r.version);
  visit("alwaysontop", 316, r.alwaysontop);
  visit("winx", 320, r.winx);
  visit("winy", 324, r.winy);
  visit("winkill", 328, r.winkill);
  visit("eatcookies", 332, r.eatcookies);
  visit("YahooOpts", 336, r.YahooOpts);
  visit("CPontop", 340, r.CPontop);
  visit("hidehints", 344, r.hidehints);
  visit("moresize", 348, r.moresize);
  visit("ToolsPos", 352, r.ToolsPos);
  visit("ToolsSize", 356, r.ToolsSize);
  visit("reserved360", 360, r.reserved360);
  visit("LaunchDelay", 364, r.LaunchDelay);
  visit("SetClock", 368, r.SetClock);
  visit("Persistent Con", 372, wide(r.PersistentCon));
  visit("StatX", 376, r.StatX);
  visit("StatY", 380, r.StatY);
  visit("NoProgWin", 384, r.NoProgWin);
  visit("DontCacheDNS", 388, wide(r.DontCacheDNS));
  visit("prefetch_max", 392, wide(r.prefetch_max));
  visit("prefetch_wait", 396, r.prefetch_wait);
  visit("NoStartupLink", 400, r.NoStartupLink);
  visit("UseFirewall", 401, r.UseFirewall);
  visit("FWVerified", 402, r.FWVerified);
  visit("OPT_Control", 403, r.OPT_Control);
  visit("OPT_Tab", 404, r.OPT_Tab);
  visit("pad405", 405, r.pad405);
  visit("MaxHeaders", 406, r.MaxHeaders);
  visit("LastClockAdjust", 408, r.LastClockAdjust);
  visit("ToolsFlags", 412, r.ToolsFlags);
  visit("FILTER", 413, lowByte(r.FILTER));
  visit("Disabled", 414, r.Disabled);
  visit("AdBlocker", 415, r.AdBlocker);
  visit("FILTER high", 416, highPart(r.FILTER));
  visit("block_images", 420, r.block_images);
  visit("NoDynamicAds", 421, r.NoDynamicAds);
  visit("NoCacheControl", 422, r.NoCacheControl);
  visit("NoDragDrop", 423, r.NoDragDrop);
  visit("AdTimeout", 424, r.AdTimeout);
  visit("BlockOpt", 428, r.BlockOpt);
  visit("LastAdKWModTime", 432, r.LastAdKWModTime);
  visit("BlockingXY", 436, r.BlockingXY);
  visit("reserved440", 440, r.reserved440);
  visit("AdsBlocked", 444, r.AdsBlocked);
  visit("pad446", 446, r.pad446);
  visit("HideTraceroute", 447, r.HideTraceroute);
  visit("PrefetchThreads", 448, r.PrefetchThreads);
  visit("PrefetchDepth", 449, r.PrefetchDepth);
  visit("HideResBars", 450, r.HideResBars);
  visit("pad451", 451, r.pad451);
  visit("StatsItems", 452, r.StatsItems);
  visit("NoHistory", 456, r.NoHistory);
  visit("AllowRemote", 457, r.AllowRemote);
  visit("SearchAssist", 458, r.SearchAssist);
  visit("pad459", 459, r.pad459);
}

// The stored image of the record.
void recordToBytes(const SettingsRecord& r, uint8_t (&out)[kRecordSize]);
// Reads a stored image "as far as it goes": fields not covered by the first
// `size` bytes keep their values.
void recordFromBytes(SettingsRecord& r, const uint8_t* data, size_t size);

}  // namespace qv::settings
