// Disables the controls a run must keep still and enables them again on every way out of it.
#pragma once

#include "RunWindow.h"

namespace strovix {

class RunGuard {
  public:
    // Disables DirList, then Ext, then (for the search) Btn_Find.
    RunGuard(RunWindow& window, bool withFind) : window_(window), withFind_(withFind) {
        window_.SetDirListEnabled(false);
        window_.SetExtEnabled(false);
        if (withFind_) window_.SetBtnFindEnabled(false);
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard() { Release(); }

    // Enables them again, in the same order; later calls do nothing.
    void Release() {
        if (released_) return;
        released_ = true;
        window_.SetDirListEnabled(true);
        window_.SetExtEnabled(true);
        if (withFind_) window_.SetBtnFindEnabled(true);
    }

  private:
    RunWindow& window_;
    bool withFind_;
    bool released_ = false;
};

} // namespace strovix
