// The stand-in runtime's environment, controller, web view and browser processes, the loader's
// exported entry points, and the test's controls over them (configure, pump, log, web messages,
// process failures, new versions, other copies' browsers). Depends on FakeRuntime.h; the web
// view's settings and lock-down events come from FakeLockDownDefaults.cpp, its navigations from
// FakeNavigation.cpp.
#include "FakeRuntime.h"

namespace hbfake {

// Guards gLog. HbFakeConfigure and HbFakeLog take it before clearing or reading the recorded
// lines.
std::mutex gLogLock;
// One entry per recorded call, in the order the calls were made. HbFakeLog joins the entries with
// a newline after each.
std::vector<std::string> gLog;
// Completions waiting to be delivered. Calls that take a completion handler append a closure here
// instead of invoking the handler, so the program never hears an answer from inside its own call.
// HbFakePump runs the closures first in, first out, and HbFakeConfigure drops any that never ran.
std::vector<std::function<void()>> gPending;
// Bits set by HbFakeConfigure. This file tests kUpToFourthWebView, kNoNewerSettings,
// kRefuseSynchronously and kFailEnvironment.
unsigned gFlags = 0;
// Set to the calling thread each time the environment entry point runs, so the latest caller wins.
DWORD gUiThread = 0;
// Handlers the web view has registered, one slot or list per event. Close replaces the whole set
// with an empty one.
TEvents gEvents;
// The web view handed out most recently by get_CoreWebView2. HbFakeWebMessage and
// HbFakeProcessFailed pass it as the sender of the events they raise.
ICoreWebView2* gWebView = nullptr;

namespace {
// Completions a hung page or a blank view owes the program.
std::vector<TRef<ICoreWebView2ExecuteScriptCompletedHandler>> gUnansweredScripts;
// Both lists sit in an unnamed namespace, so only this file can touch them. Here they are only
// appended to and cleared, which means a parked handler is released without ever being invoked.
std::vector<TRef<ICoreWebView2CapturePreviewCompletedHandler>> gUnpaintedCaptures;
} // namespace

namespace {

// Event arguments for ProcessFailed. They carry the kind that HbFakeProcessFailed was given.
class TProcessArgs : public TObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  // The kind is stored as given and cast to the enum on read, with no range check.
  // HbFakeBrowserCrash passes 0.
  explicit TProcessArgs(int kind)
      : TObject("ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}), FKind(kind) {
  }
  // Reports the stored kind, after the same thread check that the web view's calls make.
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    OnUiThread("get_ProcessFailedKind");
    *v = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(FKind);
    return S_OK;
  }

 private:
  int FKind;
};

