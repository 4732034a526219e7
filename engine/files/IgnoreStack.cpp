// The ignore files a walk honours, folder by folder.
#include "IgnoreStack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileCalls.h"
#include "FileError.h"
#include "LinkRule.h"

namespace strovix {
namespace {

Text Join(const Text& folder, std::string_view name) {
    Text path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// A small file's whole text, reached from `folder` under the link rule (LinkRule.h): with
// LastLink::Keep a link in its place is not followed. No FIFO or device put in its place is
// ever opened: in a folder only the user and root can change it is looked at by name and then
// opened without following a link; elsewhere it is checked on a descriptor that opens nothing
// and then that very file is opened. nullopt with errno where it cannot be read.
std::optional<Text> ReadSmall(int folder, const char* name, LastLink last) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    auto refused = [](const struct stat& st) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return std::nullopt;
    };
    struct stat st {};
    Fd fd(-1);
    struct stat dir {};
    const bool ours = last == LastLink::Keep && ::fstat(folder, &dir) == 0 &&
                      (dir.st_uid == 0 || dir.st_uid == ::geteuid()) &&
                      (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (ours) {
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (!S_ISREG(st.st_mode)) return refused(st);
        fd.Reset(::openat(folder, name, flags | O_NOFOLLOW));
    } else {
        const Fd reached(ReachAt(ThreadFd{folder}, name, last, st));
        if (reached.Get() < 0) return std::nullopt;
        if (!S_ISREG(st.st_mode)) return refused(st);
        fd.Reset(OpenReached(reached.Get(), ThreadFd{folder}, name, flags));
    }
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return refused(st);
    Text text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The git folder of the work tree whose top is open as `top`, where its config and
// info/exclude are: `.git` itself, or the folder a linked work tree's `.git` file names, and
// then the one its `commondir` names. -1 where there is none.
int OpenGitFolder(int top) {
    Fd git(::openat(top, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto trimmed = [](Text t) {
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
            t.pop_back();
        while (!t.empty() && t.front() == ' ')
            t.erase(0, 1);
        return t;
    };
    if (git.Get() < 0) {
        const std::optional<Text> link = ReadSmall(top, ".git", LastLink::Keep);
        if (!link || link->rfind("gitdir:", 0) != 0) return -1;
        git.Reset(
            ::openat(top, trimmed(link->substr(7)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (git.Get() < 0) return -1;
    }
    if (const std::optional<Text> common = ReadSmall(git.Get(), "commondir", LastLink::Follow)) {
        const int fd =
            ::openat(git.Get(), trimmed(*common).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) git.Reset(fd);
    }
    return git.Release();
}

Text WhyUnread(int code) {
    if (code == ELOOP) return "Link not followed";
    if (code == EISDIR) return "Is a directory";
    if (code == ENXIO) return "Not a regular file";
    return ErrorText(code);
}

Text Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? Text(value) : Text();
}

bool IsSet(const char* name) {
    return std::getenv(name) != nullptr;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The last core.excludesFile of one git config file's text, as git reads a value: quotes,
// backslash escapes, `#` and `;` comments, a backslash at a line's end going on to the next.
void ExcludesFileIn(std::string_view text, std::optional<Text>& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool inCore = false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n) {
        while (i < n && (blank(text[i]) || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i == n) break;
        if (text[i] == '#' || text[i] == ';') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (text[i] == '[') {
            Text section;
            ++i;
            while (i < n && text[i] != ']' && text[i] != '\n' && !blank(text[i]))
                section += Lower(text[i++]);
            // `[core "x"]` is a section of its own.
            inCore = section == "core" && i < n && text[i] == ']';
            while (i < n && text[i] != ']' && text[i] != '\n')
                ++i;
            if (i < n && text[i] == ']') ++i;
            continue;
        }
        Text key;
        while (i < n && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') ||
                         (text[i] >= '0' && text[i] <= '9') || text[i] == '-'))
            key += Lower(text[i++]);
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n || text[i] != '=') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        ++i;
        while (i < n && blank(text[i]))
            ++i;
        Text v;
        std::size_t kept = 0; // v's length up to its last character that is not an open blank
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c == '\n' && !quoted) break;
            if (!quoted && (c == '#' || c == ';')) {
                while (i < n && text[i] != '\n')
                    ++i;
                break;
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (c == '\\' && i + 1 < n) {
                const char e = text[++i];
                if (e == '\n') continue;
                if (e == '\r' && i + 1 < n && text[i + 1] == '\n') {
                    ++i;
                    continue;
                }
                v += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
                kept = v.size();
                continue;
            }
            if (c == '\r' && !quoted && i + 1 < n && text[i + 1] == '\n') continue;
            v += c;
            if (quoted || !blank(c)) kept = v.size();
        }
        v.resize(kept);
        if (inCore && key == "excludesfile") value = v;
    }
}

} // namespace

IgnoreStack::IgnoreStack(IgnoreMemory& memory) : memory_(memory) {}

void IgnoreStack::Say(const std::vector<Text>& troubles,
                      const std::function<void(const Text&)>& say) {
    for (const Text& message : troubles) {
        bool first;
        {
            const std::lock_guard<std::mutex> lock(memory_.mutex);
            first = memory_.said.insert(message).second;
        }
        if (first) say(message);
    }
}

IgnoreRules IgnoreStack::ReadAt(int folder, const char* name, const Text& shown, LastLink last,
                                std::vector<Text>& troubles) {
    const std::optional<Text> text = ReadSmall(folder, name, last);
    if (text) return IgnoreRules::Parse(*text);
    if (!Missing(errno))
        troubles.push_back("Cannot read ignore file \"" + shown + "\": " + WhyUnread(errno));
    return IgnoreRules();
}

// The excludes file of the work tree whose top is open as `top`: core.excludesFile from the
// system's, the user's and the repository's config, the last one set, else git's default.
const IgnoreRules* IgnoreStack::Global(int top, const Text& shown, std::vector<Text>& troubles) {
    std::optional<Text> value;
    const Text home = Environment("HOME");
    const Text xdg = Environment("XDG_CONFIG_HOME");
    const Text config = !xdg.empty() ? xdg : home.empty() ? Text() : home + "/.config";
    auto readFile = [&](const Text& path) {
        if (path.empty()) return;
        const std::optional<Text> text = ReadSmall(AT_FDCWD, path.c_str(), LastLink::Follow);
        if (text)
            ExcludesFileIn(*text, value);
        else if (!Missing(errno))
            troubles.push_back("Cannot read git config \"" + path + "\": " + WhyUnread(errno));
    };
    const Text noSystem = Environment("GIT_CONFIG_NOSYSTEM");
    if (noSystem.empty() || noSystem == "0" || noSystem == "false" || noSystem == "no")
        readFile(IsSet("GIT_CONFIG_SYSTEM") ? Environment("GIT_CONFIG_SYSTEM") : "/etc/gitconfig");
    if (IsSet("GIT_CONFIG_GLOBAL")) {
        readFile(Environment("GIT_CONFIG_GLOBAL"));
    } else {
        if (!config.empty()) readFile(config + "/git/config");
        if (!home.empty()) readFile(home + "/.gitconfig");
    }
    // The repository's own config.
    const Fd git(OpenGitFolder(top));
    if (git.Get() >= 0)
        if (std::optional<Text> text = ReadSmall(git.Get(), "config", LastLink::Follow))
            ExcludesFileIn(*text, value);
    Text path;
    if (!value) {
        if (!config.empty()) path = config + "/git/ignore";
    } else if (value->rfind("~/", 0) == 0) {
        path = home + value->substr(1);
    } else if (!value->empty() && (*value)[0] == '~') {
        const std::size_t slash = value->find('/');
        const Text user = value->substr(1, slash == Text::npos ? Text::npos : slash - 1);
        // getpwnam_r: the walk's threads may meet work trees at once.
        passwd entry{};
        passwd* pw = nullptr;
        char buffer[4096];
        if (::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &pw) == 0 && pw)
            path = pw->pw_dir + (slash == Text::npos ? Text() : value->substr(slash));
    } else if (!value->empty() && (*value)[0] != '/') {
        path = Join(shown, *value); // git reads it from the work tree's top
    } else {
        path = *value;
    }
    if (path.empty()) return nullptr;
    // Read under the lock: a work tree's top is rare, and each file is read once. Its trouble
    // goes with every frame that uses it, so that the first in the walk's order says it.
    const std::lock_guard<std::mutex> lock(memory_.mutex);
    auto known = memory_.excludesFiles.find(path);
    if (known == memory_.excludesFiles.end()) {
        IgnoreMemory::Excludes excludes;
        // A relative value is git's from the work tree's top, reached here from its descriptor.
        const bool relative = value && !value->empty() && (*value)[0] != '/' && (*value)[0] != '~';
        const std::optional<Text> text = ReadSmall(
            relative ? top : AT_FDCWD, relative ? value->c_str() : path.c_str(), LastLink::Follow);
        if (text)
            excludes.rules = IgnoreRules::Parse(*text);
        else if (!Missing(errno))
            excludes.trouble = "Cannot read ignore file \"" + path + "\": " + WhyUnread(errno);
        known = memory_.excludesFiles.emplace(path, std::move(excludes)).first;
    }
    if (!known->second.trouble.empty()) troubles.push_back(known->second.trouble);
    return &known->second.rules;
}

IgnoreFramePtr IgnoreStack::Push(IgnoreFramePtr parent, int fd, std::string_view name,
                                 const Text& path, const IgnoreFilesSeen& seen,
                                 std::vector<Text>& troubles) {
    auto frame = std::make_shared<IgnoreFrame>();
    if (parent) {
        frame->prefix = parent->prefix;
        frame->depth = parent->depth + 1;
        frame->repo = parent->repo;
    }
    if (!name.empty()) {
        frame->prefix.append(name);
        frame->prefix += '/';
    }
    if (seen.git) {
        frame->repo = frame.get();
        const Fd git(OpenGitFolder(fd));
        const Fd info(
            git.Get() >= 0 ? ::openat(git.Get(), "info", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
        if (info.Get() >= 0)
            frame->exclude = ReadAt(info.Get(), "exclude", Join(path, ".git/info/exclude"),
                                    LastLink::Follow, troubles);
        frame->global = Global(fd, path, troubles);
    }
    if (seen.ignore)
        frame->ignore = ReadAt(fd, ".ignore", Join(path, ".ignore"), LastLink::Keep, troubles);
    if (seen.gitignore && frame->repo)
        frame->gitignore =
            ReadAt(fd, ".gitignore", Join(path, ".gitignore"), LastLink::Keep, troubles);
    frame->ignores = !frame->ignore.Empty() ? frame.get() : parent ? parent->ignores : nullptr;
    frame->gitignores = !frame->gitignore.Empty() ? frame.get()
                        : parent                  ? parent->gitignores
                                                  : nullptr;
    frame->parent = std::move(parent);
    return frame;
}

IgnoreFramePtr IgnoreStack::Start(int fd, const Text& path, std::vector<Text>& troubles) {
    // The folders above, by their names in the start's own path as the kernel has it.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    Text real(4096, '\0');
    const ssize_t n = ::readlink(link, real.data(), real.size());
    real.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::vector<Text> names;
    if (!real.empty() && real[0] == '/' && static_cast<std::size_t>(n) < 4096) {
        for (std::size_t at = 1; at < real.size();) {
            std::size_t next = real.find('/', at);
            if (next == Text::npos) next = real.size();
            if (next > at) names.push_back(real.substr(at, next - at));
            at = next + 1;
        }
    }
    std::vector<int> above; // above[0] the start's parent, on up to "/"
    int at = fd;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) break;
        above.push_back(up);
        at = up;
    }
    auto seenAt = [](int folder) {
        IgnoreFilesSeen seen;
        struct stat st {};
        seen.gitignore = ::fstatat(folder, ".gitignore", &st, AT_SYMLINK_NOFOLLOW) == 0;
        seen.ignore = ::fstatat(folder, ".ignore", &st, AT_SYMLINK_NOFOLLOW) == 0;
        seen.git = ::fstatat(folder, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
        return seen;
    };
    // above[j] holds the first k - 1 - j names; where not all the way up could be opened,
    // the highest folder reached is the outermost.
    const std::size_t k = names.size(), reached = above.size();
    IgnoreFramePtr frame;
    for (std::size_t j = reached; j-- > 0;) {
        const std::size_t depth = k - 1 - j;
        Text shown = "/";
        for (std::size_t d = 0; d < depth; ++d)
            shown = Join(shown, names[d]);
        const std::string_view name =
            j == reached - 1 ? std::string_view() : std::string_view(names[depth - 1]);
        frame = Push(std::move(frame), above[j], name, shown, seenAt(above[j]), troubles);
        ::close(above[j]);
    }
    return Push(std::move(frame), fd,
                reached == 0 ? std::string_view() : std::string_view(names[k - 1]), path,
                seenAt(fd), troubles);
}

IgnoreFramePtr IgnoreStack::Enter(const IgnoreFramePtr& parent, int fd, std::string_view name,
                                  const Text& path, const IgnoreFilesSeen& seen,
                                  std::vector<Text>& troubles) {
    return Push(parent, fd, name, path, seen, troubles);
}

bool IgnoreStack::Ignored(const IgnoreFrame& at, std::string_view name, EntryType type,
                          Text& probe) {
    const IgnoreFrame* top = at.repo;
    if (!at.ignores && !at.gitignores &&
        (!top || (top->exclude.Empty() && (!top->global || top->global->Empty()))))
        return false;
    probe.assign(at.prefix).append(name);
    const std::string_view all = probe;
    auto decide = [&](const IgnoreRules& rules, const IgnoreFrame& f, bool& ignored) {
        const IgnoreVerdict v = rules.Match(all.substr(f.prefix.size()), name, type);
        ignored = v == IgnoreVerdict::Ignored;
        return v != IgnoreVerdict::None;
    };
    // The frame above f's own, in the same chain.
    auto up = [](const IgnoreFrame* f, const IgnoreFrame* IgnoreFrame::*chain) {
        return f->parent ? (*f->parent).*chain : nullptr;
    };
    bool ignored = false;
    for (const IgnoreFrame* f = at.ignores; f; f = up(f, &IgnoreFrame::ignores))
        if (decide(f->ignore, *f, ignored)) return ignored;
    if (!top) return false;
    for (const IgnoreFrame* f = at.gitignores; f && f->depth >= top->depth;
         f = up(f, &IgnoreFrame::gitignores))
        if (decide(f->gitignore, *f, ignored)) return ignored;
    if (decide(top->exclude, *top, ignored)) return ignored;
    if (top->global && decide(*top->global, *top, ignored)) return ignored;
    return false;
}

} // namespace strovix
