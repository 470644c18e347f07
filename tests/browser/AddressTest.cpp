// What the user typed becomes the address the browser loads.
#include <gtest/gtest.h>

#include "browser/Address.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::TempDir;

TEST(FixUpAddress, GivesAddressesWithoutASchemeOne) {
  TempDir dir;
  const std::string page = dir.File("a page.html");
  // The file is written first so that the page exists on disk; "no/such/page.html", which names
  // nothing on disk, is expected to become an http address instead.
  testing::WriteFileBytes(page, "<p>");
  EXPECT_EQ(FixUpAddress(page), "file://" + dir.Path().string() + "/a%20page.html");
  struct Case {
    const char* given;
    const char* taken;
  };
  // Each case pairs the typed text with the address expected; streaming c.given names the entry
  // that failed, and "localhost:80a", with letters after the colon, is expected back untouched
  // like the schemes above it.
  for (const Case& c : std::initializer_list<Case>{
           {"example.org", "http://example.org"},
           {"127.0.0.1:8080/page.html", "http://127.0.0.1:8080/page.html"},
           {"localhost:3000", "http://localhost:3000"},
           {"localhost:3000?q=1", "http://localhost:3000?q=1"},
           {"localhost:3000#top", "http://localhost:3000#top"},
           {"example.org:8080/x", "http://example.org:8080/x"},
           {"http://example.org/", "http://example.org/"},
           {"https://example.org/", "https://example.org/"},
           {"file:///etc/hostname", "file:///etc/hostname"},
           {"about:blank", "about:blank"},
           {"data:text/html,<p>x</p>", "data:text/html,<p>x</p>"},
           {"no/such/page.html", "http://no/such/page.html"},
           // A scheme, not a host and a port.
           {"javascript:1", "javascript:1"},
           {"tel:123", "tel:123"},
           {"mailto:1@example.org", "mailto:1@example.org"},
           {"view-source:http://example.org", "view-source:http://example.org"},
           {"my+scheme.v2:thing", "my+scheme.v2:thing"},
           {"localhost:80a", "localhost:80a"},
       })
    EXPECT_EQ(FixUpAddress(c.given), c.taken) << c.given;
}

}  // namespace
}  // namespace vornesk
