#include "jobs/interposition_check.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace {

#if __WORDSIZE == 64
std::size_t symbolOf(const ElfW(Rela)& relocation) {
    return static_cast<std::size_t>(ELF64_R_SYM(relocation.r_info));
}
#else
std::size_t symbolOf(const ElfW(Rela)& relocation) {
    return static_cast<std::size_t>(ELF32_R_SYM(relocation.r_info));
}
#endif

struct search {
    const void* theirs;
    const char* name;
    const void* ours;
    bool bFound = false;     // the library holding `theirs` was found
    bool bRelocated = false; // it has a relocation for `name`
    bool bAllOurs = true;    // each one holds `ours` (or is unbound)
};

// The loader tells where an object lies as numbers: the address they name.
const void* addressAt(uintptr_t address) {
    return reinterpret_cast<const void*>(address);  // NOLINT(performance-no-int-to-ptr): as above
}

bool inObject(const dl_phdr_info* object, uintptr_t address) {
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        const uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address >= start && address - start < segment.p_memsz) {
            return true;
        }
    }
    return false;
}

// A dynamic entry's address: the loader has made most of them absolute,
// some loaders leave them relative to the object.
uintptr_t dynamicAddress(const dl_phdr_info* object, ElfW(Addr) value) {
    return value < object->dlpi_addr ? object->dlpi_addr + value : value;
}

void checkRelocations(const dl_phdr_info* object, const ElfW(Rela)* table, std::size_t bytes,
                      const ElfW(Sym)* symbols, const char* names, search* s) {
    if (table == nullptr || symbols == nullptr || names == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < bytes / sizeof(ElfW(Rela)); i++) {
        const std::size_t symbol = symbolOf(table[i]);
        if (symbol == 0 || std::strcmp(names + symbols[symbol].st_name, s->name) != 0) {
            continue;
        }
        s->bRelocated = true;
        const void* slot = nullptr;
        std::memcpy(&slot, addressAt(object->dlpi_addr + table[i].r_offset), sizeof(slot));
        // A call slot not bound yet points into the library's own PLT: it
        // binds by the ordinary lookup, which finds the program's first.
        const bool bUnbound = slot != s->theirs && inObject(object, reinterpret_cast<uintptr_t>(slot));
        if (slot != s->ours && !bUnbound) {
            s->bAllOurs = false;
        }
    }
}

int checkObject(dl_phdr_info* object, std::size_t /*size*/, void* context) {
    auto* s = static_cast<search*>(context);
    if (s->bFound || !inObject(object, reinterpret_cast<uintptr_t>(s->theirs))) {
        return 0;
    }
    s->bFound = true;
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; i++) {
        if (object->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dynamic = static_cast<const ElfW(Dyn)*>(addressAt(object->dlpi_addr + object->dlpi_phdr[i].p_vaddr));
        }
    }
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)* rela = nullptr;
    const ElfW(Rela)* plt = nullptr;
    std::size_t relaBytes = 0;
    std::size_t pltBytes = 0;
    bool bPltRela = true;
    for (const ElfW(Dyn)* d = dynamic; d != nullptr && d->d_tag != DT_NULL; d++) {
        switch (d->d_tag) {
            case DT_SYMTAB:
                symbols = static_cast<const ElfW(Sym)*>(addressAt(dynamicAddress(object, d->d_un.d_ptr)));
                break;
            case DT_STRTAB:
                names = static_cast<const char*>(addressAt(dynamicAddress(object, d->d_un.d_ptr)));
                break;
            case DT_RELA:
                rela = static_cast<const ElfW(Rela)*>(addressAt(dynamicAddress(object, d->d_un.d_ptr)));
                break;
            case DT_RELASZ:
                relaBytes = d->d_un.d_val;
                break;
            case DT_JMPREL:
                plt = static_cast<const ElfW(Rela)*>(addressAt(dynamicAddress(object, d->d_un.d_ptr)));
                break;
            case DT_PLTRELSZ:
                pltBytes = d->d_un.d_val;
                break;
            case DT_PLTREL:
                bPltRela = d->d_un.d_val == DT_RELA;
                break;
            default:
                break;
        }
    }
    checkRelocations(object, rela, relaBytes, symbols, names, s);
    if (bPltRela) {
        checkRelocations(object, plt, pltBytes, symbols, names, s);
    }
    return 1;
}

}  // namespace

bool libraryUsesProgramsDefinition(const void* theirs, const char* name, const void* ours) {
    if (theirs == nullptr || ours == nullptr || theirs == ours) {
        return false;
    }
    search s{theirs, name, ours};
    dl_iterate_phdr(checkObject, &s);
    return s.bFound && s.bRelocated && s.bAllOurs;
}
