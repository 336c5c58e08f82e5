#include "save/TemporaryFiles.h"

#include "system/Host.h"
#include "system/Locks.h"
#include "system/Processes.h"
#include "system/Rights.h"
#include "system/Signals.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

namespace pelvaro::save {

namespace {

// The registry is read by the interrupt handler, so it is fixed-size storage
// and lock-free atomics only. A slot goes Free -> Claimed (name being copied)
// -> Registered -> Creating (create in flight) -> Registered -> Free.
enum SlotState : int { Free, Claimed, Registered, Creating };

// Longest name a slot holds; temporary names are far shorter.
constexpr std::size_t kLongestName = 1024;

struct Slot {
    std::atomic<int> state{Free};
    std::atomic<std::int64_t> creator{0};
    system::NativeHandle folder{};
    char name[kLongestName];
};

static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free);

constexpr std::size_t kSlots = 8;
std::array<Slot, kSlots> registry;
std::atomic<bool> interrupted{false};

// Safe inside the interrupt handler.
void removeRegistered() noexcept {
    // A second interrupt on another thread waits for the first cleanup to end us.
    if (interrupted.exchange(true))
        system::waitForever();
    const std::int64_t self = system::threadId();
    for (Slot& slot : registry) {
        int state = slot.state.load();
        // Another thread may be inside the create: wait for it, so the file it
        // makes is removed too; a thread stuck in our own handler never
        // finishes, hence the bound.
        for (int waited = 0; state == Creating && slot.creator.load() != self && waited < 1000;
             ++waited) {
            system::pauseBriefly();
            state = slot.state.load();
        }
        if (state == Registered || state == Creating)
            system::removeEntryNow(slot.folder, slot.name);
    }
}

// The host name as it appears in temporary names: unambiguous and safe in a
// file name.
const std::string& hostPart() {
    static const std::string part = [] {
        std::string name = system::hostName();
        if (name.empty())
            name = "localhost";
        std::string safe;
        for (const char c : name) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-') {
                safe += char(byte);
            } else {
                static const char hex[] = "0123456789ABCDEF";
                safe += '%';
                safe += hex[byte >> 4];
                safe += hex[byte & 15];
            }
        }
        return safe;
    }();
    return part;
}

// A decimal number as we write one: digits without a leading zero, in range.
template <typename Number> bool decimalAsWritten(std::string_view text, Number& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        (text.size() > 1 && text.front() == '0'))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Remembers `name` in `folder` for removal on an interrupt. Returns a handle,
// or -1 with `error` set.
int registerTemporary(const system::Folder& folder, const std::string& name,
                      system::SystemError& error) {
    if (name.find('\0') != std::string::npos) {
        error = system::errorOfKind(system::ErrorKind::InvalidName);
        return -1;
    }
    if (name.size() >= kLongestName) {
        error = system::errorOfKind(system::ErrorKind::NameTooLong);
        return -1;
    }
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (registry[i].state.compare_exchange_strong(expected, Claimed)) {
            registry[i].folder = folder.handle().native();
            std::memcpy(registry[i].name, name.c_str(), name.size() + 1);
            registry[i].state.store(Registered);
            return int(i);
        }
    }
    error = system::errorOfKind(system::ErrorKind::TooMany);
    return -1;
}

// Creates the registered file, so that an interrupt handled meanwhile on
// another thread still removes it.
system::File createRegisteredTemporary(const system::Folder& folder, int handle, bool alsoRead,
                                       system::SystemError& error) {
    Slot& slot = registry[std::size_t(handle)];
    slot.creator.store(system::threadId());
    slot.state.store(Creating);
    // The handler has already looked at this slot: make nothing it would miss.
    if (interrupted.load())
        system::waitForever();
    system::File file = system::createNew(folder, slot.name, alsoRead, error);
    slot.state.store(Registered);
    return file;
}

} // namespace

void installInterruptCleanup() {
    system::onInterrupt(removeRegistered);
}

std::string temporaryFileName() {
    static std::atomic<unsigned> counter{0};
    return std::string(kTemporaryPrefix) + hostPart() + "-" + std::to_string(system::processId()) +
           "-" + std::to_string(counter.fetch_add(1)) + std::string(kTemporarySuffix);
}

void unregisterTemporary(int handle) {
    if (handle >= 0 && std::size_t(handle) < kSlots)
        registry[std::size_t(handle)].state.store(Free);
}

