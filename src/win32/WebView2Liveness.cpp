// TWebView2Browser's questions to the page that need nobody at the screen. WebView2 raises its
// "unresponsive" ProcessFailed only when the page stops answering user input, which a kiosk never
// gets; so the window asks the page itself (ExecuteScript of a trivial script, which completes
// only once the page's script thread has run it) and decides from the silence, within its own
// bound. After the GPU process exited, CapturePreview shows whether the view still paints.
// Depends on ole32 (the picture's memory stream).
#include <utility>

#include "UiGuard.h"
#include "WebView2Browser.h"

namespace hb::win {

using namespace wv2;

namespace {

using TAlive = std::shared_ptr<TWebView2Browser*>;

// The browser still there, and the web view the question went to still its current one.
bool StillAsked(const TAlive& alive, const void* webView) {
  return alive && *alive && (*alive)->WebViewIdentity() == webView;
}

class TPingHandler : public TComObject<ICoreWebView2ExecuteScriptCompletedHandler> {
 public:
  TPingHandler(TAlive alive, const void* webView, std::function<void(bool)> done)
      : TComObject(IID_ICoreWebView2ExecuteScriptCompletedHandler), FAlive(std::move(alive)),
        FWebView(webView), FDone(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR) override {
    CallbackGuarded([&] {
      if (!FDone || !StillAsked(FAlive, FWebView)) return;
      auto done = std::move(FDone);
      FDone = nullptr;
      // A failure (the document was replaced before the script ran) is no sign of a hang.
      done(SUCCEEDED(errorCode));
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  const void* FWebView;
  std::function<void(bool)> FDone;
};

class TCaptureHandler : public TComObject<ICoreWebView2CapturePreviewCompletedHandler> {
 public:
  TCaptureHandler(TAlive alive, const void* webView, TComPtr<IStream> stream,
                  std::function<void(bool)> done)
      : TComObject(IID_ICoreWebView2CapturePreviewCompletedHandler), FAlive(std::move(alive)),
        FWebView(webView), FStream(std::move(stream)), FDone(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode) override {
    CallbackGuarded([&] {
      if (!FDone || !StillAsked(FAlive, FWebView)) return;
      auto done = std::move(FDone);
      FDone = nullptr;
      // A picture was written: the stream holds the image's bytes.
      STATSTG st{};
      const bool painted = SUCCEEDED(errorCode) && FStream &&
                           SUCCEEDED(FStream->Stat(&st, STATFLAG_NONAME)) && st.cbSize.QuadPart > 0;
      done(painted);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  const void* FWebView;
  TComPtr<IStream> FStream;
  std::function<void(bool)> FDone;
};

} // namespace

bool TWebView2Browser::PingPage(std::function<void(bool)> done) {
  if (!FWebView) return false;
  auto handler = TComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::Attach(
      new TPingHandler(FAlive, FWebView.Get(), std::move(done)));
  // A runtime that refuses the call offers no liveness now; the window asks again later.
  return SUCCEEDED(FWebView->ExecuteScript(L"0", handler.Get()));
}

bool TWebView2Browser::CapturePage(std::function<void(bool)> done) {
  if (!FWebView) return false;
  TComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) || !stream) return false;
  auto handler = TComPtr<ICoreWebView2CapturePreviewCompletedHandler>::Attach(
      new TCaptureHandler(FAlive, FWebView.Get(), stream, std::move(done)));
  return SUCCEEDED(FWebView->CapturePreview(0 /* COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG */,
                                            stream.Get(), handler.Get()));
}

} // namespace hb::win
