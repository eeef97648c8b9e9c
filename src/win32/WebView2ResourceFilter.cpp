// TWebView2Browser's resource filter: the WebResourceRequested hook and one intercepted request
// as the core sees it (TWebView2ResourceRequest), its leftovers handed back to the
// user-interface thread through TUiThreadBox. Depends on WebView2Handlers.h, BodyStream.h and
// WebView2UiThreadBox.h.
#include "BodyStream.h"
#include "WebView2Browser.h"
#include "WebView2Handlers.h"
#include "WebView2UiThreadBox.h"
#include "WinText.h"

namespace hb::win {

using namespace wv2;

namespace {

// One intercepted request as the core sees it. The core calls it on the user-interface thread,
// but may let go of it (and complete it on the way) on a fetch thread: those two go through the
// box. Any other call from the wrong thread answers as a failure without touching WebView2.
class TWebView2ResourceRequest : public IResourceRequest {
 public:
  TWebView2ResourceRequest(TComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                           TComPtr<ICoreWebView2Environment> env, std::shared_ptr<TUiThreadBox> box)
      : FArgs(std::move(args)), FEnv(std::move(env)), FBox(std::move(box)) {
    FArgs->get_Request(FRequest.Put());
  }
  ~TWebView2ResourceRequest() override {
    if (FBox->OnUiThread()) {
      // A deferral left open would stall the page's request for good: close it.
      Complete();
      return;
    }
    TUiThreadBox::TLeftover item;
    item.Complete = FDeferral && !FCompleted;
    item.Args = std::move(FArgs);
    item.Env = std::move(FEnv);
    item.Request = std::move(FRequest);
    item.Deferral = std::move(FDeferral);
    FBox->Hand(std::move(item), FBox);
  }
  std::string Uri() override {
    LPWSTR s = nullptr;
    return OnUi() && FRequest && SUCCEEDED(FRequest->get_Uri(&s)) ? TakeCoString(s) : std::string();
  }
  std::string Method() override {
    LPWSTR s = nullptr;
    return OnUi() && FRequest && SUCCEEDED(FRequest->get_Method(&s)) ? TakeCoString(s)
                                                                     : std::string();
  }
  bool HasHeader(const std::string& name) override {
    if (!OnUi()) return false;
    TComPtr<ICoreWebView2HttpRequestHeaders> headers;
    BOOL has = FALSE;
    return FRequest && SUCCEEDED(FRequest->get_Headers(headers.Put())) && headers &&
           SUCCEEDED(headers->Contains(Wide(name).c_str(), &has)) && has;
  }
  bool Defer() override {
    if (!OnUi()) return false;
    if (FDeferral) return true;
    return SUCCEEDED(FArgs->GetDeferral(FDeferral.Put())) && FDeferral;
  }
  bool SetResponse(int status, const std::string& reason, const std::string& headers,
                   std::string body) override {
    if (!OnUi() || !FEnv) return false;
    // The stream takes the body over (a memory stream would copy it) and counts it against the
    // cache's budget until WebView2 is done with it.
    TComPtr<IStream> stream = TComPtr<IStream>::Attach(NewBodyStream(std::move(body)));
    if (!stream) return false;
    TComPtr<ICoreWebView2WebResourceResponse> response;
    if (FAILED(FEnv->CreateWebResourceResponse(stream.Get(), status, Wide(reason).c_str(),
                                               Wide(headers).c_str(), response.Put())) ||
        !response)
      return false;
    return SUCCEEDED(FArgs->put_Response(response.Get()));
  }
  void Complete() override {
    if (!FDeferral || FCompleted) return;
    FCompleted = true;
    if (FBox->OnUiThread()) {
      FDeferral->Complete();
      return;
    }
    TUiThreadBox::TLeftover item;
    item.Complete = true;
    item.Deferral = std::move(FDeferral);
    FBox->Hand(std::move(item), FBox);
  }

 private:
  bool OnUi() const { return FBox->OnUiThread(); }

  TComPtr<ICoreWebView2WebResourceRequestedEventArgs> FArgs;
  TComPtr<ICoreWebView2Environment> FEnv;
  TComPtr<ICoreWebView2WebResourceRequest> FRequest;
  TComPtr<ICoreWebView2Deferral> FDeferral;
  std::shared_ptr<TUiThreadBox> FBox;
  bool FCompleted = false;
};

} // namespace

bool TWebView2Browser::AddResourceFilter(const std::string& uriPattern) {
  return FWebView && SUCCEEDED(FWebView->AddWebResourceRequestedFilter(
                         Wide(uriPattern).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
}

bool TWebView2Browser::SetResourceRequestedHandler(TResourceRequestedProc proc) {
  if (!FWebView) return false;
  FResourceProc = std::move(proc);
  if (FResourceHooked) return true;
  auto handler = TComPtr<ICoreWebView2WebResourceRequestedEventHandler>::Attach(
      new TResourceRequestedHandler(FAlive));
  EventRegistrationToken token{};
  FResourceHooked = SUCCEEDED(FWebView->add_WebResourceRequested(handler.Get(), &token));
  return FResourceHooked;
}

void TWebView2Browser::ResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args || !FResourceProc) return;
  auto request = std::make_shared<TWebView2ResourceRequest>(
      TComPtr<ICoreWebView2WebResourceRequestedEventArgs>::Share(args), FEnv, FUiBox);
  auto proc = FResourceProc;
  proc(std::move(request));
}

} // namespace hb::win
