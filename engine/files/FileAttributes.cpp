// Extended attributes through libattr's attr_copy_fd, the copy that coreutils makes, in two
// passes: one that may fail name by name (security.*, trusted.*) and one that must not.
#include "FileAttributes.h"

#include <attr/error_context.h>
#include <attr/libattr.h>
#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace strovix {
namespace {

constexpr const char* AclName = "system.posix_acl_access";

bool IsAcl(const char* name) {
    return std::strcmp(name, AclName) == 0;
}

// What users put on a file themselves: losing it would lose data.
bool MustCarry(const char* name) {
    return IsAcl(name) || std::strncmp(name, "user.", 5) == 0;
}

struct CopyContext {
    error_context base{}; // first: libattr hands this pointer back to the callbacks
    int error = 0;
    bool sawAcl = false;
};

CopyContext& ContextOf(error_context* ctx) {
    return *reinterpret_cast<CopyContext*>(ctx);
}

// libattr reports each failure here right after the call that failed, errno still set.
extern "C" void KeepFirstError(error_context* ctx, const char*, ...) {
    CopyContext& c = ContextOf(ctx);
    if (c.error == 0) c.error = errno != 0 ? errno : EIO;
}

// The system's /etc/xattr.conf may mark attributes that are never copied (index caches).
bool Skipped(const char* name, error_context* ctx) {
    return attr_copy_action(name, ctx) == ATTR_ACTION_SKIP;
}

extern "C" int OptionalAttribute(const char* name, error_context* ctx) {
    return !MustCarry(name) && !Skipped(name, ctx);
}

extern "C" int RequiredAttribute(const char* name, error_context* ctx) {
    if (IsAcl(name)) {
        ContextOf(ctx).sawAcl = true;
        return 1;
    }
    return MustCarry(name) && !Skipped(name, ctx);
}

// A new file takes the folder's default ACL; the old file's rights are what must stay.
int RemoveInheritedAcl(int fd) {
    if (::fremovexattr(fd, AclName) == 0 || errno == ENODATA || errno == ENOTSUP) return 0;
    return errno;
}

} // namespace

int CopyFileAttributes(int from, int to) {
    if (from < 0) return RemoveInheritedAcl(to);
    // Most files have none: one call tells, and spares the two passes their own listings.
    const ssize_t listed = ::flistxattr(from, nullptr, 0);
    if (listed < 0 && errno != ENOTSUP && errno != ENOSYS) return errno;
    if (listed <= 0) return RemoveInheritedAcl(to);

    CopyContext optional;
    optional.base.error = KeepFirstError;
    // Where the process may not set them, they are left out, as `cp -a` leaves them.
    (void)attr_copy_fd("", from, "", to, OptionalAttribute, &optional.base);

    CopyContext required;
    required.base.error = KeepFirstError;
    errno = 0;
    if (attr_copy_fd("", from, "", to, RequiredAttribute, &required.base) != 0)
        return required.error != 0 ? required.error : (errno != 0 ? errno : EIO);
    return required.sawAcl ? 0 : RemoveInheritedAcl(to);
}

} // namespace strovix
