// The drive box and the directory list. A drive is a mounted file system, named by its mount
// point: "/" and each mount point of a device, a network or a FUSE file system.
#pragma once

#include <vector>

#include "Component.h"

class QComboBox;

namespace strovix {

class ListModel;
class ListView;

// Shows the path of its folder from "/" down, then the folder's subfolders; a double click or
// Enter on an item moves there. At construction its folder is the process's current directory.
class TDirectoryListBox : public TControl {
  public:
    explicit TDirectoryListBox(TComponent* owner);
    ~TDirectoryListBox() override;

    // Absolute, without a trailing "/" except at the root.
    const strovix::Text& Directory() const { return directory_; }
    // An empty path and the folder shown change nothing. Any other path moves the list there,
    // makes it the process's current directory and raises `OnChange`; a folder that cannot be
    // entered raises FileError and the list stays where it was.
    void SetDirectory(const strovix::Text& path);
    // The drive of the folder shown.
    strovix::Text Drive() const;
    // The drive shown changes nothing; another one moves the list to its mount point.
    void SetDrive(const strovix::Text& drive);

    void Apply(const TSettings& settings) override;
    TNotifyEvent* Event(TEventKind kind) override;
    TNotifyEvent OnChange;

  protected:
    void CreateWnd() override { Build(); }

  private:
    struct Row {
        strovix::Text label;
        strovix::Text path;
        int depth;
        bool open;
    };
    void Build();

    ListView* view_;
    ListModel* model_;
    std::vector<Row> rows_;
    strovix::Text directory_;
    int itemHeight_ = 16;
};

// Lists the drives and shows one. The list is read at the first display and again each time it
// opens, so a file system mounted meanwhile shows up.
class TDriveComboBox : public TControl {
  public:
    explicit TDriveComboBox(TComponent* owner);

    const strovix::Text& Drive() const { return drive_; }
    // A drive other than the one shown is shown and raises `OnChange`.
    void SetDrive(const strovix::Text& drive);

    TNotifyEvent* Event(TEventKind kind) override;
    // Raised when the drive changes: picked by the user, set, or set at the first display.
    TNotifyEvent OnChange;

  protected:
    void CreateWnd() override;

  private:
    void Fill();

    QComboBox* box_;
    std::vector<strovix::Text> drives_;
    strovix::Text drive_;
};

} // namespace strovix
