// TChromiumBrowser's resource filter over the Fetch domain: the cache's patterns, the documents
// held during the set-up, one paused request as the core sees it (TPausedRequest), and the
// filter's rest while nothing is held. Depends on ChromiumBrowser.h, ChromiumBrowserParts.h,
// GLib (the wake timer) and the gateway cache's budget.
#include "ChromiumBrowser.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "ChromiumBrowserParts.h"
#include "NetErrorStatus.h"
#include "UiGuard.h"
#include "shell/GatewayCache.h"
#include "signature/Base64.h"

namespace hb::lin {

using chromium::Later;
using chromium::Member;

namespace {

int32_t IntMember(const rapidjson::Value& o, const char* name) {
  if (!o.IsObject()) return 0;
  auto it = o.FindMember(name);
  if (it == o.MemberEnd() || !it->value.IsNumber()) return 0;
  return static_cast<int32_t>(it->value.GetDouble());
}

// One paused request of Fetch: the deferral and created response of IResourceRequest. It is
// made on the main loop; the gateway cache may let go of it (and so complete it) on a fetch
// thread, and the connection is the main loop's alone: from there the answer goes through it.
class TPausedRequest : public IResourceRequest {
 public:
  TPausedRequest(std::weak_ptr<TDevToolsConnection> conn, std::string session, std::string id,
                 std::string url, std::string method, std::vector<std::string> headerNames)
      : FConn(std::move(conn)), FSession(std::move(session)), FId(std::move(id)),
        FUrl(std::move(url)), FMethod(std::move(method)), FHeaderNames(std::move(headerNames)) {}
  // Called once a deferred request has been let go, from the main loop.
  std::function<void()> OnReleased;
  ~TPausedRequest() override {
    // A request must never stay paused: whoever drops it without completing lets it go on.
    if (!FDone) Finish();
  }
  std::string Uri() override { return FUrl; }
  std::string Method() override { return FMethod; }
  bool HasHeader(const std::string& name) override {
    for (const auto& h : FHeaderNames)
      if (g_ascii_strcasecmp(h.c_str(), name.c_str()) == 0) return true;
    return false;
  }
  bool Defer() override {
    if (FDone) return false;
    FDeferred = true;
    return true;
  }
  bool SetResponse(int status, const std::string& reason, const std::string& headers,
                   std::string body) override {
    if (FDone || status < 100 || status > 999) return false;
    std::string list = "[";
    size_t pos = 0;
    while (pos <= headers.size()) {
      size_t end = headers.find("\r\n", pos);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos && colon > 0) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        if (list.size() > 1) list += ",";
        list += "{\"name\":" + JsonQuote(line.substr(0, colon)) + ",\"value\":" + JsonQuote(value) +
                "}";
      }
      pos = end + 2;
    }
    list += "]";
    // One string, the body encoded into it in place: bodies are large.
    std::string response;
    response.reserve(list.size() + reason.size() + FId.size() + (body.size() + 2) / 3 * 4 + 128);
    response += "{\"requestId\":";
    response += JsonQuote(FId);
    response += ",\"responseCode\":";
    response += std::to_string(status);
    response += ",\"responseHeaders\":";
    response += list;
    response += ",\"body\":\"";
    AppendBase64(response, body);
    std::string().swap(body); // encoded: the raw bytes need not wait for the pipe with it
    response += '"';
    if (!reason.empty()) {
      response += ",\"responsePhrase\":";
      response += JsonQuote(reason);
    }
    response += '}';
    DropResponse();
    FResponse = std::move(response);
    // Counted against the cache's budget until the pipe has taken it (see Finish).
    FCounted = static_cast<int64_t>(FResponse.size());
    CountGatewayCacheAnswerBytes(FCounted);
    return true;
  }
  void Complete() override {
    if (!FDone) Finish();
  }
  bool Deferred() const { return FDeferred; }
  bool Done() const { return FDone; }

