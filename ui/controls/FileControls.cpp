// The drive box over a QComboBox and the directory list over a list view.
#include "FileControls.h"

#include <algorithm>
#include <cerrno>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <unistd.h>

#include "FileError.h"
#include "Folders.h"
#include "Lists.h"
#include "Paths.h"

namespace strovix {
namespace {

// Lies above Qt::UserRole, clear of Qt's own roles; it carries a row's depth from the model to the
// delegate.
constexpr int DepthRole = Qt::UserRole + 1;

// Draws each row indented by its depth, as a folder tree.
class IndentDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Moves only the left edge, so the right edge stays in place and the row narrows: depth 3
    // starts 24 pixels in.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(Indent * index.data(DepthRole).toInt(), 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    static constexpr int Indent = 8;
};

} // namespace

// ---- TDirectoryListBox

TDirectoryListBox::TDirectoryListBox(TComponent* owner)
    : TControl(owner, new ListView), view_(static_cast<ListView*>(Widget())), model_(new ListModel),
      directory_(CurrentDirectory()) {
    model_->setParent(view_);
    // The model keeps no copy of the rows but reads rows_ through these callbacks, so rows_ may
    // change only inside a model reset, as Build does.
    model_->RowCount = [this] { return static_cast<int>(rows_.size()); };
    model_->RowData = [this](int row, int role) -> QVariant {
        if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
        const Row& r = rows_[static_cast<std::size_t>(row)];
        switch (role) {
        case Qt::DisplayRole:
            return ToQt(r.label);
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(r.open ? QStyle::SP_DirOpenIcon
                                                              : QStyle::SP_DirClosedIcon);
        case Qt::SizeHintRole:
            return QSize(1, itemHeight_);
        case DepthRole:
            return r.depth;
        default:
            return {};
        }
    };
    view_->setModel(model_);
    view_->setItemDelegate(new IndentDelegate(view_));
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Holds because every row reports the same itemHeight_; rows of differing height would be laid
    // out wrongly.
    view_->setUniformItemSizes(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setIconSize(QSize(itemHeight_ - 2, itemHeight_ - 2));
    view_->Activated = [this](int row) {
        if (row < 0 || row >= static_cast<int>(rows_.size())) return;
        // A copy, not a reference: SetDirectory rebuilds rows_ and would destroy the string while
        // still using it.
        const strovix::Text path = rows_[static_cast<std::size_t>(row)].path;
        Dispatch([&] { SetDirectory(path); });
    };
}

TDirectoryListBox::~TDirectoryListBox() {
    // Silences selection changes before teardown, since rows_ is destroyed ahead of the base class
    // while the model's callbacks still refer to it.
    view_->selectionModel()->blockSignals(true);
}

void TDirectoryListBox::SetDirectory(const strovix::Text& path) {
    if (path.empty()) return;
    // A relative path starts from the folder shown, not from the process's current directory,
    // which other code may have changed: in "/srv", "data" means "/srv/data".
    const strovix::Text target = AbsolutePath(path[0] == '/' ? path : directory_ + "/" + path);
    if (target == directory_) return;
    // One change of directory moves to the path's drive and folder at once.
    if (::chdir(target.c_str()) != 0) RaiseFileError("open folder", target, errno);
    // Stored only after chdir has succeeded, so a failure leaves the folder, the rows and the
    // current directory alone. Before the control has its handle only the path is kept, and
    // CreateWnd builds the rows later.
    directory_ = target;
    if (HandleAllocated()) Build();
    RaiseEvent(OnChange, this);
}

strovix::Text TDirectoryListBox::Drive() const {
    return MountPointOf(directory_, MountPoints());
}

void TDirectoryListBox::SetDrive(const strovix::Text& drive) {
    // Choosing the drive that already holds the folder keeps the folder: with "/mnt/disk/a" shown,
    // "/mnt/disk" does not jump up to the mount point.
    if (drive.empty() || drive == Drive()) return;
    SetDirectory(drive);
}

// For "/srv/data" with a subfolder "logs" the rows are "/" at depth 0, "srv" at 1, "data" at 2 and
// "logs" at 3, with "data" selected. At the root the loop does not run, and the subfolders get
// depth 1.
void TDirectoryListBox::Build() {
    std::vector<Row> rows{{"/", "/", 0, true}};
    strovix::Text prefix;
    // Skips the leading slash. The walk relies on directory_ being absolute with single slashes; a
    // doubled one would add a row without a name.
    std::size_t start = 1;
    while (start < directory_.size()) {
        std::size_t slash = directory_.find('/', start);
        if (slash == strovix::Text::npos) slash = directory_.size();
        strovix::Text name = directory_.substr(start, slash - start);
        // Appended in two steps: GCC 12 warns falsely (-Wrestrict) on `prefix += "/" + name`.
        prefix += '/';
        prefix += name;
        // The name is moved away here, so prefix must have taken it before. The row count so far
        // serves as the depth.
        rows.push_back({std::move(name), prefix, static_cast<int>(rows.size()), true});
        start = slash + 1;
    }
    // Both values are taken before the subfolders are added: the last row now is the folder
    // itself, and all its subfolders share one depth.
    const int current = static_cast<int>(rows.size()) - 1;
    const int depth = static_cast<int>(rows.size());
    for (strovix::Text& name : ReadSubfolderNames(directory_))
        rows.push_back({name, (directory_ == "/" ? "" : directory_) + "/" + name, depth, false});
    // The new rows are complete before the reset starts, so the view never sees half a list. The
    // selection comes after it, because a reset clears the current item.
    model_->BeginReset();
    rows_ = std::move(rows);
    model_->EndReset();
    view_->selectionModel()->setCurrentIndex(model_->index(current),
                                             QItemSelectionModel::ClearAndSelect);
    view_->scrollTo(model_->index(current));
}

void TDirectoryListBox::Apply(const TSettings& settings) {
    // A height of zero or less keeps the present one; icons stay two pixels smaller than the row.
    if (settings.ItemHeight > 0) {
        itemHeight_ = settings.ItemHeight;
        view_->setIconSize(QSize(itemHeight_ - 2, itemHeight_ - 2));
    }
    SetCursor(settings.Cursor);
}

TNotifyEvent* TDirectoryListBox::Event(TEventKind kind) {
    return kind == TEventKind::OnChange ? &OnChange : nullptr;
}

// ---- TDriveComboBox

namespace {
// Reads the drives again each time its list opens.
class DriveBox : public QComboBox {
  public:
    std::function<void()> BeforePopup;
    // The refill must come before the base call, which lays out the popup from the items present
    // at that moment.
    void showPopup() override {
        if (BeforePopup) BeforePopup();
        QComboBox::showPopup();
    }
};
} // namespace

TDriveComboBox::TDriveComboBox(TComponent* owner)
    : TControl(owner, new DriveBox), box_(static_cast<QComboBox*>(Widget())) {
    static_cast<DriveBox*>(box_)->BeforePopup = [this] { Fill(); };
    drive_ = MountPointOf(CurrentDirectory(), MountPoints());
    // Qt emits activated only for a choice by the user, so the setCurrentIndex in Fill does not
    // come back here.
    QObject::connect(box_, &QComboBox::activated, box_, [this](int index) {
        if (index < 0 || index >= static_cast<int>(drives_.size())) return;
        // Copied because SetDrive can reach Fill, which replaces drives_.
        const strovix::Text picked = drives_[static_cast<std::size_t>(index)];
        Dispatch([&] { SetDrive(picked); });
    });
}

void TDriveComboBox::Fill() {
    drives_ = MountPoints();
    // A drive that is no longer mounted, or was never in the list, is added at the end so that the
    // box can still show it.
    if (std::find(drives_.begin(), drives_.end(), drive_) == drives_.end() && !drive_.empty())
        drives_.push_back(drive_);
    // Clearing and adding items moves the current index; blocked, those steps look like no change
    // to listeners.
    const QSignalBlocker quiet(box_);
    box_->clear();
    int current = -1;
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        box_->addItem(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon),
                      ToQt(drives_[i]));
        if (drives_[i] == drive_) current = static_cast<int>(i);
    }
    box_->setCurrentIndex(current);
}

void TDriveComboBox::CreateWnd() {
    // Filled first, so that a handler of the event finds the list and its selection in place.
    Fill();
    // Selecting its first drive counts as a change.
    RaiseEvent(OnChange, this);
}

// Neither checks that the drive is mounted nor changes the process's current directory itself;
// following the change is left to the handler of OnChange.
void TDriveComboBox::SetDrive(const strovix::Text& drive) {
    if (drive == drive_) return;
    drive_ = drive;
    if (HandleAllocated()) Fill();
    RaiseEvent(OnChange, this);
}

TNotifyEvent* TDriveComboBox::Event(TEventKind kind) {
    return kind == TEventKind::OnChange ? &OnChange : nullptr;
}

} // namespace strovix
