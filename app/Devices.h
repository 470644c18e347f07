// The devices --device emulates: phones, tablets and desktop screens with
// the facts the page sees of them, found by a forgiving name.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornesk {

struct TDevice {
  std::string_view name;
  int width = 0;  // the screen in CSS pixels, portrait for phones and tablets
  int height = 0;
  double scale = 1;            // device pixels per CSS pixel
  bool mobile = false;         // mobile layout: the page's viewport meta tag applies
  bool touch = false;          // a touch screen
  std::string_view userAgent;  // empty: the browser's own
};

// Every device, phones first, then tablets, then desktops.
std::span<const TDevice> Devices();

// The device of that name, compared by LooseKey (app/NearestNames.h):
// "iphone-15-pro" is "iPhone 15 Pro". nullptr when there is none.
const TDevice* FindDevice(std::string_view name);

// The names of at most `count` devices nearest to an unknown one.
std::vector<std::string> ClosestDevices(std::string_view name, std::size_t count);

// The table as --device=list prints it, one device a line:
// NAME TAB WIDTHxHEIGHT TAB SCALE TAB mobile|desktop, each line ending in LF.
std::string DeviceList();

}  // namespace vornesk
