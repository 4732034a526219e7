// The main window: start-up state, the controls as laid out, the runs' view of them, the error
// display for a handler's failure, and closing.
#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>

#include "FileError.h"
#include "Folders.h"
#include "Main.h"
#include "Paths.h"
#include "RunReplace.h"
#include "UiSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// The strings come back in the list's own order, so comparing with an expected vector checks the
// sorting as well as the content. An empty list gives an empty vector.
std::vector<Text> ItemsOf(const TCustomListBox& list) {
    std::vector<Text> items;
    for (int i = 0; i < list.Items().Count(); ++i)
        items.push_back(list.Items().Strings(i));
    return items;
}

// Counts the calls of an event and passes each on to the handler wired to it.
struct Spy {
    // Counts from the moment On is called; what the event did before that is not included.
    int count = 0;
    // Takes the event by reference and puts a counting handler in its place. The old handler is
    // copied first: a lambda that called the event itself would call itself without end. The new
    // handler holds this Spy's address, so the Spy must stay where it is for as long as the event
    // can fire.
    void On(TNotifyEvent& event) {
        TNotifyEvent wired = event;
        event = [this, wired](TObject* sender) {
            ++count;
            if (wired) wired(sender);
        };
    }
};

} // namespace

// Each test makes its own main window in the global Form1 and leaves it there; cleanup deletes it,
// so no state of the controls passes from one test to the next. Tests that depend on the working
// directory enter a folder before Create, because the form takes its start directory while it is
// being created.
class WindowTest : public QObject {
    Q_OBJECT

    // Creates the window as the entry point does, without the message loop.
    static void Create() { Application->CreateForm(Form1); }

  private slots:
    // Runs once, before any window exists, so the forms created later and the error boxes find the
    // title already set. The tests compare it as Unicode, after the way through the program's code
    // page.
    void initTestCase() { Application->SetTitle(SystemText("Стровикс Текста")); }
    // Qt Test calls this after each test and each data row, also when a failed check has left the
    // test early, so tests need no delete of their own.
    void cleanup() {
        // Deleting null is harmless, which the test of a failed creation relies on. The delete
        // must also reset the global, as the next check demands.
        delete Form1;
        QCOMPARE(Form1, static_cast<TForm1*>(nullptr));
        // A main window that is gone is no dialog's parent any more (guards a dangling pointer).
        QCOMPARE(Application->MainForm(), static_cast<TForm*>(nullptr));
    }

    void startUpShowsTheWorkingDirectory() {
        Folder dir;
        // Of these only two belong in the list under the mask "*.txt": "b.txt", and "A.TXT"
        // because case does not count. "c.log" fails the mask and ".h.txt" is hidden. "b.txt" is
        // written first, so the expected order does not simply repeat the order of creation.
        for (const char* f : {"b.txt", "A.TXT", "c.log", ".h.txt"})
            dir.Put(f);
        dir.MakeFolder("sub");
        InFolder in(dir.Path());
        Create();
        // Wired between Create and Show, so the counts hold only what showing the window sets off.
        Spy fileList, drive, dirList;
        fileList.On(Form1->FileList->OnChange);
        drive.On(Form1->Drive->OnChange);
        dirList.On(Form1->DirList->OnChange);
        QCOMPARE(Form1->RunView().StartDir(), dir.Path()); // set by FormCreate, before the display

        Form1->Show();
        QCOMPARE(fileList.count, 1); // the first read of the file list
        QCOMPARE(drive.count, 1);    // the drive box selects its first drive
        QCOMPARE(dirList.count, 0);  // ...which DriveChange hands on as the drive already shown
        QCOMPARE(Form1->DirList->Directory(), dir.Path());
        QCOMPARE(Form1->FileList->Directory(), dir.Path());
        QCOMPARE(ItemsOf(*Form1->FileList), (std::vector<Text>{"A.TXT", "b.txt"}));
        // The expected drive is worked out from the machine's own mount points, since the
        // temporary folder may lie on any of them.
        QCOMPARE(Form1->Drive->Drive(), MountPointOf(dir.Path(), MountPoints()));
        QCOMPARE(CurrentDirectory(), dir.Path());
        // No file is selected at the start.
        QCOMPARE(Form1->FileList->ItemIndex(), -1);
    }

