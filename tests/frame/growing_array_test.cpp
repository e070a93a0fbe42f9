// The growing array keeps every value, in order, across each kind of growth:
// within the heap, from the heap onto a mapping, and from mapping to mapping;
// also when the value pushed lies in the block that moves, and after it is
// cut short or cleared and refilled.
#include "frame/growing_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

struct pair_entry {
    uint32_t key;
    int32_t node;
};

pair_entry entry_at(std::size_t k)
{
    return {static_cast<uint32_t>(k * 2654435761u), static_cast<int32_t>(k)};
}

void expect_entries(const qel_growing_array<pair_entry> &a, std::size_t n)
{
    ASSERT_EQ(a.size(), n);
    std::size_t k = 0;
    for (const pair_entry &e : a) {
        ASSERT_EQ(e.key, entry_at(k).key) << "at " << k;
        ASSERT_EQ(e.node, entry_at(k).node) << "at " << k;
        ++k;
    }
}

TEST(GrowingArray, KeepsEveryValueThroughEachKindOfGrowth)
{
    // Entries of 8 bytes: 16 is the first block, 16384 the first mapped one.
    for (const std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{16383},
                                std::size_t{16384}, std::size_t{16385}, std::size_t{1} << 20}) {
        SCOPED_TRACE(n);
        qel_growing_array<pair_entry> a;
        EXPECT_TRUE(a.empty());
        for (std::size_t k = 0; k < n; ++k)
            a.push_back(entry_at(k));
        expect_entries(a, n);
    }
}

TEST(GrowingArray, PushesItsOwnValueAcrossAMove)
{
    qel_growing_array<pair_entry> a;
    a.push_back(entry_at(0));
    // Each doubling here moves the block the pushed value lies in.
    for (std::size_t k = 1; k < (std::size_t{1} << 18); ++k)
        a.push_back(a[k - 1]);
    ASSERT_EQ(a.size(), std::size_t{1} << 18);
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(a[k].node, 0) << "at " << k;
}

TEST(GrowingArray, CutShortOrClearedAndFilledAgain)
{
    for (const std::size_t kept : {std::size_t{0}, std::size_t{5}, std::size_t{20000}}) {
        SCOPED_TRACE(kept);
        qel_growing_array<pair_entry> a;
        for (std::size_t k = 0; k < 40000; ++k)
            a.push_back(entry_at(k));
        if (kept == 0)
            a.clear();
        else
            a.shrink_to(kept);
        a.shrink_to(kept + 1);  // never lengthens
        expect_entries(a, kept);
        for (std::size_t k = kept; k < 100000; ++k)
            a.push_back(entry_at(k));
        expect_entries(a, 100000);
    }
}

}  // namespace
