#include "display/PageScripts.h"

namespace hb {

// Both texts are sent to the browser exactly as written; a change here changes every page.
const char* const kDragReloadScript =
    R"JS((function(){document.addEventListener("dragstart",function(e){var t=e.target;if(t&&t.closest&&t.closest("input,textarea,[contenteditable=true],[draggable=true]"))return;e.preventDefault();},true);document.addEventListener("keydown",function(e){if(e.key==="F5"||((e.ctrlKey||e.metaKey)&&(e.key==="r"||e.key==="R"))){e.preventDefault();location.reload();}},true);})();)JS";

// The top page and the frames directly under it reach the program through chrome.webview (a
// direct frame's messages come through the runtime's frame object); a frame nested deeper has
// nobody listening there, so it hands "menu" and "input" to its parent, which passes them on
// upwards. Only those two words are passed on, and only from the window's own child frames.
const char* const kPageScript =
    R"JS((function(){var d=document,w=window,t;function post(m){try{if(w===w.top||w.parent===w.top)w.chrome.webview.postMessage(m);else w.parent.postMessage({hbRelay:m},"*");}catch(x){}}if(w!==w.top)w.addEventListener("message",function(e){var m=e.data&&e.data.hbRelay;if(m!=="menu"&&m!=="input")return;for(var i=0;i<w.frames.length;i++)if(w.frames[i]===e.source){e.stopImmediatePropagation();post(m);return;}},true);d.addEventListener("contextmenu",function(e){e.preventDefault();post("menu");},true);d.addEventListener("selectstart",function(e){e.preventDefault();},true);if(!window.__hbHideCursor)return;function nocur(on){var h=d.documentElement;if(h)h.classList[on?"add":"remove"]("hb-nocur");}function moved(){nocur(false);clearTimeout(t);t=setTimeout(function(){nocur(true);},3000);}d.addEventListener("DOMContentLoaded",function(){var s=d.createElement("style");s.textContent="html.hb-nocur,html.hb-nocur *{cursor:none!important}";d.head.appendChild(s);moved();});d.addEventListener("mousemove",moved,true);})();)JS";

// Listened to on the window in the capture phase, from before any script of the page runs: the
// first listener any input reaches, so a page that stops an event on its way cannot hide it.
// Pointer events count as well as mouse ones: a page that cancels "pointerdown" (a map dragged
// around, a signature pad) gets no mouse events for the whole press, whether mouse, pen or finger.
const char* const kInputScript =
    "(function(){var w=window,l=0;function f(){var n=Date.now();if(n-l<10000)return;l=n;try{if(w==="
    "w.top||w.parent===w.top)w.chrome.webview.postMessage(\"input\");else w.parent.postMessage({"
    "hbRelay:\"input\"},\"*\");}catch(x){}}[\"mousedown\",\"mousemove\",\"pointerdown\","
    "\"pointermove\",\"keydown\",\"wheel\",\"touchstart\"].forEach(function(t){w."
    "addEventListener(t,f,{capture:true,passive:true});});})();";

// Runs in every document of the page and its frames before any of the page's code, and relies on
// that: it keeps the originals of what it uses, adds its listeners on the window first, and fixes
// its replacements so that the page can neither put the originals back nor remove them. No
// browser setting turns off a file input, the file pickers, picture-in-picture, the EyeDropper or
// an element's full screen, so this script is the layer for them where the browser itself offers
// none. A page's document.open() erases every listener, ours too: they are added again after
// open() and write(), when the document's children are replaced, and whenever a probe event no
// longer reaches them. A page that stops the click before our listener saw it still lets ours
// decide first (the stop functions are wrapped).
const char* const kPickerGuardScript = R"JS((function(){
var w=window,d=document,R=Reflect.apply,def=Object.defineProperty,gopd=Object.getOwnPropertyDescriptor,
EP=Event.prototype,pd=EP.preventDefault,ET=EventTarget.prototype,add=ET.addEventListener,disp=ET.dispatchEvent,
Ev=Event,P=Promise,DE=DOMException,MO=w.MutationObserver,WS=WeakSet,seen=new WS(),has=WS.prototype.has,
put=WS.prototype.add,lower=String.prototype.toLowerCase,HE=HTMLElement.prototype,hclick=HE.click,
probe="hb"+Math.random().toString(36).slice(2),alive=false;
function low(s){return R(lower,String(s==null?"":s),[]);}
function no(e){R(pd,e,[]);}
function refuse(){return P.reject(new DE("","NotAllowedError"));}
function fix(o,n,v){try{def(o,n,{value:v,writable:false,configurable:false});}catch(x){}}
function file(t){if(t&&t.tagName==="LABEL")t=t.control;return !!t&&t.tagName==="INPUT"&&low(t.type)==="file";}
function guard(e){if(!e||R(has,seen,[e]))return;R(put,seen,[e]);var t=e.type,k;
if(t==="click"){if(file(e.target))no(e);return;}
if(t==="keydown"){k=low(e.key);if((e.ctrlKey||e.metaKey)&&(k==="p"||k==="s"))no(e);}}
function pong(){alive=true;}
function arm(){R(add,w,["click",guard,true]);R(add,w,["keydown",guard,true]);R(add,w,[probe,pong,true]);}
arm();
["stopPropagation","stopImmediatePropagation"].forEach(function(n){var f=EP[n];fix(EP,n,function(){guard(this);return R(f,this,arguments);});});
var cb=gopd(EP,"cancelBubble");if(cb&&cb.set)try{def(EP,"cancelBubble",{get:cb.get,set:function(v){if(v)guard(this);return R(cb.set,this,[v]);},configurable:false});}catch(x){}
var DP=Document.prototype;["open","write","writeln"].forEach(function(n){var f=DP[n];if(f)fix(DP,n,function(){try{return R(f,this,arguments);}finally{if(this===d)arm();}});});
if(MO)try{new MO(arm).observe(d,{childList:true});}catch(x){}
setInterval(function(){alive=false;try{R(disp,w,[new Ev(probe)]);}catch(x){}if(!alive)arm();},250);
fix(HE,"click",function(){if(file(this))return;return R(hclick,this,arguments);});
fix(ET,"dispatchEvent",function(e){if(e&&e.type==="click"&&file(this))return false;return R(disp,this,arguments);});
var IP=w.HTMLInputElement&&HTMLInputElement.prototype,picker=IP&&IP.showPicker;
if(picker)fix(IP,"showPicker",function(){if(file(this))throw new DE("","NotAllowedError");return R(picker,this,arguments);});
["showOpenFilePicker","showSaveFilePicker","showDirectoryPicker"].forEach(function(n){if(n in w)fix(w,n,function(){return P.reject(new DE("","AbortError"));});});
fix(w,"print",function(){});
var EL=Element.prototype;["requestFullscreen","webkitRequestFullscreen","webkitRequestFullScreen"].forEach(function(n){if(EL[n])fix(EL,n,refuse);});
var VP=w.HTMLVideoElement&&HTMLVideoElement.prototype;if(VP&&VP.requestPictureInPicture)fix(VP,"requestPictureInPicture",refuse);
if(w.documentPictureInPicture)try{fix(Object.getPrototypeOf(w.documentPictureInPicture),"requestWindow",refuse);}catch(x){}
if(w.EyeDropper)try{fix(EyeDropper.prototype,"open",refuse);}catch(x){}
})();)JS";

std::string PageScriptWithPrefix(bool hideCursor) {
  return std::string("window.__hbHideCursor=") + (hideCursor ? "true" : "false") + ";" +
         kPageScript;
}

} // namespace hb
