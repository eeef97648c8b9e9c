// The stand-in runtime's defaults a kiosk must turn off, as Microsoft documents them: settings,
// new windows, script dialogs, permissions, downloads, external drops, a person's navigations,
// frames, sign-in prompts, certificates, save dialogs, screen capture and other programs'
// schemes, and the test's controls that fire each and log what a passer-by would get. Depends on
// FakeRuntime.h; the web view (FakeEnvironment.cpp) registers the handlers these events reach.
#include "FakeRuntime.h"

namespace hbfake {

// The runtime's own script dialogs (on by default); see the kiosk's adversaries below.
bool gDefaultScriptDialogs = true;
// The PDF viewer's buttons the seventh settings generation hides (none by default).
COREWEBVIEW2_PDF_TOOLBAR_ITEMS gHiddenPdfItems = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;

TKioskEvents gKioskEvents;
// The latest controller's ICoreWebView2Controller4::AllowExternalDrop; TRUE by default.
BOOL gAllowExternalDrop = TRUE;
TFrameEvents gFrameEvents;

namespace {

class TSettings : public TObject<ICoreWebView2Settings7> {
 public:
  TSettings()
      : TObject("Settings", {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                             &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                             &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                             &IID_ICoreWebView2Settings7}) {
    if (gFlags & kNoNewerSettings) FIids.resize(2);
  }
  STUB(get_IsScriptEnabled, BOOL*)
  BOOLPUT(put_IsScriptEnabled)
  STUB(get_IsWebMessageEnabled, BOOL*)
  BOOLPUT(put_IsWebMessageEnabled)
  STUB(get_AreDefaultScriptDialogsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    OnUiThread("put_AreDefaultScriptDialogsEnabled");
    Log(std::string("put_AreDefaultScriptDialogsEnabled=") + (v ? "1" : "0"));
    gDefaultScriptDialogs = v != FALSE;
    return S_OK;
  }
  STUB(get_IsStatusBarEnabled, BOOL*)
  BOOLPUT(put_IsStatusBarEnabled)
  STUB(get_AreDevToolsEnabled, BOOL*)
  BOOLPUT(put_AreDevToolsEnabled)
  STUB(get_AreDefaultContextMenusEnabled, BOOL*)
  BOOLPUT(put_AreDefaultContextMenusEnabled)
  STUB(get_AreHostObjectsAllowed, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    OnUiThread("put_AreHostObjectsAllowed");
    Log(std::string("put_AreHostObjectsAllowed=") + (v ? "1" : "0"));
    return gFlags & kRefuseHostObjects ? E_ACCESSDENIED : S_OK;
  }
  STUB(get_IsZoomControlEnabled, BOOL*)
  BOOLPUT(put_IsZoomControlEnabled)
  STUB(get_IsBuiltInErrorPageEnabled, BOOL*)
  BOOLPUT(put_IsBuiltInErrorPageEnabled)
  STUB(get_UserAgent, LPWSTR*)
  STUB(put_UserAgent, LPCWSTR)
  STUB(get_AreBrowserAcceleratorKeysEnabled, BOOL*)
  BOOLPUT(put_AreBrowserAcceleratorKeysEnabled)
  STUB(get_IsPasswordAutosaveEnabled, BOOL*)
  BOOLPUT(put_IsPasswordAutosaveEnabled)
  STUB(get_IsGeneralAutofillEnabled, BOOL*)
  BOOLPUT(put_IsGeneralAutofillEnabled)
  STUB(get_IsPinchZoomEnabled, BOOL*)
  BOOLPUT(put_IsPinchZoomEnabled)
  STUB(get_IsSwipeNavigationEnabled, BOOL*)
  BOOLPUT(put_IsSwipeNavigationEnabled)
  STUB(get_HiddenPdfToolbarItems, COREWEBVIEW2_PDF_TOOLBAR_ITEMS*)
  HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS v) override {
    OnUiThread("put_HiddenPdfToolbarItems");
    Log("put_HiddenPdfToolbarItems=" + std::to_string(static_cast<int>(v)));
    gHiddenPdfItems = v;
    return S_OK;
  }
};

// ---- The kiosk's adversaries: the runtime's defaults as Microsoft documents them ----
// Unhandled, a new-window request opens a popup window of the runtime's own; with the runtime's
// script dialogs on (the default) a dialog is modal and the event is not raised; a permission
// left at its default state shows the runtime's prompt; a navigation not cancelled goes ahead; a
// download nobody cancels is saved to the Downloads folder, its panel shown (the reference of
// ICoreWebView2_4::add_DownloadStarting); a file dragged in from outside, while
// ICoreWebView2Controller4::AllowExternalDrop is TRUE (its default), is opened in a new window.
// Each outcome is logged in those words, so a test sees what a passer-by would.

class TNewWindowArgs : public TObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit TNewWindowArgs(std::string uri)
      : TObject("NewWindowRequestedEventArgs", {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        FUri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = CoCopy(FUri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* w) override {
    Given = w != nullptr;
    return S_OK;
  }
  STUB(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    Handled = v != FALSE;
    return S_OK;
  }
  STUB(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = TRUE;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  STUB(get_WindowFeatures, ICoreWebView2WindowFeatures**)
  bool Handled = false, Given = false;

 private:
  std::string FUri;
};

class TDialogArgs : public TObject<ICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  explicit TDialogArgs(int kind)
      : TObject("ScriptDialogOpeningEventArgs", {&IID_ICoreWebView2ScriptDialogOpeningEventArgs}),
        FKind(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = CoCopy("https://cloud.test/seatmap/display");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* v) override {
    *v = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(FKind);
    return S_OK;
  }
  STUB(get_Message, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Accept() override {
    Accepted = true;
    return S_OK;
  }
  STUB(get_DefaultText, LPWSTR*)
  STUB(get_ResultText, LPWSTR*)
  STUB(put_ResultText, LPCWSTR)
  STUB(GetDeferral, ICoreWebView2Deferral**)
  bool Accepted = false;

 private:
  int FKind;
};

// The third generation tells whether the answer is kept in the profile: by default it is.
class TPermissionArgs : public TObject<ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  explicit TPermissionArgs(int kind)
      : TObject("PermissionRequestedEventArgs", {&IID_ICoreWebView2PermissionRequestedEventArgs,
                                                 &IID_ICoreWebView2PermissionRequestedEventArgs2,
                                                 &IID_ICoreWebView2PermissionRequestedEventArgs3}),
        FKind(kind) {
    if (gFlags & kNoNewerSettings) FIids.resize(1);
  }
  STUB(get_Handled, BOOL*)
  STUB(put_Handled, BOOL)
  STUB(get_SavesInProfile, BOOL*)
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL v) override {
    SavesInProfile = v;
    return S_OK;
  }
  BOOL SavesInProfile = TRUE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = CoCopy("https://cloud.test/seatmap/display");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* v) override {
    *v = static_cast<COREWEBVIEW2_PERMISSION_KIND>(FKind);
    return S_OK;
  }
  STUB(get_IsUserInitiated, BOOL*)
  STUB(get_State, COREWEBVIEW2_PERMISSION_STATE*)
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE v) override {
    State = v;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  COREWEBVIEW2_PERMISSION_STATE State = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  int FKind;
};

