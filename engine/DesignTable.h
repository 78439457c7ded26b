#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

/**
 * A table of a bell chain's design: filled once by the design, then only read. Copies of the
 * chain share its storage, so that the instances at a rate, which copy their chain from the
 * shared rate tables, hold one design between them and keep only their own states. It is
 * filled only through `assign` (fresh storage of its own) and `set`, before it is copied.
 */
class DesignTable
{
public:
    /** Fresh storage of `count` values, of this table alone; allocates. */
    void assign(std::size_t count, double value)
    {
        storage = std::make_shared<std::vector<double>>(count, value);
    }

    /** Fills entry `i`, while the design builds the table. */
    void set(std::size_t i, double value) noexcept { (*storage)[i] = value; }

    /** Entry `i`. */
    const double& operator[](std::size_t i) const noexcept { return (*storage)[i]; }

    /** The values, empty before the design. */
    const std::vector<double>& values() const noexcept
    {
        static const std::vector<double> none;
        return storage ? *storage : none;
    }

    /** The values as a read-only array (null and empty before the design). */
    const double* data() const noexcept { return storage ? storage->data() : nullptr; }
    std::size_t size() const noexcept { return storage ? storage->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    double back() const noexcept { return storage->back(); }
    const double* begin() const noexcept { return data(); }
    const double* end() const noexcept { return data() + size(); }

    /** Whether the two hold the same values. */
    bool operator==(const DesignTable& other) const { return values() == other.values(); }

    /** Whether the two share one storage. */
    bool sharedWith(const DesignTable& other) const noexcept
    {
        return storage != nullptr && storage == other.storage;
    }

private:
    std::shared_ptr<std::vector<double>> storage;
};

} // namespace brisoll::vantrel
