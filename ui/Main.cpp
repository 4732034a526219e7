// The main window: its layout (the one table every control is built from), its construction,
// its handlers and the runs' view of its controls.
#include "Main.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QIcon>

#include "CodePage.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "Table.h"

namespace strovix {

// Builds the window from a constant table and passes what the user enters there to the replace,
// rename and search runs. The constructor walks the table twice: the first pass creates,
// configures and wires the components, and the second links labels to controls that may stand in
// later rows. Button handlers then start a run, which reads the controls and reports back through
// a single View object owned by the form. The built-in editor goes its own way: opening a file
// records its path, line break and stamp, and saving depends on those three still describing the
// text in the editor.
TForm1* Form1 = nullptr;

namespace {

using Handler = void (TForm1::*)(TObject*);
using Maker = TComponent* (*)(TForm1&);

// The field is a template argument, so every instantiation has the plain signature of Maker and
// its address fits in a constant table row. The component gets the form as its owner, and the
// form's field is set before any setting or event is applied, so later code can already reach it
// by member name.
template <class Kind, Kind* TForm1::*Field> TComponent* Make(TForm1& form) {
    auto* component = new Kind(&form);
    form.*Field = component;
    return component;
}

// A null OnEvent means that nothing is attached, and Event is then not looked at. The defaults
// therefore make an empty Wiring harmless for component kinds that lack an OnClick event.
struct Wiring {
    TEventKind Event = TEventKind::OnClick;
    Handler OnEvent = nullptr;
};
constexpr Wiring Click(Handler h) {
    return {TEventKind::OnClick, h};
}
constexpr Wiring Change(Handler h) {
    return {TEventKind::OnChange, h};
}
constexpr Wiring NoEvent{};

// One component of the window. Tab gives the place in the tab order and may differ from the row's
// place in the table. Caption, when present, passes through SystemText, so it is written in the
// source's encoding here and not in the locale's.
struct LayoutRow {
    const char* Name;
    Maker Make;
    int Left, Top, Width, Height;
    const char* Caption; // nullptr: none
    int Tab;             // NoTab: not a stop of the Tab key
    TSettings Settings;
    Wiring Wire;
};

// Lies outside the tab numbers the table uses, which start at 0.
constexpr int NoTab = -1;
// Fills the geometry of rows with no place in the window, the file dialogs. Bounds are applied
// only to components that are a TControl.
constexpr int None = -1;

using enum TCursor;
using enum TScrollStyle;

// The window itself.
struct WindowLayout {
    // Left and Top place the window, while the other two measure the inside that the rows are laid
    // out in. Controls must end within it: PB reaches 216 + 529 = 745 of 750 across, and Editor
    // reaches 224 + 249 = 473 of 477 down.
    int Left, Top, ClientWidth, ClientHeight;
    TLayoutFont Font;
};
const WindowLayout Window{195, 110, 750, 477, {"MS Sans Serif", -11, false, TColor::clWindowText}};

// Rows hold the address of this font, not a copy, so it has to live as long as the table does.
const TLayoutFont HeadingFont{"MS Sans Serif", -17, true, TColor::clRed};

// The table and its row macro are laid out by hand, one control a line: clang-format stays out.
// clang-format off
#define ROW(name, kind, ...) LayoutRow{#name, &Make<kind, &TForm1::name>, __VA_ARGS__}

// Rows are built from top to bottom. FileList stands before DirList because DirListChange,
// attached with DirList's row, uses FileList. A FocusControl string must match the name of another
// row exactly, or the constructor throws. The mask "*.txt" appears twice, as the text of Ext and
// as the setting of FileList, and both must change together for the box to show the mask in force
// at the start.
const LayoutRow Layout[] = {
    // name, kind, left, top, width, height, caption or text, tab, settings, event and handler
    ROW(rFrom, TEdit, 216, 32, 169, 21, "", 0, {}, Change(&TForm1::rFromChange)),
    ROW(rTo, TEdit, 216, 56, 169, 21, "", 1, {}, Change(&TForm1::rToChange)),
    ROW(Btn_Exit, TButton, 8, 152, 81, 17, "Exit", 2, {.Cursor = crArrow}, Click(&TForm1::Btn_ExitClick)),
    ROW(Btn_Replace, TButton, 8, 32, 81, 17, "Replace!", 3, {.Cursor = crHandPoint}, Click(&TForm1::Btn_ReplaceClick)),
    ROW(Ext, TEdit, 216, 104, 169, 21, "*.txt", 4, {}, NoEvent),
    ROW(FileList, TFileListBox, 216, 224, 169, 113, nullptr, 5, {.ItemHeight = 13, .Sorted = true, .Mask = "*.txt"}, Change(&TForm1::FileListChange)),
    ROW(DirList, TDirectoryListBox, 216, 128, 169, 65, nullptr, 6, {.ItemHeight = 16}, Change(&TForm1::DirListChange)),
    ROW(TablePath, TEdit, 216, 80, 169, 21, "", 7, {}, NoEvent),
    ROW(Btn_SelTab, TButton, 8, 80, 81, 17, "Load Table", 8, {}, Click(&TForm1::Btn_SelTabClick)),
    ROW(ReplType, TCheckBox, 8, 176, 105, 17, "Replace by table", 9, {.Checked = true}, NoEvent),
    ROW(Test, TButton, 8, 128, 81, 17, "Test", 10, {.Cursor = crNo}, Click(&TForm1::TestClick)),
    ROW(Btn_Help, TButton, 8, 104, 81, 17, "Help!", 11, {.Cursor = crHelp}, Click(&TForm1::Btn_HelpClick)),
    ROW(Case, TCheckBox, 8, 200, 113, 17, "Match case", 12, {.Checked = false}, NoEvent),
    ROW(PB, TProgressBar, 216, 8, 529, 17, nullptr, 13, {.Min = 0, .Max = 1, .Step = 1, .Position = 0, .Smooth = true}, NoEvent),
    ROW(Reverse, TCheckBox, 8, 224, 113, 17, "Reverse", 14, {.Checked = false}, NoEvent),
    ROW(Btn_Rename, TButton, 8, 56, 81, 17, "Rename", 15, {}, Click(&TForm1::Btn_RenameClick)),
    ROW(Drive, TDriveComboBox, 216, 200, 169, 19, nullptr, 16, {}, Change(&TForm1::DriveChange)),
    ROW(Btn_SelFolder, TButton, 136, 152, 73, 17, "Select", 17, {}, Click(&TForm1::Btn_SelFolderClick)),
    ROW(Btn_AddFiles, TButton, 136, 224, 73, 17, "Add", 18, {.AccessibleDescription = "Add files to the file list"}, Click(&TForm1::Btn_AddFilesClick)),
    ROW(Btn_Apply_Mask, TButton, 168, 104, 41, 17, "Apply", 19, {}, Click(&TForm1::Btn_Apply_MaskClick)),
    ROW(Btn_DelFile, TButton, 136, 272, 73, 17, "Clear", 20, {}, Click(&TForm1::Btn_DelFileClick)),
    ROW(Btn_Optimize, TButton, 96, 32, 17, 17, "O", 21, {}, Click(&TForm1::Btn_OptimizeClick)),
    ROW(Log, TMemo, 0, 344, 385, 129, "", 22, {.ReadOnly = true, .WordWrap = true, .ScrollBars = ssVertical}, NoEvent),
    ROW(SaveLog, TCheckBox, 72, 320, 97, 17, "Autosave log!", 23, {.Checked = true}, NoEvent),
    ROW(Btn_Find, TButton, 392, 56, 41, 17, "Find", 24, {}, Click(&TForm1::Btn_FindClick)),
    ROW(Found, TListBox, 392, 80, 169, 137, nullptr, 25, {.ItemHeight = 13}, Click(&TForm1::FoundClick)),
    ROW(Btn_ToList, TButton, 440, 56, 41, 17, "Add", 26, {.AccessibleDescription = "Add the chosen search result to the file list"}, Click(&TForm1::Btn_ToListClick)),
    ROW(Btn_Clear, TButton, 520, 56, 41, 17, "Cls", 27, {}, Click(&TForm1::Btn_ClearClick)),
    ROW(Btn_Remove_Item, TButton, 136, 248, 73, 17, "Remove", 28, {}, Click(&TForm1::Btn_Remove_ItemClick)),
    ROW(Btn_Remove, TButton, 488, 56, 25, 17, "Rm", 29, {}, Click(&TForm1::Btn_RemoveClick)),
    ROW(Editor, TMemo, 392, 224, 353, 249, "", 30, {.WordWrap = false, .ScrollBars = ssBoth}, NoEvent),
    ROW(Btn_Refresh, TButton, 568, 176, 57, 17, "Reopen", 31, {}, Click(&TForm1::Btn_RefreshClick)),
    ROW(Btn_Save, TButton, 632, 176, 57, 17, "Save", 32, {}, Click(&TForm1::Btn_SaveClick)),
    ROW(Btn_SaveAs, TButton, 696, 176, 49, 17, "Save As", 33, {}, Click(&TForm1::Btn_SaveAsClick)),
    ROW(EditPath, TEdit, 568, 200, 177, 21, "", 34, {.ReadOnly = true, .AccessibleName = "Path of the file in the editor"}, NoEvent),
    ROW(Ver, TLabel, 8, 8, 56, 13, "Version: 2.0", NoTab, {}, NoEvent),
    ROW(Lbl_Progress, TLabel, 136, 8, 44, 13, "Progress:", NoTab, {.FocusControl = "PB"}, NoEvent),
    ROW(Label1, TLabel, 136, 32, 66, 13, "Replace from:", NoTab, {.FocusControl = "rFrom"}, NoEvent),
    ROW(Label9, TLabel, 392, 32, 107, 20, "Окно поиска:", NoTab, {.Font = &HeadingFont, .FocusControl = "Found"}, NoEvent),
    ROW(Label2, TLabel, 136, 56, 55, 13, "Replace to:", NoTab, {.FocusControl = "rTo"}, NoEvent),
    ROW(Label6, TLabel, 136, 80, 30, 13, "Table:", NoTab, {.FocusControl = "TablePath"}, NoEvent),
    ROW(Label5, TLabel, 136, 104, 29, 13, "Mask:", NoTab, {.FocusControl = "Ext"}, NoEvent),
    ROW(Label3, TLabel, 136, 128, 32, 13, "Folder:", NoTab, {.FocusControl = "DirList"}, NoEvent),
    ROW(Label8, TLabel, 568, 144, 171, 20, "Текстовый редактор:", NoTab, {.Font = &HeadingFont, .FocusControl = "Editor"}, NoEvent),
    ROW(Label4, TLabel, 136, 200, 24, 13, "Files:", NoTab, {.FocusControl = "FileList"}, NoEvent),
    ROW(Label7, TLabel, 0, 320, 62, 13, "Лог работы:", NoTab, {.FocusControl = "Log"}, NoEvent),
    ROW(Selector, TOpenDialog, None, None, None, None, nullptr, NoTab, {.Filter = "Replace Tables|*.txt|All files|*"}, NoEvent),
    ROW(FileSelect, TOpenDialog, None, None, None, None, nullptr, NoTab, {.Options = ofHideReadOnly | ofAllowMultiSelect | ofPathMustExist | ofNoNetworkButton | ofEnableIncludeNotify | ofEnableSizing}, NoEvent),
    ROW(FileSaver, TSaveDialog, None, None, None, None, nullptr, NoTab, {}, NoEvent),
};

#undef ROW
// clang-format on

// A file's text as the editor shows it. The editor divides lines at CR LF; a file whose line
// breaks are all LF alone is shown with CR LF there and saved with LF again, so that it comes
// back byte for byte. Any other CR or LF stays a byte of its line.
struct EditorText {
    Text Shown;
    // The sequence that EditorLines puts back between lines when the text is saved.
    Text Break;
    bool Exact; // no zero byte, and every byte is text of the code page
};

// Only a text with at least one LF and no CR LF is converted: "a\nb\n" is shown as "a\r\nb\r\n"
// with Break "\n". In a mixed text such as "a\r\nb\nc" nothing is converted and Break stays
// "\r\n", so the lone LF remains inside the second line. A text without LF, the empty one
// included, also keeps "\r\n".
EditorText EditorTextOf(const Text& text) {
    EditorText opened{text, "\r\n", true};
    if (text.find('\n') != Text::npos && text.find("\r\n") == Text::npos) {
        opened.Break = "\n";
        opened.Shown.clear();
        // Each LF grows by one byte: "a\nb\n" needs 4 + 2 = 6.
        opened.Shown.reserve(text.size() +
                             static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
        for (char c : text) {
            if (c == '\n') opened.Shown += '\r';
            opened.Shown += c;
        }
    }
    // Judged on the file's own bytes, not on Shown. Bytes that the code page cannot represent come
    // back different from the trip through Qt's Unicode strings. A zero byte is looked for
    // separately, so the answer does not depend on how the conversion treats it.
    opened.Exact = text.find('\0') == Text::npos && FromQt(ToQt(text)) == text;
    return opened;
}

} // namespace

// ---- What the runs see of the window

class TForm1::View : public RunWindow {
  public:
    // Runs in the form's initializer list, before any control exists, so it may only keep the
    // reference. The getters read the controls at the moment of the call, so a run sees their
    // current state and not a snapshot from its start.
    explicit View(TForm1& form) : f_(form) {}

