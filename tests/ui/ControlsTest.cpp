// The control layer as the handlers rely on it, driven through the real Qt widgets.
#include <algorithm>
#include <clocale>
#include <random>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTimer>
#include <sys/stat.h>

#include "FileError.h"
#include "Folders.h"
#include "Paths.h"
#include "UiSupport.h"
#include "controls/Controls.h"
#include "controls/FileControls.h"
#include "controls/Forms.h"
#include "controls/Lists.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// Counts the events a control raises.
struct Counter {
    // The handler keeps a pointer to this Counter, so the Counter must stay alive and unmoved
    // while the control can raise the event; a copy would keep its own count.
    int count = 0;
    TNotifyEvent Handler() {
        return [this](TObject*) { ++count; };
    }
};

// The cast is unchecked, so pass only controls whose widget is a QListView, such as the list boxes
// and the directory list below.
QListView* ViewOf(TControl* c) {
    return static_cast<QListView*>(c->Widget());
}

// Item views take mouse input on their viewport, and visualRect() gives viewport coordinates, so
// the click goes there and not to the view itself. The row has to be on screen, which is why
// callers set the bounds and show the form first.
void ClickRow(TControl* list, int row) {
    QListView* view = ViewOf(list);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(row, 0)).center());
}

// Copies the items in list order, so one comparison with a vector checks count, order and
// duplicates together.
std::vector<Text> ItemsOf(const TCustomListBox& list) {
    std::vector<Text> items;
    for (int i = 0; i < list.Items().Count(); ++i)
        items.push_back(list.Items().Strings(i));
    return items;
}

} // namespace

// Qt Test runs the private slots as tests and takes a slot ending in _data as the row table of the
// test of that name. QCOMPARE and QVERIFY return from the slot on failure, so the tests leave
// their controls to the form and do no clean-up of their own.
class ControlsTest : public QObject {
    Q_OBJECT

    TForm* host = nullptr;

  private slots:
    // Runs once before the tests. The message box tests further down expect this title as the
    // caption of their boxes.
    void initTestCase() { Application->SetTitle(SystemText("Стровикс Текста")); }
    // Runs before each test function and again before each data row, so no row sees controls or
    // text left by another.
    void init() {
        host = new TForm(nullptr);
        host->SetClientSize(400, 300);
    }
    // Runs even when a test stopped at a failed check. By then the test's local variables are gone
    // while its controls still hold handlers that point to them, so deleting the form must not
    // raise those events.
    void cleanup() {
        delete host;
        host = nullptr;
    }

    // ---- edit box

