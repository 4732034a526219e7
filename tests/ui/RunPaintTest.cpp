// The window during a run: it keeps painting every control, and the input, close requests and
// end signals that arrive wait until the run has ended. Offscreen, and on a real X display
// (ctest runs it under xvfb-run as well), where the screen itself is read back mid-run.
// Before Qt's headers, whose `slots` would rename a member of it.
#include "ReadAhead.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// The layout control that a paint event of this widget (or of a part inside it) draws.
QString ControlOf(QObject* object, QWidget* form) {
    for (QObject* o = object; o; o = o->parent())
        if (o->parent() == form) return o->objectName();
    return {};
}

// Records which controls paint during the run, once `mark` is set.
class RunWatch : public QObject {
  public:
    explicit RunWatch(QWidget* form) : form_(form) { qApp->installEventFilter(this); }
    ~RunWatch() override { qApp->removeEventFilter(this); }

    std::set<QString> paintedInRun;
    bool mark = false;

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Paint || !SynchronousRun::Active()) return false;
        const QString control = ControlOf(receiver, form_);
        if (mark && !control.isEmpty()) paintedInRun.insert(control);
        return false;
    }

  private:
    QWidget* form_;
};

// Holds the run at its first report of progress until `done` says the test has what it waited
// for, the window having a turn each time round; `start` runs once, at that first report. A
// hold that a broken window would keep for ever is let go after a minute, and the test then
// fails on what it checks.
class RunHold {
  public:
    RunHold(std::function<void()> start, std::function<bool()> done) {
        SynchronousRun::SetHold([this, start = std::move(start), done = std::move(done)] {
            if (released_) return false;
            const auto now = std::chrono::steady_clock::now();
            if (!started_) {
                started_ = true;
                since_ = now;
                start();
            }
            if (done() || now - since_ > std::chrono::minutes(1)) {
                released_ = true;
                satisfied = done();
                return false;
            }
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        });
    }
    ~RunHold() { SynchronousRun::SetHold({}); }
    int turns = 0;          // the window's turns while the run was held
    bool satisfied = false; // let go because the test had what it waited for

  private:
    bool started_ = false;
    bool released_ = false;
    std::chrono::steady_clock::time_point since_;
};

void PostClick(QWidget* button) {
    const QPointF at = QRectF(button->rect()).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(button, new QMouseEvent(type, at, button->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton,
                                                            Qt::NoModifier));
}

bool OnX11() {
    return QGuiApplication::platformName() == "xcb";
}