    int FileListCount() const override { return f_.FileList->Items().Count(); }
    Text FileListItem(int index) const override { return f_.FileList->Items().Strings(index); }
    // The list holds the folder's listing, files chosen in the open dialog and files found.
    bool FileListItemsExist() const override { return true; }
    Text DirListDirectory() const override { return f_.DirList->Directory(); }
    bool ReplTypeChecked() const override { return f_.ReplType->Checked(); }
    bool CaseChecked() const override { return f_.Case->Checked(); }
    bool ReverseChecked() const override { return f_.Reverse->Checked(); }
    bool SaveLogChecked() const override { return f_.SaveLog->Checked(); }
    Text rFromText() const override { return f_.rFrom->Text(); }
    Text rToText() const override { return f_.rTo->Text(); }
    Text TablePathText() const override { return f_.TablePath->Text(); }
    Text StartDir() const override { return f_.StartDir; }
    // The form itself is the TableFields object, so whatever a run stores there stays in the form
    // after the run ends.
    TableFields& Table() override { return f_; }
    // Unlike the position, the caption and added lines, the maximum and the step give the window
    // no chance to paint.
    void SetPBMax(int value) override { f_.PB->SetMax(value); }
    void SetPBStep(int value) override { f_.PB->SetStep(value); }
    // Each report of progress gives the window a chance to paint (SynchronousRun).
    void SetPBPosition(int value) override {
        f_.PB->SetPosition(value);
        SynchronousRun::KeepPainting();
    }
    // The window shows what a run gives it only when it paints or lets the loop turn, so a
    // search may check the files its workers read at moments of its own between two of them.
    std::optional<std::uint64_t> TimesShown() const override {
        return SynchronousRun::TimesShown();
    }
    void SetLblProgressCaption(const Text& caption) override {
        f_.Lbl_Progress->SetCaption(caption);
        SynchronousRun::KeepPainting();
    }
    // The line is added before KeepPainting, so a paint made there can already include it.
    void LogAdd(const Text& line) override {
        f_.Log->Lines().Add(line);
        SynchronousRun::KeepPainting();
    }
    void FoundAdd(const Text& entry) override {
        f_.Found->Items().Add(entry);
        SynchronousRun::KeepPainting();
    }
    // These three setters only pass the state on. A run that disables a control has to enable it
    // again itself.
    void SetDirListEnabled(bool enabled) override { f_.DirList->SetEnabled(enabled); }
    void SetExtEnabled(bool enabled) override { f_.Ext->SetEnabled(enabled); }
    void SetBtnFindEnabled(bool enabled) override { f_.Btn_Find->SetEnabled(enabled); }