// The web view. The constructor's list of interface identifiers ends up in FIids, and the flags
// may shorten that list before any caller can ask for an interface.
class TWebView : public TObject<ICoreWebView2_27> {
 public:
  // Up to the twenty-seventh generation (screen capture); older runtimes offer only the first, or
  // up to the fourth (frames, downloads).
  TWebView()
      : TObject("WebView", {&IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,
                            &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,
                            &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,
                            &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                            &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                            &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
                            &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21,
                            &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24,
                            &IID_ICoreWebView2_25, &IID_ICoreWebView2_26, &IID_ICoreWebView2_27}) {
    // Keeping four entries leaves ICoreWebView2 through ICoreWebView2_4.
    if (gFlags & kUpToFourthWebView) FIids.resize(4);
    // This runs after the four-entry cut, so when both flags are set the list shrinks from 27 to 4
    // and then to 1. Only the first generation remains.
    if (gFlags & kNoNewerSettings) FIids.resize(1);
  }
  // Each call builds a new settings object through NewSettings. No settings object is kept on the
  // web view.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
    OnUiThread("get_Settings");
    Log("get_Settings");
    *v = NewSettings();
    return S_OK;
  }
  // An empty gSource reads back as about:blank. This getter makes no thread check.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = CoCopy(gSource.empty() ? std::string("about:blank") : gSource);
    return S_OK;
  }
  // Logs every request first, so a refused URI still appears in the log.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    OnUiThread("Navigate");
    Log("Navigate " + W(uri));
    if (wcsstr(uri, L"refused")) return E_INVALIDARG;
    BeginNavigation(W(uri), false);
    return S_OK;
  }
  STUB(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    // The starting handlers pile up, while the completed, failed, message and resource handlers
    // each replace the one before.
    OnUiThread("add_NavigationStarting");
    Log("add_NavigationStarting");
    gEvents.Starting.push_back(TRef<ICoreWebView2NavigationStartingEventHandler>(h));
    // The token grows with the list: the first handler gets 11 and the second gets 12.
    t->value = 10 + static_cast<__int64>(gEvents.Starting.size());
    return S_OK;
  }
  STUB(remove_NavigationStarting, EventRegistrationToken)
  STUB(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
  STUB(remove_ContentLoading, EventRegistrationToken)
  STUB(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_SourceChanged, EventRegistrationToken)
  STUB(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_HistoryChanged, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    OnUiThread("add_NavigationCompleted");
    Log("add_NavigationCompleted");
    // A second registration replaces the first, and the token is always 1.
    gEvents.Nav = TRef<ICoreWebView2NavigationCompletedEventHandler>(h);
    t->value = 1;
    return S_OK;
  }
  STUB(remove_NavigationCompleted, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    OnUiThread("add_FrameNavigationStarting");
    Log("add_FrameNavigationStarting");
    // Frame handlers go to the separate gFrameEvents, which HbFakeConfigure resets. The token is
    // always 32.
    gFrameEvents.Starting.push_back(TRef<ICoreWebView2NavigationStartingEventHandler>(h));
    t->value = 32;
    return S_OK;
  }
  STUB(remove_FrameNavigationStarting, EventRegistrationToken)
  STUB(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_FrameNavigationCompleted, EventRegistrationToken)
  KIOSK_ADD(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, Dialog)
  STUB(remove_ScriptDialogOpening, EventRegistrationToken)
  KIOSK_ADD(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, Permission)
  STUB(remove_PermissionRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    OnUiThread("add_ProcessFailed");
    Log("add_ProcessFailed");
    // Only the latest handler is kept. HbFakeProcessFailed invokes whatever is here.
    gEvents.Failed = TRef<ICoreWebView2ProcessFailedEventHandler>(h);
    t->value = 2;
    return S_OK;
  }
  STUB(remove_ProcessFailed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    // The script text is only logged. The completion is queued and later reports S_OK with a fixed
    // id.
    OnUiThread("AddScriptToExecuteOnDocumentCreated");
    Log("AddScript " + W(js));
    // The reference held by the closure keeps the handler alive until the pump runs the
    // completion.
    TRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(h);
    gPending.push_back([handler] {
      INVOKE(handler, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
             [](auto* a) { a->Invoke(S_OK, L"script-id"); });
    });
    return S_OK;
  }
  STUB(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  // Microsoft's reference of ExecuteScript: the script runs in the page's top-level document and
  // the handler hears its result once it has. The stand-in's page runs it at once; a page whose
  // script thread hangs never does, and the completion waits with it (until its controller goes).
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    // The script text is ignored. When the page answers, the queued completion reports S_OK with
    // the result text "0".
    OnUiThread("ExecuteScript");
    TRef<ICoreWebView2ExecuteScriptCompletedHandler> handler(h);
    // When AutoPageAnswers says no, the handler is parked in gUnansweredScripts. Close and
    // HbFakeConfigure only clear that list, so this completion never arrives.
    if (!AutoPageAnswers()) {
      gUnansweredScripts.push_back(handler);
      return S_OK;
    }
    gPending.push_back([handler] {
      INVOKE(handler, ICoreWebView2ExecuteScriptCompletedHandler,
             [](auto* a) { a->Invoke(S_OK, L"0"); });
    });
    return S_OK;
  }
  // CapturePreview writes the picture (PNG here) into the stream, then completes. A view left
  // without its drawing context after a GPU exit hands over nothing.
  HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream* stream,
                 ICoreWebView2CapturePreviewCompletedHandler* h) override {
    // The image format argument is ignored.
    OnUiThread("CapturePreview");
    // A null stream fails synchronously, before the handler is stored or queued.
    if (!stream) return E_INVALIDARG;
    TRef<ICoreWebView2CapturePreviewCompletedHandler> handler(h);
    // A page that does not paint parks the handler the same way ExecuteScript does, and the stream
    // is not touched.
    if (!AutoPagePaints()) {
      gUnpaintedCaptures.push_back(handler);
      return S_OK;
    }
    // The stream is held by the closure so it stays alive after the caller drops it and before the
    // pump runs.
    TRef<IStream> out(stream);
    gPending.push_back([handler, out] {
      static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      ULONG written = 0;
      // Eight bytes are written. The Write result is handed to the completion as its error code,
      // so a stream that refuses the write shows up as a failed capture.
      const HRESULT hr = out.Get()->Write(kPngSignature, sizeof kPngSignature, &written);
      INVOKE(handler, ICoreWebView2CapturePreviewCompletedHandler,
             [hr](auto* a) { a->Invoke(hr); });
    });
    return S_OK;
  }
  STUB(Reload)
  STUB(PostWebMessageAsJson, LPCWSTR)
  STUB(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    OnUiThread("add_WebMessageReceived");
    Log("add_WebMessageReceived");
    // The latest handler replaces any earlier one. HbFakeWebMessage invokes it.
    gEvents.Message = TRef<ICoreWebView2WebMessageReceivedEventHandler>(h);
    t->value = 3;
    return S_OK;
  }
  STUB(remove_WebMessageReceived, EventRegistrationToken)
  STUB(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  STUB(get_BrowserProcessId, UINT32*)
  STUB(get_CanGoBack, BOOL*)
  STUB(get_CanGoForward, BOOL*)
  STUB(GoBack)
  STUB(GoForward)
  STUB(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  STUB(Stop)
  KIOSK_ADD(add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, NewWindow)
  STUB(remove_NewWindowRequested, EventRegistrationToken)
  STUB(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_DocumentTitleChanged, EventRegistrationToken)
  STUB(get_DocumentTitle, LPWSTR*)
  STUB(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STUB(RemoveHostObjectFromScript, LPCWSTR)
  STUB(OpenDevToolsWindow)
  STUB(add_ContainsFullScreenElementChanged,
       ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  STUB(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    OnUiThread("add_WebResourceRequested");
    Log("add_WebResourceRequested");
    // Only one resource handler is kept, and its token is always 4.
    gEvents.Resource = TRef<ICoreWebView2WebResourceRequestedEventHandler>(h);
    t->value = 4;
    return S_OK;
  }
  STUB(remove_WebResourceRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The filter is only logged, with the context as a number. Nothing here filters requests.
    OnUiThread("AddWebResourceRequestedFilter");
    Log("AddFilter " + W(uri) + " " + std::to_string(static_cast<int>(context)));
    return S_OK;
  }
  STUB(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  STUB(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_WindowCloseRequested, EventRegistrationToken)
  STUB(add_WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_WebResourceResponseReceived, EventRegistrationToken)
  STUB(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  STUB(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*)
  STUB(remove_DOMContentLoaded, EventRegistrationToken)
  STUB(get_CookieManager, ICoreWebView2CookieManager**)
  STUB(get_Environment, ICoreWebView2Environment**)
  STUB(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
  STUB(Resume)
  STUB(get_IsSuspended, BOOL*)
  STUB(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
  STUB(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  FRAMES_ADD(add_FrameCreated, ICoreWebView2FrameCreatedEventHandler, Created)
  STUB(remove_FrameCreated, EventRegistrationToken)
  KIOSK_ADD(add_DownloadStarting, ICoreWebView2DownloadStartingEventHandler, Download)
  STUB(remove_DownloadStarting, EventRegistrationToken)
  // The later generations: sign-in prompts and launches of other programs are raised, the rest
  // is never called.
  FRAMES_ADD(add_ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler,
             Certificate)
  STUB(remove_ClientCertificateRequested, EventRegistrationToken)
  STUB(OpenTaskManagerWindow)
  STUB(PrintToPdf, LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*)
  STUB(add_IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_IsMutedChanged, EventRegistrationToken)
  STUB(get_IsMuted, BOOL*)
  STUB(put_IsMuted, BOOL)
  STUB(add_IsDocumentPlayingAudioChanged, ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_IsDocumentPlayingAudioChanged, EventRegistrationToken)
  STUB(get_IsDocumentPlayingAudio, BOOL*)
  STUB(add_IsDefaultDownloadDialogOpenChanged,
       ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_IsDefaultDownloadDialogOpenChanged, EventRegistrationToken)
  STUB(get_IsDefaultDownloadDialogOpen, BOOL*)
  STUB(OpenDefaultDownloadDialog)
  STUB(CloseDefaultDownloadDialog)
  STUB(get_DefaultDownloadDialogCornerAlignment,
       COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*)
  STUB(put_DefaultDownloadDialogCornerAlignment,
       COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT)
  STUB(get_DefaultDownloadDialogMargin, POINT*)
  STUB(put_DefaultDownloadDialogMargin, POINT)
  FRAMES_ADD(add_BasicAuthenticationRequested,
             ICoreWebView2BasicAuthenticationRequestedEventHandler, SignIn)
  STUB(remove_BasicAuthenticationRequested, EventRegistrationToken)
  STUB(CallDevToolsProtocolMethodForSession, LPCWSTR, LPCWSTR, LPCWSTR,
       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  STUB(add_ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_ContextMenuRequested, EventRegistrationToken)
  STUB(add_StatusBarTextChanged, ICoreWebView2StatusBarTextChangedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_StatusBarTextChanged, EventRegistrationToken)
  STUB(get_StatusBarText, LPWSTR*)
  STUB(get_Profile, ICoreWebView2Profile**)
  HRESULT STDMETHODCALLTYPE
  add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler* h,
                                     EventRegistrationToken* t) override {
    OnUiThread("add_ServerCertificateErrorDetected");
    Log("add_ServerCertificateErrorDetected");
    // The latest handler replaces any earlier one, and its token is always 14.
    gEvents.Certificate = TRef<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(h);
    t->value = 14;
    return S_OK;
  }
  STUB(remove_ServerCertificateErrorDetected, EventRegistrationToken)
  STUB(ClearServerCertificateErrorActions,
       ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*)
  STUB(add_FaviconChanged, ICoreWebView2FaviconChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_FaviconChanged, EventRegistrationToken)
  STUB(get_FaviconUri, LPWSTR*)
  STUB(GetFavicon, COREWEBVIEW2_FAVICON_IMAGE_FORMAT, ICoreWebView2GetFaviconCompletedHandler*)
  STUB(Print, ICoreWebView2PrintSettings*, ICoreWebView2PrintCompletedHandler*)
  STUB(ShowPrintUI, COREWEBVIEW2_PRINT_DIALOG_KIND)
  STUB(PrintToPdfStream, ICoreWebView2PrintSettings*,
       ICoreWebView2PrintToPdfStreamCompletedHandler*)
  STUB(PostSharedBufferToScript, ICoreWebView2SharedBuffer*, COREWEBVIEW2_SHARED_BUFFER_ACCESS,
       LPCWSTR)
  FRAMES_ADD(add_LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler,
             External)
  STUB(remove_LaunchingExternalUriScheme, EventRegistrationToken)
  STUB(get_MemoryUsageTargetLevel, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL*)
  STUB(put_MemoryUsageTargetLevel, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL)
  STUB(get_FrameId, UINT32*)
  STUB(ExecuteScriptWithResult, LPCWSTR, ICoreWebView2ExecuteScriptWithResultCompletedHandler*)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    OnUiThread("AddWebResourceRequestedFilterWithRequestSourceKinds");
    // For uri "*", context 0 and kinds 1, the log line reads "AddFilter * 0 kinds 1".
    Log("AddFilter " + W(uri) + " " + std::to_string(static_cast<int>(context)) + " kinds " +
        std::to_string(static_cast<unsigned>(kinds)));
    return S_OK;
  }
  STUB(RemoveWebResourceRequestedFilterWithRequestSourceKinds, LPCWSTR,
       COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS)
  STUB(PostWebMessageAsJsonWithAdditionalObjects, LPCWSTR, ICoreWebView2ObjectCollectionView*)
  STUB(add_NotificationReceived, ICoreWebView2NotificationReceivedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_NotificationReceived, EventRegistrationToken)
  FRAMES_ADD(add_SaveAsUIShowing, ICoreWebView2SaveAsUIShowingEventHandler, SaveAs)
  STUB(remove_SaveAsUIShowing, EventRegistrationToken)
  STUB(ShowSaveAsUI, ICoreWebView2ShowSaveAsUICompletedHandler*)
  STUB(add_SaveFileSecurityCheckStarting, ICoreWebView2SaveFileSecurityCheckStartingEventHandler*,
       EventRegistrationToken*)
  STUB(remove_SaveFileSecurityCheckStarting, EventRegistrationToken)
  FRAMES_ADD(add_ScreenCaptureStarting, ICoreWebView2ScreenCaptureStartingEventHandler, Capture)
  STUB(remove_ScreenCaptureStarting, EventRegistrationToken)
};

// ---- Browser processes: one per user data folder, its exit, and what it refuses ----
//
// Microsoft's reference of CreateCoreWebView2EnvironmentWithOptions: a user data folder that a
// running browser process uses with other options (another language or other browser
// arguments: the old copy's browser during an update) gives HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
// until that process has exited; the same options join the running process. The reference of
// CreateCoreWebView2Controller: once the environment's browser process has exited, a controller
// request gives ERROR_INVALID_STATE too, and the app must make a new environment. The reference
// of ICoreWebView2Environment5::BrowserProcessExited: the process exits once every controller of
// it has been closed (or it crashed), and then the event is raised on its environments. Here the
// exit comes from the pump, later, as the real process takes its time to end.

class TExitArgs : public TObject<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  // Event arguments for BrowserProcessExited. The kind comes from EndBrowserProcess.
  explicit TExitArgs(int kind)
      : TObject("BrowserProcessExitedEventArgs", {&IID_ICoreWebView2BrowserProcessExitedEventArgs}),
        FKind(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* v) override {
    *v = static_cast<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>(FKind);
    return S_OK;
  }
  // Every exit reports the same fixed process id.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* v) override {
    *v = 4242;
    return S_OK;
  }

 private:
  int FKind;
};

// The runtime version installed now; a browser process keeps the one it started with.
std::string gBrowserVersion = "120.0.2210.91";

// One running browser. Environments and controllers share it through shared_ptr, so it lives as
// long as any of them, even after leaving gProcesses.
struct TBrowserProcess {
  // Folder is matched case-insensitively when an environment is requested. Options holds
  // "language|arguments" and must match exactly. Version stays empty for browsers started by
  // another copy.
  std::string Folder, Options, Version;
  // Handlers gathered from every environment that joined this process, not from one environment
  // alone.
  std::vector<TRef<ICoreWebView2NewBrowserVersionAvailableEventHandler>> NewVersion;
  // Cleared by EndBrowserProcess and, for a moment, by HbFakeBrowserCrash. A controller request
  // completing while this is false gets ERROR_INVALID_STATE.
  bool Alive = true;
  bool Foreign = false; // started by another copy of the program, not through this loader
  // Raised by each TController, and lowered once by that controller's first Close. When it reaches
  // zero the browser's exit is scheduled.
  int Controllers = 0;
  // Exit handlers from every environment on this process. They are never removed here.
  std::vector<TRef<ICoreWebView2BrowserProcessExitedEventHandler>> Exited;
  // The environment built most recently on this process, because each TEnvironment overwrites it.
  // Both events name it as the sender. A browser from HbFakeForeignBrowser keeps it null until an
  // environment joins it.
  ICoreWebView2Environment* Sender = nullptr;
};
// Running browsers only, since EndBrowserProcess removes each one as it exits. HbFakeConfigure
// empties the list without raising any exit events.
std::vector<std::shared_ptr<TBrowserProcess>> gProcesses;
// Set each time a controller is made, so it names the browser behind the latest controller.
// HbFakeBrowserCrash acts on it.
std::shared_ptr<TBrowserProcess> gCurrentProcess; // of the latest controller

// kind: COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND (0 normal, 1 failed).
void EndBrowserProcess(const std::shared_ptr<TBrowserProcess>& p, int kind) {
  // Ending twice raises the event only once. For example, Close's queued exit after a crash has
  // already ended the process returns here.
  if (!p->Alive) return;
  p->Alive = false;
  // The browser leaves the list before any handler runs. A new environment request for the same
  // folder therefore starts a new process instead of joining this one.
  std::erase(gProcesses, p);
  Log("BrowserProcessExited " + std::to_string(kind));
  auto args = Adopt<ICoreWebView2BrowserProcessExitedEventArgs>(new TExitArgs(kind));
  // The handler list is copied, so a handler that registers another exit handler does not disturb
  // the loop.
  auto handlers = p->Exited;
  for (const auto& h : handlers)
    INVOKE(h, ICoreWebView2BrowserProcessExitedEventHandler,
           [&](auto* a) { a->Invoke(p->Sender, args.Get()); });
}

// The controller. It keeps its browser process alive, and its first Close counts it off that
// process.
class TController : public TObject<ICoreWebView2Controller4> {
 public:
  // The later controller generations (the default background colour, external drops) come with
  // the newer runtimes.
  explicit TController(std::shared_ptr<TBrowserProcess> process)
      : TObject("Controller", {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                               &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
        FProcess(std::move(process)) {
    // Older runtimes offer only the first controller generation.
    if (gFlags & kNoNewerSettings) FIids.resize(1);
    ++FProcess->Controllers;
    // The drop setting is a single global. Each new controller resets it to TRUE, and all
    // controllers read and write the same value.
    gAllowExternalDrop = TRUE;
  }
  STUB(get_RasterizationScale, double*)
  STUB(put_RasterizationScale, double)
  STUB(get_ShouldDetectMonitorScaleChanges, BOOL*)
  STUB(put_ShouldDetectMonitorScaleChanges, BOOL)
  STUB(add_RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_RasterizationScaleChanged, EventRegistrationToken)
  STUB(get_BoundsMode, COREWEBVIEW2_BOUNDS_MODE*)
  STUB(put_BoundsMode, COREWEBVIEW2_BOUNDS_MODE)
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* v) override {
    *v = gAllowExternalDrop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override {
    OnUiThread("put_AllowExternalDrop");
    Log(std::string("put_AllowExternalDrop=") + (v ? "1" : "0"));
    // get_AllowExternalDrop reads back whatever was last put, from any controller.
    gAllowExternalDrop = v;
    return S_OK;
  }
  STUB(get_DefaultBackgroundColor, COREWEBVIEW2_COLOR*)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    OnUiThread("put_DefaultBackgroundColor");
    // Eight hex digits plus the terminator fit in the buffer. For example, A=255, R=0, G=128 and
    // B=255 log as FF0080FF.
    char argb[16];
    std::snprintf(argb, sizeof argb, "%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
    Log(std::string("put_DefaultBackgroundColor ") + argb);
    return S_OK;
  }
  STUB(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    OnUiThread("put_IsVisible");
    Log(std::string("put_IsVisible=") + (v ? "1" : "0"));
    AutoPageVisible(v);
    return S_OK;
  }
  STUB(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    OnUiThread("put_Bounds");
    // Logs the width and height, not the corners. A rectangle from left 10 to right 810 and top 0
    // to bottom 600 logs as 800x600.
    Log("put_Bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    AutoPageBounds(r);
    return S_OK;
  }
  STUB(get_ZoomFactor, double*)
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double v) override {
    OnUiThread("put_ZoomFactor");
    // The percentage is truncated, not rounded: 1.25 logs as 125%, and 1.255 also logs as 125%.
    Log("put_ZoomFactor " + std::to_string(static_cast<int>(v * 100)) + "%");
    return S_OK;
  }
  STUB(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_ZoomFactorChanged, EventRegistrationToken)
  STUB(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    OnUiThread("MoveFocus");
    // The reason is logged as its number.
    Log("MoveFocus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  STUB(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_MoveFocusRequested, EventRegistrationToken)
  STUB(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_GotFocus, EventRegistrationToken)
  STUB(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_LostFocus, EventRegistrationToken)
  STUB(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_AcceleratorKeyPressed, EventRegistrationToken)
  STUB(get_ParentWindow, HWND*)
  STUB(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    OnUiThread("NotifyParentWindowPositionChanged");
    Log("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    OnUiThread("Close");
    Log("Close");
    // Every web-view handler is dropped, because gEvents is shared by whatever web views exist.
    gEvents = {};
    AutoControllerClosed();
    // What the closed web view's page still owed goes with it, unanswered.
    gUnansweredScripts.clear();
    gUnpaintedCaptures.clear();
    // FClosed makes a repeated Close skip the count, so one controller lowers it only once. Only
    // the close that brings the count to zero schedules the exit.
    if (!FClosed && --FProcess->Controllers == 0) {
      auto p = FProcess;
      std::function<void()> exit = [p] { EndBrowserProcess(p, 0); };
      // If AutoBrowserExit returns false, the exit is queued for the pump. The exit event then
      // arrives after Close has returned, not inside it.
      if (!AutoBrowserExit(exit)) gPending.push_back(exit);
    }
    FClosed = true;
    return S_OK;
  }
  // Each call builds a new web view and makes it the sender for later test events. Earlier web
  // views are not tracked here.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    OnUiThread("get_CoreWebView2");
    Log("get_CoreWebView2");
    *v = new TWebView();
    gWebView = *v;
    return S_OK;
  }

 private:
  std::shared_ptr<TBrowserProcess> FProcess;
  bool FClosed = false;
};

// The environment. Everything it knows about the browser lives in the shared TBrowserProcess.
class TEnvironment : public TObject<ICoreWebView2Environment5> {
 public:
  explicit TEnvironment(std::shared_ptr<TBrowserProcess> process)
      : TObject("Environment", {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                                &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
                                &IID_ICoreWebView2Environment5}),
        FProcess(std::move(process)) {
    // Older runtimes: no exit event.
    if (gFlags & kNoNewerSettings) FIids.resize(1);
    // This becomes the sender for every exit and new-version event of the process, including those
    // registered through older environments on it.
    FProcess->Sender = this;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    // The window is only checked to choose the log wording. The controller is built when the pump
    // runs.
    OnUiThread("CreateCoreWebView2Controller");
    Log(std::string("CreateController ") + (IsWindow(parent) ? "window" : "no-window"));
    TRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(h);
    auto process = FProcess;
    gPending.push_back([handler, process, parent] {
      TRef<ICoreWebView2Controller> c;
      // Whether the browser is alive is checked at pump time, not at request time. A browser that
      // exits between the two turns this request into ERROR_INVALID_STATE with a null controller.
      if (process->Alive) {
        c = Adopt<ICoreWebView2Controller>(new TController(process));
        // Only successful requests change which browser HbFakeBrowserCrash targets.
        gCurrentProcess = process;
      }
      HRESULT hr = c ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      INVOKE(handler, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             [&](auto* a) { a->Invoke(hr, c.Get()); });
      // Runs after the program's handler, so it sees the state that handler left behind.
      AutoControllerDone(hr, parent);
    });
    return S_OK;
  }
  STUB(CreateWebResourceRequest, LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
       ICoreWebView2WebResourceRequest**)
  STUB(CreateCoreWebView2CompositionController, HWND,
       ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)
  STUB(CreateCoreWebView2PointerInfo, ICoreWebView2PointerInfo**)
  STUB(GetAutomationProviderForWindow, HWND, IUnknown**)
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* t) override {
    OnUiThread("add_BrowserProcessExited");
    Log("add_BrowserProcessExited");
    // Stored on the process, so an exit reaches handlers from every environment that joined it.
    FProcess->Exited.push_back(TRef<ICoreWebView2BrowserProcessExitedEventHandler>(h));
    t->value = 20;
    return S_OK;
  }
  STUB(remove_BrowserProcessExited, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** r) override {
    // Logs status, reason, headers and the whole body. The response handed back comes from
    // NewResponse and does not hold these values.
    OnUiThread("CreateWebResourceResponse");
    STATSTG st{};
    // The stream's size decides how many bytes to read. Seeking to the start first means the whole
    // body is read even if the caller left the position at the end.
    content->Stat(&st, STATFLAG_NONAME);
    std::string body(static_cast<size_t>(st.cbSize.QuadPart), '\0');
    ULONG read = 0;
    LARGE_INTEGER zero{};
    content->Seek(zero, STREAM_SEEK_SET, nullptr);
    content->Read(body.data(), static_cast<ULONG>(body.size()), &read);
    Log("CreateResponse " + std::to_string(status) + " " + W(reason) + " [" + W(headers) + "] " +
        body);
    *r = NewResponse();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
    OnUiThread("get_BrowserVersionString");
    *v = CoCopy(FProcess->Version);
    return S_OK;
  }
  // Microsoft's reference of add_NewBrowserVersionAvailable: raised when a newer runtime has been
  // installed; the app takes it by making a new environment once the old browser has exited.
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* h, EventRegistrationToken* t) override {
    OnUiThread("add_NewBrowserVersionAvailable");
    Log("add_NewBrowserVersionAvailable");
    // Kept on the process and invoked by HbFakeNewBrowserVersion. The second argument passed to
    // these handlers is null.
    FProcess->NewVersion.push_back(TRef<ICoreWebView2NewBrowserVersionAvailableEventHandler>(h));
    t->value = 21;
    return S_OK;
  }
  STUB(remove_NewBrowserVersionAvailable, EventRegistrationToken)

 private:
  std::shared_ptr<TBrowserProcess> FProcess;
};

} // namespace
} // namespace hbfake

using namespace hbfake;

// Declared by WebView2.h; the stand-in exports it as the loader does.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Recorded before any check, so even a refused call sets the UI thread.
  gUiThread = GetCurrentThreadId();
  AutoStart();
  // A synchronous refusal stores nothing and queues nothing, so the handler is never called.
  if (gFlags & kRefuseSynchronously) return E_ACCESSDENIED;
  TRef<ICoreWebView2EnvironmentOptions> opts;
  // If the lambda is not called, for example when the options object does not answer the
  // interface, opts stays empty. The call then fails synchronously with E_NOINTERFACE.
  INVOKE(
      TRef<ICoreWebView2EnvironmentOptions>(options), ICoreWebView2EnvironmentOptions,
      [&](ICoreWebView2EnvironmentOptions* o) { opts = TRef<ICoreWebView2EnvironmentOptions>(o); });
  if (!opts) return E_NOINTERFACE;
  LPWSTR args = nullptr, lang = nullptr, version = nullptr;
  // Starts at TRUE, so a getter that writes nothing also counts as unexpected.
  BOOL sso = TRUE;
  opts.Get()->get_TargetCompatibleBrowserVersion(&version);
  opts.Get()->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
  // Expects a non-empty target version with single sign-on off. A mismatch is only logged, and
  // creation continues.
  if (!version || !*version || sso) Log("unexpected options");
  CoTaskMemFree(version);
  opts.Get()->get_AdditionalBrowserArguments(&args);
  opts.Get()->get_Language(&lang);
  Log("CreateEnvironment browser=" + W(browserFolder) + " data=" + W(userDataFolder) +
      " lang=" + W(lang) + " args=" + W(args));
  // Language "de-DE" with arguments "--x" gives "de-DE|--x". Missing values are converted by W and
  // joined the same way.
  const std::string folder = W(userDataFolder), optionText = W(lang) + "|" + W(args);
  CoTaskMemFree(args);
  CoTaskMemFree(lang);
  TRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(handler);
  gPending.push_back([h, folder, optionText] {
    // When AutoEnvironmentFault returns true, it has dealt with the handler and nothing more is
    // done here.
    if (AutoEnvironmentFault(h.Get(), folder)) return;
    TRef<ICoreWebView2Environment> env;
    // This result stands when kFailEnvironment is set, and the handler then gets a null
    // environment.
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!(gFlags & kFailEnvironment)) {
      std::shared_ptr<TBrowserProcess> process;
      // Only running browsers count, and if several match the folder, the last one in the list is
      // used.
      for (const auto& p : gProcesses)
        if (p->Alive && _stricmp(p->Folder.c_str(), folder.c_str()) == 0) process = p;
      // Another browser with different options holds the folder, so the request fails and no
      // process or environment is made.
      if (process && process->Options != optionText) {
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE); // held by a browser with other options
      } else {
        // No running browser holds the folder, so a new one starts with the current version. Same
        // options join the existing process instead, sharing its controller count and handlers.
        if (!process) {
          process = std::make_shared<TBrowserProcess>();
          process->Folder = folder;
          process->Options = optionText;
          process->Version = gBrowserVersion;
          gProcesses.push_back(process);
        }
        env = Adopt<ICoreWebView2Environment>(new TEnvironment(process));
        hr = S_OK;
      }
    }
    INVOKE(h, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
           [&](auto* a) { a->Invoke(hr, env.Get()); });
    // Runs after the program's handler on every path except a fault taken over by
    // AutoEnvironmentFault.
    AutoEnvironmentDone(hr);
  });
  return S_OK;
}

// Built a second time as EBWebView\x64\EmbeddedBrowserWebView.dll, this is what Microsoft's
// loader finds when WEBVIEW2_BROWSER_EXECUTABLE_FOLDER points at its folder. The loader calls this
// entry (its signature is not published; this is the one observed under Wine with the SDK's
// 1.0.2903.40 loader) with the user data folder, the program's own options object and a
// completion handler, and passes the outcome on to the program.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL, int, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The first two arguments are ignored, and the browser folder is passed as null, so the log
  // shows it as W makes of null.
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, userDataFolder, options, handler);
}