 private:
  void DropResponse() {
    std::string().swap(FResponse);
    if (FCounted) CountGatewayCacheAnswerBytes(-FCounted);
    FCounted = 0;
  }
  void Finish() {
    FDone = true;
    std::string method = FResponse.empty() ? "Fetch.continueRequest" : "Fetch.fulfillRequest";
    std::string params =
        FResponse.empty() ? "{\"requestId\":" + JsonQuote(FId) + "}" : std::move(FResponse);
    // The answer leaves the budget once the pipe has it, or when it is dropped unsent.
    std::function<void()> uncount;
    if (const int64_t counted = std::exchange(FCounted, 0))
      uncount = [counted] { CountGatewayCacheAnswerBytes(-counted); };
    if (std::this_thread::get_id() != FMainThread) {
      // Only while the window closes; nothing is counted any more then.
      if (uncount) uncount();
      TDevToolsConnection::SendFromMainLoop(FConn, std::move(method), std::move(params), FSession);
      return;
    }
    std::function<void()> released;
    if (FDeferred) released = std::move(OnReleased);
    auto conn = FConn.lock();
    if (!conn || !conn->Open()) { // the browser has gone, and the request with it
      if (uncount) uncount();
      if (released) released();
      return;
    }
    // Released once the browser has taken the answer in: switching interception off before that
    // could strand the request.
    TReplyProc onReply;
    if (released) onReply = [released](const TDevToolsReply&) { released(); };
    conn->Send(method, std::move(params), FSession, std::move(onReply), std::move(uncount));
  }

  std::thread::id FMainThread = std::this_thread::get_id();

  std::weak_ptr<TDevToolsConnection> FConn;
  std::string FSession, FId, FUrl, FMethod;
  std::vector<std::string> FHeaderNames;
  std::string FResponse;
  int64_t FCounted = 0; // FResponse's part of the cache's budget
  bool FDeferred = false;
  bool FDone = false;
};

} // namespace

bool TChromiumBrowser::AddResourceFilter(const std::string& uriPattern) {
  if (!FConn || FSession.empty()) return false;
  FPatterns.push_back(uriPattern);
  StopFilterRest();
  // The cache adds its patterns one by one; each filter change makes the browser rebuild the
  // page's loaders, so the browser gets one change for all of them, sent when this turn of the
  // main loop is over or before the next navigation, whichever comes first.
  if (!FFetchPending) {
    FFetchPending = true;
    Later(FIdentity, [this] { FlushFetchEnable(); });
  }
  return true;
}

bool TChromiumBrowser::SetResourceRequestedHandler(TResourceRequestedProc proc) {
  if (!FConn || FSession.empty()) return false;
  FResourceProc = std::move(proc);
  return true;
}

void TChromiumBrowser::FlushFetchEnable() {
  if (!FFetchPending) return;
  FFetchPending = false;
  // A rest that began meanwhile switched the filter off; its end sends the patterns.
  if (FConn && !FSession.empty() && !FFilterResting) SendFetchEnable();
}

void TChromiumBrowser::SendFetchEnable() {
  FFetchPending = false;
  std::string list = "[";
  if (!FFilterResting)
    for (const auto& p : FPatterns) {
      list += "{\"urlPattern\":" + JsonQuote(p) + ",\"requestStage\":\"Request\"},";
    }
  list += FLockDown.FetchPatterns();
  list += "{\"urlPattern\":\"*\",\"resourceType\":\"Document\",\"requestStage\":\"Response\"}]";
  FConn->Send("Fetch.enable", "{\"patterns\":" + list + "}", FSession);
}

void TChromiumBrowser::ContinueDocument(const std::string& id, const std::string& response) {
  // The lock-down's headers only hold on a response handed back whole: it sends it.
  FLockDown.ContinueDocument(FSession, id, response);
}

void TChromiumBrowser::ReleaseDocuments() {
  if (!FHoldingDocuments) return;
  FHoldingDocuments = false;
  if (!FConn || FSession.empty()) return;
  // A document whose navigation was replaced meanwhile is gone; the browser's refusal is fine.
  for (const auto& [id, response] : FHeldDocuments) ContinueDocument(id, response);
  FHeldDocuments.clear();
  MaybeRestFilters();
}