  private:
    TForm1& f_;
};

// ---- Construction

TForm1::TForm1(TComponent* Owner) : TForm(Owner), view_(std::make_unique<View>(*this)) {
    SetName("Form1");
    // Read once, so the application's title must be set before the form is created.
    SetCaption(Application->Title());
    SetPosition(Window.Left, Window.Top);
    SetClientSize(Window.ClientWidth, Window.ClientHeight);
    SetFont(Window.Font);
    // An icon from the desktop's theme wins, and the built-in resource serves when the theme has
    // none by that name.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("strovix"),
                                                 QIcon(QStringLiteral(":/strovix/strovix.png"))));
    Widget()->setWindowIcon(QApplication::windowIcon());

    // Collected here because the tab order can be linked only after all the stops exist and are
    // sorted.
    std::vector<std::pair<int, TControl*>> tabStops;
    for (const LayoutRow& row : Layout) {
        TComponent* component = row.Make(*this);
        component->SetName(row.Name);
        // Settings, and the caption below, are applied before the row's event is attached, so
        // these initial changes do not reach the row's own handler.
        component->Apply(row.Settings);
        // The dialogs have no place in the window, so a component that is not a TControl skips
        // parent, bounds, captions and tab order, but can still be wired below.
        if (auto* control = dynamic_cast<TControl*>(component)) {
            control->SetParent(this);
            control->SetBounds(row.Left, row.Top, row.Width, row.Height);
            if (row.Settings.Font) control->SetFont(*row.Settings.Font);
            // An empty string is not nullptr: rows with "" get their text set to empty, and rows
            // with nullptr are left alone.
            if (row.Caption) control->SetCaption(SystemText(row.Caption));
            if (row.Settings.AccessibleName)
                control->SetAccessibleName(SystemText(row.Settings.AccessibleName));
            if (row.Settings.AccessibleDescription)
                control->SetAccessibleDescription(SystemText(row.Settings.AccessibleDescription));
            if (row.Tab != NoTab && control->TabStop()) tabStops.emplace_back(row.Tab, control);
        }
        if (row.Wire.OnEvent) {
            // Event yields the component's slot for this kind of event, or null if it has none. A
            // row that pairs a control with an unsupported event thus stops construction with the
            // row's name instead of leaving a dead control.
            TNotifyEvent* event = component->Event(row.Wire.Event);
            if (!event) throw std::logic_error(std::string("no such event on ") + row.Name);
            *event = [this, handler = row.Wire.OnEvent](TObject* sender) {
                (this->*handler)(sender);
            };
        }
    }
    // A label names its control once both exist.
    for (const LayoutRow& row : Layout)
        if (row.Settings.FocusControl) {
            // Both lookups go by the names set in the first pass. A misspelled FocusControl, or
            // one given on a row that is not a label, ends in the exception below.
            auto* label = dynamic_cast<TLabel*>(FindComponent(row.Name));
            auto* control = dynamic_cast<TControl*>(FindComponent(row.Settings.FocusControl));
            if (!label || !control)
                throw std::logic_error(std::string("no control for ") + row.Name);
            label->SetFocusControl(control);
        }
    // Sorting by Tab makes the order independent of the rows' order. Neighbours are then linked in
    // pairs, 0 with 1, 1 with 2 and so on.
    std::sort(tabStops.begin(), tabStops.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Starting at 1 gives every stop a predecessor, and makes no call for an empty list or a
    // single stop.
    for (std::size_t i = 1; i < tabStops.size(); ++i)
        QWidget::setTabOrder(tabStops[i - 1].second->Widget(), tabStops[i].second->Widget());

    // FormCreate reads DirList, so it relies on the table having been built by then.
    OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

// Clears the global only if it still points here, so destroying another instance does not lose the
// current window.
TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

RunWindow& TForm1::RunView() {
    return *view_;
}

// ---- Start-up and closing

void TForm1::FormCreate(TObject* /*Sender*/) {
    // Kept from the moment of creation: later folder changes do not alter it, and runs receive it
    // through the view's StartDir.
    StartDir = DirList->Directory();
}

void TForm1::Btn_ExitClick(TObject* /*Sender*/) {
    Form1->Close();
}

// ---- The file set panel

void TForm1::DriveChange(TObject* /*Sender*/) {
    // The file list is not touched here. It follows the folder in DirListChange.
    DirList->SetDrive(Drive->Drive());
}

void TForm1::DirListChange(TObject* /*Sender*/) {
    FileList->ApplyFilePath(DirList->Directory());
}

void TForm1::Btn_SelFolderClick(TObject* /*Sender*/) {
    const Text caption = SystemText("Выберите папку");
    const Text root = Drive->Drive(); // the drive's mount point stands for its letter
    Text directory;
    SelectDirectory(caption, root, directory);
    DirList->SetDirectory(directory);
}

void TForm1::Btn_AddFilesClick(TObject* /*Sender*/) {
    FileSelect->Execute();
    const int n = FileSelect->Files().Count();
    for (int i = 0; i < n; ++i)
        FileList->Items().Add(FileSelect->Files().Strings(i));
}

void TForm1::Btn_Apply_MaskClick(TObject* /*Sender*/) {
    // The mask takes effect only on this click, since Ext has no event of its own and typing there
    // leaves the list as it is.
    FileList->SetMask(Ext->Text());
}

void TForm1::Btn_DelFileClick(TObject* /*Sender*/) {
    FileList->Clear();
}

void TForm1::Btn_Remove_ItemClick(TObject* /*Sender*/) {
    const int i = FileList->ItemIndex();
    FileList->Items().Delete(i);
}

// ---- Command buttons and messages

void TForm1::Btn_ReplaceClick(TObject* /*Sender*/) {
    // Must be declared before the run starts and live until the handler returns, because the view
    // calls SynchronousRun::KeepPainting throughout the run. As a local it also ends when the run
    // throws.
    SynchronousRun run;
    RunReplace(RunView());
}

// A preset request: two consecutive CR LF breaks are to be replaced by nothing, with the table
// switched off. It overwrites the user's entries, and they stay overwritten afterwards, while
// "Match case" and "Reverse" keep whatever the user chose and still reach the run.
void TForm1::Btn_OptimizeClick(TObject* /*Sender*/) {
    ReplType->SetChecked(false);
    rFrom->SetText("\r\n\r\n");
    rTo->SetText("");
    SynchronousRun run;
    RunReplace(RunView());
}

void TForm1::Btn_RenameClick(TObject* /*Sender*/) {
    SynchronousRun run;
    RunRename(RunView());
}

void TForm1::Btn_FindClick(TObject* /*Sender*/) {
    SynchronousRun run;
    RunSearch(RunView());
}

void TForm1::Btn_SelTabClick(TObject* /*Sender*/) {
    // Opens where the table named in the box lies, else in the folder shown.
    Selector->SetInitialDir(FolderOfFile(TablePath->Text()));
    Selector->Execute();
    TablePath->SetText(Selector->FileName());
}

void TForm1::Btn_HelpClick(TObject* /*Sender*/) {
    ShowMessage(SystemText("1.)Выбираем таблицу с помощью \"Load Table\"\r\n"
                           "2.)Ставим галочку \"Менять по таблице\"\r\n"
                           "3.)Выбираем папку\r\n"
                           "4.)Меняем маску\r\n"
                           "5.)Кнопка \"Replace\""));
}

void TForm1::TestClick(TObject* /*Sender*/) {
    ShowMessage("Alert! You're pressed a Secret button! Please reboot your brains");
}

// An edited request no longer matches the progress shown for the last run, so the label and bar
// return to the values their layout rows start with.
void TForm1::rFromChange(TObject* /*Sender*/) {
    Lbl_Progress->SetCaption("Progress:");
    PB->SetPosition(0);
}

void TForm1::rToChange(TObject* /*Sender*/) {
    Lbl_Progress->SetCaption("Progress:");
    PB->SetPosition(0);
}

// ---- Search results and editor

void TForm1::FileListChange(TObject* /*Sender*/) {
    // EditFromFound records which list was used last. Btn_RefreshClick reads it to decide whose
    // selected entry to open.
    EditFromFound = false;
}

void TForm1::Btn_ToListClick(TObject* /*Sender*/) {
    const Text entry = Found->Items().Strings(Found->ItemIndex());
    const int n = FileList->Items().Count();
    // An entry that CompareText finds equal to one already listed is not added again, so adding
    // the same result twice leaves one entry.
    for (int i = 0; i < n; ++i)
        if (CompareText(entry, FileList->Items().Strings(i)) == 0) return;
    FileList->Items().Add(entry);
}

void TForm1::Btn_RemoveClick(TObject* /*Sender*/) {
    Found->Items().Delete(Found->ItemIndex());
}

void TForm1::Btn_ClearClick(TObject* /*Sender*/) {
    Found->Clear();
}

void TForm1::FoundClick(TObject* /*Sender*/) {
    EditFromFound = true;
}

void TForm1::Btn_RefreshClick(TObject* /*Sender*/) {
    Editor->Clear();
    const Text entry = EditFromFound ? Found->Items().Strings(Found->ItemIndex())
                                     : FileList->Items().Strings(FileList->ItemIndex());
    // A full path is opened where it is, as the content run reads it.
    const Text path = EntryPath(DirList->Directory(), entry);
    FileReader reader(path);
    const Text text = reader.ReadAll();
    const EditorText opened = EditorTextOf(text);
    // The added break closes the last line, so that a final break in the file survives saving. The
    // file "a\nb\n" becomes "a\r\nb\r\n\r\n", which gives the lines "a", "b" and "", and
    // EditorLines joins them with LF into "a\nb\n" again. A file "a" gives one line and is saved
    // without a break.
    Editor->SetText(opened.Shown + "\r\n");
    EditPath->SetText(path);
    // EditPath, EditBreak and EditStamp describe the same file and must be updated together. A
    // break left from another file would rewrite every line end on saving.
    EditBreak = opened.Break;
    // Taken from the reader that supplied the text, not by a separate look at the path, so that it
    // belongs to what the editor shows.
    EditStamp = reader.Stamp();
    if (!opened.Exact)
        ShowMessage("\"" + path + "\"" +
                    SystemText(" holds a zero byte or bytes that are not text in the code page: "
                               "saving it from the editor may change its bytes."));
}

void TForm1::Btn_SaveClick(TObject* /*Sender*/) {
    const Text path = EditPath->Text();
    // Another program may have written the file since: its text is not lost unasked. Kept,
    // both the file and the editor's text stay as they are.
    if (!path.empty() && StampOf(path) != EditStamp &&
        !AskQuestion("\"" + path + "\"" +
                         SystemText(" has changed on disk since it was opened. Overwrite it with "
                                    "the editor's text?"),
                     SystemText("Overwrite"), SystemText("Keep")))
        return;
    WriteWholeFile(path, EditorLines());
    // The write itself changes the file, so without a new stamp the next save could ask about the
    // user's own change.
    EditStamp = StampOf(path);
}

void TForm1::Btn_SaveAsClick(TObject* /*Sender*/) {
    FileSaver->SetFilter(SystemText("Всякая хня|*"));
    if (!FileSaver->Execute()) return;
    const Text name = FileSaver->FileName();
    // Only the test ignores surrounding blanks. The file is written under the name exactly as
    // chosen.
    if (Trim(name).empty()) return;
    // The copy gets the line breaks of the file last opened. EditPath and EditStamp stay as they
    // were, so "Save" still writes to the opened file and not to this copy.
    WriteWholeFile(name, EditorLines());
}

// Puts breaks between lines only: n lines get n - 1 of them, and an empty memo gives an empty
// text. Any final break therefore has to come from an empty last line, which Btn_RefreshClick
// provides for.
Text TForm1::EditorLines() const {
    const TMemoLines& lines = Editor->Lines();
    const int n = lines.Count();
    Text text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += EditBreak;
        text += lines.Strings(i);
    }
    return text;
}

} // namespace strovix
