// Forms and the application object over QWidget and QApplication.
#include "Forms.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>
#include <fcntl.h>
#include <unistd.h>

#include "CodePage.h"
#include "Dialogs.h"
#include "WindowTitles.h"

namespace strovix {
namespace {

TApplication applicationObject;

// The signals that end a session or a terminal's program close the windows instead, so that
// the program ends as from the title bar, with exit code 0.
int signalPipe[2] = {-1, -1};

extern "C" void OnEndSignal(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void EndSession() {
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

bool endSessionHeld = false; // an end signal came during a run

void CloseOnEndSignals() {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char drain[64];
        while (::read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        if (SynchronousRun::Active())
            endSessionHeld = true;
        else
            EndSession();
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

const char* const NoDisplayHint =
    "Start it on a desktop, on a virtual display (xvfb-run -a strovix) or on a remote one "
    "(ssh -X, or DISPLAY=host:0).";

// Qt gives up on a display it cannot open with a fatal message; the program's exit code stays 0.
void FatalToExit(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "strovix: cannot open the window. %s\n", NoDisplayHint);
        std::_Exit(0);
    }
}

// The window's fixed layout was measured for one style's metrics; Fusion's are the same under
// every desktop, so no caption is cut. The palette stays the desktop's (a dark one too), whether
// it came from the platform's theme or from its style.
void UseFusionWithTheDesktopPalette() {
    const QPalette desktop = QApplication::palette();
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
        QApplication::setPalette(desktop);
    }
}

// ---- Input held during a run

bool IsHeldInput(QObject* receiver, QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    case QEvent::Close: // a request from the window system comes to the window's QWindow
        return receiver->isWindowType();
    default:
        return false;
    }
}

// Keeps every input event that reaches any object during a run, to deliver it afterwards. The
// window system's own input already waits in Qt's queue (the run lets the loop work without
// user input); this holds what is posted to a control directly as well.
class InputHold : public QObject {
  public:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held;

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!IsHeldInput(receiver, event->type())) return false;
        held.emplace_back(receiver, event->clone());
        return true;
    }
};

// Counts the paints that reach any widget; it filters nothing.
class PaintCount : public QObject {
  public:
    std::uint64_t paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct RunState {
    InputHold* hold = nullptr;
    std::uint64_t turns = 0; // the loop's turns during runs
    std::chrono::nanoseconds paintedAt{};
    std::function<bool()> testHold;
};
RunState run;

// About every 50 ms keeps the window painted while costing a run at most a few per cent.
constexpr auto PaintInterval = std::chrono::milliseconds(50);

// The kernel's coarse clock (its tick, a few ms, is fine for the interval): asked at every
// report of a run, the fine one cost the search's thread, its bound, a few per cent.
std::chrono::nanoseconds CoarseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

TApplication* const Application = &applicationObject;

// ---- SynchronousRun

SynchronousRun::SynchronousRun() {
    if (run.hold || !QCoreApplication::instance()) return;
    outermost_ = true;
    run.hold = new InputHold;
    QCoreApplication::instance()->installEventFilter(run.hold);
    run.paintedAt = CoarseNow();
}

SynchronousRun::~SynchronousRun() {
    if (!outermost_) return;
    std::unique_ptr<InputHold> hold(run.hold);
    run.hold = nullptr;
    QCoreApplication::instance()->removeEventFilter(hold.get());
    for (auto& [receiver, event] : hold->held)
        if (receiver) QCoreApplication::postEvent(receiver, event.release());
    if (endSessionHeld) {
        endSessionHeld = false;
        QMetaObject::invokeMethod(qApp, EndSession, Qt::QueuedConnection);
    }
}

bool SynchronousRun::Active() {
    return run.hold != nullptr;
}

void SynchronousRun::KeepPainting() {
    if (!run.hold) return;
    for (;;) {
        const bool held = run.testHold && run.testHold();
        if (held || CoarseNow() - run.paintedAt >= PaintInterval) {
            ++run.turns;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            run.paintedAt = CoarseNow();
        }
        if (!held || !run.hold) return;
    }
}

std::size_t SynchronousRun::Waiting() {
    return (run.hold ? run.hold->held.size() : 0) + (endSessionHeld ? 1 : 0);
}

std::uint64_t SynchronousRun::TimesShown() {
    // Put in place at the first question (what was painted before it is compared with
    // nothing), and again on an application made since.
    // Never destroyed: an object's destructor after the application's end is not safe.
    static PaintCount* const count = new PaintCount;
    static QPointer<QCoreApplication> countedIn;
    if (QCoreApplication* app = QCoreApplication::instance(); app && countedIn != app) {
        app->installEventFilter(count);
        countedIn = app;
    }
    return count->paints + run.turns;
}

void SynchronousRun::SetHold(std::function<bool()> hold) {
    run.testHold = std::move(hold);
}

// ---- TForm

TForm::TForm(TComponent* owner) : TControl(owner, new QWidget) {
    QWidget* w = Widget();
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint);
    w->setAutoFillBackground(true);
}

