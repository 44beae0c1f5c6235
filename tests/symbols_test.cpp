// The plugin library exports its four entry points and nothing else: every
// other defined dynamic symbol (libFLAC's, libogg's, the C++ runtime's, the
// plugin's own helpers) would be there for the loader to bind other libraries
// to, and could take the place of another copy of the same library.
#include "reference.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kExports = {"ZEVO_FLAC_StreamCreateFile", "ZEVO_FLAC_StreamCreateURL",
                                        "ZEVO_FLAC_StreamCreateFileUser", "ZEVOplugin"};

struct DynamicSymbol {
    std::string name;
    unsigned binding = 0, type = 0, visibility = 0;
    bool defined = false;
};

template <typename T> T At(const std::vector<char> &image, uint64_t offset)
{
    if (offset > image.size() || image.size() - offset < sizeof(T))
        throw std::runtime_error("ELF structure past the end of the file");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

// Reads .dynsym (the section of type SHT_DYNSYM) and its string table from a
// 64-bit ELF file of this machine's byte order.
std::vector<DynamicSymbol> ReadDynamicSymbols(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto header = At<Elf64_Ehdr>(image, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");
    std::vector<DynamicSymbol> symbols;
    bool found = false;
    for (unsigned i = 0; i < header.e_shnum; i++) {
        const auto section = At<Elf64_Shdr>(image, header.e_shoff + uint64_t{i} * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM)
            continue;
        found = true;
        const auto strings = At<Elf64_Shdr>(image, header.e_shoff + uint64_t{section.sh_link} * header.e_shentsize);
        const uint64_t count = section.sh_entsize ? section.sh_size / section.sh_entsize : 0;
        for (uint64_t k = 1; k < count; k++) { // entry 0 is the null symbol
            const auto symbol = At<Elf64_Sym>(image, section.sh_offset + k * section.sh_entsize);
            if (symbol.st_name >= strings.sh_size)
                throw std::runtime_error("symbol name outside the string table");
            const uint64_t name_at = strings.sh_offset + symbol.st_name;
            DynamicSymbol s;
            s.name.assign(image.data() + name_at, strnlen(image.data() + name_at, strings.sh_size - symbol.st_name));
            s.binding = ELF64_ST_BIND(symbol.st_info);
            s.type = ELF64_ST_TYPE(symbol.st_info);
            s.visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            s.defined = symbol.st_shndx != SHN_UNDEF;
            symbols.push_back(s);
        }
    }
    if (!found)
        throw std::runtime_error(path + " has no .dynsym section");
    return symbols;
}

// What another object could bind to: defined, global or weak (or unique), and
// of default or protected visibility.
bool Exported(const DynamicSymbol &s)
{
    const bool bound_outside = s.binding == STB_GLOBAL || s.binding == STB_WEAK || s.binding == STB_GNU_UNIQUE;
    const bool visible = s.visibility == STV_DEFAULT || s.visibility == STV_PROTECTED;
    return s.defined && bound_outside && visible;
}

TEST(PluginSymbols, OnlyTheFourEntryPointsAreExported)
{
    const std::vector<DynamicSymbol> symbols = ReadDynamicSymbols(ZEVOFLAC_PLUGIN_PATH);
    std::set<std::string> exported, extra;
    for (const DynamicSymbol &s : symbols) {
        if (!Exported(s))
            continue;
        exported.insert(s.name);
        if (!kExports.count(s.name))
            extra.insert(s.name);
    }
    std::string listed;
    for (const std::string &name : extra)
        listed += "  " + name + "\n";
    EXPECT_TRUE(extra.empty()) << extra.size() << " more exported symbols:\n" << listed;
    for (const std::string &name : kExports)
        EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    // The four are functions.
    for (const DynamicSymbol &s : symbols) {
        if (kExports.count(s.name) && s.defined) {
            EXPECT_EQ(s.type, unsigned{STT_FUNC}) << s.name;
        }
    }
}

// The same through binutils, which reads the symbol table by its own means
// (and through the hash sections the loader uses).
TEST(PluginSymbols, NmListsTheSameExports)
{
    if (!fixtures::HaveProgram("nm"))
        GTEST_SKIP() << "nm is not installed";
    std::string listing;
    ASSERT_EQ(fixtures::Run("nm -D --defined-only --format=posix " + fixtures::Quote(ZEVOFLAC_PLUGIN_PATH), &listing),
              0);
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string name, kind;
    while (lines >> name >> kind) {
        std::string rest;
        std::getline(lines, rest);
        // Local kinds are lower case; w and v are weak and global enough.
        const bool global = (kind.size() == 1 && std::isupper(static_cast<unsigned char>(kind[0]))) || kind == "w" ||
                            kind == "v" || kind == "u";
        if (global)
            names.insert(name);
    }
    EXPECT_EQ(names, kExports) << listing;
}

} // namespace
