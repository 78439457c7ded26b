#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace brisoll::vantrel
{

/**
 * The working storage of a `SeveralTones` analysis: every call that uses it writes what it reads
 * first, so nothing in it lasts from one call to the next. Analyses that never run at the same
 * time (the key and track models of an instance's engines, which its audio thread runs in turn)
 * share one, sized by each one's prepare for the largest of them.
 */
struct SeveralTonesScratch
{
    static constexpr std::size_t maxTones = 12;
    using Complex = std::complex<double>;

    std::vector<double> windowRe; ///< l, the window's samples split
    std::vector<double> windowIm;
    std::vector<double> covarianceRe; ///< p × p
    std::vector<double> covarianceIm;
    std::vector<double> splitRe; ///< p × 12
    std::vector<double> splitIm;
    std::vector<double> orthonormaliseSpace;
    std::vector<Complex> exponentials; ///< l × 12
    std::array<Complex, maxTones * maxTones> small{};
    std::array<Complex, maxTones * maxTones> vectors{};
    std::array<Complex, maxTones * maxTones> gram{};
    std::array<Complex, maxTones * maxTones> gramOut{};
    std::array<Complex, maxTones * maxTones> system{};
    std::array<Complex, maxTones * maxTones> cross{};
    std::array<double, maxTones> values{};
    std::array<Complex, maxTones> roots{};
    std::array<Complex, maxTones> kept{};
    std::array<Complex, maxTones> fit{};
    std::array<Complex, maxTones> fitOut{};
    std::array<Complex, maxTones> projection{};
    std::array<Complex, maxTones> projectionOut{};
    std::array<double, maxTones> toneCos{};
    std::array<double, maxTones> toneSin{};
    std::array<double, maxTones> response{};

    /** Grows each buffer to at least what an analysis of window length `l` and delay-vector
        length `p` uses (`orthonormalise` doubles for its own); allocates. */
    void reserveFor(std::size_t l, std::size_t p, std::size_t orthonormalise)
    {
        grow(windowRe, l);
        grow(windowIm, l);
        grow(covarianceRe, p * p);
        grow(covarianceIm, p * p);
        grow(splitRe, p * maxTones);
        grow(splitIm, p * maxTones);
        grow(orthonormaliseSpace, orthonormalise);
        grow(exponentials, l * maxTones);
    }

    /** Heap bytes held. */
    std::size_t heapBytes() const
    {
        return sizeof(double) *
                   (windowRe.capacity() + windowIm.capacity() + covarianceRe.capacity() +
                    covarianceIm.capacity() + splitRe.capacity() + splitIm.capacity() +
                    orthonormaliseSpace.capacity()) +
               sizeof(Complex) * exponentials.capacity();
    }

private:
    template <typename Value>
    static void grow(std::vector<Value>& buffer, std::size_t size)
    {
        if (buffer.size() < size)
            buffer.assign(size, Value{});
    }
};

} // namespace brisoll::vantrel