void TChromiumBrowser::ResourcePaused(const rapidjson::Value& p) {
  std::string id = JsonString(p, "requestId");
  if (id.empty()) return;
  const auto stop = FLockDown.StopsDocument(p, FMainFrame, FNav.Active && FNav.OwnSeq != 0);
  if (stop == TChromiumLockDown::dsOwnRedirectRefused) {
    // The cloud sent the program's page off the web or round in circles: no answer to show.
    FinishNavigation(false, wsRedirectFailed);
    return;
  }
  if (stop == TChromiumLockDown::dsOtherSite) return; // the page's navigation ends as cancelled
  if (p.HasMember("responseStatusCode") || p.HasMember("responseErrorReason")) {
    // A document's response: the main frame's is that of the navigation under way, and tells how
    // it went.
    const std::string reason = JsonString(p, "responseErrorReason");
    const bool ours = FNav.Active && JsonString(p, "resourceType") == "Document" &&
                      JsonString(p, "frameId") == FMainFrame;
    if (ours) {
      const int status = IntMember(p, "responseStatusCode");
      if (!reason.empty())
        FNav.ErrorStatus = WebErrorStatusOfReason(reason);
      else if (status / 100 != 3) // a redirect's status is not the document's
        FNav.HttpStatus = status;
    }
    // Held for the set-up, it goes on once every answer is in.
    std::string response = reason.empty() ? FLockDown.DocumentResponse(p, FMainFrame) : "";
    if (FHoldingDocuments && FSetupPending > 0)
      FHeldDocuments.emplace_back(id, std::move(response));
    else
      ContinueDocument(id, response);
    // A failure ends the navigation here unless an answer to our Page.navigate will name its
    // exact net error, or the browser's error page commits. An abort is a newer navigation's.
    if (ours && !reason.empty() && reason != "Aborted" && FNavigatesUnanswered == 0)
      FinishNavigation(false, FNav.ErrorStatus);
    return;
  }
  const auto& request = Member(p, "request");
  std::vector<std::string> names;
  const auto& headers = Member(request, "headers");
  if (headers.IsObject())
    for (auto it = headers.MemberBegin(); it != headers.MemberEnd(); ++it)
      names.emplace_back(it->name.GetString(), it->name.GetStringLength());
  auto req = std::make_shared<TPausedRequest>(FConn, FSession, id, JsonString(request, "url"),
                                              JsonString(request, "method"), std::move(names));
  if (FResourceProc) FResourceProc(req);
  // Without a deferral the request goes on as soon as the handler returns (the destructor would
  // do it too, but only when the last reference goes).
  if (!req->Deferred()) {
    req->Complete();
  } else if (!req->Done()) { // a handler may defer and answer before it returns
    ++FHeldRequests;
    // Requests of an earlier session (a browser since re-created) are not counted in this one.
    req->OnReleased = [this, token = std::weak_ptr<int>(FIdentity), session = FSession] {
      if (token.expired() || session != FSession) return;
      if (FHeldRequests > 0) --FHeldRequests;
      MaybeRestFilters();
    };
  }
  MaybeRestFilters();
}

void TChromiumBrowser::MaybeRestFilters() {
  // Only with nothing held: a fetch still under way must be able to answer its request.
  if (FFilterResting || FHeldRequests > 0 || FHoldingDocuments || FPatterns.empty() ||
      !FilterRestMs || !FConn || FSession.empty())
    return;
  uint64_t ms = FilterRestMs();
  if (ms == 0) return;
  FFilterResting = true;
  SendFetchEnable();
  ArmFilterWake(ms);
}

void TChromiumBrowser::ArmFilterWake(uint64_t ms) {
  // Looked at again at least every second: a later pause may end sooner (the last one wins).
  guint wait = static_cast<guint>(std::min<uint64_t>(ms, 1000)) + 1;
  FFilterWake = g_timeout_add(wait, &TChromiumBrowser::FilterWake, this);
}

gboolean TChromiumBrowser::FilterWake(gpointer p) {
  auto* self = static_cast<TChromiumBrowser*>(p);
  self->FFilterWake = 0;
  Guarded([&] {
    if (!self->FFilterResting) return;
    uint64_t ms = self->FilterRestMs ? self->FilterRestMs() : 0;
    if (ms > 0) return self->ArmFilterWake(ms);
    self->FFilterResting = false;
    if (self->FConn && !self->FSession.empty() && !self->FPatterns.empty()) self->SendFetchEnable();
  });
  return G_SOURCE_REMOVE;
}

void TChromiumBrowser::StopFilterRest() {
  if (FFilterWake) g_source_remove(FFilterWake);
  FFilterWake = 0;
  FFilterResting = false;
}

} // namespace hb::lin
