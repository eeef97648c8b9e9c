/*
 * Each object here is handed to the WebView2 runtime and calls back into the browser only through
 * a shared TAlive slot, reading the browser pointer from it at every call and doing nothing once
 * that pointer is null. The creation and script handlers carry the generation number they were
 * made with, and the process handlers carry an environment number; each passes its number back
 * unchanged so the browser can tell which attempt the callback belongs to. Every Invoke runs its
 * work inside CallbackGuarded and returns S_OK to the runtime whatever happened inside.
 */
#pragma once
// The hand-written COM objects TWebView2Browser gives the runtime: the environment options and
// the completion and event handlers, each holding only a weak link back to its browser.
// Depends on WebView2Abi.h, ComPtr.h (TComObject), UiGuard.h and WebView2Browser.h; included by
// the WebView2Browser*.cpp files only.
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "UiGuard.h"
#include "WebView2Browser.h"
#include "WinText.h"

namespace hb::win {

using namespace wv2;

// Allocates the string plus its terminator with CoTaskMemAlloc, so the receiver frees it with
// CoTaskMemFree: "ab" takes 3 wide characters, 6 bytes. It returns null if the allocation fails,
// and nothing is copied then.
inline LPWSTR CoCopy(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return p;
}

using TAlive = std::shared_ptr<TWebView2Browser*>;

// A null value means no tracing. Each call loads it anew, so a trace set or cleared between calls
// takes effect at the next call.
inline std::atomic<TOptionsTrace> OptionsTrace{nullptr};

// The options the environment is created with: language and extra browser switches. The loader
// is not ours: what it asks of this object can be watched through SetEnvironmentOptionsTrace.
class TEnvironmentOptions : public TComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // The creating thread's id is kept so Trace can mark any call that arrives on a different
  // thread.
  TEnvironmentOptions(std::wstring args, std::wstring language)
      : TComObject(IID_ICoreWebView2EnvironmentOptions), FArgs(std::move(args)),
        FLanguage(std::move(language)), FThread(GetCurrentThreadId()) {}
  // The base class answers first; the trace only records which interface was asked for and whether
  // it was given. StringFromGUID2 needs 39 characters for a braced GUID, which fits in 40.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    HRESULT hr = TComObject::QueryInterface(riid, out);
    if (OptionsTrace.load()) {
      wchar_t iid[40] = L"";
      StringFromGUID2(riid, iid, 40);
      Trace(("QueryInterface " + Utf8(iid) + (SUCCEEDED(hr) ? " ok" : " no")).c_str());
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    Trace("get_AdditionalBrowserArguments");
    return Out(FArgs, v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
    Trace("put_AdditionalBrowserArguments");
    // A null argument stores an empty string rather than failing; the other two setters do the
    // same.
    FArgs = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override {
    Trace("get_Language");
    return Out(FLanguage, v);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
    Trace("put_Language");
    FLanguage = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    Trace("get_TargetCompatibleBrowserVersion");
    return Out(FVersion, v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
    Trace("put_TargetCompatibleBrowserVersion");
    FVersion = v ? v : L"";
    return S_OK;
  }
  // Always reports FALSE, and the matching setter accepts any value and keeps none of it.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    Trace("get_AllowSingleSignOnUsingOSPrimaryAccount");
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    Trace("put_AllowSingleSignOnUsingOSPrimaryAccount");
    return S_OK;
  }

 private:
  // Ownership of the returned copy passes to the caller. A null out pointer gives E_POINTER, and
  // an allocation failure gives E_OUTOFMEMORY with *v left null.
  static HRESULT Out(const std::wstring& s, LPWSTR* v) {
    if (!v) return E_POINTER;
    *v = CoCopy(s);
    return *v ? S_OK : E_OUTOFMEMORY;
  }
  // The pointer is loaded once into a local, so the null check and the call use the same function
  // even if another thread clears it in between.
  void Trace(const char* call) const {
    TOptionsTrace trace = OptionsTrace.load();
    if (!trace) return;
    std::string line = call;
    if (GetCurrentThreadId() != FThread) line += " (from another thread)";
    trace(line.c_str());
  }
  std::wstring FArgs, FLanguage;
  // The oldest runtime whose interfaces this program's declarations describe.
  std::wstring FVersion = L"86.0.616.0";
  DWORD FThread;
};

// Completion of the environment creation. It holds only the alive slot, so a browser destroyed
// before the runtime answers is simply not called.
class TEnvironmentCompletedHandler
    : public TComObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
 public:
  TEnvironmentCompletedHandler(TAlive alive, unsigned generation)
      : TComObject(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
        FAlive(std::move(alive)), FGeneration(generation) {}
  // The environment is neither stored nor released here; the browser receives it together with the
  // creation's HRESULT and the generation.
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, ICoreWebView2Environment* env) override {
    CallbackGuarded([&] {
      if (TWebView2Browser* b = *FAlive) b->EnvironmentCreated(FGeneration, hr, env);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  unsigned FGeneration;
};

// The same pattern as the environment handler, for the controller created inside an environment.
class TControllerCompletedHandler
    : public TComObject<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
 public:
  TControllerCompletedHandler(TAlive alive, unsigned generation)
      : TComObject(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
        FAlive(std::move(alive)), FGeneration(generation) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, ICoreWebView2Controller* controller) override {
    CallbackGuarded([&] {
      if (TWebView2Browser* b = *FAlive) b->ControllerCreated(FGeneration, hr, controller);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  unsigned FGeneration;
};

// Adding a document script completes later. The first navigation waits for that completion, so
// no document is created before the script is in place; the result itself changes nothing.
class TScriptAddedHandler
    : public TComObject<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> {
 public:
  TScriptAddedHandler(TAlive alive, unsigned generation)
      : TComObject(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
        FAlive(std::move(alive)), FGeneration(generation) {}
  // Neither the HRESULT nor the script id is used; the browser is told only that this generation's
  // script call finished.
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) override {
    CallbackGuarded([&] {
      if (TWebView2Browser* b = *FAlive) b->ScriptAdded(FGeneration);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  unsigned FGeneration;
};

// Collects the completion's details into one TNavCompleted. The browser's own bookkeeping runs
// before the optional user callback.
class TNavCompletedHandler : public TComObject<ICoreWebView2NavigationCompletedEventHandler> {
 public:
  explicit TNavCompletedHandler(TAlive alive)
      : TComObject(IID_ICoreWebView2NavigationCompletedEventHandler), FAlive(std::move(alive)) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                   ICoreWebView2NavigationCompletedEventArgs* args) override {
    CallbackGuarded([&] {
      TWebView2Browser* b = *FAlive;
      if (!b || !args) return;
      // Each field keeps its default when its getter fails, so a partly readable event is still
      // reported.
      TNavCompleted nav;
      BOOL ok = FALSE;
      if (SUCCEEDED(args->get_IsSuccess(&ok))) nav.Success = ok != FALSE;
      COREWEBVIEW2_WEB_ERROR_STATUS status = 0;
      if (SUCCEEDED(args->get_WebErrorStatus(&status))) nav.WebErrorStatus = status;
      UINT64 id = 0;
      if (SUCCEEDED(args->get_NavigationId(&id))) nav.NavigationId = id;
      // The HTTP status exists only on runtimes that offer the second-generation arguments.
      auto args2 = TComPtr<ICoreWebView2NavigationCompletedEventArgs>::Share(args)
                       .As<ICoreWebView2NavigationCompletedEventArgs2>(
                           IID_ICoreWebView2NavigationCompletedEventArgs2);
      int http = 0;
      // http stays 0, and HttpStatus keeps its default, when the runtime lacks the
      // second-generation arguments or the getter fails.
      if (args2 && SUCCEEDED(args2->get_HttpStatusCode(&http))) nav.HttpStatus = http;
      // The committed document's address tells the map's page from another one the page led to.
      LPWSTR source = nullptr;
      // The source is read only for successful navigations. TakeCoString converts the runtime's
      // string and frees it.
      if (nav.Success && sender && SUCCEEDED(sender->get_Source(&source)))
        nav.Uri = TakeCoString(source);
      b->NavigationCompleted(nav);
      if (!b->OnNavigationCompleted) return;
      // The callback is copied before it is invoked, so the function being run stays intact even
      // if the callback replaces OnNavigationCompleted.
      auto proc = b->OnNavigationCompleted;
      proc(nav);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
};

// The environment's browser process has exited: a re-creation waiting for it goes on.
class TBrowserExitedHandler : public TComObject<ICoreWebView2BrowserProcessExitedEventHandler> {
 public:
  // The environment number is fixed when the handler is registered, so an exit from an older
  // environment reaches the browser labelled as that environment's.
  TBrowserExitedHandler(TAlive alive, unsigned environment)
      : TComObject(IID_ICoreWebView2BrowserProcessExitedEventHandler), FAlive(std::move(alive)),
        FEnvironment(environment) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment*,
                                   ICoreWebView2BrowserProcessExitedEventArgs*) override {
    CallbackGuarded([&] {
      if (TWebView2Browser* b = *FAlive) b->BrowserExited(FEnvironment);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  unsigned FEnvironment;
};

// A newer runtime has been installed: the window takes it at a quiet moment.
class TNewVersionHandler : public TComObject<ICoreWebView2NewBrowserVersionAvailableEventHandler> {
 public:
  // The same environment labelling as the exit handler, so the browser can match the notice to the
  // environment that raised it.
  TNewVersionHandler(TAlive alive, unsigned environment)
      : TComObject(IID_ICoreWebView2NewBrowserVersionAvailableEventHandler),
        FAlive(std::move(alive)), FEnvironment(environment) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment*, IUnknown*) override {
    CallbackGuarded([&] {
      if (TWebView2Browser* b = *FAlive) b->NewVersionAvailable(FEnvironment);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
  unsigned FEnvironment;
};

// Every top-level navigation starts here with its id, before it completes: the program's own
// are told apart from the page's here. The event allows several handlers; this is one of them.
class TNavStartingHandler : public TComObject<ICoreWebView2NavigationStartingEventHandler> {
 public:
  explicit TNavStartingHandler(TAlive alive)
      : TComObject(IID_ICoreWebView2NavigationStartingEventHandler), FAlive(std::move(alive)) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs* args) override {
    CallbackGuarded([&] {
      // The raw arguments go to the browser, which reads the navigation details itself; a null
      // args is dropped here.
      if (TWebView2Browser* b = *FAlive; b && args) b->NavigationStarting(args);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
};

// Forwards the page's postMessage payload as JSON text to OnWebMessage.
class TWebMessageHandler : public TComObject<ICoreWebView2WebMessageReceivedEventHandler> {
 public:
  explicit TWebMessageHandler(TAlive alive)
      : TComObject(IID_ICoreWebView2WebMessageReceivedEventHandler), FAlive(std::move(alive)) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs* args) override {
    CallbackGuarded([&] {
      TWebView2Browser* b = *FAlive;
      // With no OnWebMessage set, the message is not read at all.
      if (!b || !args || !b->OnWebMessage) return;
      LPWSTR json = nullptr;
      // A message that cannot be read as JSON is dropped without a callback.
      if (FAILED(args->get_WebMessageAsJson(&json))) return;
      std::string text = TakeCoString(json);
      auto proc = b->OnWebMessage;
      // The callback is copied and then invoked, as in the navigation completion handler.
      proc(text);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
};

// Reports the kind of process that failed to OnProcessFailed; the kind is not passed on when it
// cannot be read.
class TProcessFailedHandler : public TComObject<ICoreWebView2ProcessFailedEventHandler> {
 public:
  explicit TProcessFailedHandler(TAlive alive)
      : TComObject(IID_ICoreWebView2ProcessFailedEventHandler), FAlive(std::move(alive)) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                   ICoreWebView2ProcessFailedEventArgs* args) override {
    CallbackGuarded([&] {
      TWebView2Browser* b = *FAlive;
      if (!b || !args || !b->OnProcessFailed) return;
      COREWEBVIEW2_PROCESS_FAILED_KIND kind = 0;
      if (FAILED(args->get_ProcessFailedKind(&kind))) return;
      auto proc = b->OnProcessFailed;
      proc(kind);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
};

class TResourceRequestedHandler : public TComObject<ICoreWebView2WebResourceRequestedEventHandler> {
 public:
  explicit TResourceRequestedHandler(TAlive alive)
      : TComObject(IID_ICoreWebView2WebResourceRequestedEventHandler), FAlive(std::move(alive)) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs* args) override {
    CallbackGuarded([&] {
      // The arguments are forwarded as given, with no null check here; the browser decides the
      // response.
      if (TWebView2Browser* b = *FAlive) b->ResourceRequested(args);
    });
    return S_OK;
  }

 private:
  TAlive FAlive;
};

} // namespace hb::win
