// The base of the control layer: objects, components and their ownership, controls over Qt
// widgets, notification events with the message loop's error display, the framework's
// exceptions, the settings a layout row gives a control, and code-page text for Qt.
//
// Properties read as `Name()` and are written as `SetName(value)`.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "Text.h"

class QWidget;

namespace strovix {

class TObject {
  public:
    virtual ~TObject() = default;
};

// An event handler of the notification form: it receives the control that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The framework's failure. A failure that escapes an event handler is shown by the error
// display; FileError and every other std::exception are shown the same way.
class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reading an item of a list at an index that names none: "List index out of bounds (%d)".
class EListError : public Exception {
  public:
    explicit EListError(int index);
};

// Control texts are code-page texts; Qt shows and edits UTF-16.
QString ToQt(const Text& text);
Text FromQt(const QString& text);

enum class TCursor { crDefault, crArrow, crHandPoint, crHelp, crNo };
enum class TColor { clWindowText, clRed };
enum class TScrollStyle { ssNone, ssVertical, ssBoth };

// A font as the layout gives it: a negative height is a character height in pixels.
struct TLayoutFont {
    const char* Name;
    int Height;
    bool Italic;
    TColor Color;
};

// Options of the file dialogs.
enum TOpenOption : unsigned {
    ofHideReadOnly = 1u << 0,
    ofAllowMultiSelect = 1u << 1,
    ofPathMustExist = 1u << 2,
    ofNoNetworkButton = 1u << 3,
    ofEnableIncludeNotify = 1u << 4,
    ofEnableSizing = 1u << 5,
};

// What a layout row may set; each kind of control takes the fields that concern it.
struct TSettings {
    TCursor Cursor = TCursor::crDefault;
    bool ReadOnly = false;
    bool Checked = false;
    bool WordWrap = false;
    TScrollStyle ScrollBars = TScrollStyle::ssNone;
    int ItemHeight = 0;
    bool Sorted = false;
    const char* Mask = nullptr;
    int Min = 0, Max = 100, Step = 10, Position = 0;
    bool Smooth = false;
    const TLayoutFont* Font = nullptr;
    const char* Filter = nullptr;
    unsigned Options = ofHideReadOnly | ofEnableSizing;
    // For assistive technology: a label names the control it stands for (its `FocusControl`);
    // a control that no label or caption names has a name of its own.
    const char* FocusControl = nullptr;
    const char* AccessibleName = nullptr;
    const char* AccessibleDescription = nullptr;
};

enum class TEventKind { OnClick, OnChange };

class TComponent : public TObject {
  public:
    // The owner destroys the component with itself; nullptr for none.
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::vector<TComponent*>& Components() const { return components_; }
    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }
    // The owned component of this name, or nullptr.
    TComponent* FindComponent(const std::string& name) const;

    virtual void Apply(const TSettings&) {}
    // The event of this kind, or nullptr when the component raises none.
    virtual TNotifyEvent* Event(TEventKind) { return nullptr; }

  protected:
    // Destroys the owned components, the newest first.
    void DestroyComponents();
    // Forgets them without destroying them, for the end of the process.
    void AbandonComponents() { components_.clear(); }

  private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::string name_;
};

// A component shown in a window, over one Qt widget.
class TControl : public TComponent {
  public:
    TControl(TComponent* owner, QWidget* widget);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }
    void SetParent(TControl* parent);
    void SetName(const std::string& name) override;

    void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    bool Enabled() const;
    void SetEnabled(bool enabled);
    void SetCursor(TCursor cursor);
    void SetFont(const TLayoutFont& font);
    // What assistive technology reads for the control.
    void SetAccessibleName(const Text& name);
    void SetAccessibleDescription(const Text& description);

    // The layout's caption or text of the control.
    virtual void SetCaption(const Text&) {}
    // Whether the Tab key stops at the control.
    virtual bool TabStop() const { return true; }

    // The first display: a control that reads the system when it is first shown does it here.
    void HandleNeeded();
    bool HandleAllocated() const { return handleAllocated_; }

  protected:
    virtual void CreateWnd() {}

  private:
    QPointer<QWidget> widget_;
    bool handleAllocated_ = false;
};

// Runs an action of the message loop or of a handler: the user's input on a control or an
// event the control raises. An outermost action's failure is shown by the error display and the
// program goes on; a failure inside an action that another one started travels out to that one,
// as a failure of any routine does.
void Dispatch(const std::function<void()>& action);
void RaiseEvent(const TNotifyEvent& event, TObject* sender);

// While one lives, failures of events travel out to the caller (the start-up guard).
class PropagateFailures {
  public:
    PropagateFailures();
    ~PropagateFailures();
    PropagateFailures(const PropagateFailures&) = delete;
    PropagateFailures& operator=(const PropagateFailures&) = delete;
};

} // namespace strovix
