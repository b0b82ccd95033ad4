/*
 * Turns a path into a held folder descriptor, the last component's name and an O_PATH descriptor
 * of what is there. The walk keeps a queue of components still to visit and opens the front one
 * relative to the folder reached so far. A folder becomes the new place, a link's target is put at
 * the front of the queue, and a last component that is no link ends the walk.
 */
#include "NameWalk.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace QLSign {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
    return std::strerror(error);
}

// The components of a name; a name that ends in a slash names a folder, so it ends in ".".
std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
        // At the last component find gives npos, which min cuts to the size; an empty piece is
        // dropped, so "a//b" gives a, b.
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) parts.emplace_back(path, at, end - at);
        at = end + 1;
    }
    // With "file/" the queue is file, ".", so file is no longer last and a regular file there
    // fails with ENOTDIR.
    if (!path.empty() && path.back() == '/') parts.emplace_back(".");
    return parts;
}

}  // namespace

// Either mode bit alone is enough to need a matching owner. In a root-owned folder of mode 1777,
// uid 1000 follows root's links and its own, but not those of uid 1001.
bool MayFollow(const struct stat& link, const struct stat& folder) {
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid ||
           (folder.st_mode & (S_ISVTX | S_IWOTH)) == 0;
}

WalkedName WalkName(const fs::path& path) {
    const std::string& text = path.native();
    if (text.empty()) throw NameError("\"\": " + Reason(ENOENT));
    const auto examine = [&](const std::string& what, int error) -> NameError {
        return NameError(text + ": cannot examine " + what + ": " + Reason(error));
    };
    const auto root = [&] {
        Descriptor top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top.Valid()) throw examine("/", errno);
        return top;
    };
    Descriptor at = text.front() == '/' ? root() : Descriptor(::open(".", O_PATH | O_CLOEXEC));
    if (!at.Valid()) throw examine("the working folder", errno);
    fs::path shown = text.front() == '/' ? "/" : "";
    std::deque<std::string> rest = Components(text);
    int links = 0;
    // At the top of each turn `at` is the folder in which the front component is looked up, and
    // `shown` is its name for messages.
    while (!rest.empty()) {
        const std::string part = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        if (part == "." && !last) continue;
        Descriptor next(::openat(at.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            const int error = errno;
            // The folder stays held, so a caller can create the name in it; for a dangling link,
            // that is the folder and name its target gives.
            if (error == ENOENT && last) return {std::move(at), part, {}, {}, shown / part};
            if (error == ENOENT) throw NameError(text + ": " + Reason(error), true);
            throw examine((shown / part).string(), error);
        }
        struct stat status {};
        if (::fstat(next.Get(), &status) != 0) throw examine((shown / part).string(), errno);
        if (!S_ISLNK(status.st_mode)) {
            if (last) return {std::move(at), part, std::move(next), status, shown / part};
            if (!S_ISDIR(status.st_mode)) throw NameError(text + ": " + Reason(ENOTDIR));
            at = std::move(next);
            if (part != ".") shown /= part;
            continue;
        }
        // The name as the user gave it while no link has been followed yet.
        const fs::path link = last && links == 0 ? fs::path(text) : shown / part;
        struct stat folder {};
        if (::fstat(at.Get(), &folder) != 0) throw examine(shown.string(), errno);
        if (!MayFollow(status, folder)) {
            throw NameError(link.string() + ": a symbolic link owned by uid " +
                            std::to_string(status.st_uid) +
                            " in a folder others can write; not followed");
        }
        // Links that lead to each other would refill the queue for ever; the 41st link ends the
        // walk.
        if (++links > 40) throw NameError(text + ": " + Reason(ELOOP));
        struct statfs system {};
        if (::fstatfs(next.Get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
            Descriptor reached(::openat(at.Get(), part.c_str(), O_PATH | O_CLOEXEC));
            if (!reached.Valid() || ::fstat(reached.Get(), &status) != 0) {
                throw examine(link.string(), errno);
            }
            if (S_ISDIR(status.st_mode)) {
                at = std::move(reached);
                shown = link;
                continue;
            }
            if (!last) throw NameError(text + ": " + Reason(ENOTDIR));
            return {{}, part, std::move(reached), status, link};
        }
        // The link's own descriptor is read, so what was checked is what is followed.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(next.Get(), "", target.data(), target.size());
        if (length <= 0) throw examine(link.string(), length < 0 ? errno : ENOENT);
        target.resize(static_cast<std::size_t>(length));
        const std::deque<std::string> more = Components(target);
        // The target goes before what was left: with c still to visit, a link to ../b makes the
        // queue .., b, c. A relative target starts from `at`, which still holds the link's own
        // folder.
        rest.insert(rest.begin(), more.begin(), more.end());
        if (target.front() == '/') {
            at = root();
            shown = "/";
        }
        if (rest.empty()) rest.emplace_back(".");
    }
    throw NameError(text + ": " + Reason(ENOENT));
}

}  // namespace QLSign