    void editChangeOnlyOnRealChange_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("events");
        // A box starts empty, so setting empty text is no change, even the first time.
        QTest::newRow("same empty text") << QByteArray() << QByteArray() << 0;
        QTest::newRow("new text") << QByteArray() << QByteArray("a") << 1;
        QTest::newRow("same text again") << QByteArray("a") << QByteArray("a") << 0;
        // The line breaks must not be stripped or turned into blanks on their way in: that would
        // break the byte comparison here and could raise an event in the row that sets them again.
        QTest::newRow("line breaks") << QByteArray("x") << QByteArray("\r\n\r\n") << 1;
        QTest::newRow("line breaks again") << QByteArray("\r\n\r\n") << QByteArray("\r\n\r\n") << 0;
        QTest::newRow("to empty") << QByteArray("a") << QByteArray() << 1;
        QTest::newRow("letter case counts") << QByteArray("a") << QByteArray("A") << 1;
    }
    void editChangeOnlyOnRealChange() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(int, events);
        auto* edit = new TEdit(host);
        // Set before the handler is attached, so that only the second SetText can be counted. For
        // the row "x" to two line breaks the count is 1, not 2.
        edit->SetText(before.toStdString());
        Counter changes;
        edit->OnChange = changes.Handler();
        edit->SetText(after.toStdString());
        QCOMPARE(changes.count, events);
        QCOMPARE(QByteArray::fromStdString(edit->Text()), after); // byte for byte, CR LF included
    }

    void editTypingRaisesChangePerRealChange() {
        auto* edit = new TEdit(host);
        host->Show();
        Counter changes;
        std::vector<Text> seen;
        // Reading Text() inside the handler checks that the new text is already in place when the
        // event is raised.
        edit->OnChange = [&](TObject*) {
            ++changes.count;
            seen.push_back(edit->Text());
        };
        auto* line = static_cast<QLineEdit*>(edit->Widget());
        QTest::keyClicks(line, "ab");
        // After "ab" the first two presses give "a" and "", which with the two typed letters makes
        // four events; the third press finds an empty box.
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClick(line, Qt::Key_Backspace); // nothing left to delete: no change
        QCOMPARE(changes.count, 4);
        QCOMPARE(seen, (std::vector<Text>{"a", "ab", "a", ""}));
    }

    // "O" puts two line breaks into the single-line box; they must show and survive typing.
    void editShowsLineBreaksAndKeepsThemThroughTyping() {
        auto* edit = new TEdit(host);
        host->Show();
        // Four bytes become four visible symbols, one for each CR and LF, so caret positions and
        // bytes still match one to one.
        edit->SetText("\r\n\r\n");
        auto* line = static_cast<QLineEdit*>(edit->Widget());
        QCOMPARE(line->text(), QString::fromUtf8("␍␊␍␊"));
        // Moves the caret to the end without selecting; with the text selected, the typed "x"
        // would replace the line breaks.
        line->end(false);
        QTest::keyClicks(line, "x");
        QCOMPARE(edit->Text(), Text("\r\n\r\nx"));
    }

    void editConvertsTheCodePage() {
        // The locale has to be in force before any text is set, because it decides how bytes turn
        // into characters and back.
        Locale cp1251("ru_RU.CP1251");
        if (!cp1251.Ok()) QSKIP("ru_RU.CP1251 locale not built");
        auto* edit = new TEdit(host);
        host->Show();
        edit->SetText("\xCF\xF0\xE8"); // "При" in CP1251
        auto* line = static_cast<QLineEdit*>(edit->Widget());
        QCOMPARE(line->text(), QString::fromUtf8("При"));
        line->end(false);
        // QTest::keyClicks reduces its characters to Latin-1, which has no Cyrillic, so the letter
        // travels as the text of a hand-made key event. In CP1251 it is the single byte B8, which
        // must follow the three bytes already there.
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("ё"));
        QApplication::sendEvent(line, &typed);
        QCOMPARE(QByteArray::fromStdString(edit->Text()), QByteArray("\xCF\xF0\xE8\xB8"));
    }

    // A typed or pasted character that the code page lacks shows at once as what the box holds;
    // the caret stays after what was put in.
    void editShowsWhatTypedCharactersBecome_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("before"); // bytes set by the program
        QTest::addColumn<int>("at");            // the caret when typing starts
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QByteArray>("held"); // the box's text, as UTF-8
        const QByteArray cp1251 = "ru_RU.CP1251", koi8 = "ru_RU.KOI8-R";
        // CP1251 has no accented e, so the plain letter takes its place; one character for one,
        // hence caret 4.
        QTest::newRow("accent typed") << cp1251 << QByteArray() << 0 << QString::fromUtf8("café")
                                      << false << QString("cafe") << 4 << QByteArray("cafe");
        // The fraction becomes five characters, a blank on both sides included: 1 + 5 + 1 = 7, and
        // the caret has to move by the length of the replacement, not by the three characters
        // pasted.
        QTest::newRow("fraction pasted")
            << cp1251 << QByteArray() << 0 << QString::fromUtf8("x½y") << true << QString("x 1/2 y")
            << 7 << QByteArray("x 1/2 y");
        // The caret starts between "a" and "b". The arrow turns into two characters, so the caret
        // ends at 1 + 2 = 3, before the untouched "b".
        QTest::newRow("arrow pasted in the middle")
            << cp1251 << QByteArray("ab") << 1 << QString::fromUtf8("→") << true << QString("a->b")
            << 3 << QByteArray("a->b");
        // Characters with no near equivalent give one question mark apiece, so the length of the
        // input is kept.
        QTest::newRow("none: question mark")
            << cp1251 << QByteArray() << 0 << QString::fromUtf8("日本") << false << QString("??")
            << 2 << QByteArray("??");
        // These five characters all exist in CP1251 and must come through unreplaced, the
        // quotation marks and the number sign too.
        QTest::newRow("letters of the set stay")
            << cp1251 << QByteArray() << 0 << QString::fromUtf8("Ёж«№»") << true
            << QString::fromUtf8("Ёж«№»") << 5 << QByteArray("Ёж«№»");
        // The symbols shown for CR and LF are not in the code page either, yet they must not be
        // replaced: the box still holds the two real bytes. They fill positions 0 and 1, so typing
        // starts at 2 and ends at 3.
        QTest::newRow("line breaks set by O stay")
            << cp1251 << QByteArray("\r\n") << 2 << QString::fromUtf8("é") << false
            << QString::fromUtf8("␍␊e") << 3 << QByteArray("\r\ne");
        // KOI8-R lacks the quotation marks, the number sign and the dash that CP1251 has, so the
        // same kind of text is spelled out. Ten characters go in and 13 come out, because the two
        // quotation marks and the dash... each grow by one.
        QTest::newRow("KOI8-R typography pasted")
            << koi8 << QByteArray() << 0 << QString::fromUtf8("«№1 — да»") << true
            << QString::fromUtf8("<<No1 -- да>>") << 13 << QByteArray("<<No1 -- да>>");
        // Under UTF-8 nothing needs replacing: seven characters in, seven shown, caret at 7.
        QTest::newRow("UTF-8 holds everything")
            << QByteArray("C.UTF-8") << QByteArray() << 0 << QString::fromUtf8("café½→日") << true
            << QString::fromUtf8("café½→日") << 7 << QByteArray("café½→日");
    }
    void editShowsWhatTypedCharactersBecome() {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, before);
        QFETCH(int, at);
        QFETCH(QString, input);
        QFETCH(bool, paste);
        QFETCH(QString, shown);
        QFETCH(int, caret);
        QFETCH(QByteArray, held);
        // Declared before the box and kept to the end of the row: setting the bytes, converting
        // the input and the last comparison all depend on this locale.
        Locale codePage(locale.constData());
        if (!codePage.Ok()) QSKIP("test locale not built");
        auto* edit = new TEdit(host);
        host->Show();
        edit->SetText(before.toStdString());
        auto* line = static_cast<QLineEdit*>(edit->Widget());
        line->setFocus();
        // Has to come after SetText, since the position refers to the text that is then in the
        // box.
        line->setCursorPosition(at);
        // Pasting puts the whole input in as a single edit, which takes another route into the
        // widget than typing does; both must give the same kind of result.
        if (paste) {
            QGuiApplication::clipboard()->setText(input);
            QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
        } else {
            TypeText(line, input);
        }
        QCOMPARE(line->text(), shown);
        QCOMPARE(line->cursorPosition(), caret);
        // Text() returns bytes of the row's own code page. Turning them into UTF-8 lets the table
        // state what is held in one encoding for all rows.
        QCOMPARE(QByteArray::fromStdString(CodePageToUtf8(edit->Text())), held);
    }

    // ---- memo

    void memoLines_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QByteArray() << QStringList{};
        // A line break ends a line and does not separate two, so a lone one makes one empty line,
        // not two.
        QTest::newRow("one line break") << QByteArray("\r\n") << QStringList{""};
        QTest::newRow("two lines, as Reopen shows a\\r\\nb")
            << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        // The second break directly after "b" ends an empty third line; the final break itself
        // adds nothing more.
        QTest::newRow("ending with a line break")
            << QByteArray("a\r\nb\r\n\r\n") << QStringList{"a", "b", ""};
        // A last line counts even without its break, so this text and the one with a final break
        // list the same lines.
        QTest::newRow("no final line break") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        // Only the pair CR LF splits lines. A split at a lone CR or LF would give three lines
        // here.
        QTest::newRow("lone CR and LF are bytes")
            << QByteArray("a\rb\nc") << QStringList{"a\rb\nc"};
        QTest::newRow("LF CR is no line break") << QByteArray("a\n\rb") << QStringList{"a\n\rb"};
    }
    void memoLines() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lines);
        auto* memo = new TMemo(host);
        memo->SetText(text.toStdString());
        QStringList got;
        for (int i = 0; i < memo->Lines().Count(); ++i)
            got << QString::fromStdString(memo->Lines().Strings(i));
        QCOMPARE(got, lines);
        // The valid indexes end at Count() - 1. For the empty text this asks for index 0, which
        // must fail too.
        QVERIFY_THROWS_EXCEPTION(EListError, memo->Lines().Strings(memo->Lines().Count()));
    }

    void memoKeepsEveryByteAndShowsTheLines() {
        auto* memo = new TMemo(host);
        // The length is passed because the text contains a zero byte; without it the string would
        // stop after "a". It counts 17 bytes, the two final CR LF pairs included.
        const Text bytes("a\0b\rc\nd\r\n\xff\xfe end\r\n", 17);
        memo->SetText(bytes);
        QCOMPARE(memo->Text(), bytes);
        auto* edit = static_cast<QPlainTextEdit*>(memo->Widget());
        // Two CR LF pairs make three blocks: the two lines and the empty block after the last
        // break. The lone CR and LF must not start blocks of their own.
        QCOMPARE(edit->blockCount(), 3);
        QCOMPARE(edit->document()->firstBlock().text(), QString::fromUtf8("a␀b␍c␊d"));

        // A user's edit keeps the bytes that the symbols stand for.
        host->Show();
        // The caret goes after "d", behind the three symbols, so the edit forces the memo to turn
        // the symbols of this block back into their bytes.
        QTextCursor end(edit->document()->firstBlock());
        end.movePosition(QTextCursor::EndOfBlock);
        edit->setTextCursor(end);
        QTest::keyClicks(edit, "!");
        // Nine bytes reach just past the "!" to the CR of the line break, which shows that the
        // zero byte, the lone CR and the lone LF kept their places.
        QCOMPARE(memo->Text().substr(0, 9), Text("a\0b\rc\nd!\r", 9));
    }

    // Typing and pasting into a memo: only what was put in changes, at once, the caret stays
    // after it, and an undo takes back the edit whole.
    void memoShowsWhatTypedCharactersBecome() {
        Locale cp1251("ru_RU.CP1251");
        if (!cp1251.Ok()) QSKIP("ru_RU.CP1251 locale not built");
        auto* memo = new TMemo(host);
        host->Show();
        memo->SetText("first\r\nsecond\r\n");
        auto* edit = static_cast<QPlainTextEdit*>(memo->Widget());
        edit->setFocus();
        QTextCursor caret(edit->document()->firstBlock());
        caret.movePosition(QTextCursor::EndOfBlock);
        edit->setTextCursor(caret); // after "first"
        // The pasted text mixes characters the code page lacks with a line break and Cyrillic
        // letters it has, so replacing has to work across two blocks of one paste.
        QGuiApplication::clipboard()->setText(QString::fromUtf8(" café →\nx½ Ёж"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        // The two blanks after "1/2" are right: one belongs to the replacement for the fraction,
        // the other was in the pasted text.
        QCOMPARE(edit->toPlainText(), QString::fromUtf8("first cafe ->\nx 1/2  Ёж\nsecond\n"));
        // The document counts a block break as one character, so the length of the expected text
        // up to the caret is its position: 13 + 1 + 9 = 23.
        QCOMPARE(edit->textCursor().position(),
                 int(QString::fromUtf8("first cafe ->\nx 1/2  Ёж").size()));
        // The pasted LF was a line break on the clipboard and is held as CR LF, like the breaks
        // that were in the memo before.
        QCOMPARE(memo->Text(), SystemText("first cafe ->\r\nx 1/2  Ёж\r\nsecond\r\n"));
        // The dash exists in CP1251 and stays, while the accented letter turns into "e". This
        // second edit also lets the undo below start from typed input and reach the paste
        // afterwards.
        TypeText(edit, QString::fromUtf8("—é"));
        QCOMPARE(edit->document()->findBlockByNumber(1).text(), QString::fromUtf8("x 1/2  Ёж—e"));
        // No undo step brings back a character the code page lacks.
        for (int k = 0; k < 10 && edit->document()->isUndoAvailable(); ++k) {
            QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
            for (const char* lost : {"é", "→", "½"})
                QVERIFY(!edit->toPlainText().contains(QString::fromUtf8(lost)));
        }
        // After the undo steps the text is back to what SetText put in, so they must stop there
        // and not undo the program's own text.
        QCOMPARE(edit->toPlainText(), QString("first\nsecond\n"));
    }

    void memoAddsLinesAfterTheLast() {
        auto* log = new TMemo(host);
        log->Lines().Add("one");
        // One Add may carry several lines: the break inside the text counts as a real one, which
        // is why the memo then has three lines after two calls.
        log->Lines().Add("two\r\nthree");
        QCOMPARE(log->Text(), Text("one\r\ntwo\r\nthree\r\n"));
        QCOMPARE(log->Lines().Count(), 3);
        log->SetText("x"); // a last line without a line break gets one before the new line
        log->Lines().Add("y");
        // A text without a final break still has none after Add, whereas lines added to the empty
        // memo above each ended with one.
        QCOMPARE(log->Text(), Text("x\r\ny"));
        log->SetText("a\r"); // the CR and the new line's LF become a line break
        log->Lines().Add("\nb");
        QCOMPARE(log->Lines().Count(), 2);
        QCoreApplication::processEvents(); // added lines are shown when the loop has a turn
        QCOMPARE(static_cast<QPlainTextEdit*>(log->Widget())->blockCount(), 2);
        log->Lines().Clear();
        QCOMPARE(log->Lines().Count(), 0);
    }

    // ---- list boxes

    void listItemsInTheOrderAdded() {
        auto* found = new TListBox(host);
        for (const char* s : {"c.txt", "a.txt", "b.txt", "a.txt"})
            found->Items().Add(s);
        QCOMPARE(ItemsOf(*found), (std::vector<Text>{"c.txt", "a.txt", "b.txt", "a.txt"}));
        QCOMPARE(found->ItemIndex(), -1);
        // Minus one is also what ItemIndex() returns with nothing selected, so deleting the
        // selected item of a list without a selection does nothing.
        found->Items().Delete(-1); // no item: nothing happens
        found->Items().Delete(4);
        QCOMPARE(found->Items().Count(), 4);
        // Deletes by position, not by text: the first "a.txt" goes and the equal one at the end
        // stays.
        found->Items().Delete(1);
        QCOMPARE(ItemsOf(*found), (std::vector<Text>{"c.txt", "b.txt", "a.txt"}));
        found->Items().Clear();
        QCOMPARE(found->Items().Count(), 0);
    }

    void readingTheSelectionOfAListWithNone() {
        auto* found = new TListBox(host);
        found->Items().Add("a");
        try {
            // Passes the -1 of an empty selection straight on as an index. It must raise an error
            // that names the index, not return an empty text.
            found->Items().Strings(found->ItemIndex());
            QFAIL("no error");
        } catch (const Exception& e) {
            QCOMPARE(QString(e.what()), QString("List index out of bounds (-1)"));
        }
        // With one item the only valid index is 0, so 1 is the first one past the end.
        QVERIFY_THROWS_EXCEPTION(EListError, found->Items().Strings(1));
    }

    void sortedListFollowsCompareText() {
        // CompareText orders by the locale in force, so the test fixes one that knows the Russian
        // letters.
        Locale ru("ru_RU.UTF-8");
        if (!ru.Ok()) QSKIP("ru_RU.UTF-8 locale not built");
        // Differential: adding one by one gives the order of a stable sort by CompareText.
        // (Guards against sort keys from strxfrm, which glibc orders unlike strcoll here.)
        const std::vector<Text> alphabet{"a", "B", "b", "ё", "Ё", "е", "ж", "_", "1", ".", "/"};
        // The fixed seed gives the same names on every run, so a failure can be repeated.
        std::mt19937 random(7);
        std::vector<Text> names;
        for (int i = 0; i < 300; ++i) {
            // Names of one to four pieces from a small alphabet collide often. Pairs that differ
            // only in letter case are what shows whether items comparing equal keep the order in
            // which they were added.
            Text n;
            for (int k = 0, len = 1 + int(random() % 4); k < len; ++k)
                n += alphabet[random() % alphabet.size()];
            names.push_back(n);
        }
        // The form stays hidden here on purpose of the comparison: the first display would read
        // the current folder into the list and replace the added names.
        auto* list = new TFileListBox(host);
        for (const Text& n : names)
            list->Items().Add(n);
        std::vector<Text> expected = names;
        // A stable sort is needed, since std::sort may put names that compare equal in either
        // order, and the list promises the order of adding.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Text& a, const Text& b) { return CompareText(a, b) < 0; });
        QCOMPARE(ItemsOf(*list), expected);
        const int upper = list->Items().Add("Ж");
        const int lower = list->Items().Add("ж"); // goes after the items equal to it
        QCOMPARE(lower, upper + 1);
    }

    void foundClickFiresOnEveryPick() {
        auto* found = new TListBox(host);
        // The height leaves empty space under the three rows, which the last click of this test
        // needs.
        found->SetBounds(0, 0, 200, 200);
        for (const char* s : {"a", "b", "c"})
            found->Items().Add(s);
        host->Show();
        Counter clicks;
        found->OnClick = clicks.Handler();
        ClickRow(found, 1);
        QCOMPARE(found->ItemIndex(), 1);
        ClickRow(found, 1); // the item already selected counts too
        QCOMPARE(clicks.count, 2);
        // Moving the selection with the keyboard counts as a pick as well, so the two mouse clicks
        // and this key make three.
        QTest::keyClick(ViewOf(found), Qt::Key_Down);
        QCOMPARE(found->ItemIndex(), 2);
        QCOMPARE(clicks.count, 3);
        found->SetItemIndex(0); // the program's choice is no click
        QCOMPARE(clicks.count, 3);
        // This point lies below the third row but still inside the viewport.
        QTest::mouseClick(ViewOf(found)->viewport(), Qt::LeftButton, {}, QPoint(50, 190));
        QCOMPARE(found->ItemIndex(), 0); // a click below the items keeps the selection
        QCOMPARE(clicks.count, 3);
    }

    void fileListChangeOnlyForAnotherItem() {
        auto* list = new TFileListBox(host);
        list->SetBounds(0, 0, 200, 200);
        for (const char* s : {"a", "b", "c"})
            list->Items().Add(s);
        host->Show(); // reads the (test's) current folder
        for (const char* s : {"a", "b", "c"})
            list->Items().Add(s);
        // Attached only now because the reading at the first display raises OnChange too and would
        // spoil the count.
        Counter changes;
        list->OnChange = changes.Handler();
        // The first click goes from no selection to row 0 and counts; the second picks the same
        // item and, unlike OnClick of the plain list box, raises nothing.
        ClickRow(list, 0);
        ClickRow(list, 0);
        QCOMPARE(changes.count, 1);
        QTest::keyClick(ViewOf(list), Qt::Key_Down);
        QCOMPARE(changes.count, 2);
        list->Items().Add("0"); // adding and deleting raise nothing
        list->Items().Delete(0);
        QCOMPARE(changes.count, 2);
    }

    // ---- file list reading

    void fileListReadsThroughTheMask_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("items");
        // The expected order ignores letter case, so "B.TXT" stands between "a.txt" and
        // "link.txt". The link is listed because it leads to a regular file.
        const QStringList txt{"a.txt", "B.TXT", "link.txt", "x y.txt", "ё.txt"};
        QTest::newRow("layout mask") << "*.txt" << txt;
        QTest::newRow("capitals") << "*.TXT" << txt;
        QTest::newRow("empty mask lists nothing") << "" << QStringList{};
        // The question mark must match a character and not a byte: the Cyrillic letter takes two
        // bytes in UTF-8.
        QTest::newRow("? is one character, also a Cyrillic one")
            << "?.txt" << QStringList{"a.txt", "B.TXT", "ё.txt"};
        // The leading blank is not trimmed, so only a name that starts with a blank could match.
        QTest::newRow("blanks are part of a piece") << " *.txt" << QStringList{};
        // A semicolon separates the pieces. Their matches end up in one sorted order, so "a.txt"
        // from the second piece comes before "c.log" from the first.
        QTest::newRow("two pieces") << "*.log;a*" << QStringList{"a.txt", "c.log"};
        // Letter case is ignored, so both pieces match "c.log", and the list does not merge the
        // two hits.
        QTest::newRow("a name two pieces match is there twice")
            << "*.log;*.LOG" << QStringList{"c.log", "c.log"};
        QTest::newRow("star dot star is every name, one without a dot too")
            << "*.*"
            << QStringList{"a.txt", "B.TXT", "c.log", "link.txt", "noext", "x y.txt", "ё.txt"};
        QTest::newRow("star") << "*" << QStringList{"a.txt", "B.TXT",   "c.log", "link.txt",
                                                    "noext", "x y.txt", "ё.txt"};
    }
    void fileListReadsThroughTheMask() {
        QFETCH(QString, mask);
        QFETCH(QStringList, items);
        // Besides ordinary files the folder gets four names that fit "*.txt" but must not be
        // listed: a hidden file, a folder, a link to nothing and a FIFO.
        Folder dir;
        for (const char* f :
             {"a.txt", "B.TXT", "c.log", ".hidden.txt", "x y.txt", "ё.txt", "noext"})
            dir.Put(f);
        dir.MakeFolder("folder.txt");
        // A relative link target is resolved from the folder of the link, so this one finds
        // "a.txt" wherever the test folder lies.
        QVERIFY(::symlink("a.txt", (dir / "link.txt").c_str()) == 0);
        QVERIFY(::symlink("missing", (dir / "dangling.txt").c_str()) == 0);
        QVERIFY(::mkfifo((dir / "fifo.txt").c_str(), 0600) == 0);
        // Has to come before the form is shown, because the list reads whatever folder is current
        // at that moment.
        InFolder in(dir.Path());
        auto* list = new TFileListBox(host);
        // Set before the first display, so the one reading that follows already uses this mask.
        list->SetMask(mask.toStdString());
        host->Show();
        QStringList got;
        for (const Text& t : ItemsOf(*list))
            got << QString::fromStdString(t);
        QCOMPARE(got, items);
    }

    void fileListRereadsOnlyForANewMaskOrFolder() {
        Folder dir;
        dir.Put("a.txt");
        dir.MakeFolder("sub");
        dir.Put("sub/s.txt");
        InFolder in(dir.Path());
        auto* list = new TFileListBox(host);
        list->SetMask("*.txt");
        // Attached before the form is shown, so that the first reading is counted.
        Counter changes;
        list->OnChange = changes.Handler();
        host->Show();
        QCOMPARE(changes.count, 1); // the first display reads
        QCOMPARE(list->Directory(), dir.Path());

        // This item exists only in the list, not on disk, so it serves as a marker: a new reading
        // would drop it. Two items afterwards, with "a.txt", prove that nothing was read.
        list->Items().Add("/added.txt");
        list->SetMask("*.txt"); // the mask in force: nothing
        list->ApplyFilePath(dir.Path());
        QCOMPARE(list->Items().Count(), 2);
        QCOMPARE(changes.count, 1);

        list->SetMask("*.TXT"); // other letter case: read again, hand-made changes go
        QCOMPARE(ItemsOf(*list), std::vector<Text>{"a.txt"});
        QCOMPARE(changes.count, 2);

        // Moving to another folder keeps the mask in force, here "*.TXT", which also matches
        // "s.txt".
        list->ApplyFilePath(dir / "sub");
        QCOMPARE(ItemsOf(*list), std::vector<Text>{"s.txt"});
        QCOMPARE(changes.count, 3);

        list->Items().Clear(); // no re-read
        QCOMPARE(list->Items().Count(), 0);
        QCOMPARE(changes.count, 3);

        // A folder that cannot be read leaves nothing listed and says why.
        QVERIFY_THROWS_EXCEPTION(FileError, list->ApplyFilePath(dir / "gone"));
        QCOMPARE(list->Items().Count(), 0);
    }

    // ---- directory list and drive box

    void directoryListMoves() {
        Folder dir;
        dir.MakeFolder("one/two");
        dir.MakeFolder("one/.hidden");
        dir.MakeFolder("B");
        InFolder in(dir.Path());
        auto* dirs = new TDirectoryListBox(host);
        dirs->SetBounds(0, 0, 200, 280);
        Counter changes;
        // Attached before the form is shown, so the zero below also proves that the first display
        // of this list raises no change, unlike that of the file list.
        dirs->OnChange = changes.Handler();
        host->Show();
        QCOMPARE(dirs->Directory(), dir.Path());

        // An empty name leaves the list where it is, and a final slash does not make the current
        // folder a different one.
        dirs->SetDirectory("");
        dirs->SetDirectory(dir.Path() + "/");
        QCOMPARE(changes.count, 0);

        // A relative name is taken from the current folder. The move also changes the current
        // folder of the process, which the file list reads from.
        dirs->SetDirectory("one");
        QCOMPARE(dirs->Directory(), dir / "one");
        QCOMPARE(CurrentDirectory(), dir / "one");
        QCOMPARE(changes.count, 1);

        // The rows: the path from "/" down, then the visible subfolders.
        auto* model = ViewOf(dirs)->model();
        // The number of rows depends on how deep the test folder lies, so rows are counted from
        // the end. "two" being last and "one" just before it shows that ".hidden" is left out.
        const int rows = model->rowCount();
        QCOMPARE(model->index(0, 0).data().toString(), QString("/"));
        QCOMPARE(model->index(rows - 2, 0).data().toString(), QString("one"));
        QCOMPARE(model->index(rows - 1, 0).data().toString(), QString("two"));
        QCOMPARE(dirs->Widget()->findChild<QItemSelectionModel*>() != nullptr, true);

        // Enter and a double click on an item move there.
        ViewOf(dirs)->setCurrentIndex(model->index(rows - 1, 0));
        QTest::keyClick(ViewOf(dirs), Qt::Key_Return);
        QCOMPARE(dirs->Directory(), dir / "one/two");
        // "two" has no subfolders, so the last rows are the test folder, "one" and "two", and
        // three from the end is the test folder.
        const int up = ViewOf(dirs)->model()->rowCount() - 3; // the row of dir itself
        QTest::mouseDClick(ViewOf(dirs)->viewport(), Qt::LeftButton, {},
                           ViewOf(dirs)->visualRect(ViewOf(dirs)->model()->index(up, 0)).center());
        QCOMPARE(dirs->Directory(), dir.Path());
        QCOMPARE(changes.count, 3);
    }

    void directoryListRefusesAFolderItCannotEnter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "gone"
                                 << "File not found";
        // "file" exists but is no folder, so a path that leads through it fails for another reason
        // than a missing name does.
        QTest::newRow("a file") << "file/x"
                                << "Path not found";
    }
    void directoryListRefusesAFolderItCannotEnter() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        Folder dir;
        dir.Put("file");
        InFolder in(dir.Path());
        auto* dirs = new TDirectoryListBox(host);
        Counter changes;
        dirs->OnChange = changes.Handler();
        host->Show();
        const Text target = dir / name.toStdString();
        try {
            dirs->SetDirectory(target);
            QFAIL("no error");
        } catch (const FileError& e) {
            QCOMPARE(QString(e.what()), Qs("Cannot open folder \"" + target + "\": ") + reason);
        }
        // A refused move must leave everything as it was: the folder shown, the current folder of
        // the process and the change count.
        QCOMPARE(dirs->Directory(), dir.Path());
        QCOMPARE(CurrentDirectory(), dir.Path());
        QCOMPARE(changes.count, 0);
    }

    void drivesAndTheDirectoryList() {
        Folder dir;
        dir.MakeFolder("d");
        InFolder in(dir.Path());
        auto* drive = new TDriveComboBox(host);
        auto* dirs = new TDirectoryListBox(host);
        Counter driveChanges, dirChanges;
        drive->OnChange = driveChanges.Handler();
        dirs->OnChange = dirChanges.Handler();
        // The expected drive is worked out from the mount points of the machine, since the test
        // folder may lie on any of them.
        const Text mine = MountPointOf(dir.Path(), MountPoints());
        QCOMPARE(drive->Drive(), mine);
        host->Show();
        QCOMPARE(driveChanges.count, 1); // selecting its first drive counts as a change
        QCOMPARE(static_cast<QComboBox*>(drive->Widget())->currentText(), Qs(mine));

        auto* box = static_cast<QComboBox*>(drive->Widget());
        // Qt emits this signal when a person picks an entry, even the one already shown, but not
        // when the program sets the index, so the test emits it directly.
        emit box->activated(box->currentIndex()); // the user picks the drive shown: nothing
        QCOMPARE(driveChanges.count, 1);

        dirs->SetDrive(dirs->Drive()); // the drive shown: nothing
        QCOMPARE(dirChanges.count, 0);
        // Nothing is mounted at this path; the list takes the path it is given as the place to go.
        dirs->SetDrive(dir / "d"); // another drive: the list goes to its mount point
        QCOMPARE(dirs->Directory(), dir / "d");
        QCOMPARE(dirChanges.count, 1);

        drive->SetDrive(dir / "d");
        QCOMPARE(driveChanges.count, 2);
        // The box shows a drive set by the program even though the path was not among its entries
        // before.
        QCOMPARE(box->currentText(), Qs(dir / "d"));
    }

    // ---- progress bar and labels

    void progressBarKeepsPositionInRange_data() {
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("kept");
        QTest::newRow("inside") << 10 << 4 << 4;
        QTest::newRow("above") << 10 << 11 << 10;
        QTest::newRow("below") << 10 << -1 << 0;
        // With a maximum of 0 the only position left is 0, so 3 is cut down to it.
        QTest::newRow("empty range") << 0 << 3 << 0;
    }
    void progressBarKeepsPositionInRange() {
        QFETCH(int, max);
        QFETCH(int, position);
        QFETCH(int, kept);
        auto* pb = new TProgressBar(host);
        pb->SetMax(max);
        pb->SetPosition(position);
        QCOMPARE(pb->Position(), kept);
        auto* bar = static_cast<QProgressBar*>(pb->Widget());
        // Qt shows the busy indicator when minimum and maximum are both 0. For a Max of 0 the
        // widget therefore needs a range of its own, while its value still has to be the kept
        // position.
        QVERIFY(bar->maximum() > bar->minimum()); // never Qt's busy indicator
        QCOMPARE(bar->value(), kept);
    }

    // A run gives the message loop no turn: progress must paint at once, and input must wait.
    void progressPaintsAtOnceWithoutTakingInput() {
        auto* pb = new TProgressBar(host);
        auto* label = new TLabel(host);
        auto* button = new TButton(host);
        pb->SetParent(host);
        label->SetParent(host);
        button->SetParent(host);
        pb->SetBounds(0, 0, 200, 17);
        label->SetBounds(0, 30, 44, 13);
        button->SetBounds(0, 60, 80, 17);
        label->SetCaption("Progress:");
        host->Show();
        // Widgets are painted only once the window is on screen. Waiting here and then emptying
        // the queue gets the first paints out of the way before counting starts.
        QVERIFY(QTest::qWaitForWindowExposed(host->Widget()));
        QCoreApplication::processEvents();

        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) ++paints;
                // Returning false lets the event go on to the widget, so counting does not stop
                // the painting.
                return false;
            }
        } barPaints, labelPaints;
        pb->Widget()->installEventFilter(&barPaints);
        label->Widget()->installEventFilter(&labelPaints);
        Counter clicks;
        button->OnClick = clicks.Handler();
        QTest::mousePress(button->Widget(), Qt::LeftButton); // handled at once by QTest
        // Allocated with new because postEvent takes ownership and Qt deletes the event after
        // delivery. The point (5, 5) lies inside the button, as a release must for it to count as
        // a click.
        auto* release = new QMouseEvent(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // If setting the position ran the whole event queue, this release would be delivered
        // during the loop below and the click would already be counted before the final
        // processEvents.
        QCoreApplication::postEvent(button->Widget(), release); // waits in the queue

        pb->SetMax(10);
        for (int i = 1; i <= 10; ++i) {
            QTest::qSleep(20); // steps that come faster than the screen shows are painted fewer
            pb->SetPosition(i);
        }
        label->SetCaption("Completed 100%");
        // Ten new positions need at least ten paints; more are allowed, since other changes may
        // paint the bar too.
        QVERIFY(barPaints.paints >= 10);
        QVERIFY(labelPaints.paints >= 1);
        // The label started 44 pixels wide, for a shorter caption, and has to grow or the new text
        // would be cut off.
        QVERIFY(label->Width() >=
                label->Widget()->fontMetrics().horizontalAdvance("Completed 100%"));
        QCOMPARE(clicks.count, 0);
        // Now the queue gets its turn: the waiting release arrives and completes the click.
        QCoreApplication::processEvents();
        QCOMPARE(clicks.count, 1);
    }

    // ---- dialogs

    void openDialogRemembersTheLastConfirmedChoice() {
        Folder dir;
        dir.Put("t.txt");
        Person person;
        auto* selector = new TOpenDialog(host);
        // The filter is a row of pairs, a description and its pattern, divided by bars; Qt gets
        // each pair as "description (pattern)".
        selector->Apply({.Filter = "Replace Tables|*.txt|All files|*"});
        QStringList filtersShown, selectedFilter, nameShown, folderShown;
        std::string choose = dir / "t.txt";
        // Called in place of a person for each dialog shown. It first notes what the dialog offers
        // and only then chooses, so the notes show the starting state. It reads choose by
        // reference, which lets the test switch from confirming to cancelling between showings.
        person.answer = [&](QDialog& d) {
            auto& fd = static_cast<QFileDialog&>(d);
            filtersShown = fd.nameFilters();
            selectedFilter << fd.selectedNameFilter();
            nameShown << fd.selectedFiles().value(0);
            folderShown << fd.directory().absolutePath();
            if (choose.empty()) return int(QDialog::Rejected);
            // Confirms with a filter other than the first, so the next showing can prove that the
            // choice is remembered.
            fd.selectNameFilter(fd.nameFilters().last());
            fd.selectFile(Qs(choose));
            return int(QDialog::Accepted);
        };
        QVERIFY(selector->Execute());
        QCOMPARE(filtersShown, (QStringList{"Replace Tables (*.txt)", "All files (*)"}));
        QCOMPARE(selector->FileName(), dir / "t.txt");
        QCOMPARE(selector->Files().Count(), 1);

        QCOMPARE(folderShown.last(), QDir::currentPath()); // no InitialDir: the current one

        choose.clear(); // cancel
        selector->SetInitialDir(dir.Path());
        QVERIFY(!selector->Execute());
        // Cancelling keeps the name from the last confirmed showing, while the list of files is
        // emptied.
        QCOMPARE(selector->FileName(), dir / "t.txt");
        QCOMPARE(selector->Files().Count(), 0);
        // One entry per showing: the first filter to begin with, then the one confirmed in the
        // first showing.
        QCOMPARE(selectedFilter, (QStringList{"Replace Tables (*.txt)", "All files (*)"}));
        QCOMPARE(folderShown.last(), Qs(dir.Path()));
        QCOMPARE(nameShown.last(), Qs(dir / "t.txt")); // the last choice, in the folder shown

        // In another folder the dialog opens there, with no name from elsewhere in its box.
        selector->SetInitialDir("");
        // Without an initial folder the dialog goes back to the current folder, not to the one
        // where the last choice was made.
        QVERIFY(!selector->Execute());
        QCOMPARE(folderShown.last(), QDir::currentPath());
        QVERIFY(!nameShown.last().endsWith("t.txt"));
    }

    void openDialogForSeveralFiles() {
        Folder dir;
        dir.Put("a.txt");
        dir.Put("b.txt");
        Person person;
        auto* files = new TOpenDialog(host);
        // The multi-select option is what makes the dialog accept several existing files, which
        // the mode check below confirms.
        files->Apply({.Options = ofHideReadOnly | ofAllowMultiSelect | ofPathMustExist});
        QFileDialog::FileMode mode{};
        person.answer = [&](QDialog& d) {
            auto& fd = static_cast<QFileDialog&>(d);
            mode = fd.fileMode();
            // The folder has to be set before the names, because the two quoted names carry no
            // path and are looked up in the folder shown.
            fd.setDirectory(Qs(dir.Path()));
            fd.selectFile("\"a.txt\" \"b.txt\"");
            return int(QDialog::Accepted);
        };
        QVERIFY(files->Execute());
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(files->Files().Count(), 2);
        QCOMPARE(files->Files().Strings(0), dir / "a.txt");
        QCOMPARE(files->Files().Strings(1), dir / "b.txt");
        person.answer = [](QDialog&) { return int(QDialog::Rejected); };
        QVERIFY(!files->Execute());
        QCOMPARE(files->Files().Count(), 0); // emptied at every showing
    }

    void saveDialogDoesNotAskBeforeOverwriting() {
        Person person;
        auto* saver = new TSaveDialog(host);
        // Starts as true so that the test fails if the dialog is never shown and the real option
        // never read.
        bool asks = true;
        QFileDialog::AcceptMode mode{};
        person.answer = [&](QDialog& d) {
            auto& fd = static_cast<QFileDialog&>(d);
            asks = !fd.testOption(QFileDialog::DontConfirmOverwrite);
            mode = fd.acceptMode();
            // Execute only returns the chosen name; neither the dialog nor this test creates the
            // file.
            fd.selectFile("/tmp/strovix-never-written.txt");
            return int(QDialog::Accepted);
        };
        QVERIFY(saver->Execute());
        QVERIFY(!asks);
        QCOMPARE(mode, QFileDialog::AcceptSave);
        QCOMPARE(saver->FileName(), Text("/tmp/strovix-never-written.txt"));
    }

    void folderBrowser() {
        Folder dir;
        dir.MakeFolder("pick");
        Person person;
        QString startedAt, caption;
        // Shared with the answer by reference: the first two calls are cancelled, the last one is
        // confirmed.
        bool cancel = true;
        person.answer = [&](QDialog& d) {
            auto& fd = static_cast<QFileDialog&>(d);
            startedAt = fd.directory().absolutePath();
            caption = fd.windowTitle();
            if (cancel) return int(QDialog::Rejected);
            fd.selectFile(Qs(dir / "pick"));
            return int(QDialog::Accepted);
        };
        Text directory;
        QVERIFY(!SelectDirectory(SystemText("Выберите папку"), dir.Path(), directory));
        // A cancelled choice must leave the caller's variable untouched, which is still empty
        // here.
        QCOMPARE(directory, Text());
        QCOMPARE(startedAt, Qs(dir.Path()));
        QCOMPARE(caption, QString::fromUtf8("Выберите папку"));
        QVERIFY(!SelectDirectory("x", "no such root", directory));
        QCOMPARE(startedAt, QString("/")); // a root it cannot resolve: the whole tree
        cancel = false;
        QVERIFY(SelectDirectory("x", dir.Path(), directory));
        QCOMPARE(directory, dir / "pick");
    }

    void messageBox() {
        Person person;
        ShowMessage(SystemText("1.)Один\r\n2.)Два"));
        QCOMPARE(person.boxes.size(), std::size_t(1));
        QCOMPARE(person.boxes[0].caption, QString::fromUtf8("Стровикс Текста"));
        QCOMPARE(person.boxes[0].icon, QMessageBox::NoIcon);
        // Splitting at LF alone gives lines without a trailing CR, so the CR LF of the message
        // must have become a plain line break in the box.
        QCOMPARE(person.boxes[0].text.split('\n'),
                 (QStringList{QString::fromUtf8("1.)Один"), QString::fromUtf8("2.)Два")}));
    }

    // ---- the message loop's error display

    void handlerFailureIsShownAndTheProgramGoesOn() {
        Person person;
        auto* button = new TButton(host);
        auto* edit = new TEdit(host);
        bool after = false;
        edit->OnChange = [](TObject*) {
            // Raised from inside SetText, so the error passes through the edit box and then
            // through the click handler that called it before anything catches it.
            throw FileError("Cannot read \"/x\": File access denied", 13);
        };
        button->OnClick = [&](TObject*) {
            edit->SetText("new"); // the failure inside travels out of this handler too
            after = true;
        };
        host->Show();
        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        // The statement after SetText was skipped, so the failure ended the click handler and was
        // not swallowed on the way.
        QVERIFY(!after);
        QCOMPARE(edit->Text(), Text("new")); // what was done before the failure stays done
        QCOMPARE(person.boxes.size(), std::size_t(1));
        QCOMPARE(person.boxes[0].caption, QString::fromUtf8("Стровикс Текста"));
        QCOMPARE(person.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(person.boxes[0].text, QString("Cannot read \"/x\": File access denied"));

        button->OnClick = [](TObject*) { throw 42; }; // not an exception class: an empty box
        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        QCOMPARE(person.boxes.size(), std::size_t(2));
        QCOMPARE(person.boxes[1].text, QString());

        // After two failures the same button still reacts, so neither error left the control or
        // the message loop stuck.
        button->OnClick = [&](TObject*) { after = true; };
        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        QVERIFY(after);
    }

    // The real box, closed by the test as a person would.
    void errorDisplayIsAModalBox() {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Set up before the failure because showing the box blocks until it is closed. The timer
        // fires inside the event loop of the box, where the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Everything is read before the click, since the box may be gone once it is closed.
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        // Dispatch catches the exception itself and shows its text; if it let the exception
        // through, the checks below would not be reached.
        Dispatch([] { throw std::runtime_error("bad thing"); });
        QCOMPARE(caption, QString::fromUtf8("Стровикс Текста"));
        QCOMPARE(text, QString("bad thing"));
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

// Supplies main() with a QApplication, which widgets need, and runs the slots of the class. The
// include after it is required because a Q_OBJECT class defined in a .cpp has its generated code
// compiled along with it.
QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
