// The stand-in runtime's requests for resources: the WebResourceRequested event's arguments,
// request, headers, response and deferral, and the test's control that raises the event.
// Depends on FakeRuntime.h.
#include "FakeRuntime.h"

namespace hbfake {
namespace {

// Headers that claim to hold only Range: Contains reports TRUE for that name alone, compared
// without regard to case, so "range" also matches; every other member logs an unexpected call and
// returns E_NOTIMPL.
class THeaders : public TObject<ICoreWebView2HttpRequestHeaders> {
 public:
  THeaders() : TObject("HttpRequestHeaders", {&IID_ICoreWebView2HttpRequestHeaders}) {}
  STUB(GetHeader, LPCWSTR, LPWSTR*)
  STUB(GetHeaders, LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**)
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* v) override {
    OnUiThread("Contains");
    Log("Contains " + W(name));
    *v = _wcsicmp(name, L"Range") == 0;
    return S_OK;
  }
  STUB(SetHeader, LPCWSTR, LPCWSTR)
  STUB(RemoveHeader, LPCWSTR)
  STUB(GetIterator, ICoreWebView2HttpHeadersCollectionIterator**)
};

// A GET request for the address it was made with; its body, changes to it and its headers'
// contents are left as stubs.
class TRequest : public TObject<ICoreWebView2WebResourceRequest> {
 public:
  explicit TRequest(std::string uri)
      : TObject("WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}),
        FUri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    OnUiThread("get_Uri");
    *v = CoCopy(FUri);
    return S_OK;
  }
  STUB(put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
    OnUiThread("get_Method");
    *v = CoCopy("GET");
    return S_OK;
  }
  STUB(put_Method, LPCWSTR)
  STUB(get_Content, IStream**)
  STUB(put_Content, IStream*)
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** v) override {
    OnUiThread("get_Headers");
    *v = new THeaders();
    return S_OK;
  }

 private:
  std::string FUri;
};

// An empty response whose every member is a stub: it only gives the program something to pass to
// put_Response.
class TResponse : public TObject<ICoreWebView2WebResourceResponse> {
 public:
  TResponse() : TObject("WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}) {}
  STUB(get_Content, IStream**)
  STUB(put_Content, IStream*)
  STUB(get_Headers, ICoreWebView2HttpResponseHeaders**)
  STUB(get_StatusCode, int*)
  STUB(put_StatusCode, int)
  STUB(get_ReasonPhrase, LPWSTR*)
  STUB(put_ReasonPhrase, LPCWSTR)
};

class TDeferral : public TObject<ICoreWebView2Deferral> {
 public:
  TDeferral() : TObject("Deferral", {&IID_ICoreWebView2Deferral}) {}
  // The log line lets a test see that the program dropped its last reference to the deferral,
  // whether or not it called Complete.
  ~TDeferral() override { Log("Deferral released"); }
  HRESULT STDMETHODCALLTYPE Complete() override {
    OnUiThread("Deferral.Complete");
    Log("Deferral.Complete");
    return S_OK;
  }
};

class TResourceArgs : public TObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit TResourceArgs(std::string uri)
      : TObject("WebResourceRequestedEventArgs", {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        FUri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
    OnUiThread("get_Request");
    *v = new TRequest(FUri);
    return S_OK;
  }
  STUB(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    OnUiThread("put_Response");
    // The response is only logged, never kept, so a test can tell a real response from a null one.
    Log(r ? "put_Response" : "put_Response(null)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override {
    OnUiThread("GetDeferral");
    Log("GetDeferral");
    *v = new TDeferral();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
    *v = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }

 private:
  std::string FUri;
};

} // namespace

// The caller takes the object's single initial reference.
ICoreWebView2WebResourceResponse* NewResponse() {
  return new TResponse();
}

} // namespace hbfake

using namespace hbfake;

extern "C" {

__declspec(dllexport) void HbFakeResourceRequest(const char* uri) {
  // Adopt takes over the initial reference, so the arguments are freed when this returns unless a
  // handler kept its own; the handler runs at once, not from the pump, and only if one is
  // registered and answers QueryInterface.
  auto args = Adopt<ICoreWebView2WebResourceRequestedEventArgs>(new TResourceArgs(uri));
  INVOKE(gEvents.Resource, ICoreWebView2WebResourceRequestedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
}
}
