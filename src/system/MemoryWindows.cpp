/*
 * Reads the stack reserve from the running program's PE header and tests address space by a
 * reservation released at once.
 */
#include "system/Memory.h"

#include <windows.h>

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

} // namespace pelvaro::system
