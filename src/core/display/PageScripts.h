#pragma once
// The two scripts the browser runs at the creation of every document, in this order: first the
// drag-and-reload script, then the page script behind its cursor prefix.
#include <string>

namespace hb {

// Cancels drags except from editable or draggable elements; F5 and Ctrl/Meta+R reload the page.
extern const char* const kDragReloadScript;
// Right-click posts "menu" to the program (a frame below the page's own frames through its
// parents), text selection is blocked, and with window.__hbHideCursor the cursor hides after 3
// seconds without movement.
extern const char* const kPageScript;

// Tells the program, at most every 10 seconds, that someone used the mouse, a pen, the wheel, the
// keyboard or the touch screen: the web message "input", which holds off the return to the map
// (passed up as "menu" is).
extern const char* const kInputScript;

// The shells' guard against what would open a window of its own over the map from any document
// or frame: a file input never opens its chooser (a click, click(), a label, showPicker), the
// file system pickers, picture-in-picture, the EyeDropper and element full screen are refused,
// print() does nothing and Ctrl+P/Ctrl+S are kept from the browser. Holds against the page's own
// listeners that come first and against document.open().
extern const char* const kPickerGuardScript;

// "window.__hbHideCursor=true;" or "...=false;" followed directly by kPageScript.
std::string PageScriptWithPrefix(bool hideCursor);

} // namespace hb
