// TChromiumBrowser's questions to the page that need nobody at the screen: a trivial evaluation
// (the page's script thread is free) and a picture of a few pixels (the browser still paints).
// Chromium tells the protocol nothing of a hung renderer, so these are the display's only word of
// one; the window decides from their silence, within its own bound.
#include <utility>

#include "ChromiumBrowser.h"

namespace hb::lin {

bool TChromiumBrowser::PingPage(std::function<void(bool)> done) {
  if (!FConn || !FConn->Open() || FSession.empty()) return false;
  // Runtime.evaluate runs as a task of the page's main thread (the protocol does not interrupt a
  // running script for it), so a page in an endless loop leaves it unanswered. Its own "timeout"
  // only bounds the evaluation once it runs: "0" needs none, and the wait before it runs is the
  // window's to bound. A reply that comes after the browser went (an error from the closed
  // connection) is no answer from the page.
  FConn->Send("Runtime.evaluate",
              "{\"expression\":\"0\",\"returnByValue\":true,\"silent\":true,\"timeout\":1000}",
              FSession,
              [alive = std::weak_ptr<int>(FIdentity), generation = FSetupGeneration,
               done = std::move(done), this](const TDevToolsReply& r) {
                if (alive.expired() || generation != FSetupGeneration) return;
                done(r.Result != nullptr);
              });
  return true;
}

bool TChromiumBrowser::CapturePage(std::function<void(bool)> done) {
  if (!FConn || !FConn->Open() || FSession.empty()) return false;
  // A clip of 8 x 8 pixels: the compositor must produce a frame for it, which a view whose GPU
  // context is lost does not, and the picture itself costs next to nothing.
  FConn->Send("Page.captureScreenshot",
              "{\"format\":\"png\",\"clip\":{\"x\":0,\"y\":0,\"width\":8,\"height\":8,"
              "\"scale\":1},\"captureBeyondViewport\":false}",
              FSession,
              [alive = std::weak_ptr<int>(FIdentity), generation = FSetupGeneration,
               done = std::move(done), this](const TDevToolsReply& r) {
                if (alive.expired() || generation != FSetupGeneration) return;
                bool painted = false;
                if (r.Result && r.Result->IsObject()) {
                  auto data = r.Result->FindMember("data");
                  painted = data != r.Result->MemberEnd() && data->value.IsString() &&
                            data->value.GetStringLength() > 0;
                }
                done(painted);
              });
  return true;
}

} // namespace hb::lin
