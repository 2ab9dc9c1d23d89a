#include "tools/host/ModuleHeaders.h"

#include "platform/PathStatus.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vyrhost
{
namespace
{
/** The layout types of one ELF class. */
struct Elf64
{
    using Header = Elf64_Ehdr;
    using ProgramHeader = Elf64_Phdr;
};

struct Elf32
{
    using Header = Elf32_Ehdr;
    using ProgramHeader = Elf32_Phdr;
};

/** Reads `bytes` bytes at `offset`; false when the file holds fewer. */
bool readAt (int descriptor, std::uint64_t offset, void* destination, size_t bytes)
{
    auto* at = static_cast<char*> (destination);
    while (bytes > 0)
    {
        const auto got = ::pread (descriptor, at, bytes, static_cast<off_t> (offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        offset += static_cast<std::uint64_t> (got);
        bytes -= static_cast<size_t> (got);
    }
    return true;
}

/** The end of `count` entries of `entryBytes` from `offset`, or UINT64_MAX where that overflows. */
std::uint64_t endOf (std::uint64_t offset, std::uint64_t count, std::uint64_t entryBytes)
{
    std::uint64_t end = 0;
    return __builtin_add_overflow (offset, count * entryBytes, &end) ? UINT64_MAX : end;
}

/** How many bytes the module's headers say its file holds at least: the headers themselves (the file
    header, the program and section header tables) and every loadable segment's bytes in the file. */
template <typename Layout> std::uint64_t bytesTheHeadersGive (int descriptor, std::uint64_t fileBytes)
{
    typename Layout::Header header{};
    if (!readAt (descriptor, 0, &header, sizeof (header)))
        return sizeof (header);
    std::uint64_t needed = sizeof (header);
    const auto programTableEnd = endOf (header.e_phoff, header.e_phnum, header.e_phentsize);
    needed = std::max (needed, programTableEnd);
    if (header.e_shoff != 0)
        needed = std::max (needed, endOf (header.e_shoff, header.e_shnum, header.e_shentsize));
    if (programTableEnd > fileBytes || header.e_phentsize < sizeof (typename Layout::ProgramHeader))
        return needed;
    for (std::uint64_t k = 0; k < header.e_phnum; ++k)
    {
        typename Layout::ProgramHeader segment{};
        if (!readAt (descriptor, header.e_phoff + k * header.e_phentsize, &segment, sizeof (segment)))
            return needed;
        if (segment.p_type == PT_LOAD)
            needed = std::max (needed, endOf (segment.p_offset, 1, segment.p_filesz));
    }
    return needed;
}

/** The bytes an ELF file of this machine's byte order says it holds at least, or 0 for any other file. */
std::uint64_t bytesTheHeadersGive (int descriptor, std::uint64_t fileBytes)
{
    unsigned char ident[EI_NIDENT] = {};
    if (!readAt (descriptor, 0, ident, SELFMAG) || std::memcmp (ident, ELFMAG, SELFMAG) != 0)
        return 0;
    if (!readAt (descriptor, 0, ident, sizeof (ident)))
        return sizeof (ident);
    const unsigned char ownOrder = juce::ByteOrder::isBigEndian() ? ELFDATA2MSB : ELFDATA2LSB;
    if (ident[EI_DATA] != ownOrder)
        return 0;
    if (ident[EI_CLASS] == ELFCLASS64)
        return bytesTheHeadersGive<Elf64> (descriptor, fileBytes);
    if (ident[EI_CLASS] == ELFCLASS32)
        return bytesTheHeadersGive<Elf32> (descriptor, fileBytes);
    return 0;
}
} // namespace

juce::String moduleHeadersProblem (const juce::File& module)
{
    const int descriptor = ::open (module.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return errno == EMFILE || errno == ENFILE ? "cannot be opened: " + platform::errorText (errno) : juce::String();
    struct stat info
    {
    };
    std::uint64_t needed = 0, held = 0;
    if (::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode))
    {
        held = static_cast<std::uint64_t> (info.st_size);
        needed = bytesTheHeadersGive (descriptor, held);
    }
    ::close (descriptor);
    if (needed <= held)
        return {};
    return "is cut short: its headers give " + juce::String (static_cast<juce::uint64> (needed)) +
           " bytes, the file holds " + juce::String (static_cast<juce::uint64> (held)) +
           " (as a copy that stopped early, onto a disk that filled say, leaves it); copy or install the bundle "
           "again";
}
} // namespace vyrhost
