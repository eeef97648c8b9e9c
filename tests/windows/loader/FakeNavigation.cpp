// The stand-in runtime's navigations: ids, NavigationStarting and NavigationCompleted, the
// end of a replaced navigation, and the test's controls that end one or start the page's own.
// Depends on FakeRuntime.h (its event handlers, the web view, the pump) and tells the
// self-driving runs of each navigation that goes ahead.
#include "FakeRuntime.h"

#include <algorithm>

namespace hbfake {
namespace {

class TNavArgs : public TObject<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  TNavArgs(bool ok, int status, int http, UINT64 id)
      : TObject("NavigationCompletedEventArgs", {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                                 &IID_ICoreWebView2NavigationCompletedEventArgs2}),
        FOk(ok), FStatus(status), FHttp(http), FId(id) {
    if (gFlags & kNoHttpStatus) FIids.resize(1);
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    OnUiThread("get_IsSuccess");
    *v = FOk;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    OnUiThread("get_WebErrorStatus");
    *v = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(FStatus);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    OnUiThread("get_NavigationId");
    *v = FId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* v) override {
    OnUiThread("get_HttpStatusCode");
    *v = FHttp;
    return S_OK;
  }

 private:
  BOOL FOk;
  int FStatus, FHttp;
  UINT64 FId;
};

} // namespace

// ---- Navigations: ids, starting, and the end of a replaced navigation ----
//
// Each top-level navigation gets a new id, which its NavigationStarting and NavigationCompleted
// carry (a redirect keeps it); see Microsoft's "Navigation events for WebView2 apps". Every
// NavigationStarting handler registered is called, in order, and any of them may cancel.
// A navigation that begins while another is still under way ends the earlier one: its
// NavigationCompleted reports IsSuccess FALSE with
// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, as the reference of
// ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess describes for "navigating away before
// the original navigation completed". Here the new navigation's start comes first, then the old
// one's end. Starting events are raised later, from the pump, as the runtime raises them after
// Navigate has returned.
// (TNavStartingArgs, the starting event's arguments, is in FakeRuntime.h: a person's and a
// frame's navigations use it too.)

UINT64 gLastNavigationId = 1000;
bool gStartingReversed = false;

bool RaiseStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  auto handlers = gEvents.Starting; // a handler may register another meanwhile
  if (gStartingReversed) std::reverse(handlers.begin(), handlers.end());
  for (const auto& h : handlers)
    INVOKE(h, ICoreWebView2NavigationStartingEventHandler,
           [&](auto* a) { a->Invoke(gWebView, args); });
  return static_cast<TNavStartingArgs*>(args)->Cancelled();
}

void RedirectNavigation(const std::string& uri) {
  gPending.push_back([uri] {
    const UINT64 id = gNavigationUnderWay;
    if (!id) return;
    Log("NavigationStarting " + std::to_string(id) + " redirected " + uri);
    TRef<ICoreWebView2NavigationStartingEventArgs> args(
        Adopt<ICoreWebView2NavigationStartingEventArgs>(
            new TNavStartingArgs(uri, id, false, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, true)));
    if (RaiseStarting(args.Get())) {
      gNavigationUnderWay = 0;
      CompleteNavigation(id, FALSE, 14, 0); // COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
      return;
    }
    gSource = uri;
  });
}
UINT64 gNavigationUnderWay = 0; // 0: none
std::string gSource;            // the address of the latest navigation that went ahead

