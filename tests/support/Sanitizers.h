// What a test needs to know of the sanitizers it was built with.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNESK_ADDRESS_SANITIZER
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
#define VORNESK_ADDRESS_SANITIZER
#endif

namespace vornesk::testing {

// AddressSanitizer keeps freed memory aside and adds its own to every block:
// memory is measured without it only.
#ifdef VORNESK_ADDRESS_SANITIZER
inline constexpr bool kMeasuringMemory = false;
#else
inline constexpr bool kMeasuringMemory = true;
#endif

}  // namespace vornesk::testing
