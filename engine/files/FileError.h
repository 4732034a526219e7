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
    int ErrorCode() const noexcept { return errorCode_; }

  private:
    int errorCode_;
};

// The framework's text for an errno: "File not found", "File access denied", ... else
// "I/O error N".
std::string ErrorText(int errorCode);

// `Cannot <action> "<path>": <reason>`; the reason is ErrorText(errorCode) unless given.
[[noreturn]] void RaiseFileError(const char* action, const Text& path, int errorCode);
[[noreturn]] void RaiseFileError(const char* action, const Text& path, int errorCode,
                                 const std::string& reason);

} // namespace strovix
