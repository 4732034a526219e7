// The window on a real Wayland compositor (Weston, headless, started by WestonSession.sh): it
// opens at its fixed size, the typical request works, the compositor's screenshot shows the
// window drawn in full and then with the request's log, and a close request takes it off the
// screen.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "ShotCheck.h"
#include "TypicalRequest.h"
#include "UiSupport.h"
#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// The screen as the compositor composed it, through Weston's screenshooter (the debug protocol
// that WestonSession.sh enables). The window keeps handling events meanwhile, as a frame asked
// for by the compositor would otherwise wait.
QImage CompositorShot() {
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setWorkingDirectory(dir.path());
    shooter.start("weston-screenshooter", {});
    if (!shooter.waitForStarted(5000)) return {};
    for (int waited = 0; shooter.state() != QProcess::NotRunning && waited < 10000; waited += 20) {
        QApplication::processEvents();
        shooter.waitForFinished(20);
    }
    if (shooter.exitStatus() != QProcess::NormalExit || shooter.exitCode() != 0) return {};
    const QStringList shots = QDir(dir.path()).entryList({"*.png"});
    return shots.size() == 1 ? QImage(dir.filePath(shots[0])) : QImage();
}

// Keeps a screenshot where STROVIX_WAYLAND_SHOTS names a folder, to look at.
void Keep(const QImage& shot, const char* name) {
    const QString folder = qEnvironmentVariable("STROVIX_WAYLAND_SHOTS");
    if (!folder.isEmpty()) shot.save(folder + "/" + name, "PNG");
}

QByteArray Describe(const ShownWindow& shown) {
    return QByteArray::number(shown.Drawn.width()) + "x" +
           QByteArray::number(shown.Drawn.height()) + " drawn, " +
           QByteArray::number(shown.Colours) + " colours";
}

} // namespace

class WaylandTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != "wayland")
            QSKIP("not on Wayland: run through WestonSession.sh (weston)");
        Application->SetTitle(SystemText("Стровикс Текста"));
    }

    void typicalRequestOnWeston() {
        Folder home;
        InFolder in(home.Path());
        const std::string letters = home / "Letters";
        WriteSampleLetters(letters);
        OpenWindow();
        Settle();

        // The fixed size, also as the compositor was asked to keep it (minimum = maximum).
        QWidget* widget = Form1->Widget();
        QWindow* window = widget->windowHandle();
        QVERIFY(window && window->isExposed());
        QCOMPARE(window->size(), QSize(750, 477));
        QCOMPARE(window->minimumSize(), QSize(750, 477));
        QCOMPARE(window->maximumSize(), QSize(750, 477));
        // The title goes to the compositor as Unicode (UTF-8 on the wire) in every locale, a
        // single-byte one among them: no property of the locale's own to write there.
        QCOMPARE(window->title(), QString::fromUtf8("Стровикс Текста"));

        const QImage opened = CompositorShot();
        QVERIFY2(!opened.isNull(), "weston-screenshooter gave no screenshot");
        Keep(opened, "wayland-opened.png");
        const ShownWindow shownOpened = FindShownWindow(opened);
        QVERIFY2(shownOpened.Is(750, 477), Describe(shownOpened).constData());

        MakeTypicalRequest(letters);
        for (const SampleLetter& letter : SampleLetters) {
            const std::string path = letters + "/" + letter.Name;
            QCOMPARE(GetFile(path), Text(letter.Replaced ? letter.Replaced : letter.Text));
            const bool logged = Form1->Log->Text().find(path) != Text::npos;
            QVERIFY2(logged == (letter.Replaced != nullptr), letter.Name);
        }
        const QImage done = CompositorShot();
        Keep(done, "wayland-request.png");
        const ShownWindow shownDone = FindShownWindow(done);
        QVERIFY2(shownDone.Is(750, 477), Describe(shownDone).constData());
        // The log's lines and the typed texts are on the screen now, where the window stood.
        QCOMPARE(shownDone.Drawn, shownOpened.Drawn);
        QVERIFY(done.copy(shownDone.Drawn) != opened.copy(shownOpened.Drawn));

        // A close request comes to the window's QWindow, as the compositor's close does.
        QCloseEvent close;
        QCoreApplication::sendEvent(window, &close);
        Settle();
        QVERIFY(!widget->isVisible());
        const ShownWindow shownClosed = FindShownWindow(CompositorShot());
        QVERIFY2(shownClosed.Drawn.isEmpty(), Describe(shownClosed).constData());
        delete Form1;
    }
};

QTEST_MAIN(WaylandTest)
#include "WaylandTest.moc"
