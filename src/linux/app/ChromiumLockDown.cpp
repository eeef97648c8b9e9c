// The kiosk's lock-down of Chromium, over the debugging protocol. Depends on RapidJSON (messages)
// and GLib (the clock of the throttled log lines).
#include "ChromiumLockDown.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ChromiumLaunch.h"
#include "display/BrowserHost.h"
#include "display/PageScripts.h"
#include "shell/DiagnosticLog.h"
#include "signature/Base64.h"

namespace hb::lin {
namespace {

const rapidjson::Value& Member(const rapidjson::Value& o, const char* name) {
  static const rapidjson::Value kNull;
  if (!o.IsObject()) return kNull;
  auto it = o.FindMember(name);
  return it == o.MemberEnd() ? kNull : it->value;
}

enum TLogKind { lkDialog, lkOtherSite, lkWindow, lkFileChooser, lkCount };
constexpr uint64_t kLogGapMs = 60000;

// Everything the page could ask the person at the screen for. The browser answers "denied" to the
// page without a prompt; names it does not know are refused, and that is fine.
constexpr const char* kDeniedPermissions[] = {
    "geolocation",
    "notifications",
    "push",
    "midi",
    "camera",
    "microphone",
    "background-sync",
    "persistent-storage",
    "clipboard-read",
    "clipboard-write",
    "idle-detection",
    "display-capture",
    "window-management",
    "local-fonts",
    "storage-access",
    "nfc",
    "keyboard-lock",
    "pointer-lock",
    "speaker-selection",
    "captured-surface-control",
};

// Content settings the profile keeps (2: block), for the moments before the protocol's rules are
// in force.
constexpr const char* kBlockedContent[] = {
    "notifications",
    "geolocation",
    "media_stream_camera",
    "media_stream_mic",
    "midi_sysex",
    "popups",
    "automatic_downloads",
    "clipboard",
    "idle_detection",
    "window_placement",
    "local_fonts",
    "usb_guard",
    "serial_guard",
    "hid_guard",
    "bluetooth_guard",
    "file_system_write_guard",
    "sensors",
    "payment_handler",
    "protocol_handler",
    "ar",
    "vr",
    "storage_access",
    "captured_surface_control",
    "auto_picture_in_picture",
    "automatic_fullscreen",
    "file_system_read_guard",
};

// The features no frame of the page may use, sent as the top-level document's permissions
// policy: every frame inside inherits it, a fresh frame that never ran our script included. The
// browser refuses these without asking anybody; several of them (the screen-share picker, the
// full-screen bubble, the security-key and sign-in dialogs, a video's picture-in-picture window)
// open over the map even with every permission denied, so the policy is what keeps them shut.
constexpr const char* kPermissionsPolicy =
    "camera=(), microphone=(), geolocation=(), display-capture=(), fullscreen=(), usb=(), "
    "hid=(), serial=(), bluetooth=(), midi=(), payment=(), clipboard-read=(), "
    "idle-detection=(), local-fonts=(), window-management=(), web-share=(), "
    "publickey-credentials-get=(), publickey-credentials-create=(), otp-credentials=(), "
    "identity-credentials-get=(), xr-spatial-tracking=(), captured-surface-control=(), "
    "speaker-selection=(), picture-in-picture=()";

// Where the page's frames may lead: only to web addresses and the page's own documents. A frame
// that goes to another program's address (tel:, mailto:, an app's link) is stopped by the
// browser itself, before it could hand the address to the system or ask the person at the
// screen whether to; a page's own navigation is held by the lock-down script. Every document
// below the top-level page carries this too, so a frame's frames are held the same way.
constexpr const char* kContentSecurityPolicy =
    "frame-src http: https: blob: data:; object-src http: https: blob: data:";

// The parameters of Fetch.continueResponse for a paused document response: its headers with our
// permissions policy and content security policy added, or "" when it goes on unchanged.
std::string LockedResponse(const rapidjson::Value& p) {
  const auto& status = Member(p, "responseStatusCode");
  const auto& headers = Member(p, "responseHeaders");
  // A redirect's headers are not the document's: the one it leads to gets the policy.
  if (!status.IsInt() || status.GetInt() / 100 == 3 || !headers.IsArray() ||
      JsonString(p, "resourceType") != "Document")
    return {};
  // Ours goes last: where the cloud names a feature too, the last word is the one that counts.
  // A second content security policy only adds to the cloud's own.
  std::string list = "[";
  for (const auto& h : headers.GetArray())
    list += "{\"name\":" + JsonQuote(JsonString(h, "name")) +
            ",\"value\":" + JsonQuote(JsonString(h, "value")) + "},";
  list += "{\"name\":\"Permissions-Policy\",\"value\":" + JsonQuote(kPermissionsPolicy) + "},";
  list +=
      "{\"name\":\"Content-Security-Policy\",\"value\":" + JsonQuote(kContentSecurityPolicy) + "}]";
  return "{\"requestId\":" + JsonQuote(JsonString(p, "requestId")) +
         ",\"responseCode\":" + std::to_string(status.GetInt()) +
         ",\"responsePhrase\":" + JsonQuote(JsonString(p, "responseStatusText")) +
         ",\"responseHeaders\":" + list + "}";
}

// Back from the document at `leaving` to the history entry before it. Right after the commit of
// a new document the page's session may not answer yet ("not attached to an active page"): asked
// again a little later, for a few seconds at most.
void LeaveDocument(std::weak_ptr<TDevToolsConnection> conn, const std::string& session,
                   const std::string& leaving, int attempt) {
  constexpr int kAttempts = 50;
  constexpr guint kGapMs = 100;
  auto c = conn.lock();
  if (!c) return;
  c->Send("Page.getNavigationHistory", "{}", session,
          [conn, session, leaving, attempt](const TDevToolsReply& r) {
            auto c = conn.lock();
            if (!c) return;
            if (!r.Result) {
              if (attempt + 1 >= kAttempts) return;
              struct TRetry {
                std::weak_ptr<TDevToolsConnection> Conn;
                std::string Session, Leaving;
                int Attempt;
              };
              g_timeout_add_full(
                  G_PRIORITY_DEFAULT, kGapMs,
                  [](gpointer p) -> gboolean {
                    auto* t = static_cast<TRetry*>(p);
                    LeaveDocument(t->Conn, t->Session, t->Leaving, t->Attempt);
                    return G_SOURCE_REMOVE;
                  },
                  new TRetry{conn, session, leaving, attempt + 1},
                  [](gpointer p) { delete static_cast<TRetry*>(p); });
              return;
            }
            const auto& entries = Member(*r.Result, "entries");
            const auto& index = Member(*r.Result, "currentIndex");
            if (!entries.IsArray() || !index.IsInt() || index.GetInt() < 1 ||
                index.GetInt() >= static_cast<int>(entries.Size()))
              return; // nothing of ours before it: the idle return brings the map back
            // Only from the document we leave: asked twice, the second answer finds the page
            // back already and must not go further.
            if (JsonString(entries[index.GetInt()], "url") != leaving) return;
            const auto& id = Member(entries[index.GetInt() - 1], "id");
            if (id.IsInt())
              c->Send("Page.navigateToHistoryEntry",
                      "{\"entryId\":" + std::to_string(id.GetInt()) + "}", session);
          });
}

} // namespace

std::string LockDownScript(const std::string& closeBinding) {
  // Runs in every document of the page and of its frames before any of the page's code, which is
  // what it relies on: it keeps the originals of what it uses, adds its listeners first, and fixes
  // its replacements so the page can neither put back nor remove them. The browser offers no
  // setting for the context menu, its shortcuts, zoom by keys and wheel, or the window functions,
  // so this script is the layer for them; a page's document.open() erases its listeners, and the
  // script adds them again (after open and write, when the document's children are replaced, and
  // whenever a probe event no longer reaches them).
  return "(function(){var w=window,CB=" + JsonQuote(closeBinding) +
         R"JS(,C=w[CB];try{delete w[CB];}catch(x){}
var d=document,R=Reflect.apply,O=Object,def=O.defineProperty,gopd=O.getOwnPropertyDescriptor,
EP=Event.prototype,pd=EP.preventDefault,sp=EP.stopPropagation,sip=EP.stopImmediatePropagation,
ET=EventTarget.prototype,add=ET.addEventListener,disp=ET.dispatchEvent,Ev=Event,
EL=Element.prototype,closest=EL.closest,getAttr=EL.getAttribute,hasAttr=EL.hasAttribute,
qs=Document.prototype.querySelector,lower=String.prototype.toLowerCase,indexOf=String.prototype.indexOf,
slice=Array.prototype.slice,aIndex=Array.prototype.indexOf,WS=WeakSet,seen=new WS(),has=WS.prototype.has,put=WS.prototype.add,
P=Promise,DE=DOMException,MO=w.MutationObserver,nav=w.navigation,B=w.__hbHostPost,probe="hb"+Math.random().toString(36).slice(2),alive=false,
keys=["+","=","-","_","0","n","t","w","p","s","o","u","f","g","h","j","d","l","e","k","q"];
function low(s){return R(lower,String(s==null?"":s),[]);}
function post(m){var p=B||w.__hbHostPost;try{if(typeof p==="function")p(m);}catch(x){}}
function no(e){R(pd,e,[]);}
function refuse(){return P.reject(new DE("","NotAllowedError"));}
function fix(o,n,v){try{def(o,n,{value:v,writable:false,configurable:false});}catch(x){}}
function outside(e){var x=e.dataTransfer,y=x&&x.types?R(slice,x.types,[]):[];return R(aIndex,y,["Files"])>=0||R(aIndex,y,["text/uri-list"])>=0;}
function colour(t){return t&&t.tagName==="INPUT"&&low(t.type)==="color";}
function newWindow(a){var t=R(getAttr,a,["target"])||"";if(!t){var b=R(qs,d,["base[target]"]);t=b?R(getAttr,b,["target"]):"";}t=low(t);
return R(hasAttr,a,["download"])||!(t===""||t==="_self"||t==="_top"||t==="_parent");}
function blockedKey(e){var k=low(e.key),c=e.ctrlKey||e.metaKey;
if(k==="f12"||k==="f11"||k==="f7"||k==="f6"||k==="f3"||(k==="f4"&&(c||e.altKey)))return true;
if(k==="escape"&&(e.shiftKey||e.ctrlKey||e.altKey))return true;
if(c&&e.shiftKey&&(k==="i"||k==="j"||k==="c"||k==="n"||k==="t"||k==="w"||k==="q"||k==="delete"||k==="o"||k==="b"||k==="a"||k==="m"))return true;
if(c&&(R(aIndex,keys,[k])>=0||k==="tab"||k==="pageup"||k==="pagedown"))return true;
return e.altKey&&(k==="arrowleft"||k==="arrowright"||k==="home"||k==="f"||k==="e"||k===" ");}
// What the browser would otherwise do with the event, refused before the page's own handlers:
// its menu, its shortcuts and zoom, new windows from links and forms, files dropped from outside.
function guard(e){if(!e||R(has,seen,[e]))return;R(put,seen,[e]);var t=e.type,x=e.target;
if(t==="contextmenu"){no(e);post('"menu"');return;}
if(t==="keydown"){var k=low(e.key);if(k==="f4"&&e.altKey&&!e.ctrlKey&&e.isTrusted&&typeof C==="function"){no(e);try{C("close");}catch(x){}return;}if(k==="contextmenu"||(k==="f10"&&e.shiftKey)){no(e);post('"menu"');return;}if(blockedKey(e))no(e);return;}
if(t==="wheel"||t==="mousewheel"){if(e.ctrlKey)no(e);return;}
if(t==="mousedown"){if(e.button===1)no(e);return;}
if(t==="click"||t==="auxclick"){if(colour(x)){no(e);return;}var a=x&&x.nodeType===1?R(closest,x,["a[href],area[href]"]):null;if(!a)return;
var p=low(a.protocol);if(e.button!==0||e.ctrlKey||e.shiftKey||e.metaKey||e.altKey||newWindow(a)||(p!=="http:"&&p!=="https:"&&p!=="javascript:"))no(e);return;}
if(t==="submit"){var f=low(x&&x.nodeType===1?R(getAttr,x,["target"]):"");if(f&&f!=="_self"&&f!=="_top"&&f!=="_parent")no(e);return;}
if(t==="dragover"){if(outside(e)){no(e);try{e.dataTransfer.dropEffect="none";}catch(y){}}return;}
if(t==="drop"){if(outside(e))no(e);return;}}
var types=["contextmenu","keydown","wheel","mousewheel","mousedown","click","auxclick","submit","dragover","drop"];
// Another program's address (mailto:, tel:, ...) never leaves the page: the browser would hand it
// to the system, or ask the person at the screen whether to.
function navigate(e){var u=String(e.destination&&e.destination.url||""),s=low(u.slice(0,R(indexOf,u,[":"])));
if(s!=="http"&&s!=="https"&&s!=="blob"&&s!=="data"&&s!=="about"&&s!=="javascript")no(e);}
function pong(){alive=true;}
// Listeners on the window, capture phase, added before any of the page's: they run first. A
// page's document.open() erases every listener of the window and the document, ours too, so
// they are added again at once after it (open and write are wrapped), when the document's
// children are replaced, and when a probe finds them gone.
function arm(){for(var i=0;i<types.length;i++)R(add,w,[types[i],guard,{capture:true,passive:false}]);
R(add,w,[probe,pong,true]);if(nav)R(add,nav,["navigate",navigate]);}
arm();
// Stopping the event before our listener saw it (the page's own listener came first after a
// document.open) still lets ours decide first.
["stopPropagation","stopImmediatePropagation"].forEach(function(n){var f=EP[n];fix(EP,n,function(){guard(this);return R(f,this,arguments);});});
var cb=gopd(EP,"cancelBubble");if(cb&&cb.set)try{def(EP,"cancelBubble",{get:cb.get,set:function(v){if(v)guard(this);return R(cb.set,this,[v]);},configurable:false});}catch(x){}
// document.open(url, name, features) is window.open by another name.
var DP=Document.prototype;["open","write","writeln"].forEach(function(n){var f=DP[n];if(f)fix(DP,n,function(){if(n==="open"&&arguments.length>2)return null;try{return R(f,this,arguments);}finally{if(this===d)arm();}});});
if(MO)try{new MO(arm).observe(d,{childList:true});}catch(x){}
setInterval(function(){alive=false;try{R(disp,w,[new Ev(probe)]);}catch(x){}if(!alive)arm();},250);
// The page's own ways to open something over the map.
fix(w,"open",function(){return null;});
// window.close() would end the browser with the map: the window is one the page may close.
["moveTo","moveBy","resizeTo","resizeBy","print","alert","close","stop"].forEach(function(n){fix(w,n,function(){});});
fix(w,"confirm",function(){return false;});fix(w,"prompt",function(){return null;});
["showOpenFilePicker","showSaveFilePicker","showDirectoryPicker"].forEach(function(n){if(n in w)fix(w,n,function(){return P.reject(new DE("","AbortError"));});});
var IP=w.HTMLInputElement&&HTMLInputElement.prototype,picker=IP&&IP.showPicker;
if(picker)fix(IP,"showPicker",function(){if(colour(this)||low(this.type)==="file")throw new DE("","NotAllowedError");return R(picker,this,arguments);});
if(EL.requestPointerLock)fix(EL,"requestPointerLock",refuse);
["requestFullscreen","webkitRequestFullscreen","webkitRequestFullScreen"].forEach(function(n){if(EL[n])fix(EL,n,refuse);});
var VP=w.HTMLVideoElement&&HTMLVideoElement.prototype;if(VP&&VP.requestPictureInPicture)fix(VP,"requestPictureInPicture",refuse);
if(w.documentPictureInPicture)try{fix(O.getPrototypeOf(w.documentPictureInPicture),"requestWindow",refuse);}catch(x){}
if(w.EyeDropper)try{fix(EyeDropper.prototype,"open",refuse);}catch(x){}
if(w.MediaDevices&&MediaDevices.prototype.getDisplayMedia)fix(MediaDevices.prototype,"getDisplayMedia",refuse);
})();)JS";
}