class TDownloadArgs : public TObject<ICoreWebView2DownloadStartingEventArgs> {
 public:
  TDownloadArgs()
      : TObject("DownloadStartingEventArgs", {&IID_ICoreWebView2DownloadStartingEventArgs}) {}
  STUB(get_DownloadOperation, ICoreWebView2DownloadOperation**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = Cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    OnUiThread("DownloadStarting.put_Cancel");
    Cancel = v;
    return S_OK;
  }
  STUB(get_ResultFilePath, LPWSTR*)
  STUB(put_ResultFilePath, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = Handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    OnUiThread("DownloadStarting.put_Handled");
    Handled = v;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  BOOL Cancel = FALSE, Handled = FALSE;
};

// ---- End of the kiosk's adversaries ----

// ---- Frames, sign-in prompts and other programs, as Microsoft documents them ----
// ICoreWebView2_4::add_FrameCreated: raised for the page's direct frames (nested ones only in
// runtimes newer than this header). A frame's window.chrome.webview.postMessage raises the
// WebMessageReceived event of its ICoreWebView2Frame2, never the web view's; nobody registered
// there, the message is lost. New windows, script dialogs, permissions and downloads of frames
// are raised on the web view itself (NewWindowRequestedEventArgs3 names the frame a request came
// from; ICoreWebView2Frame3's PermissionRequested is raised before the web view's), so the
// exports above stand for frames too. ICoreWebView2::add_FrameNavigationStarting is raised for
// frames at every depth. A navigation to a scheme another program has registered (mailto:,
// ms-settings: ...) that no navigation handler cancelled raises
// ICoreWebView2_18::LaunchingExternalUriScheme; left alone, the runtime asks the person with its
// "open this app?" prompt. ICoreWebView2_10::BasicAuthenticationRequested left alone shows the
// runtime's sign-in dialog; ICoreWebView2_5::ClientCertificateRequested left alone shows its
// certificate choice (Handled without a certificate answers the server with none);
// ICoreWebView2_25::SaveAsUIShowing left alone shows the system's save dialog (Cancel: no dialog,
// nothing saved; SuppressDefaultDialog alone still saves); ICoreWebView2_27::ScreenCaptureStarting
// left alone shows the choice of screen or window to share. The built-in error page is on by
// default (ICoreWebView2Settings::IsBuiltInErrorPageEnabled), and the PDF viewer shows all its
// buttons.

class TFrame : public TObject<ICoreWebView2Frame2> {
 public:
  TFrame() : TObject("Frame", {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2}) {}
  STUB(get_Name, LPWSTR*)
  STUB(add_NameChanged, ICoreWebView2FrameNameChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_NameChanged, EventRegistrationToken)
  STUB(AddHostObjectToScriptWithOrigins, LPCWSTR, VARIANT*, UINT32, LPCWSTR*)
  STUB(RemoveHostObjectFromScript, LPCWSTR)
  STUB(add_Destroyed, ICoreWebView2FrameDestroyedEventHandler*, EventRegistrationToken*)
  STUB(remove_Destroyed, EventRegistrationToken)
  STUB(IsDestroyed, BOOL*)
  STUB(add_NavigationStarting, ICoreWebView2FrameNavigationStartingEventHandler*,
       EventRegistrationToken*)
  STUB(remove_NavigationStarting, EventRegistrationToken)
  STUB(add_ContentLoading, ICoreWebView2FrameContentLoadingEventHandler*, EventRegistrationToken*)
  STUB(remove_ContentLoading, EventRegistrationToken)
  STUB(add_NavigationCompleted, ICoreWebView2FrameNavigationCompletedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_NavigationCompleted, EventRegistrationToken)
  STUB(add_DOMContentLoaded, ICoreWebView2FrameDOMContentLoadedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_DOMContentLoaded, EventRegistrationToken)
  STUB(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  STUB(PostWebMessageAsJson, LPCWSTR)
  STUB(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2FrameWebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
    OnUiThread("Frame.add_WebMessageReceived");
    Log("Frame.add_WebMessageReceived");
    Message = TRef<ICoreWebView2FrameWebMessageReceivedEventHandler>(h);
    t->value = 30;
    return S_OK;
  }
  STUB(remove_WebMessageReceived, EventRegistrationToken)
  TRef<ICoreWebView2FrameWebMessageReceivedEventHandler> Message;
};

class TFrameCreatedArgs : public TObject<ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit TFrameCreatedArgs(ICoreWebView2Frame* frame)
      : TObject("FrameCreatedEventArgs", {&IID_ICoreWebView2FrameCreatedEventArgs}), FFrame(frame) {
  }
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** v) override {
    OnUiThread("FrameCreated.get_Frame");
    FFrame->AddRef();
    *v = FFrame;
    return S_OK;
  }

