/*
 * Holds a fixed, read-only table of emulated devices and answers lookups over it. Names are
 * compared only through LooseKey on both sides, so any difference LooseKey folds away does not
 * matter. An unknown name is answered by ClosestDevices, which ranks the loose keys of every entry
 * with NearestKeys and maps the indices it returns back to table names. DeviceList renders the
 * same table as tab-separated text. The table is constexpr with static storage, so the span and
 * pointers handed out stay valid for the whole program.
 */
#include "app/Devices.h"

#include <charconv>

#include "app/NearestNames.h"

namespace vornesk {

namespace {

// Safari on iOS 26 keeps "iPhone OS 18_7" in its user agent: the system's
// version is frozen there, only Version/ moves.
constexpr std::string_view kIPhoneSafari =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/26.3 Mobile/15E148 Safari/604.1";

// Safari on iPadOS asks for desktop pages and presents itself as a Mac; pages
// tell an iPad only by its touch screen.
constexpr std::string_view kIPadSafari =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.3 Safari/605.1.15";

// Phones and tablets first, each in portrait; sizes are the screen in CSS
// pixels, as the browser's device toolbar gives them.
constexpr TDevice kDevices[] = {
    {"iPhone 17 Pro Max", 440, 956, 3, true, true, kIPhoneSafari},
    {"iPhone 17 Pro", 402, 874, 3, true, true, kIPhoneSafari},
    {"iPhone Air", 420, 912, 3, true, true, kIPhoneSafari},
    {"iPhone 17", 402, 874, 3, true, true, kIPhoneSafari},
    {"iPhone 16 Pro Max", 440, 956, 3, true, true, kIPhoneSafari},
    {"iPhone 16 Pro", 402, 874, 3, true, true, kIPhoneSafari},
    {"iPhone 16 Plus", 430, 932, 3, true, true, kIPhoneSafari},
    {"iPhone 16", 393, 852, 3, true, true, kIPhoneSafari},
    {"iPhone 15 Pro Max", 430, 932, 3, true, true, kIPhoneSafari},
    {"iPhone 15 Pro", 393, 852, 3, true, true, kIPhoneSafari},
    {"iPhone 15 Plus", 430, 932, 3, true, true, kIPhoneSafari},
    {"iPhone 15", 393, 852, 3, true, true, kIPhoneSafari},
    {"iPhone 14 Pro Max", 430, 932, 3, true, true, kIPhoneSafari},
    {"iPhone 14 Pro", 393, 852, 3, true, true, kIPhoneSafari},
    {"iPhone 14 Plus", 428, 926, 3, true, true, kIPhoneSafari},
    {"iPhone 14", 390, 844, 3, true, true, kIPhoneSafari},
    {"iPhone 13 Pro Max", 428, 926, 3, true, true, kIPhoneSafari},
    {"iPhone 13 Pro", 390, 844, 3, true, true, kIPhoneSafari},
    {"iPhone 13", 390, 844, 3, true, true, kIPhoneSafari},
    {"iPhone 13 mini", 375, 812, 3, true, true, kIPhoneSafari},
    {"iPhone 12 Pro", 390, 844, 3, true, true, kIPhoneSafari},
    {"iPhone 12", 390, 844, 3, true, true, kIPhoneSafari},
    {"iPhone SE", 375, 667, 2, true, true, kIPhoneSafari},

    {"Pixel 10", 412, 923, 2.625, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel 10) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Pixel 9", 412, 923, 2.625, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel 9) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Pixel 8 Pro", 448, 998, 3, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel 8 Pro) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Pixel 8", 412, 915, 2.625, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Pixel 7 Pro", 412, 892, 3.5, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel 7 Pro) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Pixel 7", 412, 915, 2.625, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},