void AddLockDownPreferences(rapidjson::Document& doc) {
  auto& a = doc.GetAllocator();
  auto child = [&a](rapidjson::Value& parent, const char* name) -> rapidjson::Value& {
    auto it = parent.FindMember(name);
    if (it == parent.MemberEnd()) {
      parent.AddMember(rapidjson::Value(name, a), rapidjson::Value(rapidjson::kObjectType), a);
      it = parent.FindMember(name);
    }
    if (!it->value.IsObject()) it->value.SetObject();
    return it->value;
  };
  auto set = [&a](rapidjson::Value& parent, const char* name, rapidjson::Value value) {
    auto it = parent.FindMember(name);
    if (it != parent.MemberEnd())
      it->value = value;
    else
      parent.AddMember(rapidjson::Value(name, a), value, a);
  };
  auto& settings = child(child(doc, "profile"), "default_content_setting_values");
  for (const char* name : kBlockedContent) set(settings, name, rapidjson::Value(2));
  // A download that got past the protocol's refusal would still ask where to save, in a dialog
  // we answer no: the browser's own bubble never shows.
  auto& download = child(doc, "download");
  set(download, "prompt_for_download", rapidjson::Value(false));
  set(download, "directory_upgrade", rapidjson::Value(true));
  set(child(doc, "download_bubble"), "partial_view_enabled", rapidjson::Value(false));
  // No incognito window. (Forbidding the developer tools here would forbid our protocol too.)
  set(child(doc, "incognito"), "mode_availability", rapidjson::Value(1));
  // Printing is refused in the page; the browser's own print command stays off too.
  set(child(doc, "printing"), "enabled", rapidjson::Value(false));
}

