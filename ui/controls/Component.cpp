// Components, controls, event dispatch and the text conversion for Qt.
#include "Component.h"

#include <algorithm>

#include <QFontDatabase>
#include <QWidget>

#include "CodePage.h"
#include "Forms.h"

namespace strovix {

// Keeps a tree of owned components, wraps one Qt widget per control, and runs event handlers so
// that their exceptions end in the error display. A component joins its owner's list when
// constructed and leaves it when destroyed, and destroying an owner destroys what is still listed.
// Events pass through RaiseEvent into Dispatch, which uses a nesting count shared with
// PropagateFailures to decide whether a failure is shown or travels on. Text crosses to and from
// Qt by way of UTF-8.
EListError::EListError(int index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

QString ToQt(const Text& text) {
    return QString::fromUtf8(CodePageToUtf8(text));
}

Text FromQt(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The explicit size keeps zero bytes inside the text, which a plain C string would cut short.
    return Utf8ToCodePage(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// Looks only at directly owned components, compares case-sensitively, and returns the earliest
// created on a duplicate name.
TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : components_)
        if (c->Name() == name) return c;
    return nullptr;
}

void TComponent::DestroyComponents() {
    // Each destructor takes its component out of this list, which is what ends the loop.
    while (!components_.empty())
        delete components_.back();
}

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {}

TControl::~TControl() {
    // The controls inside go first, while the widgets they live in still exist.
    DestroyComponents();
    // The QPointer turns null if Qt has already deleted the widget along with its parent, so it is
    // not deleted twice.
    if (widget_) {
        // Keeps the dying widget from signalling into a control that is half destroyed.
        widget_->blockSignals(true);
        delete widget_.data();
    }
}

void TControl::SetParent(TControl* parent) {
    widget_->setParent(parent ? parent->Widget() : nullptr);
}

void TControl::SetName(const std::string& name) {
    TComponent::SetName(name);
    widget_->setObjectName(QString::fromStdString(name));
}

void TControl::SetBounds(int left, int top, int width, int height) {
    widget_->setGeometry(left, top, width, height);
}

int TControl::Left() const {
    return widget_->x();
}
int TControl::Top() const {
    return widget_->y();
}
int TControl::Width() const {
    return widget_->width();
}
int TControl::Height() const {
    return widget_->height();
}

bool TControl::Enabled() const {
    return widget_->isEnabled();
}
void TControl::SetEnabled(bool enabled) {
    widget_->setEnabled(enabled);
}

void TControl::SetCursor(TCursor cursor) {
    switch (cursor) {
    case TCursor::crDefault:
        // Unsetting lets the parent's cursor show through, whereas crArrow forces an arrow.
        widget_->unsetCursor();
        break;
    case TCursor::crArrow:
        widget_->setCursor(Qt::ArrowCursor);
        break;
    case TCursor::crHandPoint:
        widget_->setCursor(Qt::PointingHandCursor);
        break;
    case TCursor::crHelp:
        widget_->setCursor(Qt::WhatsThisCursor);
        break;
    case TCursor::crNo:
        widget_->setCursor(Qt::ForbiddenCursor);
        break;
    }
}

void TControl::SetFont(const TLayoutFont& wanted) {
    // The layout's family where it is installed, else one with Arial's widths (so captions fit
    // the sizes they were laid out for), else the desktop's sans-serif.
    const QStringList installed = QFontDatabase::families();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    for (const QString& family : {QString::fromUtf8(wanted.Name), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Arial")})
        if (installed.contains(family, Qt::CaseInsensitive)) {
            font = QFont(family);
            break;
        }
    // The sign is dropped, so -13 and 13 both give 13 pixels.
    font.setPixelSize(wanted.Height < 0 ? -wanted.Height : wanted.Height);
    font.setItalic(wanted.Italic);
    widget_->setFont(font);
    if (wanted.Color == TColor::clRed) {
        QPalette palette = widget_->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        palette.setColor(QPalette::Text, Qt::red);
        widget_->setPalette(palette);
    }
}

void TControl::SetAccessibleName(const Text& name) {
    widget_->setAccessibleName(ToQt(name));
}

void TControl::SetAccessibleDescription(const Text& description) {
    widget_->setAccessibleDescription(ToQt(description));
}

void TControl::HandleNeeded() {
    if (handleAllocated_) return;
    // Set before CreateWnd, so a nested call returns at once.
    handleAllocated_ = true;
    CreateWnd();
}

namespace {
int dispatchDepth = 0;

struct DepthScope {
    DepthScope() { ++dispatchDepth; }
    ~DepthScope() { --dispatchDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};
} // namespace

PropagateFailures::PropagateFailures() {
    ++dispatchDepth;
}
PropagateFailures::~PropagateFailures() {
    --dispatchDepth;
}

// Example: a click runs at depth 1 and its handler changes an edit, whose OnChange arrives here
// with the count above 0. A throw there passes through uncaught, abandons the rest of the click
// handler, and is shown once by the click's own Dispatch.
void Dispatch(const std::function<void()>& action) {
    if (dispatchDepth > 0) {
        DepthScope scope;
        action();
        return;
    }
    // Qt must never see an exception pass through its event loop: the loop's own error
    // display is here.
    try {
        // Unwinding restores the count before a catch body runs, so events raised while the error
        // is displayed count as outermost again.
        DepthScope scope;
        action();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(Exception(""));
    }
}

void RaiseEvent(const TNotifyEvent& event, TObject* sender) {
    // Calling an empty std::function would throw, so an event without a handler is skipped.
    if (!event) return;
    Dispatch([&] { event(sender); });
}

} // namespace strovix
