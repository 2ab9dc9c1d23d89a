#pragma once

// The circle constants, written once for the whole product: each is the value of its type nearest
// the exact one (so halfPi<float> is exactly pi<float> / 2, and twoPi<float> exactly 2 pi<float>).

namespace vyrMath
{
template <typename T> inline constexpr T pi = static_cast<T> (3.141592653589793238462643383279502884L);
template <typename T> inline constexpr T twoPi = static_cast<T> (6.283185307179586476925286766559005768L);
template <typename T> inline constexpr T halfPi = static_cast<T> (1.570796326794896619231321691639751442L);
template <typename T> inline constexpr T quarterPi = static_cast<T> (0.785398163397448309615660845819875721L);
} // namespace vyrMath