void TChromiumLockDown::BrowserStarted(std::shared_ptr<TDevToolsConnection> conn) {
  Forget();
  FConn = std::move(conn);
  if (!FConn) return;
  char name[40];
  std::snprintf(name, sizeof name, "__hb%08x%08x", g_random_int(), g_random_int());
  FCloseBinding = name;
  // Developer tools a key opened while we were not yet listening go before anything else.
  CloseForeignTargets();
  FConn->Send("Browser.setDownloadBehavior", R"({"behavior":"deny","eventsEnabled":false})");
  for (const char* name : kDeniedPermissions) {
    std::string descriptor = std::string(R"({"name":")") + name + "\"";
    if (std::string(name) == "push") descriptor += R"(,"userVisibleOnly":true)";
    if (std::string(name) == "midi") descriptor += R"(,"sysex":true)";
    FConn->Send("Browser.setPermission",
                "{\"permission\":" + descriptor + "},\"setting\":\"denied\"}");
  }
}

void TChromiumLockDown::Forget() {
  FConn.reset();
  FTargetId.clear();
  FSession.clear();
  FFrameSessions.clear();
  FScripts.clear();
  FHeld = std::make_shared<THeld>();
  FLeaving = false;
}

void TChromiumLockDown::PageAttached(const std::string& targetId, const std::string& session,
                                     TSetupProc setup) {
  FTargetId = targetId;
  FSession = session;
  FFrameSessions.clear();
  if (!setup) return;
  // Alt+F4 closes the program, as it does on Windows, never the browser alone: the lock-down
  // script tells us through a binding of its own, whose name is new at every start and which the
  // script takes off the window before the page runs, so that only a real key press can call it.
  setup("Runtime.addBinding", "{\"name\":" + JsonQuote(FCloseBinding) + "}");
  setup("Page.addScriptToEvaluateOnNewDocument",
        "{\"source\":" + JsonQuote(LockDownScript(FCloseBinding)) + "}");
  // The guard the Windows shell relies on for file inputs: here the protocol's interception below
  // is the wall, and the guard keeps the chooser from being asked for at all (the log tells when
  // it was).
  setup("Page.addScriptToEvaluateOnNewDocument",
        "{\"source\":" + JsonQuote(kPickerGuardScript) + "}");
  // A file input's chooser would open the computer's files; with this the browser only tells us.
  setup("Page.setInterceptFileChooserDialog", R"({"enabled":true})");
  // No prerendered page beside ours (the switch that turns them off may not hold in every
  // version); a browser that does not know the command has none to turn off.
  setup("Page.setPrerenderingAllowed", R"({"isAllowed":false})");
  // A certificate the computer does not trust would bring the browser's warning page, whose
  // "proceed" a passer-by can click: every such error comes to us instead, and is refused.
  setup("Security.enable", "{}");
  setup("Security.setOverrideCertificateErrors", R"({"override":true})");
  // Frames of other sites run in their own renderer: each is held until it has our scripts.
  setup("Target.setAutoAttach",
        R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true})");
  // The browser holds a page created after it heard from us; ours goes on now, with our scripts.
  setup("Runtime.runIfWaitingForDebugger", "{}");
  // Now that we know our page, anything else goes, long before the map has loaded.
  CloseForeignTargets();
}