void CompleteNavigation(UINT64 id, BOOL ok, int webErrorStatus, int http) {
  auto args =
      Adopt<ICoreWebView2NavigationCompletedEventArgs>(new TNavArgs(ok, webErrorStatus, http, id));
  INVOKE(gEvents.Nav, ICoreWebView2NavigationCompletedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
}

// A navigation begins (the program's Navigate, or the page's own): its start is raised from the
// pump; then, unless a handler cancelled it, it replaces the one under way.
void BeginNavigation(const std::string& uri, bool user) {
  const UINT64 id = ++gLastNavigationId;
  gPending.push_back([uri, id, user] {
    Log("NavigationStarting " + std::to_string(id) + " " + uri);
    TRef<ICoreWebView2NavigationStartingEventArgs> args(
        Adopt<ICoreWebView2NavigationStartingEventArgs>(new TNavStartingArgs(uri, id, user)));
    if (RaiseStarting(args.Get())) {
      CompleteNavigation(id, FALSE, 14, 0); // COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
      return;
    }
    const UINT64 replaced = gNavigationUnderWay;
    gNavigationUnderWay = id;
    gSource = uri;
    if (replaced) CompleteNavigation(replaced, FALSE, 14, 0);
    AutoNavigationBegun(id, uri);
  });
}

} // namespace hbfake

using namespace hbfake;

extern "C" {

// The navigation under way ends (one with a fresh id when none is).
__declspec(dllexport) void HbFakeNavigation(BOOL ok, int webErrorStatus, int http) {
  UINT64 id = gNavigationUnderWay ? gNavigationUnderWay : ++gLastNavigationId;
  gNavigationUnderWay = 0;
  CompleteNavigation(id, ok, webErrorStatus, http);
}

// The page navigates by itself (a script's redirect or reload); started from the pump.
__declspec(dllexport) void HbFakePageNavigation(const char* uri) {
  BeginNavigation(uri, false);
}

// The server redirects the navigation under way to uri (from the pump).
__declspec(dllexport) void HbFakeRedirect(const char* uri) {
  RedirectNavigation(uri);
}

// NavigationStarting's handlers from now on run in the order registered (FALSE) or last
// registered first (TRUE).
__declspec(dllexport) void HbFakeStartingOrder(BOOL reversed) {
  gStartingReversed = reversed != FALSE;
}

// The server of uri shows a certificate the computer does not trust (status: a
// COREWEBVIEW2_WEB_ERROR_STATUS certificate number). Where a handler is registered (the
// fourteenth web view generation) it decides: allowed, the navigation under way goes on (and
// the caller completes it); cancelled, it ends as the runtime reports it, with `cancelStatus`
// (the reference does not say which status a cancelled one reports, so tests try both the
// certificate's and OPERATION_CANCELED); left to the default, or with no handler at all, the
// runtime's own error page commits and the navigation fails with the certificate's status.
// Returns the action taken (2 without a handler).
__declspec(dllexport) int HbFakeCertificateError(int status, const char* uri, int cancelStatus) {
  class TArgs : public TObject<ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
   public:
    TArgs(int status, std::string uri)
        : TObject("ServerCertificateErrorDetectedEventArgs",
                  {&IID_ICoreWebView2ServerCertificateErrorDetectedEventArgs}),
          FStatus(status), FUri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
      OnUiThread("ServerCertificateErrorDetected.get_ErrorStatus");
      *v = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(FStatus);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* v) override {
      *v = CoCopy(FUri);
      return S_OK;
    }
    STUB(get_ServerCertificate, ICoreWebView2Certificate**)
    HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* v) override {
      *v = Action;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION v) override {
      OnUiThread("ServerCertificateErrorDetected.put_Action");
      Action = v;
      return S_OK;
    }
    STUB(GetDeferral, ICoreWebView2Deferral**)
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION Action =
        COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;

   private:
    int FStatus;
    std::string FUri;
  };
  auto args = Adopt(new TArgs(status, uri));
  INVOKE(gEvents.Certificate, ICoreWebView2ServerCertificateErrorDetectedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  const int action = args.Get()->Action;
  Log("ServerCertificateErrorDetected " + std::to_string(status) + " " + uri +
      " action=" + std::to_string(action));
  if (action == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW) return action;
  const UINT64 id = gNavigationUnderWay ? gNavigationUnderWay : ++gLastNavigationId;
  gNavigationUnderWay = 0;
  CompleteNavigation(
      id, FALSE,
      action == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL ? cancelStatus : status, 0);
  return action;
}
}
