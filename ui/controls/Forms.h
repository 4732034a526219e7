// The form (a top-level window) and the application object that owns the forms, runs the
// message loop and shows the error display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "Component.h"

class QApplication;

namespace strovix {

// A window of fixed size: the client area is the size given, and it cannot be resized or
// maximised; it can be minimised and closed.
class TForm : public TControl {
  public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    void SetCaption(const strovix::Text& caption) override;
    void SetPosition(int left, int top);
    void SetClientSize(int width, int height);
    // The first display: every control reads what it shows (raising the events that this
    // raises), then the window appears.
    void Show();
    // Closing the main window ends the message loop.
    void Close();
    bool TabStop() const override { return false; }

    // Called by CreateForm once construction has finished: raises `OnCreate`.
    virtual void AfterConstruction();
    TNotifyEvent OnCreate;
};

class TApplication : public TComponent {
  public:
    TApplication();
    ~TApplication() override;

    // Makes the Qt application (given the program's name alone) unless one exists, takes the
    // locale from the environment and the code page from it, keeps the windows' titles for the
    // X window manager in that locale, and makes the signals that end a session close the
    // windows as the title bar does.
    void Initialize();
    const strovix::Text& Title() const { return title_; }
    void SetTitle(const strovix::Text& title);

    // Creates a form owned by the application. The first form created is the main window. A
    // failure, also one of `OnCreate`, travels out to the caller: the start-up guard.
    template <class T> void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;
        PropagateFailures toStartUpGuard;
        form->AfterConstruction();
        if (!mainForm_) mainForm_ = form;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main window and dispatches messages until it closes; then releases the forms.
    void Run();
    void Terminate();
    // The error display: a modal box captioned with the title, an error icon, the message.
    void ShowException(const std::exception& failure);

  private:
    friend class TForm;
    void FormDestroyed(TForm* form) {
        if (mainForm_ == form) mainForm_ = nullptr;
    }

    std::unique_ptr<QApplication> app_;
    strovix::Text title_;
    TForm* mainForm_ = nullptr;
};

extern TApplication* const Application;

// A run on the window's thread: the runs are synchronous. While one lives, the window keeps
// painting (expose, resize and paint events are handled each time the run reports progress,
// at most about every 50 ms) but takes no input: clicks, keys, the wheel and close requests
// that arrive, and the signals that end a session, wait until it ends and are carried out then,
// in the order they came.
class SynchronousRun {
  public:
    SynchronousRun();
    ~SynchronousRun();
    SynchronousRun(const SynchronousRun&) = delete;
    SynchronousRun& operator=(const SynchronousRun&) = delete;

    static bool Active();
    // Called as the run reports progress; does nothing outside a run.
    static void KeepPainting();
    // What waits for the run's end: the input events held and an end signal.
    static std::size_t Waiting();
    // A test's hold on the run at its reports of progress: while `hold` returns true the run
    // stays at that report and the window has a turn each time round, as beside a file that
    // takes long to read. An empty function takes the hold away.
    static void SetHold(std::function<bool()> hold);
    // How many times so far the window may have shown anything outside the process: each
    // paint of a widget (a run's turns and a control's own repaint alike) and each turn of the
    // loop during a run, where the accessibility bridge may read a control's text without a
    // paint. What a run gave the window between two counts nobody outside has seen yet.
    static std::uint64_t TimesShown();

  private:
    bool outermost_ = false; // an inner one, inside a run, changes nothing
};

} // namespace strovix