void TChromiumLockDown::ScriptAdded(const std::string& script) {
  FScripts.push_back(script);
}

void TChromiumLockDown::OwnNavigation(const std::string& url) {
  FLeaving = false; // ours replaces whatever the page went to
  FOrigin.OwnNavigation(url);
  FOwnExpected = true;
  FOwnRequest.clear();
}

void TChromiumLockDown::OwnDocumentCommitted() {
  if (!FConn || FSession.empty()) return;
  // Back and forward then lead nowhere but to what followed the program's own page: never to
  // the dark start page nor to a page of an earlier choice.
  FConn->Send("Page.resetNavigationHistory", "{}", FSession);
  // Whatever opened before the program's page had the keyboard is long gone by now; a last look
  // costs one message.
  CloseForeignTargets();
}

bool TChromiumLockDown::Foreign(const rapidjson::Value& info, const std::string& own) {
  const std::string url = JsonString(info, "url");
  if (!own.empty() && JsonString(info, "targetId") == own) return false;
  // Developer tools are never ours.
  if (url.rfind("devtools://", 0) == 0) return true;
  if (JsonString(info, "type") != "page") return false;
  // Once we know our page, any other is not.
  if (!own.empty()) return true;
  // Before: ours opened on its start address, so a page with none yet, or one of the browser's
  // own (a new tab, its settings), came from a key pressed while we were not listening. Adopting
  // it would put a full browser window on the display.
  return url.empty() || url.rfind("chrome://", 0) == 0 || url.rfind("chrome-untrusted://", 0) == 0;
}

