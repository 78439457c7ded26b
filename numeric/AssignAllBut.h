#pragma once

#include <tuple>
#include <utility>

namespace brisoll::vantrel
{

/**
 * `to = from` except for the members named, which keep their own storage and contents: for a
 * copy whose bulky members are brought over by other means. `from` is only borrowed: its named
 * members are moved aside for the assignment and back after it. Allocates nothing where every
 * other member's storage already fits, as between two objects prepared alike.
 */
template <typename T, typename... Member>
void assignAllBut(T& to, T& from, Member T::*... members) noexcept
{
    // Moved out, the named members of both sides are empty, so the assignment has nothing of
    // theirs to copy.
    auto keptTo = std::make_tuple(std::move(to.*members)...);
    auto keptFrom = std::make_tuple(std::move(from.*members)...);
    to = from;
    std::tie(to.*members...) = std::move(keptTo);
    std::tie(from.*members...) = std::move(keptFrom);
}

} // namespace brisoll::vantrel
