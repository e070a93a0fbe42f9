// Results compared bit for bit. Both builds evaluate float and double in
// their own precision (SSE2), so both must reproduce every bit: a NaN matches
// only the same NaN, and -0 is not +0.
#ifndef QEL_TESTS_SUPPORT_EXACT_BITS_H
#define QEL_TESTS_SUPPORT_EXACT_BITS_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ios>
#include <limits>
#include <sstream>

namespace qel_test {

template <class Float, class Bits>
testing::AssertionResult same_bits_as(const char *actual_text, const char *expected_text,
                                      Float actual, Float expected)
{
    const Bits a = std::bit_cast<Bits>(actual);
    const Bits e = std::bit_cast<Bits>(expected);
    if (a == e)
        return testing::AssertionSuccess();
    std::ostringstream out;
    out.precision(std::numeric_limits<Float>::max_digits10);
    out << actual_text << " is " << actual << " (0x" << std::hex << a << "), " << expected_text
        << " is " << expected << " (0x" << e << ")";
    return testing::AssertionFailure() << out.str();
}

inline testing::AssertionResult same_bits(const char *actual_text, const char *expected_text,
                                          double actual, double expected)
{
    return same_bits_as<double, std::uint64_t>(actual_text, expected_text, actual, expected);
}

inline testing::AssertionResult same_bits(const char *actual_text, const char *expected_text,
                                          float actual, float expected)
{
    return same_bits_as<float, std::uint32_t>(actual_text, expected_text, actual, expected);
}

}  // namespace qel_test

// A float against a float, or a double against a double (a float beside a
// double is widened).
#define QEL_EXPECT_SAME_BITS(actual, expected) \
    EXPECT_PRED_FORMAT2(::qel_test::same_bits, actual, expected)

#endif