void TChromiumLockDown::CloseForeignTargets() {
  if (!FConn) return;
  // Keys that reached the browser before we could answer (the program stalled at start, no page
  // of ours had the keyboard yet) may have opened developer tools or another window, which the
  // browser announced before we listened: every target, whatever its kind, is looked at.
  FConn->Send("Target.getTargets", R"({"filter":[{}]})", {},
              [conn = std::weak_ptr<TDevToolsConnection>(FConn), own = FTargetId,
               held = std::weak_ptr<THeld>(FHeld)](const TDevToolsReply& r) {
                auto c = conn.lock();
                if (!c || !r.Result) return;
                const auto& infos = Member(*r.Result, "targetInfos");
                if (!infos.IsArray()) return;
                auto h = held.lock();
                for (const auto& info : infos.GetArray()) {
                  if (!Foreign(info, own)) continue;
                  const std::string id = JsonString(info, "targetId");
                  if (h)
                    for (const auto& [target, session] : *h)
                      if (target == id) c->Send("Runtime.runIfWaitingForDebugger", "{}", session);
                  c->Send("Target.closeTarget", "{\"targetId\":" + JsonQuote(id) + "}");
                }
              });
}

void TChromiumLockDown::CloseTarget(const std::string& targetId) {
  std::string session;
  for (const auto& [target, s] : *FHeld)
    if (target == targetId) session = s;
  LetGoAndClose(targetId, session);
}

