/*
 * Finds the folder an output file goes into, opens it below the output folder without passing a
 * symbolic link, and caches the result, failed or not. placeOf() gives a place or throws, while
 * the facts functions turn the same lookups into a key by which two names for one file can be
 * recognised. The guarded walk at the end applies the link rule only to the part of a path inside
 * one given folder.
 */
#include "batch/Subfolders.h"

#include "batch/OutputPath.h"

#include <utility>

namespace pelvaro::batch {

Subfolders::Subfolders(const system::Folder& base, std::string folderText)
    : base_(base), folderText_(std::move(folderText)) {}

namespace {

// Open folders held at most: a list with a subfolder per name must not run out
// of descriptors. One opened again after is again opened without links.
constexpr std::size_t kMostHeld = 256;

} // namespace

// Failures are kept too, so asking for the same folder again right away gives the same error and
// link without another try.
const Subfolders::Opened& Subfolders::opened(const std::string& folder) {
    auto found = opened_.find(folder);
    if (found != opened_.end())
        return found->second;
    // This destroys the Folder objects that earlier places point to, so a place must be used
    // before a lookup of another folder.
    if (opened_.size() >= kMostHeld)
        opened_.clear();
    Opened opened;
    if (folder.empty()) {
        // The base itself: only its identity is kept, the base is used as it is.
        const system::EntryInfo info = system::folderInfo(base_, opened.error);
        if (!opened.error)
            opened.identity = info.identity;
    } else {
        opened.folder = system::openFolderWithoutLinks(base_, folder, opened.error, opened.link);
        if (!opened.error) {
            const system::EntryInfo info = system::folderInfo(opened.folder, opened.error);
            if (!opened.error)
                opened.identity = info.identity;
        }
    }
    return opened_.emplace(folder, std::move(opened)).first->second;
}

bool Subfolders::findPlace(const std::string& file, FilePlace& place) {
    std::string folder;
    system::splitPath(file, folder, place.leaf);
    const Opened& found = opened(folder);
    if (found.error)
        return false;
    // The place owns nothing: it points at the base or into the cache.
    place.folder = folder.empty() ? &base_ : &found.folder;
    place.folderIdentity = found.identity;
    return true;
}

std::string Subfolders::linkOf(const std::string& file) {
    std::string folder, leaf;
    system::splitPath(file, folder, leaf);
    const Opened& found = opened(folder);
    return found.link.empty() ? std::string() : shownPath(folderText_ + "/" + found.link);
}

FilePlace Subfolders::placeOf(const std::string& file, const std::string& path) {
    FilePlace place;
    if (findPlace(file, place))
        return place;
    std::string folder, leaf;
    system::splitPath(file, folder, leaf);
    // findPlace() has just stored this failure, so this lookup and the one in linkOf() hit the
    // cache, and `found` stays valid.
    const Opened& found = opened(folder);
    if (found.link.empty())
        throw save::FileError(save::FileStep::Create, path, found.error, shownPath(path));
    throw save::FileError(save::FileStep::Create, path, found.error, shownPath(path),
                          linkReason(linkOf(file)));
}

std::string linkReason(const std::string& shownLink) {
    return shownLink + " はシンボリックリンクです。";
}

bool subfoldersOpen(const system::Folder& opened, const QString& folderText, const QString& name,
                    encode::OutputFormat format, std::string* link) {
    std::string folder, leaf;
    system::splitPath(relativeOutputFile(name, format), folder, leaf);
    // "/sub/a" leads into "sub"; a plain "a" needs no folder but the one already open.
    if (folder.empty())
        return true;
    system::SystemError error;
    std::string through;
    system::openFolderWithoutLinks(opened, folder, error, through);
    if (link != nullptr && !through.empty())
        *link = shownPath(nativePath(folderText) + "/" + through);
    return !error;
}

names::FileFactsFn fileFactsIn(std::shared_ptr<const system::Folder> opened, std::string folderText,
                               encode::OutputFormat format) {
    auto subfolders = std::make_shared<Subfolders>(*opened, std::move(folderText));
    // Holding `opened` here keeps the base folder alive as long as the function; copies of the
    // function share one cache.
    return [opened, subfolders, format](const QString& name) {
        const std::string file = relativeOutputFile(name, format);
        names::FileFacts facts;
        FilePlace place;
        if (!subfolders->findPlace(file, place)) {
            // Without a folder identity the name itself is the key; no hexadecimal number starts
            // with "?", so it cannot equal a key made below.
            facts.key = QLatin1Char('?') + name;
            facts.link = QString::fromStdString(subfolders->linkOf(file));
            return facts;
        }
        const system::FileIdentity& folder = place.folderIdentity;
        // Device 2049, file 255 and leaf "a.png" give "801:ff/a.png", however the folder was
        // spelled.
        facts.key = QString::number(folder.device, 16) + QLatin1Char(':') +
                    QString::number(folder.file, 16) + QLatin1Char('/') +
                    QString::fromStdString(place.leaf);
        return facts;
    };
}

names::FileFactsFn fileFactsIn(const QString& folder, encode::OutputFormat format) {
    const std::string native = nativePath(folder);
    if (folder.isEmpty() || native.find('\0') != std::string::npos)
        return {};
    system::SystemError error;
    auto opened = std::make_shared<system::Folder>(
        system::openFolder(system::currentFolder(), native, error));
    if (error || opened->isCurrent())
        return {};
    return fileFactsIn(std::move(opened), native, format);
}

namespace {

// A folder on the way and whether it is inside the guarded one: its depth
// below it, or -1 outside.
struct Reached {
    system::Folder folder;
    int depth = -1;
};

// Opens the parent first, then the last part from it, so the depth is known at each step. With
// /out guarded, "/out/x/.." goes through depth 0 at /out, 1 at x and 0 again; one more ".." gives
// -1, and links are no longer refused.
Reached openGuarded(const std::string& path, const system::FileIdentity& guarded,
                    system::SystemError& error, std::string& link) {
    Reached reached;
    std::string folder, leaf;
    system::splitPath(path, folder, leaf);
    if (path.empty() || folder == path) {
        // The current folder, or a root: where the walk starts.
        reached.folder =
            system::openFolder(system::currentFolder(), path.empty() ? "." : path, error);
    } else if (leaf.empty() || leaf == ".") {
        // "a/" and "a/." are the folder "a" itself, so the depth must not grow.
        return openGuarded(folder, guarded, error, link);
    } else {
        Reached from = openGuarded(folder, guarded, error, link);
        if (error)
            return reached;
        if (from.depth >= 0) {
            std::string inner;
            reached.folder = system::openFolderWithoutLinks(from.folder, leaf, error, inner);
            // `path` is here the typed path up to and including the link, not the whole path asked
            // for.
            if (!inner.empty())
                link = path;
            reached.depth = leaf == ".." ? from.depth - 1 : from.depth + 1;
        } else {
            reached.folder = system::openFolder(from.folder, leaf, error);
        }
    }
    if (error)
        return Reached();
    system::SystemError unknown; // an identity unknown guards nothing
    const system::EntryInfo info = system::folderInfo(reached.folder, unknown);
    // Compared by identity, so the guarded folder is recognised under any spelling, and the depth
    // starts again at 0.
    if (!unknown && info.identity == guarded)
        reached.depth = 0;
    return reached;
}

} // namespace

system::Folder openGuardedFolder(const std::string& path, const system::FileIdentity& guarded,
                                 system::SystemError& error, std::string& link) {
    // The walk tests `error` after a step and sets `link` only when a link is met, so old values
    // must go first.
    link.clear();
    error = {};
    return std::move(openGuarded(path, guarded, error, link).folder);
}

} // namespace pelvaro::batch
