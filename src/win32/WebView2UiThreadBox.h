#pragma once
// TUiThreadBox: takes the WebView2 objects a fetch thread lets go of back to the user-interface
// thread. Depends on IUiQueue.h and WebView2Abi.h (through ComPtr.h); used by TWebView2Browser
// and its resource filter.
#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ComPtr.h"
#include "IUiQueue.h"
#include "WebView2Abi.h"

namespace hb::win {

// Every WebView2 object belongs to the user-interface thread: it is called, AddRef'd and
// Released there only. A request the gateway cache lets go of on a fetch thread (the window
// closing drops its queued answer there) hands what it holds to this box instead; the box passes
// it on to the user-interface thread through the queue, and the browser empties it when it goes.
// After that nobody on the user-interface thread is left to take a late leftover, so it is
// leaked on purpose: the runtime is shutting down with the process, and a Release from the
// wrong thread is worse than a reference never given back.
class TUiThreadBox {
 public:
  struct TLeftover {
    TComPtr<wv2::ICoreWebView2WebResourceRequestedEventArgs> Args;
    TComPtr<wv2::ICoreWebView2Environment> Env;
    TComPtr<wv2::ICoreWebView2WebResourceRequest> Request;
    TComPtr<wv2::ICoreWebView2Deferral> Deferral;
    bool Complete = false; // the deferral is still open and must be completed
  };

  explicit TUiThreadBox(IUiQueue& queue) : FQueue(&queue), FUiThread(GetCurrentThreadId()) {}
  bool OnUiThread() const { return GetCurrentThreadId() == FUiThread; }

  // From any thread. Moving the pointers in makes no COM call.
  void Hand(TLeftover&& item, const std::shared_ptr<TUiThreadBox>& self) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) {
      Leak(item);
      return;
    }
    FItems.push_back(std::move(item));
    if (FScheduled) return;
    FScheduled = true;
    std::weak_ptr<TUiThreadBox> weak = self;
    try {
      // The queue is used only while the box is open, and the browser closes the box before the
      // queue can go away. A procedure the queue drops holds no COM object.
      FQueue->Post([weak] {
        if (auto box = weak.lock()) box->Drain();
      });
    } catch (...) {
      FScheduled = false; // the browser's own Close takes the items
    }
  }

  // On the user-interface thread.
  void Drain() {
    std::vector<TLeftover> items;
    {
      std::lock_guard<std::mutex> lock(FLock);
      items.swap(FItems);
      FScheduled = false;
    }
    for (TLeftover& item : items)
      if (item.Complete && item.Deferral) item.Deferral->Complete();
    // Leaving scope releases every pointer, here on the user-interface thread.
  }

  // On the user-interface thread, when the browser goes: the last chance to release here.
  void Close() {
    Drain();
    std::lock_guard<std::mutex> lock(FLock);
    FClosed = true;
    for (TLeftover& item : FItems) Leak(item);
    FItems.clear();
  }

 private:
  static void Leak(TLeftover& item) {
    item.Args.Detach();
    item.Env.Detach();
    item.Request.Detach();
    item.Deferral.Detach();
  }

  IUiQueue* FQueue;
  DWORD FUiThread;
  std::mutex FLock;
  std::vector<TLeftover> FItems;
  bool FScheduled = false;
  bool FClosed = false;
};

} // namespace hb::win
