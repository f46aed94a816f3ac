// Every plug-in file of the flavour exports mexFunction under the version MEX
// and nothing else but mexVersion.
#include "plugin_util.hpp"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

std::vector<std::string> plugin_names() {
    std::vector<std::string> names;
    std::stringstream list(PLUGIN_LIST);
    std::string name;
    while (std::getline(list, name, ','))
        if (!name.empty())
            names.push_back(name);
    return names;
}

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the defined global symbols of the dynamic symbol table.
template <class Ehdr, class Shdr, class Sym>
std::set<std::string> defined_dynamic_symbols(const std::vector<char>& file) {
    std::set<std::string> names;
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    for (unsigned s = 0; s < eh.e_shnum; ++s) {
        Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + s * eh.e_shentsize, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        Shdr strtab;
        std::memcpy(&strtab, file.data() + eh.e_shoff + sh.sh_link * eh.e_shentsize, sizeof strtab);
        for (std::size_t k = 1; k < sh.sh_size / sizeof(Sym); ++k) {
            Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + k * sizeof(Sym), sizeof sym);
            if (sym.st_shndx == SHN_UNDEF)
                continue;
            unsigned bind = sym.st_info >> 4;
            if (bind == STB_LOCAL)
                continue;
            names.insert(std::string(file.data() + strtab.sh_offset + sym.st_name));
        }
    }
    return names;
}

TEST(Exports, OnlyTheEntryPointsUnderVersionMex) {
    const std::vector<std::string> names = plugin_names();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        std::vector<char> file = read_file(plug::path(name));
        ASSERT_GT(file.size(), std::size_t(EI_NIDENT)) << name;
        ASSERT_EQ(std::memcmp(file.data(), ELFMAG, SELFMAG), 0) << name;
        std::set<std::string> syms =
            file[EI_CLASS] == ELFCLASS64
                ? defined_dynamic_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file)
                : defined_dynamic_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
        EXPECT_EQ(file[EI_CLASS], plug::x86 ? ELFCLASS32 : ELFCLASS64) << name;
        // "MEX" is the absolute symbol the linker makes for the version node.
        EXPECT_EQ(syms, (std::set<std::string>{"MEX", "mexFunction", "mexVersion"})) << name;

        void* h = dlopen(plug::path(name).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        EXPECT_NE(dlvsym(h, "mexFunction", "MEX"), nullptr) << name;
        auto version = reinterpret_cast<const char* (*)()>(dlsym(h, "mexVersion"));
        ASSERT_NE(version, nullptr) << name;
        EXPECT_STREQ(version(), "MATLAB R14 native") << name;
    }
}

} // namespace