TForm::~TForm() {
    Application->FormDestroyed(this);
}

void TForm::SetCaption(const strovix::Text& caption) {
    Widget()->setWindowTitle(ToQt(caption));
}

void TForm::SetPosition(int left, int top) {
    Widget()->move(left, top);
}

void TForm::SetClientSize(int width, int height) {
    Widget()->setFixedSize(width, height);
}

void TForm::Show() {
    HandleNeeded();
    for (TComponent* c : Components())
        if (auto* control = dynamic_cast<TControl*>(c)) control->HandleNeeded();
    Widget()->show();
}

void TForm::Close() {
    Widget()->close();
}

void TForm::AfterConstruction() {
    RaiseEvent(OnCreate, this);
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    // Never tear Qt down among the program's static objects: what is left at exit is left to the
    // system.
    [[maybe_unused]] QApplication* left = app_.release();
    AbandonComponents();
}

void TApplication::Initialize() {
    if (!QCoreApplication::instance()) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!platform || !*platform) && (!x11 || !*x11) && (!wayland || !*wayland))
            throw Exception(std::string("There is no display to open the window on. ") +
                            NoDisplayHint);
        static int argc = 1;
        static char name[] = "strovix";
        static char* argv[] = {name, nullptr};
        QtMessageHandler previous = qInstallMessageHandler(FatalToExit);
        app_ = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previous);
    }
    UseFusionWithTheDesktopPalette();
    // After the application object, which sets the locale from the environment itself (and in
    // later Qt versions may force LC_CTYPE to UTF-8): the code page is the environment's.
    std::setlocale(LC_ALL, "");
    InitCodePage();
    QCoreApplication::setApplicationName(QStringLiteral("strovix"));
    QGuiApplication::setDesktopFileName(QStringLiteral(STROVIX_APP_ID));
    KeepWmNamesReadable();
    CloseOnEndSignals();
}

void TApplication::SetTitle(const strovix::Text& title) {
    title_ = title;
    if (QCoreApplication::instance()) QGuiApplication::setApplicationDisplayName(ToQt(title_));
}

void TApplication::Run() {
    if (mainForm_) {
        PropagateFailures toStartUpGuard;
        mainForm_->Show();
    }
    if (mainForm_ && mainForm_->Widget()->isVisible()) QApplication::exec();
    mainForm_ = nullptr;
    DestroyComponents();
    app_.reset();
}

void TApplication::Terminate() {
    QCoreApplication::quit();
}

void TApplication::ShowException(const std::exception& failure) {
    if (!QCoreApplication::instance()) {
        std::fprintf(stderr, "%s: %s\n",
                     title_.empty() ? "strovix" : CodePageToUtf8(title_).c_str(),
                     CodePageToUtf8(failure.what()).c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ToQt(title_), ShownText(failure.what()), QMessageBox::Ok,
                    DialogParent());
    box.setTextFormat(Qt::PlainText);
    ExecModal(box);
}

} // namespace strovix