 private:
  ICoreWebView2Frame* FFrame;
};

class TSignInArgs : public TObject<ICoreWebView2BasicAuthenticationRequestedEventArgs> {
 public:
  TSignInArgs()
      : TObject("BasicAuthenticationRequestedEventArgs",
                {&IID_ICoreWebView2BasicAuthenticationRequestedEventArgs}) {}
  STUB(get_Uri, LPWSTR*)
  STUB(get_Challenge, LPWSTR*)
  STUB(get_Response, ICoreWebView2BasicAuthenticationResponse**)
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    OnUiThread("BasicAuthenticationRequested.put_Cancel");
    Cancel = v;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  BOOL Cancel = FALSE;
};

class TExternalArgs : public TObject<ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  explicit TExternalArgs(std::string uri)
      : TObject("LaunchingExternalUriSchemeEventArgs",
                {&IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs}),
        FUri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    OnUiThread("LaunchingExternalUriScheme.get_Uri");
    *v = CoCopy(FUri);
    return S_OK;
  }
  STUB(get_InitiatingOrigin, LPWSTR*)
  STUB(get_IsUserInitiated, BOOL*)
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    OnUiThread("LaunchingExternalUriScheme.put_Cancel");
    Cancel = v;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  BOOL Cancel = FALSE;

 private:
  std::string FUri;
};

