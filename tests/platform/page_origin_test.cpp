// Which addresses the panel's window keeps, hands to the browser or refuses, and how they are
// written in its log.
#include "platform/page_origin.h"

#include <gtest/gtest.h>

namespace {

namespace page_origin = platform::page_origin;
using page_origin::Navigation;

TEST(PageOrigin, ThePageAddressIsOnThePanelOrigin) {
  EXPECT_EQ(page_origin::page_address("ui/index.html"), "korvan://panel/ui/index.html");
  EXPECT_TRUE(page_origin::is_panel_address(page_origin::page_address("ui/index.html")));
}

TEST(PageOrigin, EachAddressIsAllowedHandedToTheBrowserOrRefused) {
  struct Case {
    const char* address;
    Navigation expected;
  };
  const Case cases[] = {
      {"korvan://panel/ui/index.html", Navigation::Allow},
      {"korvan://panel/ui/index.html?x=1#overview", Navigation::Allow},
      {"korvan://panel", Navigation::Allow},
      {"KORVAN://panel/ui/index.html", Navigation::Allow},
      {"korvan://other/ui/index.html", Navigation::Refuse},
      {"korvan://PANEL/ui/index.html", Navigation::Refuse},
      {"korvan://panel@evil/ui/index.html", Navigation::Refuse},
      {"korvan://evil@panel/ui/index.html", Navigation::Refuse},
      {"korvan://panel:80/ui/index.html", Navigation::Refuse},
      {"korvan://panel.evil/ui/index.html", Navigation::Refuse},
      {"korvan://panel\\@evil/", Navigation::Refuse},
      {"korvan:panel/ui/index.html", Navigation::Refuse},
      {"korvan:///ui/index.html", Navigation::Refuse},
      {"korvanx://panel/ui/index.html", Navigation::Refuse},
      {"http://example.com/", Navigation::Browser},
      {"https://example.com/path?token=abc", Navigation::Browser},
      {"HTTPS://example.com/", Navigation::Browser},
      {"https:example.com", Navigation::Refuse},
      {"https:///path", Navigation::Refuse},
      {"file:///tmp/x.html", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"data:text/html,<script>1</script>", Navigation::Refuse},
      {"about:blank", Navigation::Refuse},
      {"about:srcdoc", Navigation::Refuse},
      {"blob:korvan://panel/0d1c", Navigation::Refuse},
      {"ftp://example.com/", Navigation::Refuse},
      {"", Navigation::Refuse},
      {"/ui/index.html", Navigation::Refuse},
      {" korvan://panel/ui/index.html", Navigation::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_origin::decide(c.address), c.expected) << c.address;
    EXPECT_EQ(page_origin::is_panel_address(c.address), c.expected == Navigation::Allow)
        << c.address;
  }
}

TEST(PageOrigin, TheLogFormKeepsSchemeAndHostOnly) {
  EXPECT_EQ(page_origin::log_form("https://example.com/login?token=secret#x"),
            "https://example.com");
  EXPECT_EQ(page_origin::log_form("https://user:secret@example.com:8443/x"),
            "https://example.com:8443");
  EXPECT_EQ(page_origin::log_form("korvan://panel@evil/ui"), "korvan://evil");
  EXPECT_EQ(page_origin::log_form("file:///home/user/token.html"), "file");
  EXPECT_EQ(page_origin::log_form("data:text/html,secret"), "data");
  EXPECT_EQ(page_origin::log_form("JavaScript:fetch('x?token=secret')"), "javascript");
  EXPECT_EQ(page_origin::log_form("no address"), "(no scheme)");
}

}  // namespace
