// The stand-in WebView2 runtime's shared internals: what its parts (environment and browser
// processes, navigation, requests for resources, the lock-down defaults, the self-driving runs)
// hand each other. Depends on Microsoft's WebView2.h and the program's WinText.h only.
//
// A stand-in for WebView2Loader.dll and the runtime behind it, written against Microsoft's own
// WebView2.h (never against the program's declarations): the environment, controller, web view,
// settings and event argument objects, with every call the adapter makes recorded, and exports
// that let the test fire events. Completions run when the test pumps them, as the real runtime
// delivers them later through the message loop.
//
// What a real runtime would do to a wrong declaration, this one does too: it reaches the
// program's handlers only through the official interface ids (QueryInterface before every
// Invoke), and its objects are apartment objects that record any call, AddRef or Release made
// from a thread other than the one that created the environment.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WinText.h"

namespace hbfake {

extern std::mutex gLogLock; // off-thread calls are recorded from their own thread
extern std::vector<std::string> gLog;
extern std::vector<std::function<void()>> gPending;
extern unsigned gFlags;
extern DWORD gUiThread;
enum : unsigned {
  kFailEnvironment = 1,     // the environment completion reports a failure
  kNoNewerSettings = 2,     // only the first two settings generations exist
  kNoHttpStatus = 4,        // navigation arguments without the second generation
  kRefuseSynchronously = 8, // CreateCoreWebView2EnvironmentWithOptions itself fails
  kRefuseHostObjects = 16,  // put_AreHostObjectsAllowed fails (as a runtime managed by policy may)
};

enum : unsigned {
  kUpToFourthWebView = 0x1000, // the web view's generations stop at the fourth (frames, downloads)
};

// Self-driving runs (FakeScenarios.cpp): what the model tells them. Each does nothing unless a
// run is self-driving.
void AutoStart(); // on the user-interface thread, at each environment request
bool AutoEnvironmentFault(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler,
                          const std::string& folder);
void AutoEnvironmentDone(HRESULT hr);
void AutoControllerDone(HRESULT hr, HWND parent);
void AutoControllerClosed();
void AutoPageBounds(const RECT& r);
void AutoPageVisible(BOOL visible);
void AutoNavigationBegun(UINT64 id, const std::string& uri);
// Whether the page's script thread runs scripts (not while the page hangs), and whether the view
// still paints (not while a GPU exit has left it blank).
bool AutoPageAnswers();
bool AutoPagePaints();
// A browser process whose last controller closed: true when the run decides when it exits
// (later, or never), false when it exits as usual.
bool AutoBrowserExit(std::function<void()> exit);

inline void Log(const std::string& s) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back(s);
}
inline std::string W(LPCWSTR s) {
  return s ? hb::win::Utf8(s, wcslen(s)) : "(null)";
}
inline LPWSTR CoCopy(const std::string& s) {
  std::wstring w = hb::win::Wide(s);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  memcpy(p, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return p;
}

// The runtime's objects live in the user-interface thread's apartment.
inline void OnUiThread(const char* what) {
  if (gUiThread && GetCurrentThreadId() != gUiThread)
    Log(std::string("called off the UI thread: ") + what);
}

// An owning pointer to one of the program's objects, as the runtime holds it.
template <class T> class TRef {
 public:
  TRef() = default;
  explicit TRef(T* p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  TRef(const TRef& o) : TRef(o.FPtr) {}
  TRef& operator=(const TRef& o) {
    TRef copy(o);
    std::swap(FPtr, copy.FPtr);
    return *this;
  }
  ~TRef() {
    if (FPtr) FPtr->Release();
  }
  T* Get() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

// Calls a program handler the way a runtime that knows only the official ids reaches it: asks it
// for the official interface first and calls through what it answered. A handler that does not
// answer is never invoked, and the log says so.
template <class T, class F>
void InvokeHandler(const TRef<T>& handler, const IID& iid, const char* name, F&& call) {
  if (!handler) return;
  T* answered = nullptr;
  if (FAILED(handler.Get()->QueryInterface(iid, reinterpret_cast<void**>(&answered))) ||
      !answered) {
    Log(std::string("QueryInterface failed: ") + name);
    return;
  }
  call(answered);
  answered->Release();
}
#define INVOKE(handler, Iface, call) InvokeHandler(handler, IID_##Iface, #Iface, call)

// One runtime object: IUnknown for the listed official interfaces, reference counted, every
// entry point checked for its thread.
template <class Iface> class TObject : public Iface {
 public:
  TObject(const char* name, std::vector<const IID*> iids) : FName(name), FIids(std::move(iids)) {}
  virtual ~TObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    OnUiThread(FName);
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualGUID(riid, IID_IUnknown);
    for (const IID* iid : FIids) known = known || IsEqualGUID(riid, *iid);
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Iface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    OnUiThread(FName);
    return ++FRefs;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    OnUiThread(FName);
    ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  const char* FName;
  std::vector<const IID*> FIids;

 private:
  std::atomic<ULONG> FRefs{1};
};

// Takes over the reference a new object starts with.
template <class T> TRef<T> Adopt(T* p) {
  TRef<T> r(p);
  p->Release();
  return r;
}

#define STUB(name, ...)                                                                            \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override {                                           \
    Log("unexpected call: " #name);                                                                \
    return E_NOTIMPL;                                                                              \
  }
#define BOOLPUT(name)                                                                              \
  HRESULT STDMETHODCALLTYPE name(BOOL v) override {                                                \
    OnUiThread(#name);                                                                             \
    Log(std::string(#name "=") + (v ? "1" : "0"));                                                 \
    return S_OK;                                                                                   \
  }

// The lock-down defaults (FakeLockDownDefaults.cpp).
// The runtime's own script dialogs (on by default).
extern bool gDefaultScriptDialogs;
// The PDF viewer's buttons the seventh settings generation hides (none by default).
extern COREWEBVIEW2_PDF_TOOLBAR_ITEMS gHiddenPdfItems;
// A new settings object of the web view's.
ICoreWebView2Settings* NewSettings();

struct TKioskEvents {
  TRef<ICoreWebView2NewWindowRequestedEventHandler> NewWindow;
  TRef<ICoreWebView2ScriptDialogOpeningEventHandler> Dialog;
  TRef<ICoreWebView2PermissionRequestedEventHandler> Permission;
  TRef<ICoreWebView2DownloadStartingEventHandler> Download;
};
extern TKioskEvents gKioskEvents;
// The latest controller's ICoreWebView2Controller4::AllowExternalDrop; TRUE by default.
extern BOOL gAllowExternalDrop;

#define KIOSK_ADD(name, Iface, field)                                                              \
  HRESULT STDMETHODCALLTYPE name(Iface* h, EventRegistrationToken* t) override {                   \
    OnUiThread(#name);                                                                             \
    Log(#name);                                                                                    \
    gKioskEvents.field = TRef<Iface>(h);                                                           \
    t->value = 1;                                                                                  \
    return S_OK;                                                                                   \
  }

struct TFrameEvents {
  TRef<ICoreWebView2ClientCertificateRequestedEventHandler> Certificate;
  TRef<ICoreWebView2SaveAsUIShowingEventHandler> SaveAs;
  TRef<ICoreWebView2ScreenCaptureStartingEventHandler> Capture;
  TRef<ICoreWebView2FrameCreatedEventHandler> Created;
  std::vector<TRef<ICoreWebView2NavigationStartingEventHandler>> Starting;
  TRef<ICoreWebView2BasicAuthenticationRequestedEventHandler> SignIn;
  TRef<ICoreWebView2LaunchingExternalUriSchemeEventHandler> External;
  std::vector<TRef<ICoreWebView2Frame>> Frames; // the page's frames, in the order created
};
extern TFrameEvents gFrameEvents;

#define FRAMES_ADD(name, Iface, field)                                                             \
  HRESULT STDMETHODCALLTYPE name(Iface* h, EventRegistrationToken* t) override {                   \
    OnUiThread(#name);                                                                             \
    Log(#name);                                                                                    \
    gFrameEvents.field = TRef<Iface>(h);                                                           \
    t->value = 31;                                                                                 \
    return S_OK;                                                                                   \
  }

// Holds the one handler registered for each event the program uses.
struct TEvents {
  TRef<ICoreWebView2NavigationCompletedEventHandler> Nav;
  TRef<ICoreWebView2WebMessageReceivedEventHandler> Message;
  TRef<ICoreWebView2WebResourceRequestedEventHandler> Resource;
  TRef<ICoreWebView2ProcessFailedEventHandler> Failed;
  std::vector<TRef<ICoreWebView2NavigationStartingEventHandler>> Starting; // several allowed
  TRef<ICoreWebView2ServerCertificateErrorDetectedEventHandler> Certificate;
};
extern TEvents gEvents;
// NavigationStarting's handlers run last registered first (the lock-down's before the
// program's): the runtime promises no order among the handlers of one event.
extern bool gStartingReversed;

extern ICoreWebView2* gWebView;

// A web message's arguments, for the page's and its frames' messages alike.
class TMessageArgs : public TObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  explicit TMessageArgs(std::string json)
      : TObject("WebMessageReceivedEventArgs", {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        FJson(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = CoCopy("https://cloud.test/");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    OnUiThread("get_WebMessageAsJson");
    *v = CoCopy(FJson);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    *v = nullptr;
    return E_INVALIDARG;
  }

 private:
  std::string FJson;
};

// A new response object, as the environment makes one (FakeResources.cpp).
ICoreWebView2WebResourceResponse* NewResponse();

// Navigations (FakeNavigation.cpp).

// Up to the third generation, which tells back and forward from a new document; an older runtime
// offers only the first.
class TNavStartingArgs : public TObject<ICoreWebView2NavigationStartingEventArgs3> {
 public:
  TNavStartingArgs(std::string uri, UINT64 id, bool user,
                   COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                   bool redirected = false)
      : TObject("NavigationStartingEventArgs", {&IID_ICoreWebView2NavigationStartingEventArgs,
                                                &IID_ICoreWebView2NavigationStartingEventArgs2,
                                                &IID_ICoreWebView2NavigationStartingEventArgs3}),
        FUri(std::move(uri)), FId(id), FUser(user), FKind(kind), FRedirected(redirected) {
    if (gFlags & kNoNewerSettings) FIids.resize(1);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    OnUiThread("NavigationStarting.get_Uri");
    *v = CoCopy(FUri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = FUser;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = FRedirected;
    return S_OK;
  }
  STUB(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = FCancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    OnUiThread("NavigationStarting.put_Cancel");
    FCancel = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    OnUiThread("NavigationStarting.get_NavigationId");
    *v = FId;
    return S_OK;
  }
  STUB(get_AdditionalAllowedFrameAncestors, LPWSTR*)
  STUB(put_AdditionalAllowedFrameAncestors, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* v) override {
    OnUiThread("NavigationStarting.get_NavigationKind");
    *v = FKind;
    return S_OK;
  }
  BOOL Cancelled() const { return FCancel; }

 private:
  std::string FUri;
  UINT64 FId;
  BOOL FUser;
  COREWEBVIEW2_NAVIGATION_KIND FKind;
  BOOL FRedirected;
  BOOL FCancel = FALSE;
};

extern UINT64 gLastNavigationId;
extern UINT64 gNavigationUnderWay; // 0: none
extern std::string gSource;        // the address of the latest navigation that went ahead

void CompleteNavigation(UINT64 id, BOOL ok, int webErrorStatus, int http);
// A navigation begins (the program's Navigate, or the page's own): its start is raised from the
// pump; then, unless a handler cancelled it, it replaces the one under way.
void BeginNavigation(const std::string& uri, bool user);
// Raises NavigationStarting to every handler, in the order the run asks for; true when one
// cancelled it.
bool RaiseStarting(ICoreWebView2NavigationStartingEventArgs* args);
// The server answers the navigation under way with a redirect to uri: NavigationStarting again,
// with the same id and IsRedirected; cancelled, the navigation ends as cancelled. From the pump.
void RedirectNavigation(const std::string& uri);

} // namespace hbfake

// The test's controls the other parts use too.
extern "C" {
__declspec(dllexport) void HbFakePump();
__declspec(dllexport) void HbFakeProcessFailed(int kind);
__declspec(dllexport) void HbFakeNewBrowserVersion(const char* version);
__declspec(dllexport) void HbFakeForeignBrowser(const char* folder, const char* options);
__declspec(dllexport) void HbFakeEndForeignBrowsers();
__declspec(dllexport) void HbFakeBrowserCrash();
__declspec(dllexport) void HbFakeFrameNavigation(const char* uri);
}
