// Every bound on a wait of Vornesk's, in one place, each with what the user
// sees when it runs out. The load limit itself (--timeout, 30 s unless told)
// is the user's; the others are fixed, and most of them only bound what is
// normally over in milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace vornesk::limits {

using std::chrono::milliseconds;

// --- The browser -----------------------------------------------------------

// Starting the browser, or connecting to one elsewhere (WebSocket handshake
// included): "The browser did not answer within 30 seconds", or "Cannot
// connect to the browser at ...: it did not answer the WebSocket handshake
// within 30 seconds".
inline constexpr milliseconds kBrowserStart{30000};
// One call that the browser answers by itself (open a context, a target):
// "The browser did not answer within 30 seconds".
inline constexpr milliseconds kBrowserCall{30000};
// An endpoint elsewhere answers its first call: "Cannot connect to the
// browser at ...: it did not answer within 10 seconds"; in a pool it is left
// out for the rest of the run.
inline constexpr milliseconds kEndpointAnswer{10000};
// An endpoint's /json/version answer: "... its answer at /json/version did
// not end within 10 seconds".
inline constexpr milliseconds kEndpointVersion{10000};
// A browser of a batch asked whether it still answers after a page of it
// failed: when it does not, its lines are done again elsewhere.
inline constexpr milliseconds kBrowserStillThere{3000};
// A browser of a batch whose page was closed without a crash, or whose
// navigation was given up, has this long to show whether it is going away
// (shutting down stops and closes every page) before it is asked whether it
// still answers. Nothing is shown.
inline constexpr milliseconds kBrowserGoingAway{3000};
// The browser's processes reaped once killed; past it they are left to the
// guardian. Nothing is shown.
inline constexpr milliseconds kBrowserReap{10000};

// --- The page, at and after the load limit ---------------------------------

// After the load limit: the page shows it still answers (else its script is
// stopped so that it can be drawn). Nothing is shown beyond the load limit's
// warning.
inline constexpr milliseconds kPageAnswer{1000};
// The page draws one more frame (after a resize, a preparation, the load
// limit); past it the page is captured as it is.
inline constexpr milliseconds kPageFrame{2000};
// Drawing a page that has loaded, all its tiles: "The page did not respond
// within 300 seconds".
inline constexpr milliseconds kDraw{300000};
// Drawing a page captured as it stood at the load limit, whose renderer may
// be stuck: "The page did not respond within N seconds" (N the load limit).
inline constexpr milliseconds kStuckDraw{6000};
// Hiding the page's scroll bars: a page that does not answer keeps them.
inline constexpr milliseconds kHideScrollbars{5000};

// --- Settling ---------------------------------------------------------------

// How far the page's clock runs ahead of the load event, in virtual time.
inline constexpr milliseconds kVirtualTimeBudget{5000};
// ... and the real time it is given for that; past it the clock runs
// freely. Nothing is shown.
inline constexpr milliseconds kVirtualTimeReal{1500};
// The network is quiet once nothing started or ended for this long.
inline constexpr milliseconds kQuietWindow{30};
// A request in flight for longer than this no longer holds the capture (a
// long poll).
inline constexpr milliseconds kLongRequest{2000};
// The page's clock stops at once; this only bounds the engine's saying so.
inline constexpr milliseconds kClockStop{200};

// --- Clean-up ---------------------------------------------------------------

// The guardian, once the run is gone, waits this long for what it killed
// to die before it removes the files.
inline constexpr milliseconds kGuardianKill{5000};
// The guardian reaped by the run as the run ends.
inline constexpr milliseconds kGuardianReap{10000};

}  // namespace vornesk::limits

namespace vornesk {

// A time limit as a message says it: "10 seconds", "1 second", "0.25
// seconds".
inline std::string SecondsText(std::chrono::milliseconds time) {
  const auto ms = time.count();
  if (ms == 1000) return "1 second";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(ms / 1000) + "." + fraction + " seconds";
}

}  // namespace vornesk