class TCertificateArgs : public TObject<ICoreWebView2ClientCertificateRequestedEventArgs> {
 public:
  TCertificateArgs()
      : TObject("ClientCertificateRequestedEventArgs",
                {&IID_ICoreWebView2ClientCertificateRequestedEventArgs}) {}
  STUB(get_Host, LPWSTR*)
  STUB(get_Port, int*)
  STUB(get_IsProxy, BOOL*)
  STUB(get_AllowedCertificateAuthorities, ICoreWebView2StringCollection**)
  STUB(get_MutuallyTrustedCertificates, ICoreWebView2ClientCertificateCollection**)
  STUB(get_SelectedCertificate, ICoreWebView2ClientCertificate**)
  STUB(put_SelectedCertificate, ICoreWebView2ClientCertificate*)
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    Cancel = v;
    return S_OK;
  }
  STUB(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    OnUiThread("ClientCertificateRequested.put_Handled");
    Handled = v;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  BOOL Cancel = FALSE, Handled = FALSE;
};

class TSaveAsArgs : public TObject<ICoreWebView2SaveAsUIShowingEventArgs> {
 public:
  TSaveAsArgs()
      : TObject("SaveAsUIShowingEventArgs", {&IID_ICoreWebView2SaveAsUIShowingEventArgs}) {}
  STUB(get_ContentMimeType, LPWSTR*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    OnUiThread("SaveAsUIShowing.put_Cancel");
    Cancel = v;
    return S_OK;
  }
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_SuppressDefaultDialog(BOOL v) override {
    Suppress = v;
    return S_OK;
  }
  STUB(get_SuppressDefaultDialog, BOOL*)
  STUB(GetDeferral, ICoreWebView2Deferral**)
  STUB(put_SaveAsFilePath, LPCWSTR)
  STUB(get_SaveAsFilePath, LPWSTR*)
  STUB(put_AllowReplace, BOOL)
  STUB(get_AllowReplace, BOOL*)
  STUB(put_Kind, COREWEBVIEW2_SAVE_AS_KIND)
  STUB(get_Kind, COREWEBVIEW2_SAVE_AS_KIND*)
  BOOL Cancel = FALSE, Suppress = FALSE;
};

class TScreenCaptureArgs : public TObject<ICoreWebView2ScreenCaptureStartingEventArgs> {
 public:
  TScreenCaptureArgs()
      : TObject("ScreenCaptureStartingEventArgs",
                {&IID_ICoreWebView2ScreenCaptureStartingEventArgs}) {}
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    OnUiThread("ScreenCaptureStarting.put_Cancel");
    Cancel = v;
    return S_OK;
  }
  STUB(get_Handled, BOOL*)
  STUB(put_Handled, BOOL)
  STUB(get_OriginalSourceFrameInfo, ICoreWebView2FrameInfo**)
  STUB(GetDeferral, ICoreWebView2Deferral**)
  BOOL Cancel = FALSE;
};

// ---- End of frames, sign-in prompts and other programs ----

// Raises an event of this block on the web view's one handler for it; the arguments then tell
// what came of it.
template <class H, class A>
TRef<A> RaiseOnWebView(const TRef<H>& handler, const IID& iid, const char* name, A* created) {
  auto args = Adopt(created);
  InvokeHandler(handler, iid, name, [&](H* h) { h->Invoke(gWebView, args.Get()); });
  return args;
}
#define RAISE(field, Iface, args) RaiseOnWebView(gFrameEvents.field, IID_##Iface, #Iface, args)

} // namespace

ICoreWebView2Settings* NewSettings() {
  return new TSettings();
}

} // namespace hbfake

using namespace hbfake;

