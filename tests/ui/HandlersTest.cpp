// The window's handlers one by one through the real controls and dialogs: the file set panel,
// the command buttons and their messages, the search results and the editor.
#include <clocale>

#include <sys/stat.h>

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "Folders.h"
#include "Paths.h"
#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// Must hold the same letters that initTestCase gives to the application title. The message boxes
// carry that title as their caption, so changing one of the two without the other breaks the
// caption checks.
const QString Title = QString::fromUtf8("Стровикс Текста");

// Counts firings of the events it is hooked to. Hooked to several events, it adds them up in one
// number. The installed handler keeps a pointer to this object, so the event must not fire after
// the Count has gone out of scope.
struct Count {
    int calls = 0;
    // Wraps the handler instead of replacing it, so the window reacts as before while the calls
    // are counted. The old handler is copied first because the assignment overwrites event; a
    // lambda that referred to event itself would end up calling itself without end.
    void On(TNotifyEvent& event) {
        TNotifyEvent wired = event;
        event = [this, wired](TObject* sender) {
            ++calls;
            // An event may have had no handler when it was hooked; then the call is counted and
            // nothing else runs.
            if (wired) wired(sender);
        };
    }
};

} // namespace

// Qt Test runs each private slot as a test, apart from the reserved names and the _data slots,
// which fill the table for the slot they are named after. A test usually puts its files first,
// then enters the folder, then opens the window, because the window lists the current directory as
// it opens. Files put later are not in the list until it is read again.
class HandlersTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs once, before the first test, so the title is in place before any window or message box
    // is made.
    void initTestCase() { Application->SetTitle(SystemText("Стровикс Текста")); }
    // Qt Test calls this after each test and after each data row, even when a failed check
    // returned early. Every test therefore opens its own window and finds no selection, text or
    // chosen file left over from the one before.
    void cleanup() { delete Form1; }

    // ---- file set panel

    void selectMovesBothListsAndTheCurrentDirectory() {
        Folder dir;
        dir.MakeFolder("pick");
        dir.Put("pick/a.txt");
        dir.Put("top.txt");
        // Has to come before OpenWindow: the window takes the current directory as its starting
        // folder, which is why DirList shows dir.Path() below without being set.
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        QString caption, startedAt;
        // The dialog can be inspected only while it is open, so the answer first copies what is to
        // be checked into locals and then cancels.
        person.answer = [&](QDialog& d) {
            caption = d.windowTitle();
            startedAt = static_cast<QFileDialog&>(d).directory().absolutePath();
            return Cancel(d);
        };
        Click(Form1->Btn_SelFolder);
        QCOMPARE(caption, QString::fromUtf8("Выберите папку"));
        QCOMPARE(startedAt, Qs(Form1->Drive->Drive()));    // rooted at the drive
        QCOMPARE(Form1->DirList->Directory(), dir.Path()); // a cancel changes nothing
        QCOMPARE(ItemsOf(*Form1->FileList), std::vector<Text>{"top.txt"});

        // Choosing a folder has to move three things together: the directory list, the file list
        // and the process's current directory. The drive box must stay as it is, so its value is
        // kept here for the comparison.
        const Text driveBefore = Form1->Drive->Drive();
        person.answer = Choose(dir / "pick");
        Click(Form1->Btn_SelFolder);
        QCOMPARE(Form1->DirList->Directory(), dir / "pick");
        QCOMPARE(ItemsOf(*Form1->FileList), std::vector<Text>{"a.txt"});
        QCOMPARE(CurrentDirectory(), dir / "pick");
        QCOMPARE(Form1->Drive->Drive(), driveBefore);
        // Only message boxes are recorded in boxes. The two folder dialogs answered above leave it
        // at zero, so this says that no error was shown.
        QCOMPARE(person.boxes.size(), std::size_t(0));
    }

    void addFilesTakeTheirSortedPlaces() {
        Folder dir, other;
        dir.Put("b.txt");
        dir.Put("d.txt");
        other.Put("C.txt");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        // Starts as AnyFile, the zero value, so a dialog that never opened cannot pass for one
        // that lets several existing files be chosen.
        QFileDialog::FileMode mode{};
        person.answer = [&](QDialog& d) {
            mode = static_cast<QFileDialog&>(d).fileMode();
            return Choose(other / "C.txt")(d);
        };
        Click(Form1->Btn_AddFiles);
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        // A file added from another folder is listed with its full path. That path begins with a
        // slash, which sorts before letters, so C.txt comes first here although its bare name
        // would fall between b.txt and d.txt.
        const std::vector<Text> once{other / "C.txt", "b.txt", "d.txt"};
        QCOMPARE(ItemsOf(*Form1->FileList), once);
        Click(Form1->Btn_AddFiles); // already listed: listed again
        // Two files of the folder plus the same full path twice make 4. Duplicates are allowed on
        // this way in, unlike with Btn_ToList, which skips an entry already listed.
        QCOMPARE(Form1->FileList->Items().Count(), 4);
        person.answer = Cancel;
        Click(Form1->Btn_AddFiles);
        QCOMPARE(Form1->FileList->Items().Count(), 4);
    }

    // The hand-made changes show whether the folder was read again: "/added" names no file there,
    // so it survives only if the list was left alone, and a.txt returns only if it was read. The
    // comparison with the mask in force minds case, so "*.TXT" counts as a different mask, yet it
    // matches the same files.
    void applyReadsOnlyAMaskThatDiffers_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("items");
        // Before "Apply": a.txt removed by hand, /added put in by hand.
        QTest::newRow("same mask: no re-read") << "*.txt" << QStringList{"/added", "b.txt"};
        QTest::newRow("other case: re-read") << "*.TXT" << QStringList{"a.txt", "b.txt"};
        QTest::newRow("empty mask") << "" << QStringList{};
        QTest::newRow("two patterns") << "*.log;*.txt" << QStringList{"a.txt", "b.txt", "c.log"};
        // Each pattern is matched by itself and the results are put together without removing
        // repeats. "*.txt" gives a.txt and b.txt, "*" gives a.txt, b.txt and c.log, and sorted
        // together that makes five entries.
        QTest::newRow("a file two patterns match")
            << "*.txt;*" << QStringList{"a.txt", "a.txt", "b.txt", "b.txt", "c.log"};
    }
    void applyReadsOnlyAMaskThatDiffers() {
        QFETCH(QString, mask);
        QFETCH(QStringList, items);
        Folder dir;
        for (const char* f : {"a.txt", "b.txt", "c.log"})
            dir.Put(f);
        InFolder in(dir.Path());
        OpenWindow();
        // The list is sorted, and c.log does not match the mask the window starts with, so index 0
        // is a.txt.
        Form1->FileList->SetItemIndex(0);
        Click(Form1->Btn_Remove_Item);
        Form1->FileList->Items().Add("/added");
        Form1->Ext->SetText(mask.toStdString());
        Click(Form1->Btn_Apply_Mask);
        QStringList shown;
        for (const Text& item : ItemsOf(*Form1->FileList))
            shown << Qs(item);
        QCOMPARE(shown, items);
    }

    void removeAndClearEditTheListWithoutAChange() {
        Folder dir;
        dir.MakeFolder("sub");
        for (const char* f : {"a.txt", "b.txt", "c.txt"})
            dir.Put(f);
        InFolder in(dir.Path());
        OpenWindow();
        Count changes;
        // Hooked after the window is open, so the count starts at zero whatever opening the window
        // raised.
        changes.On(Form1->FileList->OnChange);
        Click(Form1->Btn_Remove_Item); // nothing selected
        QCOMPARE(Form1->FileList->Items().Count(), 3);
        Pick(Form1->FileList, "b.txt");
        // The one change comes from the selection made by Pick. The earlier click with nothing
        // selected raised none, and the count must still be 1 after the removal and the clearing.
        QCOMPARE(changes.calls, 1);
        Click(Form1->Btn_Remove_Item);
        QCOMPARE(ItemsOf(*Form1->FileList), (std::vector<Text>{"a.txt", "c.txt"}));
        Click(Form1->Btn_DelFile);
        QCOMPARE(Form1->FileList->Items().Count(), 0);
        QCOMPARE(changes.calls, 1); // neither raised a change
        // The mask is still the one in force, so "Apply" does not read the folder and the emptied
        // list stays empty. Leaving the directory and coming back does read it, which brings the
        // three files back.
        Click(Form1->Btn_Apply_Mask);
        QCOMPARE(Form1->FileList->Items().Count(), 0);
        Form1->DirList->SetDirectory(dir / "sub");
        Form1->DirList->SetDirectory(dir.Path());
        QCOMPARE(Form1->FileList->Items().Count(), 3);
    }

    // A drive that cannot be entered: the error display, the drive box shows the pick, the lists
    // stay where they were.
    void aDriveThatCannotBeEnteredShowsTheError() {
        Folder dir, gone;
        dir.Put("a.txt");
        // This path is never created, so entering it fails for certain. The folder above it
        // exists, which leaves the last part as the cause.
        const std::string missing = gone / "medium";
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        // The call goes through Dispatch so that its failure ends in a message box, as it does for
        // a person's action, and can be checked in person.boxes.
        Dispatch([&] { Form1->Drive->SetDrive(missing); }); // as the person picks it
        QCOMPARE(person.boxes.size(), std::size_t(1));
        QCOMPARE(person.boxes[0].caption, Title);
        QCOMPARE(person.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(person.boxes[0].text,
                 Qs("Cannot open folder \"" + missing + "\": File not found"));
        QCOMPARE(Form1->Drive->Drive(), missing);
        QCOMPARE(Form1->DirList->Directory(), dir.Path());
        QCOMPARE(ItemsOf(*Form1->FileList), std::vector<Text>{"a.txt"});
        QCOMPARE(CurrentDirectory(), dir.Path());
    }

    // ---- command buttons and messages

    void optimizeRemovesDoubledLineBreaks_data() {
        // The button searches for CR LF CR LF and puts nothing in its place. In "a, CR LF, CR LF,
        // b" the whole pair goes, which joins the two lines into "ab". Of three breaks the first
        // two are taken, and the single one left no longer matches, so one stays.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("blank line") << QByteArray("a\r\n\r\nb") << false << QByteArray("ab");
        QTest::newRow("three breaks keep one")
            << QByteArray("a\r\n\r\n\r\nb") << false << QByteArray("a\r\nb");
        QTest::newRow("LF alone is no line break")
            << QByteArray("a\n\nb\r\n") << false << QByteArray("a\n\nb\r\n");
        // Reverse swaps the roles of the two boxes. The text searched for is then that of rTo,
        // which the button has just emptied, so no match exists and the file keeps its bytes.
        QTest::newRow("Reverse: nothing to search")
            << QByteArray("a\r\n\r\nb") << true << QByteArray("a\r\n\r\nb");
    }
    void optimizeRemovesDoubledLineBreaks() {
        QFETCH(QByteArray, before);
        QFETCH(bool, reverse);
        QFETCH(QByteArray, after);
        Folder dir;
        dir.Put("f.txt", before.toStdString());
        InFolder in(dir.Path());
        OpenWindow();
        // A text that the button must clear; with the box empty from the start, the check on rTo
        // below would prove nothing.
        Form1->rTo->SetText("x");
        Form1->Reverse->SetChecked(reverse);
        Click(Form1->Btn_Optimize);
        QCOMPARE(Bytes(GetFile(dir / "f.txt")), after);
        // The window opens with ReplType checked, as the test of Load Table relies on. The button
        // has to turn it off so that the run uses the pair in the boxes and not a table.
        QVERIFY(!Form1->ReplType->Checked());
        QCOMPARE(Form1->rFrom->Text(), Text("\r\n\r\n"));
        QCOMPARE(Form1->rTo->Text(), Text());
        QCOMPARE(Form1->Reverse->Checked(), reverse);

        // The boxes already hold the pair: no change handler runs, the run starts at once.
        Count changes;
        changes.On(Form1->rFrom->OnChange);
        changes.On(Form1->rTo->OnChange);
        Click(Form1->Btn_Optimize);
        QCOMPARE(changes.calls, 0);
        // Each run writes one such line to Log, so 2 stands for both clicks. QString::count also
        // finds overlapping matches, so a longer row of dashes in the log would raise the number.
        QCOMPARE(ToQt(Form1->Log->Text()).count("-------------"), 2); // the run went ahead
    }

    void loadTableFillsTheBoxEvenOnCancel() {
        Folder dir;
        dir.Put("t.txt", "a=b");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        QStringList filters;
        person.answer = [&](QDialog& d) {
            filters = static_cast<QFileDialog&>(d).nameFilters();
            return Cancel(d);
        };
        // Typed text is no confirmed choice. After each dialog the box is filled with the path
        // confirmed last, so a cancel replaces what was typed: with nothing the first time, with
        // t.txt after it has been chosen.
        Form1->TablePath->SetText("typed.txt");
        Click(Form1->Btn_SelTab);
        QCOMPARE(filters, (QStringList{"Replace Tables (*.txt)", "All files (*)"}));
        QCOMPARE(Form1->TablePath->Text(), Text()); // no confirmed choice yet: emptied

        person.answer = Choose(dir / "t.txt");
        Click(Form1->Btn_SelTab);
        QCOMPARE(Form1->TablePath->Text(), dir / "t.txt");
        QVERIFY(Form1->ReplType->Checked()); // untouched

        Form1->TablePath->SetText("typed.txt");
        person.answer = Cancel;
        Click(Form1->Btn_SelTab);
        QCOMPARE(Form1->TablePath->Text(), dir / "t.txt"); // the earlier choice comes back
        QCOMPARE(person.boxes.size(), std::size_t(0));
    }

    // The file dialogs open in the folder shown (Load Table: where the table in the box lies),
    // never where Qt's last dialog was: after a cancelled "Select" that was the drive's root.
    void fileDialogsOpenInTheFolderShown() {
        Folder dir;
        dir.MakeFolder("work");
        dir.MakeFolder("tables");
        dir.Put("tables/t.txt", "a=b");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        QString startedAt;
        person.answer = [&](QDialog& d) {
            startedAt = static_cast<QFileDialog&>(d).directory().absolutePath();
            return Cancel(d);
        };
        // The cancelled folder dialog comes first on purpose: it moves Qt's remembered directory
        // to the drive's root, so a dialog that relied on that memory would start in the wrong
        // place in the rows below.
        Click(Form1->Btn_SelFolder);
        Form1->DirList->SetDirectory(dir / "work");
        // The relative table path is resolved from the folder shown: from work, "../tables/t.txt"
        // leads to tables. A path that is missing, or that names a folder and not a file, is not
        // followed, and the dialog falls back to work.
        const struct {
            const char* name;
            TButton* button;
            Text table;
            std::string expected;
        } rows[] = {
            {"Add", Form1->Btn_AddFiles, "", dir / "work"},
            {"Save As", Form1->Btn_SaveAs, "", dir / "work"},
            {"Load Table, empty box", Form1->Btn_SelTab, "", dir / "work"},
            {"Load Table, a table", Form1->Btn_SelTab, dir / "tables/t.txt", dir / "tables"},
            {"Load Table, relative", Form1->Btn_SelTab, "../tables/t.txt", dir / "tables"},
            {"Load Table, missing", Form1->Btn_SelTab, dir / "tables/none.txt", dir / "work"},
            {"Load Table, a folder", Form1->Btn_SelTab, dir / "tables", dir / "work"},
        };
        for (const auto& row : rows) {
            Form1->TablePath->SetText(row.table);
            // Without this, a row whose dialog did not open could pass on the path left by the row
            // before it.
            startedAt.clear();
            Click(row.button);
            QVERIFY2(startedAt == Qs(row.expected), row.name);
        }
        QCOMPARE(person.boxes.size(), std::size_t(0));
    }

    void helpAndTestShowTheirBoxes() {
        OpenWindow();
        Person person;
        Click(Form1->Btn_Help);
        Click(Form1->Test);
        // Boxes are recorded in the order shown, so index 0 belongs to Btn_Help and index 1 to
        // Test.
        QCOMPARE(person.boxes.size(), std::size_t(2));
        QCOMPARE(person.boxes[0].caption, Title);
        QCOMPARE(person.boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(person.boxes[0].text,
                 QString::fromUtf8("1.)Выбираем таблицу с помощью \"Load Table\"\n"
                                   "2.)Ставим галочку \"Менять по таблице\"\n"
                                   "3.)Выбираем папку\n"
                                   "4.)Меняем маску\n"
                                   "5.)Кнопка \"Replace\""));
        QCOMPARE(person.boxes[1].caption, Title);
        QCOMPARE(person.boxes[1].icon, QMessageBox::NoIcon);
        QCOMPARE(person.boxes[1].text,
                 QString("Alert! You're pressed a Secret button! Please reboot your brains"));
    }

    void typingResetsTheProgressDisplay_data() {
        QTest::addColumn<bool>("intoTo");
        QTest::newRow("rFrom") << false;
        QTest::newRow("rTo") << true;
    }
    void typingResetsTheProgressDisplay() {
        QFETCH(bool, intoTo);
        Folder dir;
        dir.Put("a.txt");
        InFolder in(dir.Path());
        OpenWindow();
        // Puts the display into its finished state, with the bar at 1 after a run over one file.
        // Only from there can the reset be seen, since one typed letter has to bring back both the
        // caption and the zero.
        Click(Form1->Btn_Replace);
        QCOMPARE(Form1->Lbl_Progress->Caption(), Text("Completed %)"));
        QCOMPARE(Form1->PB->Position(), 1);
        Type(intoTo ? Form1->rTo : Form1->rFrom, "q");
        QCOMPARE(Form1->Lbl_Progress->Caption(), Text("Progress:"));
        QCOMPARE(Form1->PB->Position(), 0);
    }

    // Fault: a file removed after the window listed it read as the empty text, so the content
    // run passed it over and the search left it out, in silence. Both runs now show the
    // failure in Log, as strovix-cli reports it, and go on with the next file.
    void aFileRemovedAfterTheListingIsReported() {
        Folder dir;
        dir.Put("a.txt", "red");
        dir.Put("b.txt", "red");
        dir.Put("c.txt", "red");
        InFolder in(dir.Path());
        OpenWindow();
        QCOMPARE(Form1->FileList->Items().Count(), 3);
        // Removed behind the window's back: the list is not read again, so b.txt is still among
        // its three entries when the run reaches it.
        QCOMPARE(::unlink((dir / "b.txt").c_str()), 0);
        const QString failure =
            QString::fromStdString("Cannot read \"" + dir / "b.txt" + "\": File not found");
        // With the table switched off, the run replaces by the pair in the boxes, red by blue.
        Form1->ReplType->SetChecked(false);
        Form1->rFrom->SetText("red");
        Form1->rTo->SetText("blue");
        Click(Form1->Btn_Replace);
        QVERIFY2(ToQt(Form1->Log->Text()).contains(failure), qPrintable(ToQt(Form1->Log->Text())));
        // One file before the missing one and one after it: c.txt turning blue shows that the run
        // went on past the failure.
        QCOMPARE(Bytes(GetFile(dir / "a.txt")), QByteArray("blue"));
        QCOMPARE(Bytes(GetFile(dir / "c.txt")), QByteArray("blue"));
        // The files that are left now hold "blue", so the search has to look for that. It finds
        // a.txt and c.txt, which makes two results.
        Form1->rFrom->SetText("blue");
        Click(Form1->Btn_Find);
        // Log is not emptied between the runs: one message comes from the replacing and one from
        // the search.
        QCOMPARE(ToQt(Form1->Log->Text()).count(failure), 2);
        QCOMPARE(Form1->Found->Items().Count(), 2);
    }

    // ---- search results

    void addCopiesAResultUnlessListedInAnyCase_data() {
        QTest::addColumn<QStringList>("fileList");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("empty list") << QStringList{} << "notes.txt" << QStringList{"notes.txt"};
        QTest::newRow("listed") << QStringList{"notes.txt"} << "notes.txt"
                                << QStringList{"notes.txt"};
        QTest::newRow("listed in other case")
            << QStringList{"Notes.TXT"} << "notes.txt" << QStringList{"Notes.TXT"};
        QTest::newRow("Cyrillic in other case")
            << QStringList{QString::fromUtf8("Заметки.txt")} << QString::fromUtf8("ЗАМЕТКИ.TXT")
            << QStringList{QString::fromUtf8("Заметки.txt")};
        // The whole entry is compared, not the file name in it, so "/x/notes.txt" does not count
        // as "notes.txt" and both end up in the list.
        QTest::newRow("a full path is another entry") << QStringList{"/x/notes.txt"} << "notes.txt"
                                                      << QStringList{"/x/notes.txt", "notes.txt"};
        // The place is found without regard to case. Ordered by byte value, the capital B would
        // come before a.txt.
        QTest::newRow("sorted place")
            << QStringList{"a.txt", "c.txt"} << "B.txt" << QStringList{"a.txt", "B.txt", "c.txt"};
    }
    void addCopiesAResultUnlessListedInAnyCase() {
        QFETCH(QStringList, fileList);
        QFETCH(QString, result);
        QFETCH(QStringList, after);
        Folder dir;
        // The folder is empty, so the file list starts empty and holds just the entries of the
        // row.
        InFolder in(dir.Path());
        OpenWindow();
        for (const QString& entry : fileList)
            Form1->FileList->Items().Add(FromQt(entry));
        Form1->Found->Items().Add(FromQt(result));
        Pick(Form1->Found, FromQt(result));
        Click(Form1->Btn_ToList);
        Click(Form1->Btn_ToList); // twice adds once
        QStringList shown;
        for (const Text& item : ItemsOf(*Form1->FileList))
            shown << ToQt(item);
        QCOMPARE(shown, after);
        QCOMPARE(ItemsOf(*Form1->Found), std::vector<Text>{FromQt(result)}); // copied, not moved
        // The entry stays selected in Found, which is why the second click above tried the same
        // entry again and did not fail for want of a selection.
        QCOMPARE(Form1->Found->ItemIndex(), 0);
    }

    void addAndReopenWithNothingSelectedShowTheListIndexError() {
        Folder dir;
        dir.Put("a.txt", "text");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        // Found now has an entry but no selection, so its index is -1. That is the number in both
        // messages.
        Form1->Found->Items().Add("a.txt");
        Click(Form1->Btn_ToList);
        // Text that must disappear: "Reopen" empties the editor before it looks up the entry, so
        // the failed lookup leaves the editor empty and not as it was typed.
        Form1->Editor->SetText("typed");
        Click(Form1->Btn_Refresh);
        QCOMPARE(person.boxes.size(), std::size_t(2));
        for (const BoxSeen& box : person.boxes) {
            QCOMPARE(box.text, QString("List index out of bounds (-1)"));
            QCOMPARE(box.caption, Title);
        }
        QCOMPARE(ItemsOf(*Form1->FileList), std::vector<Text>{"a.txt"}); // nothing added
        QCOMPARE(Form1->Editor->Text(), Text());                         // emptied first
        QCOMPARE(Form1->EditPath->Text(), Text());
    }

    void rmAndClsEditTheResults() {
        Folder dir;
        InFolder in(dir.Path());
        OpenWindow();
        for (const char* r : {"x.txt", "y.txt", "z.txt"})
            Form1->Found->Items().Add(r);
        Click(Form1->Btn_Remove); // nothing selected: nothing removed, nothing shown
        QCOMPARE(Form1->Found->Items().Count(), 3);
        Pick(Form1->Found, "y.txt");
        Click(Form1->Btn_Remove);
        QCOMPARE(ItemsOf(*Form1->Found), (std::vector<Text>{"x.txt", "z.txt"}));
        Click(Form1->Btn_Clear);
        QCOMPARE(Form1->Found->Items().Count(), 0);
    }

    // "Reopen" takes its entry from the list clicked last; a re-read of the file list counts as
    // a click there. "Cls" does not change which list that is.
    void reopenFollowsTheListClickedLast() {
        Folder dir;
        dir.MakeFolder("sub");
        dir.Put("a.txt", "A");
        dir.Put("b.txt", "B");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        Form1->Found->Items().Add("b.txt");
        Pick(Form1->Found, "b.txt");
        Click(Form1->Btn_Refresh);
        // The file holds just "B". "Reopen" puts one line break after the content and "Save" takes
        // one off again, so the text shown is longer than the file.
        QCOMPARE(Form1->Editor->Text(), Text("B\r\n"));
        QCOMPARE(Form1->EditPath->Text(), dir / "b.txt");

        // Now both lists have a selection, and only the order of the clicks can decide which entry
        // is opened.
        Pick(Form1->FileList, "a.txt"); // b.txt stays selected in Found
        Click(Form1->Btn_Refresh);
        QCOMPARE(Form1->Editor->Text(), Text("A\r\n"));
        QCOMPARE(Form1->EditPath->Text(), dir / "a.txt");

        Pick(Form1->Found, "b.txt");
        Click(Form1->Btn_Clear);
        // Clearing removed the selected entry. The lookup in Found fails with a message box and
        // does not fall back to a.txt, still selected in the other list.
        Click(Form1->Btn_Refresh); // still from Found, which is empty now
        QCOMPARE(person.boxes.size(), std::size_t(1));

        Form1->Found->Items().Add("b.txt");
        Pick(Form1->Found, "b.txt");
        // Reading the list again makes FileList the current one and leaves nothing selected in it.
        // The next "Reopen" therefore fails although b.txt is selected in Found.
        Form1->DirList->SetDirectory(dir / "sub"); // the file list re-reads
        Form1->DirList->SetDirectory(dir.Path());
        Click(Form1->Btn_Refresh);
        QCOMPARE(person.boxes.size(), std::size_t(2));
        QCOMPARE(person.boxes[1].text, QString("List index out of bounds (-1)"));
        QCOMPARE(Form1->Editor->Text(), Text());
        // A failed "Reopen" empties the text but leaves the path, which is still that of the last
        // file opened, a.txt.
        QCOMPARE(Form1->EditPath->Text(), dir / "a.txt");
    }

    // ---- editor

    // "Reopen" then "Save" gives back every zero-free text of the code page byte for byte.
    void reopenThenSaveKeepsTheBytes_data() {
        // The lines shown are the breaks in the file plus 2: one for the text after the last break
        // and one for the break that "Reopen" adds. A file with any CR LF counts only those as
        // breaks; one with none counts each LF. "a, LF, b, LF, LF" has three breaks, so 5 lines. A
        // lone CR is never a break.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("shownLines");
        QTest::newRow("CR LF, no break at the end") << QByteArray("a\r\nb") << 3;
        QTest::newRow("CR LF at the end") << QByteArray("a\r\nb\r\n") << 4;
        QTest::newRow("empty") << QByteArray("") << 2;
        QTest::newRow("one CR LF") << QByteArray("\r\n") << 3;
        QTest::newRow("LF alone") << QByteArray("a\nb") << 3;
        QTest::newRow("LF alone at the end") << QByteArray("a\nb\n\n") << 5;
        QTest::newRow("only LF") << QByteArray("\n") << 3;
        QTest::newRow("lone CR before LF lines") << QByteArray("a\r\rb\nc") << 3;
        // Two CR LF make 4 lines. The LF alone stays inside its line, and must come back from
        // "Save" as an LF and not as CR LF.
        QTest::newRow("mixed: CR LF and LF alone") << QByteArray("a\r\nb\nc\r\n") << 4;
        QTest::newRow("lone CR only") << QByteArray("a\rb\r") << 2;
        QTest::newRow("CR before CR LF") << QByteArray("a\r\r\nb") << 3;
        QTest::newRow("Cyrillic") << QByteArray("Привет\r\nмир") << 3;
        QTest::newRow("a line of 10000 bytes")
            << (QByteArray(10000, 'x') + "\r\n" + QByteArray(5000, 'y')) << 3;
        QTest::newRow("an LF line of 10000 bytes") << (QByteArray(10000, 'x') + "\n") << 3;
    }
    void reopenThenSaveKeepsTheBytes() {
        QFETCH(QByteArray, file);
        QFETCH(int, shownLines);
        Folder dir;
        dir.Put("f.txt", file.toStdString());
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        Pick(Form1->FileList, "f.txt");
        Click(Form1->Btn_Refresh);
        // The line count is checked as well as the bytes, because a file shown as one long line
        // could also be saved back unchanged. The cast is unchecked: it needs the editor to be
        // built on a QPlainTextEdit.
        QCOMPARE(static_cast<QPlainTextEdit*>(Form1->Editor->Widget())->blockCount(), shownLines);
        Click(Form1->Btn_Save);
        QCOMPARE(Bytes(GetFile(dir / "f.txt")), file);
        QCOMPARE(person.boxes.size(), std::size_t(0));
    }

    void typedTextIsSavedWithTheOpenedFilesLineBreak_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("CR LF file") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\nz");
        QTest::newRow("LF file") << QByteArray("a\nb") << QByteArray("a\nb\nz");
        QTest::newRow("no line break") << QByteArray("a") << QByteArray("a\r\nz");
    }
    void typedTextIsSavedWithTheOpenedFilesLineBreak() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, saved);
        Folder dir;
        dir.Put("f.txt", file.toStdString());
        InFolder in(dir.Path());
        OpenWindow();
        Pick(Form1->FileList, "f.txt");
        Click(Form1->Btn_Refresh);
        auto* editor = static_cast<QPlainTextEdit*>(Form1->Editor->Widget());
        // The end is the empty line that "Reopen" added, so the letter becomes a line of its own.
        // For "a, CR LF, b" the editor holds a, b and z, then an empty line from Enter. "Save"
        // drops the last break and writes the others in the kind the file had, or CR LF if it had
        // none.
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, "z");
        QTest::keyClick(editor, Qt::Key_Return); // a last Enter is not saved
        Click(Form1->Btn_Save);
        QCOMPARE(Bytes(GetFile(dir / "f.txt")), saved);
    }

    void aFileSavingWouldChangeOpensWithAWarning_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("warned");
        // The length is given because the constructor would otherwise stop at the zero byte and
        // leave just "a".
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << true;
        // The byte 0xFF occurs nowhere in valid UTF-8, while the two bytes in the next row form
        // one Cyrillic letter.
        QTest::newRow("not UTF-8") << QByteArray("a\xff") << true;
        QTest::newRow("text") << QByteArray("a\xd0\xaf") << false;
    }
    void aFileSavingWouldChangeOpensWithAWarning() {
        QFETCH(QByteArray, file);
        QFETCH(bool, warned);
        Folder dir;
        dir.Put("f.txt", file.toStdString());
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        Pick(Form1->FileList, "f.txt");
        Click(Form1->Btn_Refresh);
        QCOMPARE(person.boxes.size(), std::size_t(warned ? 1 : 0));
        if (warned) {
            QCOMPARE(person.boxes[0].caption, Title);
            QCOMPARE(person.boxes[0].icon, QMessageBox::NoIcon);
            // The message has to name the file and say what saving would do. The rest of its
            // wording is left free.
            QVERIFY(person.boxes[0].text.contains(Qs(dir / "f.txt")));
            QVERIFY(person.boxes[0].text.contains("change its bytes"));
        }
        QCOMPARE(Form1->EditPath->Text(), dir / "f.txt"); // opened all the same
    }

    // In a single-byte code page the same holds: Cyrillic bytes come back as they were, and the
    // one byte that CP1251 leaves undefined (0x98) is no text, so opening it warns.
    void aSingleByteCodePage() {
        // Changes the locale for this test alone. The destructor restores it even when a check
        // returns early, so later tests get UTF-8 back. InitCodePage follows each setlocale
        // because the code page has to be taken from the new locale. Being declared first, the
        // object is destroyed last, after the folder and the person.
        struct Locale {
            Locale() : ok(std::setlocale(LC_ALL, "ru_RU.CP1251") != nullptr) { InitCodePage(); }
            ~Locale() {
                std::setlocale(LC_ALL, "C.UTF-8");
                InitCodePage();
            }
            bool ok;
        } locale;
        // setlocale returns null for a locale that is not installed and changes nothing. Without
        // this check the test would go on in UTF-8 and fail further down for a reason hard to see.
        QVERIFY2(locale.ok, "test locale ru_RU.CP1251 missing");
        Folder dir;
        dir.Put("ru.txt", "\xcf\xf0\xe8\xe2\xe5\xf2\r\n\xec\xe8\xf0\n"); // Привет CR LF мир LF
        // The literal is split because a hex escape takes in every hex digit that follows, and b
        // is one. The two parts are joined into the three bytes a, 0x98, b.
        dir.Put("odd.txt", "a\x98"
                           "b");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        Pick(Form1->FileList, "ru.txt");
        Click(Form1->Btn_Refresh);
        // Bytes that come back unchanged do not prove that they were shown as the right letters,
        // so the first line is compared as decoded text too.
        QCOMPARE(
            static_cast<QPlainTextEdit*>(Form1->Editor->Widget())->document()->firstBlock().text(),
            QString::fromUtf8("Привет"));
        Click(Form1->Btn_Save);
        QCOMPARE(GetFile(dir / "ru.txt"), Text("\xcf\xf0\xe8\xe2\xe5\xf2\r\n\xec\xe8\xf0\n"));
        QCOMPARE(person.boxes.size(), std::size_t(0));
        Pick(Form1->FileList, "odd.txt");
        Click(Form1->Btn_Refresh);
        QCOMPARE(person.boxes.size(), std::size_t(1));
    }

    // Lines added to a memo are laid out when the loop has a turn; input that comes first must
    // still find them there, or the person's edit would drop them.
    void linesAddedBeforeTypingAreKept() {
        OpenWindow();
        Form1->Editor->Lines().Add("one");
        Form1->Editor->Lines().Add("two");
        auto* editor = static_cast<QPlainTextEdit*>(Form1->Editor->Widget());
        // The key goes straight to the widget, with no turn of the event loop since the lines were
        // added. Ctrl+End must land on the empty third line, after "two" and its break; there the
        // mark is typed.
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Exclam);
        QCOMPARE(Form1->Editor->Text(), Text("one\r\ntwo\r\n!"));
    }

    // A full-path entry opens at its own path, as the content run reads it.
    void reopenOfAFullPathEntry() {
        Folder dir, other;
        other.Put("far.txt", "far\r\n");
        InFolder in(dir.Path());
        OpenWindow();
        Form1->FileList->Items().Add(other / "far.txt");
        Pick(Form1->FileList, other / "far.txt");
        Click(Form1->Btn_Refresh);
        QCOMPARE(Form1->EditPath->Text(), other / "far.txt");
        // The break of the file and the one added by "Reopen" stand side by side. On saving, one
        // is taken off, so "near" with a single break is written without any.
        QCOMPARE(Form1->Editor->Text(), Text("far\r\n\r\n"));
        Form1->Editor->SetText("near\r\n");
        Click(Form1->Btn_Save);
        QCOMPARE(GetFile(other / "far.txt"), Text("near"));
    }

    void reopenOfAFileThatIsGoneThenSaveCreatesIt() {
        Folder dir;
        InFolder in(dir.Path());
        OpenWindow();
        Form1->Found->Items().Add("gone.txt");
        Pick(Form1->Found, "gone.txt");
        Click(Form1->Btn_Refresh);
        // A missing file opens as an empty text without stopping "Reopen", and the path is set as
        // usual, so "Save" knows where to create the file.
        QCOMPARE(Form1->Editor->Text(), Text("\r\n"));
        QCOMPARE(Form1->EditPath->Text(), dir / "gone.txt");
        Click(Form1->Btn_Save);
        // GetFile gives "<missing>" for a file that does not exist. An empty text therefore proves
        // that an empty file was made.
        QCOMPARE(GetFile(dir / "gone.txt"), Text());
    }

    // A write that fails is shown; the editor keeps what was typed.
    void aFailedWriteIsShownAndTheTextStays() {
        Folder dir;
        // The file is made read-only next, and the refused write further down depends on that.
        // File modes do not hold back the superuser, so the test needs an ordinary account.
        dir.Put("ro.txt", "old");
        ::chmod((dir / "ro.txt").c_str(), 0444);
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        Form1->Editor->SetText("typed");
        Click(Form1->Btn_Save); // nothing opened yet
        QCOMPARE(person.boxes.size(), std::size_t(1));
        QCOMPARE(person.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(person.boxes[0].text, QString("Cannot write \"\": Invalid filename"));

        Pick(Form1->FileList, "ro.txt");
        Click(Form1->Btn_Refresh);
        // "Reopen" has replaced the editor's text with "old", so the text is set anew. It differs
        // from the file, which lets the check below see that nothing was written.
        Form1->Editor->SetText("typed");
        Click(Form1->Btn_Save);
        QCOMPARE(person.boxes.size(), std::size_t(2));
        QCOMPARE(person.boxes[1].text,
                 Qs("Cannot write \"" + dir / "ro.txt" + "\": File access denied"));
        QCOMPARE(GetFile(dir / "ro.txt"), Text("old"));

        // The folder does not exist, so the write fails on the path and not on permissions. Only
        // the start of the message is compared, as its ending is not fixed here.
        person.answer = Choose(dir / "no-such-folder/new.txt");
        Click(Form1->Btn_SaveAs);
        QCOMPARE(person.boxes.size(), std::size_t(3));
        QVERIFY(person.boxes[2].text.startsWith(
            Qs("Cannot write \"" + dir / "no-such-folder/new.txt")));
        QCOMPARE(Form1->Editor->Text(), Text("typed"));
        // An empty path would make QDir list the current directory, and the next check would then
        // look at the wrong place.
        QCOMPARE(dir.Path().empty(), false);
        // Hidden files are included so that a temporary file left behind by a failed write would
        // show up.
        QCOMPARE(QDir(Qs(dir.Path())).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"ro.txt"}); // nothing else written
    }

    void saveAsWritesElsewhereAndLeavesEditPath() {
        Folder dir;
        dir.Put("a.txt", "one\r\ntwo");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        QStringList filters;
        person.answer = [&](QDialog& d) {
            filters = static_cast<QFileDialog&>(d).nameFilters();
            return Choose(dir / "copy.txt")(d);
        };
        // A filter that the click has to replace. If it were set only once, when the window is
        // made, the stale one would reach the dialog.
        Form1->FileSaver->SetFilter("stale|*.x");
        Pick(Form1->FileList, "a.txt");
        Click(Form1->Btn_Refresh);
        Click(Form1->Btn_SaveAs);
        QCOMPARE(filters, QStringList{QString::fromUtf8("Всякая хня (*)")}); // set on every click
        QCOMPARE(GetFile(dir / "copy.txt"), Text("one\r\ntwo"));
        QCOMPARE(Form1->EditPath->Text(), dir / "a.txt");

        Form1->Editor->SetText("changed");
        // "Save As" writes a copy without making it the current file. "Save" still goes to the
        // path in EditPath, and copy.txt keeps its earlier text.
        Click(Form1->Btn_Save); // still the file that "Reopen" opened
        QCOMPARE(GetFile(dir / "a.txt"), Text("changed"));
        QCOMPARE(GetFile(dir / "copy.txt"), Text("one\r\ntwo"));

        // Removed so that a cancel that wrote to the earlier choice would be noticed: the file
        // would exist again.
        QVERIFY(QFile::remove(Qs(dir / "copy.txt")));
        person.answer = Cancel; // the dialog still holds copy.txt
        Click(Form1->Btn_SaveAs);
        QCOMPARE(GetFile(dir / "copy.txt"), Text("<missing>"));
        QCOMPARE(person.boxes.size(), std::size_t(0));
    }

    // Fault: "Save" overwrote a file that another program had written since "Reopen", unasked.
    // Kept, the file and the editor's text stay; overwritten, the editor's text is the file.
    void saveAsksBeforeOverwritingAFileChangedOnDisk() {
        Folder dir;
        dir.Put("a.txt", "first");
        InFolder in(dir.Path());
        OpenWindow();
        Person person;
        Pick(Form1->FileList, "a.txt");
        Click(Form1->Btn_Refresh);
        Form1->Editor->SetText("mine");
        // The file still holds what "Reopen" read, so the write goes ahead. After it the written
        // text is the state to compare with, or the second "Save" would ask about the editor's own
        // work.
        Click(Form1->Btn_Save); // unchanged on disk: no question
        QCOMPARE(person.boxes.size(), std::size_t(0));
        QCOMPARE(GetFile(dir / "a.txt"), Text("mine"));
        Click(Form1->Btn_Save); // its own write is no change either
        QCOMPARE(person.boxes.size(), std::size_t(0));

        // Another program writes the file, keeping its size, within the same second.
        dir.Put("a.txt", "them");
        // A third text, different from "mine" and "them", so the checks can tell whose text is in
        // the file and whose in the editor. The two on disk are both four bytes long, so a
        // comparison of sizes would see no change.
        Form1->Editor->SetText("edited");
        QMessageBox::Icon asked = QMessageBox::NoIcon;
        // The returned code decides the question: Rejected keeps the file as it is, Accepted lets
        // the editor's text overwrite it.
        person.answerBox = [&](QMessageBox& box) {
            asked = box.icon();
            return int(QDialog::Rejected);
        };
        Click(Form1->Btn_Save);
        QCOMPARE(person.boxes.size(), std::size_t(1));
        QCOMPARE(asked, QMessageBox::Question);
        // In steps: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string in
        // a Release build.
        std::string question = "\"";
        question += dir / "a.txt";
        question += "\" has changed on disk since it was opened. Overwrite it with the editor's "
                    "text?";
        QCOMPARE(person.boxes[0].text, Qs(question));
        QCOMPARE(GetFile(dir / "a.txt"), Text("them"));
        QCOMPARE(Form1->Editor->Text(), Text("edited"));

        person.answerBox = [](QMessageBox&) { return int(QDialog::Accepted); };
        Click(Form1->Btn_Save);
        QCOMPARE(person.boxes.size(), std::size_t(2));
        QCOMPARE(GetFile(dir / "a.txt"), Text("edited"));
        // The accepted overwrite becomes the new known state, so the same change is not asked
        // about twice.
        Click(Form1->Btn_Save); // overwritten by the editor: no longer changed
        QCOMPARE(person.boxes.size(), std::size_t(2));

        // A file made where "Reopen" found none, and one removed since, are changes too.
        Form1->Found->Items().Add("gone.txt");
        Pick(Form1->Found, "gone.txt");
        // Nothing exists at this path yet, and "Reopen" takes that as the state to compare with.
        // The file put there next is thus a change, although no earlier content was ever read.
        Click(Form1->Btn_Refresh);
        dir.Put("gone.txt", "made meanwhile");
        person.answerBox = [](QMessageBox&) { return int(QDialog::Rejected); };
        Click(Form1->Btn_Save);
        QCOMPARE(person.boxes.size(), std::size_t(3));
        QCOMPARE(GetFile(dir / "gone.txt"), Text("made meanwhile"));
        // Opened again, now with its content, so that the removal is the only change. The refusal
        // still stands from above, and "Save" must not bring the file back.
        Pick(Form1->Found, "gone.txt");
        Click(Form1->Btn_Refresh);
        QVERIFY(QFile::remove(Qs(dir / "gone.txt")));
        Click(Form1->Btn_Save);
        QCOMPARE(person.boxes.size(), std::size_t(4));
        QCOMPARE(GetFile(dir / "gone.txt"), Text("<missing>"));
    }

    // Fault: "Save As" opened in the folder the directory list shows, without the name chosen
    // last; it keeps that name, in its folder, from one "Save As" to the next.
    void saveAsOffersTheNameChosenLast() {
        Folder dir;
        dir.MakeFolder("work");
        dir.MakeFolder("elsewhere");
        dir.Put("work/a.txt", "text");
        InFolder in((dir / "work").c_str());
        OpenWindow();
        Form1->DirList->SetDirectory(dir / "work");
        Person person;
        QString startedAt, offered;
        // Shared by both answers. It has to run before Choose, which picks a file in the dialog
        // and would hide the folder and name that were offered.
        auto look = [&](QDialog& d) {
            auto& dialog = static_cast<QFileDialog&>(d);
            startedAt = dialog.directory().absolutePath();
            const QStringList selected = dialog.selectedFiles();
            // first() must not be called on an empty list, so a dialog that offers no name gives
            // an empty string.
            offered = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
        };
        person.answer = [&](QDialog& d) {
            look(d);
            return Choose(dir / "elsewhere/copy.txt")(d);
        };
        Click(Form1->Btn_SaveAs); // before any choice: the folder shown
        QCOMPARE(startedAt, Qs(dir / "work"));
        // Nothing was opened or typed, so the file is empty. It exists, though, which a comparison
        // with "<missing>" would deny.
        QCOMPARE(GetFile(dir / "elsewhere/copy.txt"), Text(""));
        person.answer = [&](QDialog& d) {
            look(d);
            return Cancel(d);
        };
        // The first pass follows a completed "Save As", the second the cancel given in the first.
        // Both must offer copy.txt in elsewhere, though the directory list still shows work: a
        // cancel does not forget the choice.
        for (const char* time : {"after a choice", "after a cancel"}) {
            startedAt.clear();
            offered.clear();
            Click(Form1->Btn_SaveAs);
            QVERIFY2(startedAt == Qs(dir / "elsewhere"), time);
            QVERIFY2(offered == "copy.txt", time);
        }
        QCOMPARE(person.boxes.size(), std::size_t(0));
    }
};

// Supplies main with the application object that the widgets need and runs the slots. The class is
// declared in a .cpp file, so its moc output has to be included after it, as the next line does;
// without it the class would not link.
QTEST_MAIN(HandlersTest)
#include "HandlersTest.moc"
