// The window for a keyboard user and for assistive technology: Enter on a focused button
// presses it, and every control has the name a screen reader reads for it.
#include <QAccessible>

#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

QString AccessibleText(QWidget* widget, QAccessible::Text which) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(which) : QString();
}

} // namespace

class AccessTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Folder> folder;
    std::unique_ptr<InFolder> in;
    std::unique_ptr<Person> person;

  private slots:
    void initTestCase() { Application->SetTitle(SystemText("Стровикс Текста")); }
    void init() {
        folder = std::make_unique<Folder>();
        in = std::make_unique<InFolder>(folder->Path());
        person = std::make_unique<Person>();
        OpenWindow();
    }
    void cleanup() {
        delete Form1;
        person.reset();
        in.reset();
        folder.reset();
    }

    void keysPressAFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("presses");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
    }
    void keysPressAFocusedButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, presses);
        QWidget* help = Form1->Btn_Help->Widget();
        help->setFocus();
        QTest::keyClick(help, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(person->boxes.size()), presses);

        // On "Replace!" the key starts the run.
        QWidget* replace = Form1->Btn_Replace->Widget();
        replace->setFocus();
        QTest::keyClick(replace, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Form1->Log->Lines().Count() > 0, presses > 0);
    }

    // Every control of the layout has a name; an edit, list or memo has the caption of the label
    // that stands for it, a button or box its own caption.
    void everyControlHasAnAccessibleName() {
        int controls = 0;
        for (TComponent* c : Form1->Components())
            if (auto* control = dynamic_cast<TControl*>(c)) {
                ++controls;
                QVERIFY2(!AccessibleText(control->Widget(), QAccessible::Name).isEmpty(),
                         c->Name().c_str());
            }
        QCOMPARE(controls, 46);

        const std::vector<std::pair<TControl*, const char*>> named{
            {Form1->rFrom, "Replace from:"},
            {Form1->rTo, "Replace to:"},
            {Form1->Ext, "Mask:"},
            {Form1->TablePath, "Table:"},
            {Form1->DirList, "Folder:"},
            {Form1->FileList, "Files:"},
            {Form1->Log, "Лог работы:"},
            {Form1->Found, "Окно поиска:"},
            {Form1->Editor, "Текстовый редактор:"},
            {Form1->EditPath, "Path of the file in the editor"},
            {Form1->PB, "Progress:"},
            {Form1->Btn_Replace, "Replace!"},
            {Form1->ReplType, "Replace by table"},
            {Form1->Label1, "Replace from:"},
        };
        for (const auto& [control, name] : named)
            QCOMPARE(AccessibleText(control->Widget(), QAccessible::Name), QString::fromUtf8(name));

        // On Linux a drop-down list is named by what it shows (a label would be a relation).
        QCOMPARE(AccessibleText(Form1->Drive->Widget(), QAccessible::Name),
                 ToQt(Form1->Drive->Drive()));

        // The progress bar's name follows its label as a run reports.
        Form1->RunView().SetLblProgressCaption("Progress: 42%");
        QCOMPARE(AccessibleText(Form1->PB->Widget(), QAccessible::Name), "Progress: 42%");

        // The two "Add" buttons tell what they add.
        const QString files =
            AccessibleText(Form1->Btn_AddFiles->Widget(), QAccessible::Description);
        const QString found = AccessibleText(Form1->Btn_ToList->Widget(), QAccessible::Description);
        QVERIFY(!files.isEmpty());
        QVERIFY(!found.isEmpty());
        QVERIFY(files != found);
    }
};

QTEST_MAIN(AccessTest)
#include "AccessTest.moc"
