// The replay page's parts, embedded at build time by host/replay/embed.cmake.
#pragma once

namespace karvona::host::detail {

extern const char kReplayHtml[];          // host/replay/replay.html: the page, with placeholders
extern const char kReplayScript[];        // host/replay/replay.js
extern const char kReplayStyle[];         // host/replay/replay.css
extern const char kReplayIndexHtml[];     // host/replay/index.html
extern const char kChartLibrary[];        // the charting library, minified
extern const char kChartLibraryNotice[];  // its copyright and licence

}  // namespace karvona::host::detail