extern "C" {

// ---- The kiosk's adversaries, fired: each logs what the person at the screen would get ----

__declspec(dllexport) void HbFakeNewWindow(const char* uri) {
  auto args = Adopt(new TNewWindowArgs(uri));
  INVOKE(gKioskEvents.NewWindow, ICoreWebView2NewWindowRequestedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  Log(args.Get()->Handled && !args.Get()->Given ? "no window" : "popup window opened");
}

__declspec(dllexport) void HbFakeScriptDialog(int kind) {
  if (gDefaultScriptDialogs || !gKioskEvents.Dialog) {
    Log("modal dialog shown");
    return;
  }
  auto args = Adopt(new TDialogArgs(kind));
  INVOKE(gKioskEvents.Dialog, ICoreWebView2ScriptDialogOpeningEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  Log(args.Get()->Accepted ? "dialog accepted" : "dialog cancelled");
}

__declspec(dllexport) void HbFakePermission(int kind) {
  auto args = Adopt(new TPermissionArgs(kind));
  INVOKE(gKioskEvents.Permission, ICoreWebView2PermissionRequestedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  const auto state = args.Get()->State;
  const char* kept = args.Get()->SavesInProfile ? "" : " (not kept)";
  Log(state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? std::string("permission denied") + kept
      : state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? std::string("permission allowed") + kept
                                                     : std::string("permission prompt shown"));
}

// A link to a file: the download starts unless a handler cancels it.
__declspec(dllexport) void HbFakeDownload(const char* uri) {
  Log(std::string("DownloadStarting ") + uri);
  auto args = Adopt(new TDownloadArgs());
  INVOKE(gKioskEvents.Download, ICoreWebView2DownloadStartingEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  Log(args.Get()->Cancel ? "download cancelled" : "download saved");
}

// A file dragged from the desktop onto the display.
__declspec(dllexport) void HbFakeExternalDrop(const char* path) {
  Log(std::string("ExternalDrop ") + path);
  Log(gAllowExternalDrop ? "drop opened in a new window" : "drop refused");
}

// A person's navigation: every handler sees it, any may cancel it.
static void PersonNavigates(const char* uri, COREWEBVIEW2_NAVIGATION_KIND kind) {
  TRef<ICoreWebView2NavigationStartingEventArgs> args(
      Adopt<ICoreWebView2NavigationStartingEventArgs>(
          new TNavStartingArgs(uri, ++gLastNavigationId, true, kind)));
  const bool cancelled = RaiseStarting(args.Get());
  Log(std::string(cancelled ? "navigation cancelled " : "navigation goes to ") + uri);
}

// A link clicked.
__declspec(dllexport) void HbFakeNavigationStarting(const char* uri) {
  PersonNavigates(uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
}

// The mouse's back button, or the page's history.back(): back to an earlier entry.
__declspec(dllexport) void HbFakeHistoryNavigation(const char* uri) {
  PersonNavigates(uri, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD);
}

// ---- Frames, sign-in prompts and other programs, fired ----

// The page puts a frame in: FrameCreated is raised for it. Returns its number.
__declspec(dllexport) int HbFakeFrameCreated() {
  auto frame = Adopt<ICoreWebView2Frame>(new TFrame());
  gFrameEvents.Frames.push_back(frame);
  auto args = Adopt<ICoreWebView2FrameCreatedEventArgs>(new TFrameCreatedArgs(frame.Get()));
  INVOKE(gFrameEvents.Created, ICoreWebView2FrameCreatedEventHandler,
         [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  return static_cast<int>(gFrameEvents.Frames.size()) - 1;
}

// The frame's script runs window.chrome.webview.postMessage.
__declspec(dllexport) void HbFakeFrameWebMessage(int frame, const char* json) {
  if (frame < 0 || frame >= static_cast<int>(gFrameEvents.Frames.size())) return;
  auto* f = static_cast<TFrame*>(gFrameEvents.Frames[static_cast<size_t>(frame)].Get());
  if (!f->Message) {
    Log("frame message lost");
    return;
  }
  auto args = Adopt<ICoreWebView2WebMessageReceivedEventArgs>(new TMessageArgs(json));
  INVOKE(f->Message, ICoreWebView2FrameWebMessageReceivedEventHandler,
         [&](auto* a) { a->Invoke(f, args.Get()); });
}

// The runtime is about to hand an address to another program.
static std::string LaunchExternal(const std::string& uri) {
  auto args =
      RAISE(External, ICoreWebView2LaunchingExternalUriSchemeEventHandler, new TExternalArgs(uri));
  return args.Get()->Cancel ? "no program launched" : "open this app? prompt shown";
}

static bool IsExternalScheme(const std::string& uri) {
  for (const char* web : {"http:", "https:", "about:", "data:", "blob:", "javascript:"})
    if (_strnicmp(uri.c_str(), web, strlen(web)) == 0) return false;
  return true;
}

// A frame at any depth navigates (a link in it, its own script, the page setting its src).
__declspec(dllexport) void HbFakeFrameNavigation(const char* uri) {
  TRef<ICoreWebView2NavigationStartingEventArgs> args(
      Adopt<ICoreWebView2NavigationStartingEventArgs>(
          new TNavStartingArgs(uri, ++gLastNavigationId, true)));
  auto handlers = gFrameEvents.Starting;
  for (const auto& h : handlers)
    INVOKE(h, ICoreWebView2NavigationStartingEventHandler,
           [&](auto* a) { a->Invoke(gWebView, args.Get()); });
  if (static_cast<TNavStartingArgs*>(args.Get())->Cancelled())
    Log(std::string("frame navigation cancelled ") + uri);
  else if (IsExternalScheme(uri))
    Log(LaunchExternal(uri));
  else
    Log(std::string("frame goes to ") + uri);
}

// A navigation to another program's scheme the navigation events did not see: a server's
// redirect to it.
__declspec(dllexport) void HbFakeExternalLaunch(const char* uri) {
  Log(LaunchExternal(uri));
}

// A server of the page answers 401 with a Basic challenge.
__declspec(dllexport) void HbFakeSignIn() {
  auto args =
      RAISE(SignIn, ICoreWebView2BasicAuthenticationRequestedEventHandler, new TSignInArgs());
  Log(args.Get()->Cancel ? "sign-in refused" : "sign-in dialog shown");
}

// A PDF opens in the page or a frame: which of its viewer's buttons a person could use.
__declspec(dllexport) void HbFakePdfViewer() {
  std::string shown = "pdf viewer:";
  const struct {
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS Item;
    const char* Name;
  } buttons[] = {{COREWEBVIEW2_PDF_TOOLBAR_ITEMS_SAVE, "save"},
                 {COREWEBVIEW2_PDF_TOOLBAR_ITEMS_PRINT, "print"},
                 {COREWEBVIEW2_PDF_TOOLBAR_ITEMS_SAVE_AS, "save-as"},
                 {COREWEBVIEW2_PDF_TOOLBAR_ITEMS_ZOOM_IN, "zoom-in"},
                 {COREWEBVIEW2_PDF_TOOLBAR_ITEMS_FULL_SCREEN, "full-screen"},
                 {COREWEBVIEW2_PDF_TOOLBAR_ITEMS_MORE_SETTINGS, "more"}};
  for (const auto& b : buttons)
    if (!(gHiddenPdfItems & b.Item)) shown += std::string(" ") + b.Name;
  Log(shown);
}

// A server asks for a client certificate.
__declspec(dllexport) void HbFakeClientCertificate() {
  auto args = RAISE(Certificate, ICoreWebView2ClientCertificateRequestedEventHandler,
                    new TCertificateArgs());
  Log(args.Get()->Cancel    ? "certificate request aborted"
      : args.Get()->Handled ? "answered without a certificate"
                            : "certificate choice shown");
}

// The page's "save as" (a key, the viewer of a PDF, the runtime's own command).
__declspec(dllexport) void HbFakeSaveAs() {
  auto args = RAISE(SaveAs, ICoreWebView2SaveAsUIShowingEventHandler, new TSaveAsArgs());
  Log(args.Get()->Cancel     ? "nothing saved"
      : args.Get()->Suppress ? "saved without a dialog"
                             : "save dialog shown");
}

// The page's getDisplayMedia, after a click.
__declspec(dllexport) void HbFakeScreenCapture() {
  auto args =
      RAISE(Capture, ICoreWebView2ScreenCaptureStartingEventHandler, new TScreenCaptureArgs());
  Log(args.Get()->Cancel ? "screen capture refused" : "screen choice shown");
}
}
