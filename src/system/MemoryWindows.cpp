#include "system/Memory.h"

#include <windows.h>

#include <algorithm>

namespace pelvaro::system {

std::size_t threadStackBytes() {
    // What the program's header reserves for each thread's stack.
    const auto* image = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    // e_lfanew is the offset from the image base to the NT headers.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return std::size_t(nt->OptionalHeader.SizeOfStackReserve);
}

bool addressSpaceFree(std::size_t bytes) {
    void* probe = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr)
        return false;
    ::VirtualFree(probe, 0, MEM_RELEASE);
    return true;
}

MemoryRoom memoryRoom() {
    MemoryRoom room;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // Half the physical memory, and what is free of it now.
    if (::GlobalMemoryStatusEx(&status)) {
        room.addressSpace = std::size_t(status.ullAvailVirtual);
        room.resident = std::size_t(std::min(status.ullTotalPhys / 2, status.ullAvailPhys));
    }
    return room;
}

} // namespace pelvaro::system