void TChromiumLockDown::LetGoAndClose(const std::string& targetId, const std::string& session) {
  // Let go first, closed right after: the browser handles both in order, so the new window's
  // renderer never stays paused, and the window goes before it has drawn.
  if (!session.empty()) FConn->Send("Runtime.runIfWaitingForDebugger", "{}", session);
  FConn->Send("Target.closeTarget", "{\"targetId\":" + JsonQuote(targetId) + "}");
  LogThrottled(lkWindow, "已关闭页面打开的新窗口");
}

bool TChromiumLockDown::OnEvent(const std::string& method, const std::string& session,
                                const rapidjson::Value& p) {
  if (!FConn) return false;
  if (method == "Runtime.bindingCalled" && JsonString(p, "name") == FCloseBinding &&
      !FCloseBinding.empty()) {
    if (OnCloseKey) OnCloseKey();
    return true;
  }
  if (method == "Page.javascriptDialogOpening") {
    // Answered at once: a dialog would stop the page's scripts and lie over the map. Leaving the
    // page is always allowed, so no prompt holds back a navigation of ours.
    const std::string type = JsonString(p, "type");
    const bool accept = type == "beforeunload" || type == "alert";
    FConn->Send("Page.handleJavaScriptDialog",
                std::string("{\"accept\":") + (accept ? "true" : "false") + "}", session);
    LogThrottled(lkDialog, "页面的对话框已自动关闭 (" + type + ")");
    return true;
  }
  if (method == "Page.fileChooserOpened") {
    // Nothing opens, nothing is chosen; that it was asked for at all means the guard script
    // was got round.
    LogThrottled(lkFileChooser, "已拦截页面的文件选择框");
    return true;
  }
  if (method == "Security.certificateError") {
    // Never proceed: the request fails with its certificate error, and the adapter hears of it.
    const auto& id = Member(p, "eventId");
    if (id.IsInt())
      FConn->Send("Security.handleCertificateError",
                  "{\"eventId\":" + std::to_string(id.GetInt()) + ",\"action\":\"cancel\"}",
                  session);
    return false;
  }
  if (method == "Page.frameNavigated" && session == FSession && !FSession.empty()) {
    LeaveForeignDocument(Member(p, "frame"));
    return false; // the adapter follows the page's documents as well
  }
  if (method == "Page.loadEventFired" && session == FSession && FLeaving) {
    FLeaving = false;
    GoBack();
    return false;
  }
  if (method == "Target.attachedToTarget") {
    const auto& info = Member(p, "targetInfo");
    const std::string type = JsonString(info, "type");
    const std::string child = JsonString(p, "sessionId");
    if (session.empty()) {
      // Browser-wide: the adapter adopts the first page; any other page (a window that slipped
      // past the page script, a picture-in-picture document) is let go and closed at once, and
      // anything else (a worker, a shared or service worker) goes on untouched. Nothing the
      // browser holds for us stays held: a held target that shares the page's renderer holds
      // the page too.
      const std::string id = JsonString(info, "targetId");
      if (type == "page" || Foreign(info, FTargetId)) {
        if (!Foreign(info, FTargetId)) {
          if (!child.empty()) FHeld->emplace_back(id, child);
          return false;
        }
        LetGoAndClose(id, child);
        return true;
      }
      if (!child.empty()) {
        FConn->Send("Runtime.runIfWaitingForDebugger", "{}", child);
        FConn->Send("Target.detachFromTarget", "{\"sessionId\":" + JsonQuote(child) + "}");
      }
      return true;
    }
    ChildAttached(session, p);
    return true;
  }
  if ((method == "Target.targetCreated" || method == "Target.targetInfoChanged") &&
      session.empty()) {
    // A page the auto-attachment missed (it came before our rules), or developer tools a key
    // opened before our page had the keyboard: closed as well. Developer tools show what they
    // are only once their address is in, which the browser tells as a change. One the browser
    // attaches us to is closed when it says so, with the session that lets it go.
    const auto& info = Member(p, "targetInfo");
    if (!Foreign(info, FTargetId)) return false;
    const std::string id = JsonString(info, "targetId");
    const bool held =
        std::any_of(FHeld->begin(), FHeld->end(), [&id](const auto& h) { return h.first == id; });
    if (!held && Member(info, "attached").IsTrue()) return true; // its attachment closes it
    CloseTarget(id);
    return true;
  }
  if (method == "Target.detachedFromTarget" && session.empty()) {
    const std::string child = JsonString(p, "sessionId");
    std::erase_if(*FHeld, [&child](const auto& h) { return h.second == child; });
    return false;
  }
  if (method == "Target.detachedFromTarget" && session == FSession) {
    const std::string child = JsonString(p, "sessionId");
    FFrameSessions.erase(std::remove(FFrameSessions.begin(), FFrameSessions.end(), child),
                         FFrameSessions.end());
    return true;
  }
  if (!session.empty() && session != FSession &&
      std::find(FFrameSessions.begin(), FFrameSessions.end(), session) != FFrameSessions.end()) {
    // A frame of another site: its documents' frames are held as the page's are, and only its
    // menu request matters to the window.
    if (method == "Fetch.requestPaused") {
      ContinueDocument(session, JsonString(p, "requestId"), LockedResponse(p));
      return true;
    }
    if (method == "Runtime.bindingCalled" && JsonString(p, "name") == kBindingName && OnWebMessage)
      OnWebMessage(JsonString(p, "payload"));
    return true;
  }
  return false;
}