system::File createTemporary(const system::Folder& folder, bool alsoRead, std::string& name,
                             int& handle, system::SystemError& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryFileName();
        handle = registerTemporary(folder, name, error);
        if (handle < 0)
            return system::File();
        system::File file = createRegisteredTemporary(folder, handle, alsoRead, error);
        if (error) {
            unregisterTemporary(handle);
            handle = -1;
            if (error.kind != system::ErrorKind::Exists)
                return system::File();
            continue;
        }
        // Between the create and the lock, a sweep elsewhere may have taken the
        // file for a leftover: one that holds it now removes it, one that was
        // quicker has removed it already. Either way the name is given up.
        const system::SystemError locked = system::lockByte(file, 0, system::LockKind::Exclusive);
        const bool taken = locked.kind == system::ErrorKind::Busy;
        const auto stillNamed = [&] {
            system::SystemError looked;
            const system::EntryInfo made = system::fileInfo(file, looked);
            if (looked)
                return false;
            const system::EntryInfo named = system::entryInfo(folder, name, false, looked);
            return !looked && made.identity == named.identity;
        };
        const bool gone = !taken && !stillNamed();
        if (!taken && !gone)
            return file;
        if (taken)
            system::removeEntry(folder, name);
        file.close();
        unregisterTemporary(handle);
        handle = -1;
    }
    error = system::errorOfKind(system::ErrorKind::Exists);
    return system::File();
}

system::SystemError holdTemporary(const system::File& file, std::uint64_t byte) {
    if (byte == 0 || byte >= kLiveLockBytes)
        return system::errorOfKind(system::ErrorKind::NotSupported);
    return system::lockByte(file, byte, system::LockKind::Exclusive);
}

bool heldLive(const system::File& file) {
    // In the order the lock moves: a byte found free stays so under our shared
    // lock, so a hand-over meanwhile is seen on the next byte. A shared lock
    // needs no write permission.
    for (std::uint64_t byte = 0; byte < kLiveLockBytes; ++byte)
        if (system::lockByte(file, byte, system::LockKind::Shared))
            return true;
    return false;
}

system::SystemError removeStaleTemporaries(const system::Folder& folder) {
    // Nothing could go: no file of ours is tried.
    if (const system::SystemError fixed = system::checkFilesCanGo(folder))
        return fixed;
    const std::string prefix = std::string(kTemporaryPrefix) + hostPart() + "-";
    system::forEachEntry(folder, [&](std::string_view name) {
        if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix) ||
            name.size() < prefix.size() + kTemporarySuffix.size())
            return;
        // Exactly "<pid>-<n>" between the host and the suffix, as we write them.
        const std::string_view middle =
            name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
        const std::size_t dash = middle.find('-');
        std::int32_t pid = 0; // as a POSIX pid_t holds it
        unsigned counter = 0;
        if (dash == std::string_view::npos || !decimalAsWritten(middle.substr(0, dash), pid) ||
            !decimalAsWritten(middle.substr(dash + 1), counter) || pid <= 0)
            return;
        // The number proves nothing: PID 1 runs in every namespace, and other
        // namespaces reuse ours. The lock is the proof of life.
        const std::string entry(name);
        system::SystemError error;
        const system::EntryInfo info = system::entryInfo(folder, entry, false, error);
        if (error || info.type != system::EntryType::Regular)
            return;
        // Only a file no one holds is a leftover.
        const system::File file = system::openToLook(folder, entry, error);
        if (error)
            return;
        const system::EntryInfo opened = system::fileInfo(file, error);
        if (error || opened.identity != info.identity || heldLive(file))
            return;
        const system::EntryInfo still = system::entryInfo(folder, entry, false, error);
        if (!error && still.identity == opened.identity)
            system::removeEntry(folder, entry);
    });
    return {};
}

system::SystemError SweptFolders::sweepOnce(const system::Folder& folder) {
    system::SystemError error;
    const system::EntryInfo info = system::folderInfo(folder, error);
    if (error)
        return system::checkFilesCanGo(folder);
    // Swept under the lock, so that a thread asking meanwhile waits for the answer.
    std::lock_guard lock(mutex_);
    if (const auto found = swept_.find(info.identity); found != swept_.end())
        return found->second;
    const system::SystemError answer = removeStaleTemporaries(folder);
    swept_.emplace(info.identity, answer);
    return answer;
}

} // namespace pelvaro::save
