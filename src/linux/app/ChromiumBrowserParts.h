#pragma once
// What the parts of TChromiumBrowser share (ChromiumBrowser.cpp: the browser process and its
// session; ChromiumNavigation.cpp: navigations; ChromiumResourceFilter.cpp: the Fetch-domain
// filter): running a procedure later from the main loop, and reading a protocol message's
// member. Depends on GLib and RapidJSON; included by those files only.
#include <functional>
#include <memory>

#include <rapidjson/document.h>

namespace hb::lin::chromium {

// Runs proc from the main loop while token lives: events are never delivered inside the call
// that caused them, as with WebView2.
void Later(std::weak_ptr<int> token, std::function<void()> proc);

// A member of a protocol object, or null when it is not there.
const rapidjson::Value& Member(const rapidjson::Value& o, const char* name);

} // namespace hb::lin::chromium