void TChromiumLockDown::ChildAttached(const std::string& parent, const rapidjson::Value& p) {
  const std::string child = JsonString(p, "sessionId");
  if (child.empty()) return;
  const std::string type = JsonString(Member(p, "targetInfo"), "type");
  if (type == "page") {
    // A page inside ours that is not a frame (a prerendered page the page asked for): it would
    // run without our scripts, and take the display's place when the page went there.
    LetGoAndClose(JsonString(Member(p, "targetInfo"), "targetId"), child);
    return;
  }
  if (type != "iframe") {
    // A worker of the page: it runs as it would without us.
    FConn->Send("Runtime.runIfWaitingForDebugger", "{}", child);
    FConn->Send("Target.detachFromTarget", "{\"sessionId\":" + JsonQuote(child) + "}", parent);
    return;
  }
  FFrameSessions.push_back(child);
  FrameSetup(child);
}

void TChromiumLockDown::FrameSetup(const std::string& session) {
  // The same scripts as the page, the bridge for the menu, dialogs answered, frames inside it
  // held the same way, and only then does it run.
  FConn->Send("Page.enable", "{}", session);
  // The binding reports its calls only with the runtime's events on.
  FConn->Send("Runtime.enable", "{}", session);
  FConn->Send("Runtime.addBinding", "{\"name\":" + JsonQuote(kBindingName) + "}", session);
  FConn->Send("Runtime.addBinding", "{\"name\":" + JsonQuote(FCloseBinding) + "}", session);
  FConn->Send("Page.addScriptToEvaluateOnNewDocument",
              "{\"source\":" + JsonQuote(LockDownScript(FCloseBinding)) + "}", session);
  FConn->Send("Page.addScriptToEvaluateOnNewDocument",
              "{\"source\":" + JsonQuote(kPickerGuardScript) + "}", session);
  for (const auto& s : FScripts)
    FConn->Send("Page.addScriptToEvaluateOnNewDocument", "{\"source\":" + JsonQuote(s) + "}",
                session);
  FConn->Send("Page.setInterceptFileChooserDialog", R"({"enabled":true})", session);
  FConn->Send(
      "Fetch.enable",
      R"({"patterns":[{"urlPattern":"*","resourceType":"Document","requestStage":"Response"}]})",
      session);
  FConn->Send("Target.setAutoAttach",
              R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true})", session);
  FConn->Send("Runtime.runIfWaitingForDebugger", "{}", session);
}

void TChromiumLockDown::LeaveForeignDocument(const rapidjson::Value& frame) {
  // A document that never asked the network (about:blank, data:, a page's own blob) passes the
  // request filter: once it is in, the page goes back to where it came from, which is ours. The
  // browser's error page of a failed navigation is the adapter's to judge.
  if (FOrigin.Origin().empty() || !JsonString(frame, "parentId").empty() ||
      !JsonString(frame, "unreachableUrl").empty())
    return;
  const std::string url = JsonString(frame, "url");
  if (url == kStartPage || FOrigin.Allows(url) || url.rfind("chrome-error://", 0) == 0) return;
  LogThrottled(lkOtherSite, "已拦截页面打开其他网站 " + url.substr(0, url.find_first_of(",?#")));
  // At once, whatever its load state: such a document may never finish loading (a picture that
  // never arrives, a document.open() never closed). Its load stops first; and should the
  // history not know it yet, its load event (or the stop's) tries once more.
  FLeaving = true;
  FLeavingUrl = url;
  FConn->Send("Page.stopLoading", "{}", FSession);
  GoBack();
}