    {"Galaxy S25 Ultra", 384, 832, 3.75, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-S938B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Galaxy S25", 360, 780, 3, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-S931B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Galaxy S24 Ultra", 384, 832, 3.75, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-S928B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Galaxy S24", 360, 780, 3, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-S921B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Galaxy S23 Ultra", 384, 824, 3.75, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Galaxy S23", 360, 780, 3, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},
    {"Galaxy A54", 412, 892, 2.625, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-A546B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Mobile Safari/537.36"},

    {"iPad mini", 744, 1133, 2, true, true, kIPadSafari},
    {"iPad Air", 820, 1180, 2, true, true, kIPadSafari},
    {"iPad Air 13", 1024, 1366, 2, true, true, kIPadSafari},
    {"iPad Pro 11", 834, 1194, 2, true, true, kIPadSafari},
    {"iPad Pro 12.9", 1024, 1366, 2, true, true, kIPadSafari},
    {"iPad Pro 13", 1032, 1376, 2, true, true, kIPadSafari},
    // Tablets leave out "Mobile": that is how Chrome on Android tells pages
    // it runs on a tablet.
    {"Galaxy Tab S9", 800, 1280, 2, true, true,
     "Mozilla/5.0 (Linux; Android 16; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Safari/537.36"},
    {"Pixel Tablet", 800, 1280, 2, true, true,
     "Mozilla/5.0 (Linux; Android 16; Pixel Tablet) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/156.0.0.0 Safari/537.36"},

    // Desktops keep the browser's own user agent.
    {"Desktop 1280x720", 1280, 720, 1, false, false, {}},
    {"Desktop 1280x800", 1280, 800, 1, false, false, {}},
    {"Desktop 1366x768", 1366, 768, 1, false, false, {}},
    {"Desktop 1440x900", 1440, 900, 1, false, false, {}},
    {"Desktop 1536x864", 1536, 864, 1, false, false, {}},
    {"Desktop 1920x1080", 1920, 1080, 1, false, false, {}},
    {"Desktop 2560x1440", 2560, 1440, 1, false, false, {}},
    {"Desktop HiDPI 1280x800", 1280, 800, 2, false, false, {}},
    {"Desktop HiDPI 1440x900", 1440, 900, 2, false, false, {}},
    {"Desktop HiDPI 1920x1080", 1920, 1080, 2, false, false, {}},
    {"MacBook Air 13", 1470, 956, 2, false, false, {}},
    {"MacBook Pro 14", 1512, 982, 2, false, false, {}},
    {"MacBook Pro 16", 1728, 1117, 2, false, false, {}},
};

// The keys are pushed in table order, so index i of the result always belongs to kDevices[i];
// ClosestDevices depends on that to turn NearestKeys' indices back into entries. The vector is
// rebuilt on every call rather than cached.
std::vector<std::string> DeviceKeys() {
  std::vector<std::string> keys;
  for (const TDevice& device : kDevices) keys.push_back(LooseKey(device.name));
  return keys;
}

// The shortest text that reads back as the same number: 3, 2.625.
std::string ScaleText(double scale) {
  // The shortest form of a double that reads back exactly fits well within 32 characters.
  char text[32];
  // Without a format argument, std::to_chars writes the shortest text that round-trips, so 3 comes
  // out as "3" with no ".0" and 2.625 as "2.625".
  const auto [end, error] = std::to_chars(text, text + sizeof text, scale);
  // On an error the end pointer is ignored and the range text..text gives an empty string, never a
  // partial number.
  return std::string(text, error == std::errc() ? end : text);
}

}  // namespace

// The span covers the whole constexpr array, in table order: phones, then tablets, then desktops.
std::span<const TDevice> Devices() {
  return kDevices;
}

// The wanted key is computed once, while each entry's key is recomputed during the scan. The first
// match wins, so if two names fold to the same loose key the earlier entry is always the one
// returned. The pointer points into the static table; callers never own it.
const TDevice* FindDevice(std::string_view name) {
  const std::string key = LooseKey(name);
  for (const TDevice& device : kDevices)
    if (LooseKey(device.name) == key) return &device;
  return nullptr;
}

// NearestKeys ranks positions in the DeviceKeys vector, which follows table order, so each index
// it returns addresses the matching kDevices entry. The names are copied into std::string, so the
// result does not depend on the table's views.
std::vector<std::string> ClosestDevices(std::string_view name, std::size_t count) {
  std::vector<std::string> names;
  for (const std::size_t at : NearestKeys(LooseKey(name), DeviceKeys(), count))
    names.emplace_back(kDevices[at].name);
  return names;
}

// Each entry becomes one line. For example, an entry with width 412, height 915, scale 2.625 and
// mobile set gives NAME TAB "412x915" TAB "2.625" TAB "mobile" LF. Only `mobile` picks the last
// field; `touch` and the user agent are not printed.
std::string DeviceList() {
  std::string list;
  for (const TDevice& device : kDevices) {
    list.append(device.name)
        .append("\t")
        .append(std::to_string(device.width))
        .append("x")
        .append(std::to_string(device.height))
        .append("\t")
        .append(ScaleText(device.scale))
        .append(device.mobile ? "\tmobile\n" : "\tdesktop\n");
  }
  // Every line, including the last, ends in LF.
  return list;
}

}  // namespace vornesk
