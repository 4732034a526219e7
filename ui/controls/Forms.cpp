// Forms and the application object over QWidget and QApplication.
#include "Forms.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>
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

void CloseOnEndSignals() {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char drain[64];
        while (::read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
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

} // namespace

TApplication* const Application = &applicationObject;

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
    // After the application object, which sets the locale from the environment itself (and in
    // later Qt versions may force LC_CTYPE to UTF-8): the code page is the environment's.
    std::setlocale(LC_ALL, "");
    InitCodePage();
    QCoreApplication::setApplicationName(QStringLiteral("strovix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("strovix"));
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