void TChromiumLockDown::GoBack() {
  LeaveDocument(FConn, FSession, FLeavingUrl, 0);
}

std::string TChromiumLockDown::FetchPatterns() const {
  // Documents before they are asked for: the top-level page may not leave the cloud's site.
  return R"({"urlPattern":"*","resourceType":"Document","requestStage":"Request"},)";
}

TChromiumLockDown::TDocumentStop TChromiumLockDown::StopsDocument(const rapidjson::Value& p,
                                                                  const std::string& mainFrame,
                                                                  bool ownUnderway) {
  if (!FConn || FOrigin.Origin().empty()) return dsGoes;
  if (p.HasMember("responseStatusCode") || p.HasMember("responseErrorReason")) return dsGoes;
  if (JsonString(p, "resourceType") != "Document" || JsonString(p, "frameId") != mainFrame)
    return dsGoes;
  const std::string url = JsonString(Member(p, "request"), "url");
  const std::string request = JsonString(p, "requestId");
  const std::string redirectOf = JsonString(p, "redirectedRequestId");
  auto fail = [&] {
    FConn->Send("Fetch.failRequest",
                "{\"requestId\":" + JsonQuote(request) + ",\"errorReason\":\"Aborted\"}", FSession);
  };
  // The browser names a redirect's request by the one that caused it: a chain that began with
  // the program's first request, to the address asked for, is the program's navigation.
  if (redirectOf.empty() && ownUnderway && FOwnExpected && OriginOf(url) == FOrigin.AskedOrigin()) {
    FOwnExpected = false;
    FOwnRequest = request;
    FLastDocumentUrl = url;
    return dsGoes;
  }
  if (!redirectOf.empty() && !FOwnRequest.empty() && redirectOf == FOwnRequest) {
    if (FOrigin.OwnRedirect(url)) {
      FOwnRequest = request;
      FLastDocumentUrl = url;
      return dsGoes;
    }
    FOwnRequest.clear();
    fail();
    WriteLog(OwnRedirectRefusedText(url, FOrigin.Redirects()));
    return dsOwnRedirectRefused;
  }
  if (FOrigin.Allows(url)) {
    FLastDocumentUrl = url;
    return dsGoes;
  }
  fail();
  LogThrottled(lkOtherSite, "已拦截页面打开其他网站 " + OriginOf(url));
  return dsOtherSite;
}

std::string TChromiumLockDown::DocumentResponse(const rapidjson::Value& p,
                                                const std::string&) const {
  // Every document of the page's, its frames' too: a frame's content security policy is what
  // holds the frames inside it.
  return LockedResponse(p);
}

void TChromiumLockDown::ContinueDocument(const std::string& session, const std::string& requestId,
                                         const std::string& response) {
  if (!FConn) return;
  if (response.empty()) {
    FConn->Send("Fetch.continueRequest", "{\"requestId\":" + JsonQuote(requestId) + "}", session);
    return;
  }
  // Headers changed on a response that goes on are shown to the page, but the browser keeps the
  // content security policy it read from the server's: only a response given whole carries ours.
  // So the body is read and handed back with the headers; where the browser cannot give it (no
  // body, the request gone), the response goes on with the changed headers, which still carry
  // the permissions policy.
  FConn->Send("Fetch.getResponseBody", "{\"requestId\":" + JsonQuote(requestId) + "}", session,
              [conn = std::weak_ptr<TDevToolsConnection>(FConn), session,
               response](const TDevToolsReply& r) {
                auto c = conn.lock();
                if (!c) return;
                if (!r.Result) {
                  c->Send("Fetch.continueResponse", response, session);
                  return;
                }
                const std::string body = JsonString(*r.Result, "body");
                std::string whole = response.substr(0, response.size() - 1);
                whole.reserve(whole.size() + body.size() * 4 / 3 + 16);
                whole += ",\"body\":\"";
                if (Member(*r.Result, "base64Encoded").IsTrue())
                  whole += body;
                else
                  AppendBase64(whole, body);
                whole += "\"}";
                c->Send("Fetch.fulfillRequest", whole, session);
              });
}

void TChromiumLockDown::LogThrottled(int kind, const std::string& text) {
  if (kind < 0 || kind >= lkCount) return;
  const uint64_t now = static_cast<uint64_t>(g_get_monotonic_time() / 1000) + kLogGapMs;
  if (FLastLog[kind] != 0 && now - FLastLog[kind] < kLogGapMs) return;
  FLastLog[kind] = now;
  WriteLog(text);
}

} // namespace hb::lin
