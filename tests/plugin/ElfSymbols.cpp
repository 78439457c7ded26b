/*
 * Reads a whole file into memory, finds the dynamic symbol table through the section headers and
 * collects the names other objects can bind to. Each structure is bounds-checked before it is
 * copied out, so a truncated file gives an empty or partial set.
 */
#include "ElfSymbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace brisoll::vantrel::testing
{

std::set<std::string> exportedSymbols(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(stream), {}};
    // Subtracting after the first test keeps the sum from wrapping: in a 100-byte file, offset 90
    // with size 20 fails because 20 > 10.
    const auto fits = [&](std::size_t offset, std::size_t size)
    { return offset <= file.size() && size <= file.size() - offset; };
    // Copied, since a file offset need not be aligned for the type.
    const auto read = [&](auto& value, std::size_t offset)
    { std::memcpy(&value, file.data() + offset, sizeof value); };

    std::set<std::string> symbols;
    Elf64_Ehdr header{};
    if (!fits(0, sizeof header))
        return symbols;
    read(header, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return symbols;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        const auto at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (!fits(at, sizeof(Elf64_Shdr)))
            return symbols;
        read(sections[i], at);
    }
    for (const auto& table : sections)
    {
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size())
            continue;
        // A symbol table's sh_link is the index of its string table.
        const auto& names = sections[table.sh_link];
        for (std::size_t at = table.sh_offset;
             at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size; at += sizeof(Elf64_Sym))
        {
            Elf64_Sym symbol{};
            if (!fits(at, sizeof symbol))
                break;
            read(symbol, at);
            const auto binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL ||
                symbol.st_name >= names.sh_size || !fits(names.sh_offset, names.sh_size))
                continue;
            const char* name = file.data() + names.sh_offset + symbol.st_name;
            // The length is capped at the table's end, in case the name has no terminator.
            symbols.emplace(name, strnlen(name, names.sh_size - symbol.st_name));
        }
    }
    return symbols;
}

} // namespace brisoll::vantrel::testing