    // The root is the one directory whose path ends in its own slash and which has no parent; it
    // must come through as "/" in all three places.
    void startUpAtTheRoot() {
        InFolder in("/");
        Create();
        Form1->Show();
        QCOMPARE(Form1->RunView().StartDir(), Text("/"));
        QCOMPARE(Form1->DirList->Directory(), Text("/"));
        QCOMPARE(Form1->FileList->Directory(), Text("/"));
    }

    // A working directory that no longer exists makes the creation fail; the entry point shows
    // the failure and ends (its exit code is the program test's).
    void creationFailsWithoutAWorkingDirectory() {
        // On the heap, so that the folder can be removed while the process is still inside it. The
        // order matters: copy the path, enter, then delete. InFolder goes back through an open
        // descriptor, so it needs no path to leave the removed folder.
        auto* gone = new Folder;
        const std::string path = gone->Path();
        InFolder in(path);
        delete gone;
        try {
            Create();
            // Leaves the test at once, so a creation that succeeds cannot reach the checks below.
            QFAIL("created");
        } catch (const FileError& e) {
            QVERIFY(QString(e.what()).contains("File not found"));
        }
        // A failed creation must leave no half-made window behind, neither in the global nor as
        // the application's main form.
        QCOMPARE(Form1, static_cast<TForm1*>(nullptr));
        QCOMPARE(Application->MainForm(), static_cast<TForm*>(nullptr));
    }

    void controlsAreNamedAndLaidOut() {
        Create();
        const QWidget* window = Form1->Widget();
        QCOMPARE(window->objectName(), QString("Form1"));
        QCOMPARE(window->windowTitle(), QString::fromUtf8("Стровикс Текста"));
        QCOMPARE(window->pos(), QPoint(195, 110));
        QCOMPARE(window->size(), QSize(750, 477));
        QCOMPARE(window->minimumSize(), window->maximumSize()); // not resizable
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);

        // Every component is the one its field names (a row bound to the wrong field shows here).
        const std::vector<std::pair<const char*, TComponent*>> fields{
            {"rFrom", Form1->rFrom},
            {"rTo", Form1->rTo},
            {"Btn_Exit", Form1->Btn_Exit},
            {"FileList", Form1->FileList},
            {"DirList", Form1->DirList},
            {"Drive", Form1->Drive},
            {"PB", Form1->PB},
            {"Log", Form1->Log},
            {"Editor", Form1->Editor},
            {"Found", Form1->Found},
            {"Label9", Form1->Label9},
            {"Lbl_Progress", Form1->Lbl_Progress},
            {"Selector", Form1->Selector},
            {"FileSelect", Form1->FileSelect},
            {"FileSaver", Form1->FileSaver},
            {"EditPath", Form1->EditPath}};
        for (const auto& [name, component] : fields)
            QCOMPARE(component->Name(), std::string(name));
        // 49 components less the three dialogs Selector, FileSelect and FileSaver leave the 46
        // widgets counted below. A control added to the form changes both numbers.
        QCOMPARE(Form1->Components().size(), std::size_t(49));
        int widgets = 0;
        for (TComponent* c : Form1->Components())
            if (auto* control = dynamic_cast<TControl*>(c)) {
                ++widgets;
                // Looks the widget up by the component's name and expects the very same object.
                // Only direct children count, so a widget nested inside another control cannot
                // stand in for it.
                QCOMPARE(window->findChild<QWidget*>(QString::fromStdString(c->Name()),
                                                     Qt::FindDirectChildrenOnly),
                         control->Widget());
            }
        QCOMPARE(widgets, 46); // the three dialogs have no place in the window

