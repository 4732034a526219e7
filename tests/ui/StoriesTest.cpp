// User stories end to end through the real controls and dialogs, as a person works the window:
// each checks the files on disk, `Log` and "Result.txt" byte for byte.
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "Folders.h"
#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

class StoriesTest : public QObject {
    Q_OBJECT

    // The program starts in `start`, the home of "Result.txt"; the files are elsewhere.
    std::unique_ptr<Folder> start_, work_;
    std::unique_ptr<InFolder> in;
    const Folder& Start() const { return *start_; }
    const Folder& Work() const { return *work_; }
    std::unique_ptr<Person> person;

    // Read afresh from disk on each call, so it can be compared after every run. A report that was
    // not written reads as "<missing>", which the rename and edit stories rely on.
    Text Result() const { return GetFile(Start() / "Result.txt"); }
    // The closing count of a run, which counts changed files and appears in `Log` but not in
    // "Result.txt".
    Text Counted(int n) const { return SystemText("Всего файлов:") + "\r\n" + std::to_string(n); }

    // The answer is set first because the folder dialog opens and closes inside the click. It then
    // goes back to Cancel, so a later dialog does not pick this folder again by accident.
    void SelectWorkFolder() {
        person->answer = Choose(Work().Path());
        Click(Form1->Btn_SelFolder);
        person->answer = Cancel;
        QCOMPARE(Form1->DirList->Directory(), Work().Path());
    }

  private slots:
    void initTestCase() { Application->SetTitle(SystemText("Стровикс Текста")); }
    // The order matters: the start folder must exist before `in` is given its path, and the person
    // must be there before the window opens.
    void init() {
        start_ = std::make_unique<Folder>();
        work_ = std::make_unique<Folder>();
        in = std::make_unique<InFolder>(Start().Path());
        person = std::make_unique<Person>();
        OpenWindow();
    }
    void cleanup() {
        QCOMPARE(person->boxes.size(), std::size_t(0)); // no story meets an error
        // The window goes first, while the person and the folders it worked with still exist.
        delete Form1;
        person.reset();
        in.reset();
        work_.reset();
        start_.reset();
    }

    // Pick a directory, type the pair, untick "Replace by table", "Replace!".
    void theTypicalRequest() {
        // The four files cover a plain match, no match, two matches in other letter case, and an
        // extension that the list leaves out.
        Work().Put("a.txt", "hello world");
        Work().Put("b.txt", "nothing here");
        Work().Put("c.txt", "Hello\r\nHELLO");
        Work().Put("d.log", "hello");
        SelectWorkFolder();
        QCOMPARE(ItemsOf(*Form1->FileList), (std::vector<Text>{"a.txt", "b.txt", "c.txt"}));
        Type(Form1->rFrom, "hello");
        Type(Form1->rTo, "bye");
        // The box starts ticked, so one click switches the run from the table to the typed pair.
        Click(Form1->ReplType);
        QVERIFY(!Form1->ReplType->Checked());
        Click(Form1->Btn_Replace);

        QCOMPARE(GetFile(Work() / "a.txt"), Text("bye world"));
        QCOMPARE(GetFile(Work() / "b.txt"), Text("nothing here"));
        QCOMPARE(GetFile(Work() / "c.txt"), Text("bye\r\nbye"));
        QCOMPARE(GetFile(Work() / "d.log"), Text("hello"));
        // Only changed files are listed: b.txt was read without a match and has no line here.
        const Text block = "-------------\r\nFrom \"hello\" to \"bye\":\r\n\r\n" +
                           Work() / "a.txt" + "\r\n" + Work() / "c.txt";
        QCOMPARE(Form1->Log->Text(), block + "\r\n" + Counted(2) + "\r\n");
        // Each block in the file is preceded by two line breaks and ends without one, so a later
        // block can simply follow it.
        QCOMPARE(Result(), "\r\n\r\n" + block);
        QCOMPARE(Form1->Lbl_Progress->Caption(), Text("Completed %)"));
        // The bar counts files processed, not files changed: 3 here, against the 2 in the log.
        QCOMPARE(Form1->PB->Position(), 3);
        QVERIFY(Form1->DirList->Enabled() && Form1->Ext->Enabled());
    }