extern "C" {

__declspec(dllexport) void HbFakeConfigure(unsigned flags) {
  gFlags = flags;
  gNavigationUnderWay = 0;
  gStartingReversed = false;
  gSource.clear();
  gProcesses.clear();
  gCurrentProcess.reset();
  gBrowserVersion = "120.0.2210.91";
  gDefaultScriptDialogs = true;
  gKioskEvents = {};
  gAllowExternalDrop = TRUE;
  gFrameEvents = {};
  gHiddenPdfItems = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
  gUnansweredScripts.clear();
  gUnpaintedCaptures.clear();
  // The log and the pending queue are cleared under the log lock. The rest is reset without it.
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.clear();
  gPending.clear();
}

// Runs the completions queued so far (and any they queue).
__declspec(dllexport) void HbFakePump() {
  // Each closure is taken off the front before it runs. One that queues more work pushes onto the
  // back, and the loop runs that work in the same pump.
  while (!gPending.empty()) {
    auto p = std::move(gPending.front());
    gPending.erase(gPending.begin());
    p();
  }
}

// The calls recorded so far, one a line, into buf; returns the length needed.
__declspec(dllexport) int HbFakeLog(char* buf, int size) {
  std::string all;
  {
    std::lock_guard<std::mutex> lock(gLogLock);
    for (const auto& l : gLog) all += l + "\n";
  }
  if (buf && size > 0) {
    int n = static_cast<int>(all.size()) < size - 1 ? static_cast<int>(all.size()) : size - 1;
    memcpy(buf, all.data(), static_cast<size_t>(n));
    buf[n] = 0;
  }
  return static_cast<int>(all.size()) + 1;
}

__declspec(dllexport) void HbFakeWebMessage(const char* json) {
  // Raised on the latest message handler, with the latest web view as sender. After Close, no
  // message handler is kept.
  auto args = Adopt<ICoreWebView2WebMessageReceivedEventArgs>(new TMessageArgs(json));
  INVOKE(gEvents.Message, ICoreWebView2WebMessageReceivedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
}

// Declared here so HbFakeBrowserCrash can call it before its definition below.
__declspec(dllexport) void HbFakeProcessFailed(int kind);

// A newer runtime is installed: every running browser's environments hear of it; browsers
// started from now on have the new version.
__declspec(dllexport) void HbFakeNewBrowserVersion(const char* version) {
  // Only browsers started from now on take this version. Running ones keep theirs.
  gBrowserVersion = version;
  // Both the browser list and each handler list are copied, so handlers that start or end browsers
  // do not disturb the loops.
  auto all = gProcesses;
  for (const auto& p : all) {
    auto handlers = p->NewVersion;
    for (const auto& h : handlers)
      INVOKE(h, ICoreWebView2NewBrowserVersionAvailableEventHandler,
             [&](auto* a) { a->Invoke(p->Sender, nullptr); });
  }
}

// Another copy's browser runs on the folder with these options ("language|arguments") until
// HbFakeEndForeignBrowsers.
__declspec(dllexport) void HbFakeForeignBrowser(const char* folder, const char* options) {
  // Another copy's browser has no version, controllers or sender. It only takes part in folder
  // lookups, where a request with different options fails and one with the same options joins it.
  auto p = std::make_shared<TBrowserProcess>();
  p->Folder = folder;
  p->Options = options;
  p->Foreign = true;
  gProcesses.push_back(p);
}

__declspec(dllexport) void HbFakeEndForeignBrowsers() {
  // The list is copied because EndBrowserProcess erases from gProcesses while the loop runs. Each
  // foreign browser raises a normal exit.
  auto all = gProcesses;
  for (const auto& p : all)
    if (p->Foreign) EndBrowserProcess(p, 0);
}

// The browser process of the latest controller crashes: the web view reports ProcessFailed with
// BROWSER_PROCESS_EXITED, and the environment's exit event follows.
__declspec(dllexport) void HbFakeBrowserCrash() {
  // Before any controller has been made there is no browser to crash, and nothing happens.
  if (!gCurrentProcess) return;
  auto p = gCurrentProcess;
  p->Alive = false; // from now on its environment refuses controllers
  HbFakeProcessFailed(0);
  // Restored only because EndBrowserProcess returns at once for a dead process. That call then
  // clears Alive again and raises the exit with the failed kind.
  p->Alive = true;
  EndBrowserProcess(p, 1);
}

__declspec(dllexport) void HbFakeProcessFailed(int kind) {
  // Raised on the latest failure handler, with the latest web view as sender. The kind is passed
  // through unchecked.
  auto args = Adopt<ICoreWebView2ProcessFailedEventArgs>(new TProcessArgs(kind));
  INVOKE(gEvents.Failed, ICoreWebView2ProcessFailedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
}
}
