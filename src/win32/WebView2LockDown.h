#pragma once
// The kiosk's lock-down of the WebView2 behind the display: the runtime's defaults would open
// what the page or a passer-by asks for (a popup window with an address bar, modal script
// dialogs, permission prompts whose "Allow" is kept, other sites in the display's view, files
// saved behind a download panel, a file dragged in opened in a window of its own). The
// adapter hands this piece its web view once; it keeps to itself what it needs for that. Every
// handler runs on the user-interface thread.
#include <cstdint>
#include <memory>
#include <string>

#include "WebView2Abi.h"
#include "display/OwnNavigations.h"

namespace hb::win {

// What the handlers share with the adapter's: which navigations are the program's and the origin
// the page may stay in (the first of the adapter's and the lock-down's NavigationStarting
// handlers to run decides, whatever order the runtime runs them in), the certificate error the
// page's origin met last, and when each kind of thing stopped was last logged (one line a minute
// at most for each).
struct TWebView2LockState {
  TOwnNavigations Claims;
  int32_t CertificateStatus = 0; // refused; 0: none since the program's latest navigation
  std::string CertificateOrigin;
  static constexpr int kLogKinds = 12;
  uint64_t LastLog[kLogKinds] = {};
  // The program is about to navigate its page to url.
  void OwnNavigation(const std::string& url);
  void LogThrottled(int kind, const std::string& text);
};

// A NavigationStarting as the shared state reads it (the arguments object, id, address, redirect
// mark, back or forward where the runtime tells it).
TNavStart StartOf(wv2::ICoreWebView2NavigationStartingEventArgs* args);

// Registers the handlers (new windows, script dialogs, permissions, navigations of the page and
// its frames, downloads, sign-in and client certificate prompts, server certificate errors,
// launches of other programs, the save dialog, screen capture), switches the runtime's own script
// dialogs, error page, host objects and PDF save and print buttons off, adds the guard script
// against file choosers and the other windows of their own (kPickerGuardScript), and refuses files
// dragged in from outside (the controller's part). The web messages of the page's frames are
// handed to `messages`, the page's own handler. False when the runtime refused any step, each of
// which is logged by name; the rest still hold. A generation the runtime does not offer is no
// refusal.
bool LockDownWebView(wv2::ICoreWebView2* webView, wv2::ICoreWebView2Controller* controller,
                     wv2::ICoreWebView2WebMessageReceivedEventHandler* messages,
                     std::shared_ptr<TWebView2LockState> state);

} // namespace hb::win