    // "Load Table", then "Replace!" in table mode; then a relative table path, which is taken
    // from the directory the list shows at the run.
    void loadTableThenReplaceByTable() {
        Folder tables;
        // Spaces around the names, the indent and the empty line must not count: "red cat" has to
        // become "blue dog", which needs both pairs read without their blanks.
        tables.Put("t.txt", "cat = dog\r\n\r\n  red=blue\r\n");
        Work().Put("one.txt", "red cat");
        Work().Put("two.txt", "Cat");
        Work().Put("three.txt", "none");
        Work().MakeFolder("sub");
        Work().Put("sub/rel.txt", "dog=cow");
        Work().Put("sub/x.txt", "a dog");
        SelectWorkFolder();
        person->answer = Choose(tables / "t.txt");
        Click(Form1->Btn_SelTab);
        QCOMPARE(Form1->TablePath->Text(), tables / "t.txt");
        // Table mode is needed for the next click and is expected here without the box being
        // touched.
        QVERIFY(Form1->ReplType->Checked());
        Click(Form1->Btn_Replace);

        QCOMPARE(GetFile(Work() / "one.txt"), Text("blue dog"));
        QCOMPARE(GetFile(Work() / "two.txt"), Text("dog"));
        QCOMPARE(GetFile(Work() / "three.txt"), Text("none"));
        const Text block = "-------------\r\nTable \"" + tables / "t.txt" + "\" used:\r\n\r\n" +
                           Work() / "one.txt" + "\r\n" + Work() / "two.txt";
        QCOMPARE(Form1->Log->Text(), block + "\r\n" + Counted(2) + "\r\n");
        QCOMPARE(Result(), "\r\n\r\n" + block);

        Form1->TablePath->SetText("rel.txt");
        Form1->DirList->SetDirectory(Work() / "sub");
        // The directory also holds rel.txt, the table itself. Clearing the list and adding x.txt
        // by hand keeps the table out of its own run, where its "dog=cow" would match too.
        Click(Form1->Btn_DelFile);
        Form1->FileList->Items().Add("x.txt");
        Click(Form1->Btn_Replace);
        QCOMPARE(GetFile(Work() / "sub/x.txt"), Text("a cow"));
        // The header quotes the table path as it was entered, while the changed file is given with
        // its full path.
        const Text second =
            "-------------\r\nTable \"rel.txt\" used:\r\n\r\n" + Work() / "sub/x.txt";
        // The log keeps the first run's text and adds the second below it, each with its own
        // count.
        QCOMPARE(Form1->Log->Text(),
                 block + "\r\n" + Counted(2) + "\r\n" + second + "\r\n" + Counted(1) + "\r\n");
        QCOMPARE(Result(), "\r\n\r\n" + block + "\r\n\r\n" + second);
    }

    // "O" joins the lines around a blank line; three breaks in a row keep one.
    void optimizeAFileWithBlankLines() {
        // The pair is two line breaks to nothing. Between "one" and "two" both breaks go, giving
        // "onetwo"; of the three after "three" the first two go and one stays. The single breaks
        // in g.txt do not match.
        Work().Put("f.txt", "one\r\n\r\ntwo\r\nthree\r\n\r\n\r\nfour\r\n");
        Work().Put("g.txt", "single\r\nbreaks\r\n");
        SelectWorkFolder();
        Click(Form1->Btn_Optimize);
        QCOMPARE(GetFile(Work() / "f.txt"), Text("onetwo\r\nthree\r\nfour\r\n"));
        QCOMPARE(GetFile(Work() / "g.txt"), Text("single\r\nbreaks\r\n"));
        // The header prints the searched text raw, so its two line breaks split the quoted part
        // over several lines.
        const Text block = "-------------\r\nFrom \"\r\n\r\n\" to \"\":\r\n\r\n" + Work() / "f.txt";
        QCOMPARE(Form1->Log->Text(), block + "\r\n" + Counted(1) + "\r\n");
        QCOMPARE(Result(), "\r\n\r\n" + block);

        Click(Form1->Btn_Replace); // the boxes still hold the pair: the same operation
        QCOMPARE(GetFile(Work() / "f.txt"), Text("onetwo\r\nthree\r\nfour\r\n"));
        // A run that changes nothing still writes its header. It ends after one break, because the
        // second break seen in other blocks belongs to the first listed path.
        QCOMPARE(Result(), "\r\n\r\n" + block + "\r\n\r\n" +
                               "-------------\r\nFrom \"\r\n\r\n\" to \"\":\r\n");
    }

