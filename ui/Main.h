// The main window `TForm1`: its components, event handlers and fields, and the view of it that
// the runs read their inputs from and report to.
#pragma once

#include <memory>
#include <optional>

#include "FileRoutines.h"
#include "RunWindow.h"
#include "controls/Controls.h"
#include "controls/Dialogs.h"
#include "controls/FileControls.h"
#include "controls/Forms.h"
#include "controls/Lists.h"

namespace strovix {

class TForm1 : public TForm, private TableFields {
  public:
    explicit TForm1(TComponent* Owner);
    ~TForm1() override;

    // Components, built from the layout.
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TEdit* rFrom = nullptr;
    TEdit* rTo = nullptr;
    TButton* Btn_Exit = nullptr;
    TButton* Btn_Replace = nullptr;
    TLabel* Label3 = nullptr;
    TEdit* Ext = nullptr;
    TFileListBox* FileList = nullptr;
    TLabel* Label4 = nullptr;
    TDirectoryListBox* DirList = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TEdit* TablePath = nullptr;
    TOpenDialog* Selector = nullptr;
    TButton* Btn_SelTab = nullptr;
    TCheckBox* ReplType = nullptr;
    TButton* Test = nullptr;
    TButton* Btn_Help = nullptr;
    TCheckBox* Case = nullptr;
    TProgressBar* PB = nullptr;
    TCheckBox* Reverse = nullptr;
    TLabel* Lbl_Progress = nullptr;
    TLabel* Ver = nullptr;
    TButton* Btn_Rename = nullptr;
    TDriveComboBox* Drive = nullptr;
    TButton* Btn_SelFolder = nullptr;
    TButton* Btn_AddFiles = nullptr;
    TButton* Btn_Apply_Mask = nullptr;
    TOpenDialog* FileSelect = nullptr;
    TButton* Btn_DelFile = nullptr;
    TButton* Btn_Optimize = nullptr;
    TMemo* Log = nullptr;
    TLabel* Label7 = nullptr;
    TCheckBox* SaveLog = nullptr;
    TButton* Btn_Find = nullptr;
    TListBox* Found = nullptr;
    TButton* Btn_ToList = nullptr;
    TButton* Btn_Clear = nullptr;
    TButton* Btn_Remove_Item = nullptr;
    TButton* Btn_Remove = nullptr;
    TMemo* Editor = nullptr;
    TButton* Btn_Refresh = nullptr;
    TButton* Btn_Save = nullptr;
    TButton* Btn_SaveAs = nullptr;
    TSaveDialog* FileSaver = nullptr;
    TEdit* EditPath = nullptr;
    TLabel* Label8 = nullptr;
    TLabel* Label9 = nullptr;

    // Event handlers.
    void Btn_ExitClick(TObject* Sender);
    void DirListChange(TObject* Sender);
    void Btn_SelTabClick(TObject* Sender);
    void Btn_ReplaceClick(TObject* Sender);
    void Btn_HelpClick(TObject* Sender);
    void TestClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    void Btn_RenameClick(TObject* Sender);
    void DriveChange(TObject* Sender);
    void Btn_SelFolderClick(TObject* Sender);
    void Btn_AddFilesClick(TObject* Sender);
    void Btn_Apply_MaskClick(TObject* Sender);
    void Btn_DelFileClick(TObject* Sender);
    void Btn_OptimizeClick(TObject* Sender);
    void rFromChange(TObject* Sender);
    void rToChange(TObject* Sender);
    void Btn_FindClick(TObject* Sender);
    void Btn_Remove_ItemClick(TObject* Sender);
    void Btn_RemoveClick(TObject* Sender);
    void Btn_ClearClick(TObject* Sender);
    void Btn_ToListClick(TObject* Sender);
    void Btn_RefreshClick(TObject* Sender);
    void Btn_SaveClick(TObject* Sender);
    void Btn_SaveAsClick(TObject* Sender);
    void FoundClick(TObject* Sender);
    void FileListChange(TObject* Sender);

    // What the runs read and report, over the controls, read at the moment a run asks.
    RunWindow& RunView();

  private:
    class View;
    friend class View;

    // TableFrom, TableTo and TableCount are the engine's TableFields, so a run's table load
    // writes the window's own fields.
    Text StartDir;
    bool EditFromFound = false;
    // The line break of the file that "Reopen" opened, which "Save" joins the lines with.
    Text EditBreak = "\r\n";
    // The file in EditPath as "Reopen" read it or "Save" wrote it: "Save" asks before it
    // overwrites a file that has changed since. Nothing where no file was there.
    std::optional<FileStamp> EditStamp;

    // The editor's lines joined by EditBreak.
    Text EditorLines() const;

    std::unique_ptr<RunWindow> view_;
};

// The one main window.
extern TForm1* Form1;

} // namespace strovix
