// The window titles on a real X display, read back with xprop by readers in several locales: both
// title properties (WM_NAME and _NET_WM_NAME) of the main window, of the message boxes, the
// error display and the folder browser, and of the program's client leader, with the program in
// a single-byte locale, in the C locale and in UTF-8. Run under Xvfb; skipped without a display.
#include <iconv.h>
#include <vector>

#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// Readers in every locale; a program in a UTF-8 locale keeps Qt's WM_NAME, compound text in
// ISO 8859-5 for Cyrillic, which only readers in UTF-8 can decode.
const std::vector<const char*> AllReaders = {"ru_RU.CP1251", "ru_RU.KOI8-R", "ru_RU.UTF-8",
                                             "C.UTF-8"};
const std::vector<const char*> Utf8Readers = {"ru_RU.UTF-8", "C.UTF-8"};
const std::vector<const char*>* Readers = &AllReaders;

QString Decode(const QByteArray& bytes, const char* charset) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return QString();
    QByteArray out(bytes.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(bytes.constData());
    std::size_t srcLeft = std::size_t(bytes.size());
    char* dst = out.data();
    std::size_t dstLeft = std::size_t(out.size());
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - qsizetype(dstLeft));
    return ok ? QString::fromUtf8(out) : QString("<not %1>").arg(charset);
}

QByteArray Run(const QString& program, const QStringList& args, const char* locale = "C") {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", locale);
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// The quoted value that xprop prints, in the reader's bytes.
QByteArray Value(WId window, const char* property, const char* reader) {
    const QByteArray out = Run("xprop", {"-id", QString::number(window), property}, reader);
    const qsizetype equals = out.indexOf(" = \"");
    if (equals < 0) return out.trimmed();
    QByteArray value = out.mid(equals + 4).trimmed();
    if (value.endsWith('"')) value.chop(1);
    return value;
}

// What a reader in this locale reads of WM_NAME, which the X library decodes into the reader's
// character set; where it cannot, xprop's octal escapes are left and never match.
QString ReadWmName(WId window, const char* reader) {
    const QByteArray charset = QByteArray(reader).mid(QByteArray(reader).indexOf('.') + 1);
    return Decode(Value(window, "WM_NAME", reader), charset.constData());
}

// _NET_WM_NAME is UTF-8 by definition; xprop prints its bytes as octal escapes outside UTF-8.
QString ReadNetWmName(WId window) {
    const QByteArray escaped = Value(window, "_NET_WM_NAME", "C");
    QByteArray bytes;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 3 < escaped.size() + 1 && escaped[i + 1] >= '0' &&
            escaped[i + 1] <= '7') {
            bytes += char(escaped.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            bytes += escaped[++i];
        } else {
            bytes += escaped[i];
        }
    }
    return QString::fromUtf8(bytes);
}

// Both properties as read: _NET_WM_NAME, then WM_NAME by each reader.
QStringList ReadTitles(WId window) {
    QStringList read{ReadNetWmName(window)};
    for (const char* reader : *Readers)
        read << ReadWmName(window, reader);
    return read;
}

QStringList Expected(const QString& wmName, const QString& netWmName) {
    QStringList expected{netWmName};
    for (std::size_t i = 0; i < Readers->size(); ++i)
        expected << wmName;
    return expected;
}

// Reads the first modal window that `open` shows, then closes it.
QStringList ReadModal(const std::function<void()>& open) {
    QStringList read;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->windowHandle() || !modal->windowHandle()->isExposed()) return;
        poll.stop();
        read = ReadTitles(modal->winId());
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    poll.start(20);
    open();
    return read;
}

} // namespace

class TitleTest : public QObject {
    Q_OBJECT

    const QString Title = QString::fromUtf8("Стровикс Текста");

  private slots:
    void initTestCase() {
        if (qgetenv("DISPLAY").isEmpty() || QGuiApplication::platformName() != "xcb")
            QSKIP("no X display: run under xvfb-run (Debian package xvfb)");
        if (QStandardPaths::findExecutable("xprop").isEmpty() ||
            QStandardPaths::findExecutable("xwininfo").isEmpty())
            QSKIP("xprop and xwininfo missing (Debian package x11-utils)");
        Application->Initialize();
    }

    // The program as started, in the locale of this suite's environment.
    void theProgramsMainWindowAndClientLeader() {
        Folder dir;
        QProcess program;
        program.setWorkingDirectory(Qs(dir.Path()));
        program.start(STROVIX_PROGRAM, {});
        QVERIFY(program.waitForStarted());
        const QString pid = QString::number(program.processId());
        WId window = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QByteArray tree = Run("xwininfo", {"-root", "-children"});
                for (const QByteArray& line : tree.split('\n')) {
                    const QByteArray id = line.trimmed().split(' ').value(0);
                    if (!id.startsWith("0x")) continue;
                    const QByteArray props =
                        Run("xprop", {"-id", QString::fromLatin1(id), "_NET_WM_PID", "WM_CLASS"});
                    const QByteArray state = Run("xwininfo", {"-id", QString::fromLatin1(id)});
                    if (props.contains("= " + pid.toLatin1()) && props.contains("strovix") &&
                        state.contains("IsViewable"))
                        window = id.toULongLong(nullptr, 16);
                }
                return window != 0;
            }(),
            20000);
        QCOMPARE(ReadTitles(window), Expected(Title, Title));
        const QByteArray leader =
            Run("xprop", {"-id", QString::number(window), "WM_CLIENT_LEADER"}).split('#').last();
        const WId leaderId = leader.trimmed().toULongLong(nullptr, 16);
        QVERIFY(leaderId != 0);
        for (const char* reader : AllReaders)
            QCOMPARE(ReadWmName(leaderId, reader), Title);
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
    }

    void windowsAndDialogs_data() {
        QTest::addColumn<QByteArray>("locale");
        for (const char* name : {"ru_RU.CP1251", "ru_RU.KOI8-R", "C", "C.UTF-8"})
            QTest::newRow(name) << QByteArray(name);
    }
    void windowsAndDialogs() {
        QFETCH(QByteArray, locale);
        Locale codePage(locale.constData());
        if (!codePage.Ok()) QSKIP("test locale not built");
        Readers = locale.endsWith("UTF-8") ? &Utf8Readers : &AllReaders;
        Folder dir;
        InFolder in(dir.Path());
        Application->SetTitle(SystemText("Стровикс Текста"));
        OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Widget()));
        const QStringList main = ReadTitles(Form1->Widget()->winId());
        const QStringList help = ReadModal([] { Click(Form1->Btn_Help); });
        const QStringList error =
            ReadModal([] { Application->ShowException(Exception("failed")); });
        const QStringList browser = ReadModal([] { Click(Form1->Btn_SelFolder); });
        delete Form1;
        QCOMPARE(main, Expected(Title, Title));
        QCOMPARE(help, Expected(Title, Title));
        QCOMPARE(error, Expected(Title, Title));
        const QString select = QString::fromUtf8("Выберите папку");
        QCOMPARE(browser, Expected(select, select + QString::fromUtf8(" — ") + Title));
    }
};

QTEST_MAIN(TitleTest)
#include "TitleTest.moc"