    // "Rename", then a move of the directory list away and back shows the new names.
    void renameThenMoveAwayAndBack() {
        Work().Put("draft one.txt", "1");
        // The capital D checks that names are matched without regard to case: this becomes "done
        // two.txt".
        Work().Put("Draft two.txt", "2");
        Work().Put("final.txt", "3");
        Work().MakeFolder("elsewhere");
        SelectWorkFolder();
        Type(Form1->rFrom, "draft");
        Type(Form1->rTo, "done");
        Click(Form1->ReplType);
        Click(Form1->Btn_Rename);
        QCOMPARE(ItemsOf(*Form1->FileList), // not re-read
                 (std::vector<Text>{"draft one.txt", "Draft two.txt", "final.txt"}));
        QCOMPARE(Form1->Lbl_Progress->Caption(), Text("Progress: 100%"));

        // This folder has no files to list, so the list must empty; coming back then forces a
        // fresh reading from disk.
        Form1->DirList->SetDirectory(Work() / "elsewhere");
        QCOMPARE(Form1->FileList->Items().Count(), 0);
        Form1->DirList->SetDirectory(Work().Path());
        QCOMPARE(ItemsOf(*Form1->FileList),
                 (std::vector<Text>{"done one.txt", "done two.txt", "final.txt"}));
        QCOMPARE(GetFile(Work() / "done one.txt"), Text("1"));
        QCOMPARE(GetFile(Work() / "done two.txt"), Text("2"));
        QCOMPARE(GetFile(Work() / "final.txt"), Text("3"));
        // Renaming leaves no report, neither in the log nor as a file.
        QCOMPARE(Form1->Log->Text(), Text());
        QCOMPARE(Result(), Text("<missing>"));
    }

    // "Find", "Add", "Reopen", an edit, "Save" and "Save As".
    void findAddReopenEditSave() {
        Work().Put("a.txt", "Alpha\r\nbeta");
        Work().Put("b.txt", "gamma");
        Work().Put("c.txt", "ALPHA");
        SelectWorkFolder();
        Type(Form1->rFrom, "alpha");
        Click(Form1->Btn_Find);
        // A second search adds its hits below the first ones instead of replacing them.
        Click(Form1->Btn_Find);
        QCOMPARE(ItemsOf(*Form1->Found),
                 (std::vector<Text>{"a.txt", "c.txt", "a.txt", "c.txt"})); // twice listed
        QCOMPARE(Form1->Lbl_Progress->Caption(), Text("Search:"));
        Pick(Form1->Found, "c.txt");
        Click(Form1->Btn_ToList); // already in the file set
        QCOMPARE(Form1->FileList->Items().Count(), 3);
        // With the list emptied, the same pick is no longer a duplicate and has to be added.
        Click(Form1->Btn_DelFile);
        Click(Form1->Btn_ToList);
        QCOMPARE(ItemsOf(*Form1->FileList), std::vector<Text>{"c.txt"});

        Pick(Form1->Found, "a.txt");
        Click(Form1->Btn_Refresh);
        QCOMPARE(Form1->EditPath->Text(), Work() / "a.txt");
        // The editor's text ends with a line break that the file lacks. Saving must not write it,
        // as the comparison after "Save" shows.
        QCOMPARE(Form1->Editor->Text(), Text("Alpha\r\nbeta\r\n"));
        auto* editor = static_cast<QPlainTextEdit*>(Form1->Editor->Widget());
        editor->moveCursor(QTextCursor::Start);
        // The letter has no key code of its own, so the event carries it as text under
        // Key_unknown.
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString::fromUtf8("Ω"), {});
        QTest::keyClick(editor, Qt::Key_Space);
        Click(Form1->Btn_Save);
        QCOMPARE(GetFile(Work() / "a.txt"), SystemText("Ω Alpha\r\nbeta"));

