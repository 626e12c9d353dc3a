// libcups's counts of a collection shared between messages, changed from
// many threads at once as libpappl does (copies of one printer's attributes
// made under a lock for reading, deleted under none): with the program's
// stand-ins linked in (this test program holds them, as the server does),
// no count is lost, so no collection still held is freed (a lost count
// shows as a use after free under the sanitizers, and as an abort or a
// wrong value without them).
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <shared_mutex>
#include <thread>
#include <vector>

#include "server/ipp_sharing.h"

namespace {

// An attribute set like a printer's driver attributes: a 1setOf collection
// and a plain value.
ipp_t* printerAttributes() {
    ipp_t* attributes = ippNew();
    std::vector<ipp_t*> media;
    for (int i = 0; i < 4; i++) {
        ipp_t* size = ippNew();
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 1000 * (i + 1));
        media.push_back(size);
    }
    ippAddCollections(attributes, IPP_TAG_PRINTER, "media-size-supported", static_cast<int>(media.size()),
                      const_cast<const ipp_t**>(media.data()));
    for (ipp_t* size : media) {
        ippDelete(size);
    }
    ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "copies-default", 1);
    return attributes;
}

}  // namespace

TEST(IppSharing, CopiesFromManyThreadsLoseNoCountOfASharedCollection) {
    EXPECT_TRUE(ippSharingGuarded());
    ipp_t* original = printerAttributes();
    std::shared_mutex printerLock;
    constexpr int kThreads = 8;
    constexpr int kCopies = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCopies; i++) {
                ipp_t* copy = ippNew();
                {
                    const std::shared_lock<std::shared_mutex> reading(printerLock);
                    ippCopyAttributes(copy, original, (i + t) % 2, nullptr, nullptr);
                }
                ippDelete(copy);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Every collection is still the original's, whole.
    ipp_attribute_t* media = ippFindAttribute(original, "media-size-supported", IPP_TAG_BEGIN_COLLECTION);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(ippGetCount(media), 4);
    for (int i = 0; i < 4; i++) {
        ipp_attribute_t* x = ippFindAttribute(ippGetCollection(media, i), "x-dimension", IPP_TAG_INTEGER);
        ASSERT_NE(x, nullptr) << i;
        EXPECT_EQ(ippGetInteger(x, 0), 1000 * (i + 1));
    }
    ippDelete(original);
}
