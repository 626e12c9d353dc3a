/*
 * Stands between the callers of libcups's collection-sharing functions and libcups itself. Each
 * extern "C" definition takes the one process-wide lock and passes the call on to libcups's own
 * function, which a small getter looks up once and keeps. The two copy functions also change an
 * argument on the way. ippSharingGuarded tells whether the lookups worked and whether the
 * libraries' calls really arrive here; without that, the lock protects nothing.
 */
#include "server/ipp_sharing.h"

#include <dlfcn.h>

#include <mutex>

#include "jobs/interposition_check.h"
#include "server/pappl_include.h"

namespace {

// The one lock the counts are changed under: the counts are libcups's, of
// the whole process.
std::recursive_mutex& sharingLock() {
    // Recursive because libcups's functions call one another through these definitions: ippDelete
    // on a message holding a collection comes back in on the same thread, and a plain mutex would
    // deadlock there. As a function's static it is built on first use, whichever thread comes
    // first.
    static std::recursive_mutex lock;
    return lock;
}

// libcups's own definition of `name`, found past the program's.
template <class Function>
Function libcups(const char* name) {
    // RTLD_NEXT starts the search after the object this code is in. An ordinary lookup would find
    // the definition below and make it call itself without end. The result is null when no later
    // object has the name.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using deleteFunction = void (*)(ipp_t*);
using copyFunction = ipp_attribute_t* (*)(ipp_t*, ipp_attribute_t*, int);
using copyAllFunction = int (*)(ipp_t*, ipp_t*, int, ipp_copycb_t, void*);
using deleteAttributeFunction = void (*)(ipp_t*, ipp_attribute_t*);
using deleteValuesFunction = int (*)(ipp_t*, ipp_attribute_t**, int, int);
using addCollectionFunction = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, const char*, ipp_t*);
using addCollectionsFunction = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, const char*, int, const ipp_t**);
using setCollectionFunction = int (*)(ipp_t*, ipp_attribute_t**, int, ipp_t*);

deleteFunction libcupsDelete() {
    // The static is set on the first call only, so dlsym runs once a function, and a null result
    // is kept as well. The other getters work the same way.
    static const auto function = libcups<deleteFunction>("ippDelete");
    return function;
}
copyFunction libcupsCopy() {
    static const auto function = libcups<copyFunction>("ippCopyAttribute");
    return function;
}
copyAllFunction libcupsCopyAll() {
    static const auto function = libcups<copyAllFunction>("ippCopyAttributes");
    return function;
}
deleteAttributeFunction libcupsDeleteAttribute() {
    static const auto function = libcups<deleteAttributeFunction>("ippDeleteAttribute");
    return function;
}
deleteValuesFunction libcupsDeleteValues() {
    static const auto function = libcups<deleteValuesFunction>("ippDeleteValues");
    return function;
}
addCollectionFunction libcupsAddCollection() {
    static const auto function = libcups<addCollectionFunction>("ippAddCollection");
    return function;
}
addCollectionsFunction libcupsAddCollections() {
    static const auto function = libcups<addCollectionsFunction>("ippAddCollections");
    return function;
}
setCollectionFunction libcupsSetCollection() {
    static const auto function = libcups<setCollectionFunction>("ippSetCollection");
    return function;
}

}  // namespace

extern "C" void ippDelete(ipp_t* ipp) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    libcupsDelete()(ipp);
}

// Every copy is a whole one: a quick copy keeps pointing into the
// attributes it was made of (their names and texts), which libpappl frees
// when a printer's driver attributes are set again while an answer made of
// them is still being written.
extern "C" ipp_attribute_t* ippCopyAttribute(ipp_t* dst, ipp_attribute_t* srcattr, int /*quickcopy*/) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    // The 0 replaces the caller's quickcopy argument, so libcups duplicates the names and texts.
    return libcupsCopy()(dst, srcattr, 0);
}

