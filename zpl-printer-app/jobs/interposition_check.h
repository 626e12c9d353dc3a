// Whether a shared library's own uses of one of its exported functions go
// to the program's definition of it (the program interposes it), read from
// the library's dynamic relocations as the loader filled them in.
//
// A library linked with -Bsymbolic-functions (or one built to call its own
// functions directly) has no relocation for its own function: its calls
// and the address it takes are its own, whatever the program defines.
// Checked this way rather than by asking the loader for the name, which
// finds the program's definition either way.
#ifndef ZPL_PRINTER_APP_INTERPOSITION_CHECK_H
#define ZPL_PRINTER_APP_INTERPOSITION_CHECK_H

// `theirs`: the library's own definition of `name` (its address in the
// library); `ours`: the program's. True when the library has a relocation
// for `name` and each such slot holds `ours` (or is not bound yet, which
// binds it to the program's first).
bool libraryUsesProgramsDefinition(const void* theirs, const char* name, const void* ours);

#endif  // ZPL_PRINTER_APP_INTERPOSITION_CHECK_H
