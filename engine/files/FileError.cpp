// Error texts of the file routines.
#include "FileError.h"

#include "LinkRule.h"

#include <cerrno>
#include <string_view>

namespace strovix {

// Turns an error code into a fixed English reason and throws it, with the action and path, as a
// FileError. Every raise function here ends in the constructor that takes the parts, which builds
// the what() text through Message and stores each part beside it.
std::string ErrorText(int errorCode) {
    switch (errorCode) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
        return "Path not found";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
        return "File access denied";
    case ENOSPC:
    case EDQUOT:
        return "Disk full";
    case ENAMETOOLONG:
    // EINVAL gets this text too, so a caller that means something else by it passes its own
    // reason, as with "Not an ordinary file".
    case EINVAL:
    case EILSEQ:
        return "Invalid filename";
    case ForeignLink:
        return "Link of another user not followed";
    default:
        // EIO, 5 on Linux, gives "I/O error 5".
        return "I/O error " + std::to_string(errorCode);
    }
}

void RaiseFileError(const char* action, const Text& path, int errorCode) {
    RaiseFileError(action, path, errorCode, ErrorText(errorCode));
}

namespace {

std::string Message(const char* action, const Text& path, const Text& newPath,
                    const std::string& reason) {
    std::string message = std::string("Cannot ") + action + " \"" + path + "\"";
    // The view compares characters; a bare == on the pointers would compare addresses.
    if (std::string_view(action) == "rename" && !newPath.empty())
        message += " to \"" + newPath + "\"";
    return message + ": " + reason;
}

} // namespace

// systemReason_ is decided by comparing texts: EISDIR with "Is a directory" gives false, since
// ErrorText has no case for it, and code 0 always gives false.
FileError::FileError(const char* action, const Text& path, const Text& newPath, int errorCode,
                     const std::string& reason)
    : std::runtime_error(Message(action, path, newPath, reason)), errorCode_(errorCode),
      action_(action), path_(path), newPath_(newPath), reason_(reason),
      systemReason_(errorCode != 0 && reason == ErrorText(errorCode)) {}

void RaiseFileError(const char* action, const Text& path, int errorCode,
                    const std::string& reason) {
    throw FileError(action, path, Text(), errorCode, reason);
}

void RaiseRenameError(const Text& oldPath, const Text& newPath, int errorCode,
                      const std::string& reason) {
    throw FileError("rename", oldPath, newPath, errorCode, reason);
}

} // namespace strovix