        person->answer = Choose(Work() / "copy.txt");
        Click(Form1->Btn_SaveAs);
        person->answer = Cancel;
        QCOMPARE(GetFile(Work() / "copy.txt"), SystemText("Ω Alpha\r\nbeta"));
        // "Save As" writes a copy, but the path shown stays with the file that was opened.
        QCOMPARE(Form1->EditPath->Text(), Work() / "a.txt");
        QCOMPARE(GetFile(Work() / "b.txt"), Text("gamma"));
        QCOMPARE(GetFile(Work() / "c.txt"), Text("ALPHA"));
        QCOMPARE(Form1->Log->Text(), Text()); // only the content run reports
        QCOMPARE(Result(), Text("<missing>"));
    }
    // In a single-byte code page a character it lacks, typed or pasted, shows at once as what
    // the run uses: the boxes, the header in `Log` and "Result.txt", the files and the editor's
    // "Save" all agree.
    void typingWhatTheCodePageLacks_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("from"); // typed
        QTest::addColumn<QString>("to");   // pasted
        QTest::addColumn<QString>("file"); // before, as UTF-8
        QTest::addColumn<QString>("fromShown");
        QTest::addColumn<QString>("toShown");
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<QString>("pasted"); // into the editor
        QTest::addColumn<QString>("saved");
        // CP1251 lacks é, ½ and →, which become "e", " 1/2 " and "->"; it has the dash and the
        // angle quotes, so in the pasted text only the last é changes.
        QTest::newRow("CP1251") << QByteArray("ru_RU.CP1251") << QString::fromUtf8("café")
                                << QString::fromUtf8("x½y→") << QString::fromUtf8("un cafe noir")
                                << QString("cafe") << QString("x 1/2 y->")
                                << QString("un x 1/2 y-> noir") << QString::fromUtf8(" — «ok» é")
                                << QString::fromUtf8("un x 1/2 y-> noir — «ok» e");
        // KOI8-R lacks «, », № and the long dash, but has ё. So "«№»" is searched as "<<No>>",
        // which is how the file already spells it, and the match succeeds.
        QTest::newRow("KOI8-R") << QByteArray("ru_RU.KOI8-R") << QString::fromUtf8("«№»")
                                << QString::fromUtf8("—") << QString::fromUtf8("да <<No>>")
                                << QString("<<No>>") << QString("--") << QString::fromUtf8("да --")
                                << QString::fromUtf8(" «ё»") << QString::fromUtf8("да -- <<ё>>");
    }
    void typingWhatTheCodePageLacks() {
        QFETCH(QByteArray, locale);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, file);
        QFETCH(QString, fromShown);
        QFETCH(QString, toShown);
        QFETCH(QString, replaced);
        QFETCH(QString, pasted);
        QFETCH(QString, saved);
        // init() opened this window before the row's locale was set; the story needs one created
        // under it.
        delete Form1;
        Locale codePage(locale.constData());
        if (!codePage.Ok()) QSKIP("test locale not built");
        OpenWindow();
        Work().Put("a.txt", FromQt(file));
        SelectWorkFolder();
        auto* fromBox = static_cast<QLineEdit*>(Form1->rFrom->Widget());
        auto* toBox = static_cast<QLineEdit*>(Form1->rTo->Widget());
        // One box is filled by key events and the other by Ctrl+V, so both ways in are covered.
        TypeText(fromBox, from);
        QGuiApplication::clipboard()->setText(to);
        toBox->setFocus();
        QTest::keyClick(toBox, Qt::Key_V, Qt::ControlModifier);
        // Checked before the run starts: the substitution has to happen on input, not when the
        // files are processed.
        QCOMPARE(fromBox->text(), fromShown);
        QCOMPARE(toBox->text(), toShown);
        Click(Form1->ReplType);
        Click(Form1->Btn_Replace);

        QCOMPARE(GetFile(Work() / "a.txt"), FromQt(replaced));
        const Text block = "-------------\r\nFrom \"" + FromQt(fromShown) + "\" to \"" +
                           FromQt(toShown) + "\":\r\n\r\n" + Work() / "a.txt";
        QCOMPARE(Form1->Log->Text(), block + "\r\n" + Counted(1) + "\r\n");
        QCOMPARE(Result(), "\r\n\r\n" + block);

        Pick(Form1->FileList, "a.txt");
        Click(Form1->Btn_Refresh);
        auto* editor = static_cast<QPlainTextEdit*>(Form1->Editor->Widget());
        editor->setFocus();
        editor->moveCursor(QTextCursor::Start);
        // The paste must land behind the existing text, at the end of the first line, since
        // `saved` is the replaced text followed by the pasted one.
        editor->moveCursor(QTextCursor::EndOfBlock);
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editor->document()->firstBlock().text(), saved);
        Click(Form1->Btn_Save);
        QCOMPARE(GetFile(Work() / "a.txt"), FromQt(saved));
    }
};

// Creates a full QApplication, which the widgets and the clipboard need, and runs the private
// slots as tests.
QTEST_MAIN(StoriesTest)
#include "StoriesTest.moc"