// libcups runs `cb` for the attributes during this call, so with the lock held: a callback must
// not wait for a thread that itself needs one of these functions.
extern "C" int ippCopyAttributes(ipp_t* dst, ipp_t* src, int /*quickcopy*/, ipp_copycb_t cb, void* context) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    return libcupsCopyAll()(dst, src, 0, cb, context);
}

extern "C" void ippDeleteAttribute(ipp_t* ipp, ipp_attribute_t* attr) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    libcupsDeleteAttribute()(ipp, attr);
}

extern "C" int ippDeleteValues(ipp_t* ipp, ipp_attribute_t** attr, int element, int count) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    // Removing collection values gives up a use of each, so this needs the lock as much as
    // ippDelete does.
    return libcupsDeleteValues()(ipp, attr, element, count);
}

extern "C" ipp_attribute_t* ippAddCollection(ipp_t* ipp, ipp_tag_t group, const char* name, ipp_t* value) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    return libcupsAddCollection()(ipp, group, name, value);
}

extern "C" ipp_attribute_t* ippAddCollections(ipp_t* ipp, ipp_tag_t group, const char* name, int num_values,
                                              const ipp_t** values) {
    // One hold covers the whole array, so no other thread changes a count between two of its
    // values.
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    return libcupsAddCollections()(ipp, group, name, num_values, values);
}

extern "C" int ippSetCollection(ipp_t* ipp, ipp_attribute_t** attr, int element, ipp_t* colvalue) {
    const std::lock_guard<std::recursive_mutex> lock(sharingLock());
    return libcupsSetCollection()(ipp, attr, element, colvalue);
}

// Answers from addresses: one inside each library picks out the library whose relocations are
// read, and each entry's `ours` is what they must lead to. One call that goes elsewhere makes the
// whole answer false.
bool ippSharingGuarded() {
    // libcups's relocations, found by its ippDelete, and libpappl's (where
    // it is loaded), found by a function of its own.
    const void* inLibcups = reinterpret_cast<const void*>(libcupsDelete());
    // Null when libpappl is not loaded; the loop then leaves out its half of the test.
    const void* inLibpappl = dlsym(RTLD_DEFAULT, "papplSystemCreate");
    // (ippDeleteValues is called through neither library's tables: not
    // looked for.)
    const struct {
        const char* name;
        const void* ours;
        // ippCopyAttributes has false here, so only libpappl's calls of it are tested; ippDelete
        // has true and is tested in both libraries.
        bool bLibcupsCalls;  // libcups calls it itself
    } guarded[] = {
        {"ippDelete", reinterpret_cast<const void*>(&ippDelete), true},
        {"ippCopyAttribute", reinterpret_cast<const void*>(&ippCopyAttribute), true},
        {"ippCopyAttributes", reinterpret_cast<const void*>(&ippCopyAttributes), false},
        {"ippDeleteAttribute", reinterpret_cast<const void*>(&ippDeleteAttribute), true},
        {"ippAddCollection", reinterpret_cast<const void*>(&ippAddCollection), true},
        {"ippAddCollections", reinterpret_cast<const void*>(&ippAddCollections), true},
        {"ippSetCollection", reinterpret_cast<const void*>(&ippSetCollection), true},
    };
    // Comes before the loop because inLibcups is used there to find the library. ippDeleteValues
    // is covered here although the table leaves it out, since its definition above still needs
    // libcups's function.
    if (inLibcups == nullptr || libcupsCopy() == nullptr || libcupsCopyAll() == nullptr ||
        libcupsDeleteAttribute() == nullptr || libcupsDeleteValues() == nullptr ||
        libcupsAddCollection() == nullptr || libcupsAddCollections() == nullptr ||
        libcupsSetCollection() == nullptr) {
        return false;
    }
    for (const auto& g : guarded) {
        if ((g.bLibcupsCalls && !libraryUsesProgramsDefinition(inLibcups, g.name, g.ours)) ||
            (inLibpappl != nullptr && !libraryUsesProgramsDefinition(inLibpappl, g.name, g.ours))) {
            return false;
        }
    }
    return true;
}
