// The one failure type of the file routines: a message that names the file, and the errno.
#pragma once

#include <stdexcept>
#include <string>

#include "Text.h"

namespace strovix {

class FileError : public std::runtime_error {
  public:
    FileError(const std::string& message, int errorCode)
        : std::runtime_error(message), errorCode_(errorCode) {}
    // The message's parts, for a caller that words it in its own language: `Cannot <action>
    // "<path>"` (` to "<newPath>"` for a rename), then the reason. A reason of the system's
    // own is ErrorText(errorCode); any other is the program's own text.
    FileError(const char* action, const Text& path, const Text& newPath, int errorCode,
              const std::string& reason);
    int ErrorCode() const noexcept { return errorCode_; }
    const std::string& Action() const noexcept { return action_; } // empty: no parts known
    const Text& Path() const noexcept { return path_; }
    const Text& NewPath() const noexcept { return newPath_; }
    const std::string& Reason() const noexcept { return reason_; }
    // Whether the reason is only the errno's (so that another wording may use strerror).
    bool SystemReason() const noexcept { return systemReason_; }

  private:
    int errorCode_;
    std::string action_;
    Text path_, newPath_;
    std::string reason_;
    bool systemReason_ = false;
};

// The framework's text for an errno: "File not found", "File access denied", ... else
// "I/O error N".
std::string ErrorText(int errorCode);

// `Cannot <action> "<path>": <reason>`; the reason is ErrorText(errorCode) unless given.
[[noreturn]] void RaiseFileError(const char* action, const Text& path, int errorCode);
[[noreturn]] void RaiseFileError(const char* action, const Text& path, int errorCode,
                                 const std::string& reason);
// `Cannot rename "<old>" to "<new>": <reason>`.
[[noreturn]] void RaiseRenameError(const Text& oldPath, const Text& newPath, int errorCode,
                                   const std::string& reason);

} // namespace strovix