        QCOMPARE(Form1->rFrom->Widget()->geometry(), QRect(216, 32, 169, 21));
        QCOMPARE(Form1->Editor->Widget()->geometry(), QRect(392, 224, 353, 249));
        QCOMPARE(Form1->Label8->Left(), 568); // labels size to their captions where they stand
        QCOMPARE(Form1->Label8->Top(), 144);
        // The width depends on the font, so only the limit is checked: from 568 the label may take
        // 182 pixels before it leaves the 750 of the window.
        QVERIFY(Form1->Label8->Left() + Form1->Label8->Width() <= 750);
    }

    // Fusion, whatever the platform's style, with the palette the desktop had given (a dark one
    // here); under it no caption of a button or tick box is cut.
    void fusionWithTheDesktopPaletteCutsNoCaption() {
        // Set before Initialize, so the checks after it show that changing the style keeps the
        // colours the application already had.
        QPalette dark = QApplication::palette();
        dark.setColor(QPalette::Window, QColor(49, 54, 59));
        dark.setColor(QPalette::WindowText, QColor(239, 240, 241));
        QApplication::setPalette(dark);
        Application->Initialize();
        QCOMPARE(QApplication::style()->name(), QString("fusion"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(49, 54, 59));
        Create();
        Form1->Show();
        QCOMPARE(Form1->Widget()->palette().color(QPalette::Window), QColor(49, 54, 59));
        // The icon rendered from the SVG is compiled in (no theme holds it here).
        QVERIFY(!Form1->Widget()->windowIcon().pixmap(32).isNull());
        for (auto* button : Form1->Widget()->findChildren<QAbstractButton*>()) {
            const QStyle* style = button->style();
            int needed = button->fontMetrics().horizontalAdvance(button->text());
            // A tick box needs its caption, the indicator and the gap between them. A push button
            // needs its caption and a third of the style's margin on either side; multiplying
            // before dividing loses less to whole numbers, as a margin of 5 gives 10 / 3 = 3, not
            // 2 * 1 = 2.
            if (qobject_cast<QCheckBox*>(button))
                needed += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            else
                needed += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) / 3;
            QVERIFY2(needed <= button->width(),
                     qPrintable(button->objectName() + ": " + QString::number(needed)));
        }
    }

    void tabOrderFollowsTheLayout() {
        Create();
        Form1->Show();
        QStringList order;
        // The focus chain is a ring, so the walk starts at rFrom and ends when it comes round to
        // it. The test stands at the bottom of the loop because at the top it would be true at
        // once.
        QWidget* w = Form1->rFrom->Widget();
        do {
            // The chain also holds the window itself, labels and the inner widgets of compound
            // controls. Only direct children of the window that take focus by Tab are stops in the
            // layout.
            if (w->focusPolicy() & Qt::TabFocus && w->parentWidget() == Form1->Widget())
                order << w->objectName();
            w = w->nextInFocusChain();
        } while (w != Form1->rFrom->Widget());
        QCOMPARE(order,
                 (QStringList{"rFrom",         "rTo",          "Btn_Exit",       "Btn_Replace",
                              "Ext",           "FileList",     "DirList",        "TablePath",
                              "Btn_SelTab",    "ReplType",     "Test",           "Btn_Help",
                              "Case",          "Reverse",      "Btn_Rename",     "Drive",
                              "Btn_SelFolder", "Btn_AddFiles", "Btn_Apply_Mask", "Btn_DelFile",
                              "Btn_Optimize",  "Log",          "SaveLog",        "Btn_Find",
                              "Found",         "Btn_ToList",   "Btn_Clear",      "Btn_Remove_Item",
                              "Btn_Remove",    "Editor",       "Btn_Refresh",    "Btn_Save",
                              "Btn_SaveAs",    "EditPath"}));
    }

    // The window is created but not shown, so these are the values the layout and FormCreate
    // leave.
    void controlsStartAsLaidOut() {
        Create();
        QVERIFY(Form1->ReplType->Checked());
        QVERIFY(Form1->SaveLog->Checked());
        QVERIFY(!Form1->Case->Checked());
        QVERIFY(!Form1->Reverse->Checked());
        QCOMPARE(Form1->Ext->Text(), Text("*.txt"));
        QCOMPARE(Form1->FileList->Mask(), Text("*.txt"));
        QVERIFY(Form1->FileList->Sorted());
        QVERIFY(!Form1->Found->Sorted());
        QCOMPARE(Form1->PB->Min(), 0);
        QCOMPARE(Form1->PB->Max(), 1);
        QCOMPARE(Form1->PB->Step(), 1);
        QCOMPARE(Form1->PB->Position(), 0);
        QCOMPARE(Form1->Lbl_Progress->Caption(), Text("Progress:"));
        QCOMPARE(Form1->Label7->Caption(), SystemText("Лог работы:"));
        QVERIFY(Form1->Log->ReadOnly() && Form1->Log->WordWrap());
        QVERIFY(!Form1->Editor->ReadOnly() && !Form1->Editor->WordWrap());
        auto* editor = static_cast<QPlainTextEdit*>(Form1->Editor->Widget());
        QCOMPARE(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(static_cast<QLineEdit*>(Form1->EditPath->Widget())->isReadOnly());
        const QFont heading = Form1->Label9->Widget()->font();
        QVERIFY(heading.italic());
        // pixelSize gives -1 for a font set in points, so this also shows that the size is fixed
        // in pixels and does not follow the display's resolution.
        QCOMPARE(heading.pixelSize(), 17);
        QCOMPARE(Form1->Label9->Widget()->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(Form1->Widget()->font().pixelSize(), 11);
        QCOMPARE(Form1->Btn_Replace->Widget()->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(Form1->Btn_Help->Widget()->cursor().shape(), Qt::WhatsThisCursor);
        QCOMPARE(Form1->Test->Widget()->cursor().shape(), Qt::ForbiddenCursor);
        QCOMPARE(Form1->Selector->Filter(), Text("Replace Tables|*.txt|All files|*"));
        QVERIFY(Form1->FileSelect->Options() & ofAllowMultiSelect);
        QVERIFY(!(Form1->Selector->Options() & ofAllowMultiSelect));
    }

    // The runs read the controls at the moment they ask and report into them.
    void runsSeeTheControls() {
        Folder dir;
        dir.Put("one.txt", "one two");
        InFolder in(dir.Path());
        Create();
        Form1->Show();
        // Taken before the controls are changed: the values read through it below must be the new
        // ones, so the view may not keep copies.
        RunWindow& view = Form1->RunView();
        Form1->rFrom->SetText("two");
        Form1->rTo->SetText("three");
        // Unticked, the run replaces the text of rFrom by that of rTo instead of using a table.
        Form1->ReplType->SetChecked(false);
        Form1->Case->SetChecked(true);
        Form1->SaveLog->SetChecked(false);
        QCOMPARE(view.rFromText(), Text("two"));
        QCOMPARE(view.CaseChecked(), true);
        QCOMPARE(view.ReverseChecked(), false);
        QCOMPARE(view.FileListCount(), 1);
        QCOMPARE(view.DirListDirectory(), dir.Path());

        RunReplace(view);
        QCOMPARE(QByteArray::fromStdString(GetFile(dir / "one.txt")), QByteArray("one three"));
        QVERIFY(Form1->Log->Text().find(dir / "one.txt") != Text::npos);
        // The controls must be usable again once the run has returned.
        QVERIFY(Form1->DirList->Enabled() && Form1->Ext->Enabled());
        QCOMPARE(Form1->PB->Max(), 1);
        // Position 5 lies beyond the maximum of 1 and is cut to 1.
        view.SetPBPosition(5);
        QCOMPARE(Form1->PB->Position(), 1);
        // Added as "z", then "a", and expected in that order, since Found is not sorted.
        view.FoundAdd("z");
        view.FoundAdd("a");
        QCOMPARE(ItemsOf(*Form1->Found), (std::vector<Text>{"z", "a"}));
    }

    // A failure in a handler reaches the error display; the window goes on working.
    void handlerFailureIsShownAndTheWindowGoesOn() {
        Folder dir;
        dir.MakeFolder("gone");
        dir.MakeFolder("here");
        dir.Put("here/h.txt");
        InFolder in(dir.Path());
        Create();
        // A row scrolled out of sight has its rectangle outside the viewport, and a click there
        // would miss it.
        Form1->DirList->SetBounds(216, 128, 169, 200); // room for every row
        Form1->Show();
        // Must live before the first double click: it answers the error box, which would otherwise
        // wait for a user, and records what it showed.
        Person person;
        auto* view = static_cast<QListView*>(Form1->DirList->Widget());
        auto rowOf = [&](const QString& name) {
            for (int r = 0; r < view->model()->rowCount(); ++r)
                if (view->model()->index(r, 0).data().toString() == name)
                    return view->model()->index(r, 0);
            return QModelIndex();
        };
        // Removed only after the list was read, so the row is still there to click while the
        // folder behind it is gone.
        QVERIFY(QDir(Qs(dir / "gone")).removeRecursively());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           view->visualRect(rowOf("gone")).center());
        QCOMPARE(person.boxes.size(), std::size_t(1));
        QCOMPARE(person.boxes[0].caption, QString::fromUtf8("Стровикс Текста"));
        QCOMPARE(person.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(person.boxes[0].text,
                 Qs("Cannot open folder \"" + dir / "gone" + "\": File not found"));
        // The failed change leaves the list in the folder it was showing.
        QCOMPARE(Form1->DirList->Directory(), dir.Path());

        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           view->visualRect(rowOf("here")).center());
        QCOMPARE(Form1->DirList->Directory(), dir / "here");
        QCOMPARE(ItemsOf(*Form1->FileList), std::vector<Text>{"h.txt"}); // DirListChange followed

        // Any other exception is shown the same way.
        Form1->Test->OnClick = [](TObject*) { throw std::runtime_error("not a file failure"); };
        QTest::mouseClick(Form1->Test->Widget(), Qt::LeftButton);
        QCOMPARE(person.boxes.size(), std::size_t(2));
        QCOMPARE(person.boxes[1].text, QString("not a file failure"));
        QVERIFY(Form1->Widget()->isVisible());
    }

    void exitClosesAtOnce_data() {
        QTest::addColumn<bool>("titleBar");
        QTest::newRow("Exit") << false;
        QTest::newRow("title bar") << true;
    }
    void exitClosesAtOnce() {
        QFETCH(bool, titleBar);
        Create();
        Form1->Show();
        // Text that was never saved, so a question before closing would have its reason to appear
        // here.
        Form1->Editor->SetText("unsaved");
        Person person;
        // With a delay of zero it fires once the message loop runs. Closing the window before exec
        // would come too early to end the loop.
        QTimer::singleShot(0, [titleBar] {
            if (titleBar)
                Form1->Widget()->close();
            else
                QTest::mouseClick(Form1->Btn_Exit->Widget(), Qt::LeftButton);
        });
        // If closing does not end the loop, this does after five seconds with code 99, so the
        // comparison with 0 fails instead of the test hanging.
        QTimer tooLong;
        tooLong.setSingleShot(true);
        connect(&tooLong, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        tooLong.start(5000);
        QCOMPARE(QApplication::exec(), 0); // closing the window ended the message loop
        QVERIFY(!Form1->Widget()->isVisible());
        // Person counts message boxes and other dialogs apart, so the sum is zero only if neither
        // kind appeared.
        QCOMPARE(person.boxes.size() + std::size_t(person.dialogs),
                 std::size_t(0)); // nothing asked
    }

  private:
    // A file that cannot be opened gives a marker text, so a failed comparison shows the cause.
    static std::string GetFile(const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return "<missing>";
        std::string s;
        char buf[4096];
        // Appends just the bytes read, zero bytes among them: a file of 5000 bytes comes as 4096,
        // then 904, and the next read of 0 ends the loop.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, n);
        std::fclose(f);
        return s;
    }
};

// Creates the QApplication before the slots run, as widgets need one. The include below it brings
// in the meta-object code, which a Q_OBJECT class defined in a source file needs there.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