// Share of pure black pixels: what an unpainted window shows on a server without backing store.
double BlackShare(const QImage& image) {
    long black = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == 0) ++black;
    return double(black) / double(image.width() * image.height());
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
void SendCloseRequest(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace

class RunPaintTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Folder> folder;
    std::unique_ptr<InFolder> in;
    std::unique_ptr<Person> person;
    static constexpr int Files = 20; // the run is held, not made long

  private slots:
    void initTestCase() {
        Application->Initialize(); // the end signals' handling
        Application->SetTitle(SystemText("Стровикс Текста"));
    }
    void init() {
        folder = std::make_unique<Folder>();
        for (int i = 0; i < Files; ++i)
            folder->Put(std::to_string(10000 + i).insert(0, 1, 'f') + ".txt", "one two one\r\n");
        in = std::make_unique<InFolder>(folder->Path());
        person = std::make_unique<Person>();
        OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Widget()));
        QCOMPARE(Form1->FileList->Items().Count(), Files);
        Form1->ReplType->SetChecked(false);
        Form1->rFrom->SetText("one");
        Form1->rTo->SetText("three");
    }
    void cleanup() {
        QCOMPARE(person->boxes.size(), std::size_t(0));
        delete Form1;
        person.reset();
        in.reset();
        folder.reset();
    }

    // The window is hidden and shown again mid-run (as a window manager unmaps and maps it); a
    // click on "Clear" and a close request come in as well.
    void paintsEveryControlAndHoldsInput() {
        QWidget* form = Form1->Widget();
        RunWatch watch(form);
        std::set<QString> visible;
        for (TComponent* c : Form1->Components())
            if (auto* control = dynamic_cast<TControl*>(c);
                control && control->Widget()->isVisible())
                visible.insert(control->Widget()->objectName());
        bool grabAsked = false;
        bool shown = false;
        QImage screen;
        RunHold hold(
            [&] {
                PostClick(Form1->Btn_DelFile->Widget());
                QCoreApplication::postEvent(form->windowHandle(), new QCloseEvent);
                QMetaObject::invokeMethod(
                    form,
                    [&] {
                        watch.mark = true;
                        form->hide();
                        form->show();
                    },
                    Qt::QueuedConnection);
            },
            [&] {
                // The press, the release and the close wait; every control painted again.
                if (!grabAsked && SynchronousRun::Waiting() >= 3 && watch.paintedInRun == visible) {
                    grabAsked = true;
                    // Read the screen at a later turn, once the whole window had its chance.
                    QMetaObject::invokeMethod(
                        form,
                        [&] {
                            shown = true;
                            if (OnX11())
                                screen = form->screen()->grabWindow(form->winId()).toImage();
                        },
                        Qt::QueuedConnection);
                }
                return shown;
            });
        Click(Form1->Btn_Replace);
        QVERIFY2(shown, "the window was not painted again during the run");

        // Every control was painted again during the run, not only the progress display.
        for (const QString& name : visible)
            QVERIFY2(watch.paintedInRun.count(name), qPrintable(name + " not painted in the run"));
        if (OnX11()) {
            QVERIFY(!screen.isNull());
            QCOMPARE(screen.size(), form->size() * form->devicePixelRatio());
            QVERIFY2(BlackShare(screen) < 0.05, "the window stayed black on the screen");
        }

        // The click and the close waited: the run went through every file.
        QCOMPARE(Form1->FileList->Items().Count(), Files);
        QCOMPARE(Form1->Log->Lines().Count(), Files + 5);
        QCOMPARE(GetFile(*folder / "f10000.txt"), Text("three two three\r\n"));
        QVERIFY(form->isVisible());
        // Then they are carried out, in the order they came.
        QTRY_COMPARE(Form1->FileList->Items().Count(), 0);
        QTRY_VERIFY(!form->isVisible());
    }

    // Real input through the X server: a click on "Test" (by the XTEST extension) and a window
    // manager's close request during the run wait for its end, then come in that order.
    void realInputWaitsForTheRun() {
        if (!OnX11()) QSKIP("needs a real X display (ctest runs this under xvfb-run as well)");
        const QString xdotool = QStandardPaths::findExecutable("xdotool");
        if (xdotool.isEmpty()) QSKIP("xdotool is not installed");
        QWidget* form = Form1->Widget();
        const QPoint at =
            Form1->Test->Widget()->mapToGlobal(Form1->Test->Widget()->rect().center());
        // Qt keeps the window system's input (the close request too) in its own queue while a
        // run works, where a test cannot see it; so the run is held for a hundred of the
        // window's turns after the X server has answered a request sent behind both. Input
        // that came later still would come after the run, which these checks accept too.
        int turns = 0;
        RunHold hold(
            [&] {
                QProcess::execute(xdotool, {"mousemove", QString::number(at.x()),
                                            QString::number(at.y()), "click", "1"});
                SendCloseRequest(form);
                auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
                xcb_connection_t* c = x11->connection();
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            },
            [&] { return ++turns > 100; });
        Click(Form1->Btn_Replace);
        QVERIFY2(hold.satisfied, "the run was not held");
        QCOMPARE(Form1->Log->Lines().Count(), Files + 5);
        QCOMPARE(person->boxes.size(), std::size_t(0));
        QVERIFY(form->isVisible());
        QTRY_COMPARE(person->boxes.size(), std::size_t(1)); // the click: "Test"'s message
        QTRY_VERIFY(!form->isVisible());                    // then the close
        person->boxes.clear();
    }

    // "Find" takes a worker's look at a file (read ahead, then looked at again once every file
    // before it was read) only where the window has shown nothing since that look began. The
    // run is held at the second file's turn, the window painting meanwhile, once a worker has
    // read the last file; then another writer puts the text into it. A run on one thread would
    // read it after that moment, so it must be found, wherever the worker's look fell (before
    // the change or after it): counting no paints, the look made before it would stand.
    void findAfterAPaintReadsAFileChangedSince_data() {
        QTest::addColumn<bool>("byRename");
        QTest::newRow("appended to") << false;
        QTest::newRow("replaced by a rename") << true;
    }
    void findAfterAPaintReadsAFileChangedSince() {
        QFETCH(bool, byRename);
        const std::string last = "f" + std::to_string(10000 + Files - 1) + ".txt";
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, folder->Path().c_str(), IN_CLOSE_NOWRITE) >= 0);
        const bool workers = SearchThreads() > 1;
        bool readFirst = false, changed = false;
        const auto readSeen = [&] {
            alignas(inotify_event) char events[4096];
            for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
                for (char* at = events; at < events + got;) {
                    const auto* event = reinterpret_cast<inotify_event*>(at);
                    if (event->len && last == event->name) readFirst = true;
                    at += sizeof(inotify_event) + event->len;
                }
            return readFirst;
        };
        // A window that never read the file ahead is let go after a minute, and fails below.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        SynchronousRun::SetHold([&] {
            if (changed || Form1->PB->Position() != 2) return false;
            // Without workers the run reads each file at its turn: nothing is ahead.
            if (workers && !readSeen() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            }
            if (byRename) {
                folder->Put("new.txt", "one two needle\r\n");
                changed = ::rename((*folder / "new.txt").c_str(), (*folder / last).c_str()) == 0;
            } else {
                const int fd = ::open((*folder / last).c_str(), O_WRONLY | O_APPEND);
                changed = fd >= 0 && ::write(fd, "needle", 6) == 6;
                if (fd >= 0) ::close(fd);
            }
            return false;
        });
        Form1->rFrom->SetText("needle");
        Click(Form1->Btn_Find);
        SynchronousRun::SetHold({});
        ::close(watch);
        QVERIFY2(changed, "the run was never held at the second file");
        std::printf("[ RACES    ] %s: %s\n", byRename ? "rename" : "append",
                    readFirst ? "a worker had read the file before the change"
                              : "no workers: the file read at its turn");
        QCOMPARE(Form1->Found->Items().Count(), 1);
        QCOMPARE(Form1->Found->Items().Strings(0), Text(last));
    }

    // SIGTERM (and SIGINT, SIGHUP alike) during a run ends the session only after the run.
    void endSignalWaitsForTheRun() {
        QWidget* form = Form1->Widget();
        RunHold hold([] { ::kill(::getpid(), SIGTERM); },
                     [] { return SynchronousRun::Waiting() >= 1; });
        Click(Form1->Btn_Replace);
        QVERIFY2(hold.satisfied, "the signal never reached the window during the run");
        QVERIFY2(SynchronousRun::Waiting() == 0, "something still waits after the run");
        QVERIFY(form->isVisible());
        QCOMPARE(Form1->Log->Lines().Count(), Files + 5);
        QTRY_VERIFY(!form->isVisible());
    }
};

QTEST_MAIN(RunPaintTest)
#include "RunPaintTest.moc"
