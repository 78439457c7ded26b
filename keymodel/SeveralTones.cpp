#include "keymodel/SeveralTones.h"

#include "keymodel/KeyModel.h"
#include "keymodel/Linear.h"
#include "keymodel/SeveralTonesLanes.h"
#include "keymodel/VectorSums.h"
#include "numeric/CpuDispatch.h"
#include "numeric/Hypotenuse.h"
#include "numeric/Lanes.h"
#include "numeric/SectionTimes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace brisoll::vantrel
{

namespace
{

constexpr double twoPi = 6.283185307179586476925;
constexpr std::size_t dims = SeveralTones::maxTones;

/** |z|², taken as +infinity when either part is infinite. */
inline double squaredMagnitude(const std::complex<double>& z)
{
    const double re = z.real();
    const double im = z.imag();
    if (std::isinf(re) || std::isinf(im))
    {
        return std::numeric_limits<double>::infinity();
    }
    return re * re + im * im;
}

} // namespace

// Cloned with external linkage: clang 16 leaves out the inline functions (here the complex
// constructor) that only the clones of a function of internal linkage call, and the link fails.

/**
 * out(i, c) = Σ_j r(i, j)·b(j, c) for the rows × inner matrix r and the inner × `dims` matrix
 * b, all split into real and imaginary planes; every entry is summed over j in order with the
 * products a complex multiply forms, eight columns to a vector and the rest four to one. Each
 * column's arithmetic is its own whatever the vectors' width, so every build gives the same
 * sums. (A zero factor of either sign gives the same sums: they start at +0.) Built for AVX-512
 * and AVX2 where the processor has them.
 */
VANTREL_CLONES_V4_AVX2 void productRows(const double* rRe, const double* rIm, std::size_t rows,
                                        std::size_t inner, const double* bRe, const double* bIm,
                                        std::complex<double>* out) noexcept
{
    kernels::productRows<lanes::ChosenLanes>(rRe, rIm, rows, inner, bRe, bIm, out);
}

namespace
{

/**
 * T(a, b) = Σ_i conj(basis(i, a))·product(i, b) for the p × `dims` matrices, each entry summed
 * over i in order into tRe and tIm (cleared by the caller). Built for AVX2 where the processor
 * has it.
 */
VANTREL_CLONES_AVX2 void subspaceProduct(const std::complex<double>* basis,
                                         const std::complex<double>* product, std::size_t p,
                                         double* tRe, double* tIm) noexcept
{
    for (std::size_t i = 0; i < p; ++i)
    {
        const std::complex<double>* left = basis + i * dims;
        const std::complex<double>* right = product + i * dims;
        std::array<double, dims> rightRe{};
        std::array<double, dims> rightIm{};
        for (std::size_t b = 0; b < dims; ++b)
        {
            rightRe[b] = right[b].real();
            rightIm[b] = right[b].imag();
        }
        for (std::size_t a = 0; a < dims; ++a)
        {
            const double u = left[a].real();
            const double v = -left[a].imag();
            double* sumRe = tRe + a * dims;
            double* sumIm = tIm + a * dims;
            for (std::size_t b = 0; b < dims; ++b)
            {
                sumRe[b] += u * rightRe[b] - v * rightIm[b];
                sumIm[b] += u * rightIm[b] + v * rightRe[b];
            }
        }
    }
}

} // namespace

int SeveralTones::stepFor(double sampleRate)
{
    const double k = std::round(std::log2(sampleRate / 2756.25));
    const int power = static_cast<int>(std::clamp(std::isfinite(k) ? k : 0.0, 0.0, 6.0));
    return 1 << power;
}

int SeveralTones::hopFor(double sampleRate)
{
    return std::max(1, static_cast<int>(std::lround(sampleRate * 0.0058 / 64.0)));
}

void SeveralTones::prepare(double sampleRate, const std::vector<double>& bandFrequencies,
                           std::size_t lowBands, const std::vector<double>& narrowers,
                           int alignment, bool hd)
{
    step = stepFor(sampleRate);
    hop = hopFor(sampleRate);
    const std::int64_t span = (2 * static_cast<std::int64_t>(std::max(alignment, 0))) / step;
    windowLength = span < 27 ? 27 : span + 1;
    half = windowLength / 2;
    order = half + 1;
    holdOutStart = half - windowLength / 6;
    holdOutLength = windowLength / 3;
    bands = static_cast<std::int64_t>(std::min(bandFrequencies.size(), lowBands));
    outputDelay = std::max<std::int64_t>(
        0, std::llround(static_cast<double>(alignment - half * step) / 64.0));
    rootFloor = hd ? 0.8 : 0.98;
    rootCeiling = hd ? 1.2 : 1.02;

    const auto n = static_cast<std::size_t>(bands);
    bandPoles.assign(n, 0.0);
    bandCos.assign(n, 0.0);
    bandSin.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
    {
        const double f = bandFrequencies[k];
        const double narrower =
            k < narrowers.size() ? narrowers[k] : KeyModel::narrowerAt(f, false);
        const double erb = 24.7 * (4.37 * f / 1000.0 + 1.0);
        bandPoles[k] = std::exp(-twoPi * erb / (narrower * 0.982) / sampleRate);
        bandCos[k] = std::cos(twoPi * f / sampleRate);
        bandSin[k] = std::sin(twoPi * f / sampleRate);
    }

    const auto l = static_cast<std::size_t>(windowLength);
    const auto p = static_cast<std::size_t>(order);
    window.assign(2 * l, {});
    basis.assign(p * dims, {});
    const auto delays = static_cast<std::size_t>(outputDelay) + 1;
    history.assign(delays, -1);
    // The line names at most `delays` analyses, so one more always leaves one free.
    analyses.resize(delays + 1);
    for (Pending& analysis : analyses)
    {
        analysis.samples.assign(l, {});
        analysis.subspace.assign(p * dims, {});
        analysis.outputs.bandPowers.assign(n, 0.0);
    }
    none.bandPowers.assign(n, 0.0);

    if (scratch == nullptr)
        scratch = std::make_shared<SeveralTonesScratch>();
    scratch->reserveFor(l, p, linear::orthonormaliseScratch(p, dims));
    product.assign(p * dims, {});
    reset();
}

void SeveralTones::reset()
{
    std::fill(window.begin(), window.end(), Complex{});
    written = 0;
    const auto p = static_cast<std::size_t>(order);
    std::fill(basis.begin(), basis.end(), Complex{});
    for (std::size_t i = 0; i < dims && i < p; ++i)
    {
        basis[i * dims + i] = 1.0;
    }
    lastChunk = -1;
    for (Pending& analysis : analyses)
    {
        analysis.finished = true;
    }
    current = -1;
    std::fill(history.begin(), history.end(), -1);
    historyWrite = 0;
    historyRead = 0;
}

void SeveralTones::push(std::complex<double> sample)
{
    if (window.empty())
    {
        return;
    }
    const auto l = static_cast<std::size_t>(windowLength);
    const auto i = static_cast<std::size_t>(written % windowLength);
    window[i] = sample;
    window[i + l] = sample;
    ++written;
}

void SeveralTones::endOfChunk(std::int64_t now)
{
    VANTREL_SECTION(severalTones);
    if (history.empty())
    {
        return;
    }
    const std::int64_t chunk = now / 64 - 1;
    if (now >= 64 && chunk != lastChunk && chunk % hop == hop - 1)
    {
        find();
    }
    lastChunk = chunk;

    history[historyWrite] = current;
    historyWrite = (historyWrite + 1) % history.size();
    historyRead = historyWrite;
}

const SeveralTones::Outputs& SeveralTones::delayed()
{
    return outputsOf(history.empty() ? -1 : history[historyRead]);
}

const SeveralTones::Outputs& SeveralTones::latest()
{
    return outputsOf(current);
}

const SeveralTones::Outputs& SeveralTones::outputsOf(int slot)
{
    if (slot < 0)
    {
        return none;
    }
    Pending& analysis = analyses[static_cast<std::size_t>(slot)];
    if (!analysis.finished)
    {
        finish(analysis);
        analysis.finished = true;
    }
    return analysis.outputs;
}

void SeveralTones::split(const std::vector<Complex>& in)
{
    SeveralTonesScratch& work = *scratch;
    const auto p = static_cast<std::size_t>(order);
    for (std::size_t i = 0; i < p * dims; ++i)
    {
        work.splitRe[i] = in[i].real();
        work.splitIm[i] = in[i].imag();
    }
}

void SeveralTones::covarianceTimes(const std::vector<Complex>& in, std::vector<Complex>& out)
{
    SeveralTonesScratch& work = *scratch;
    // Split into real and imaginary planes so that the columns run as vectors of plain doubles;
    // every entry is still summed over j in order, with the same products a complex multiply
    // forms, so the result is that of the plain complex loop.
    const auto p = static_cast<std::size_t>(order);
    split(in);
    productRows(work.covarianceRe.data(), work.covarianceIm.data(), p, p, work.splitRe.data(),
                work.splitIm.data(), out.data());
}

void SeveralTones::find()
{
    SeveralTonesScratch& work = *scratch;
    current = -1;
    if (window.empty() || written < windowLength)
    {
        return;
    }
    const auto l = static_cast<std::size_t>(windowLength);
    const auto m = static_cast<std::size_t>(half);
    const auto p = static_cast<std::size_t>(order);
    const Complex* x = window.data() + static_cast<std::size_t>(written % windowLength);

    double energy = 0.0;
    for (std::size_t t = 0; t < l; ++t)
    {
        energy += squaredMagnitude(x[t]);
    }
    if (!(energy > 1e-18) || !std::isfinite(energy))
    {
        return;
    }

    // Covariance of the delay vectors: the first row directly, the rest of the upper triangle
    // by sliding the sum one sample along, the lower triangle as its conjugate.
    const std::size_t vectorsCount = l - m;
    double* rRe = work.covarianceRe.data();
    double* rIm = work.covarianceIm.data();
    double* xRe = work.windowRe.data();
    double* xIm = work.windowIm.data();
    for (std::size_t t = 0; t < l; ++t)
    {
        xRe[t] = x[t].real();
        xIm[t] = x[t].imag();
    }
    // The first row, each entry summed over t in order (the products x(t)·conj(x(t + j))).
    std::fill_n(rRe, p, 0.0);
    std::fill_n(rIm, p, 0.0);
    for (std::size_t t = 0; t < vectorsCount; ++t)
    {
        const double a = xRe[t];
        const double b = xIm[t];
        const double* yRe = xRe + t;
        const double* yIm = xIm + t;
        for (std::size_t j = 0; j < p; ++j)
        {
            rRe[j] += a * yRe[j] + b * yIm[j];
            rIm[j] += b * yRe[j] - a * yIm[j];
        }
    }
    slideCovariance(xRe, xIm, p, vectorsCount, rRe, rIm);
    double trace = 0.0;
    for (std::size_t i = 0; i < p; ++i)
    {
        trace += rRe[i * p + i];
        for (std::size_t j = i + 1; j < p; ++j)
        {
            rRe[j * p + i] = rRe[i * p + j];
            rIm[j * p + i] = -rIm[i * p + j];
        }
    }
    const double tolerance = 1e-8 * trace;

    // Subspace iteration from the subspace of the last analysis.
    for (int iteration = 0; iteration < 2; ++iteration)
    {
        covarianceTimes(basis, product);
        linear::orthonormalise(product.data(), p, dims, tolerance, work.orthonormaliseSpace.data());
        std::swap(basis, product);
    }

    // Rayleigh-Ritz: the covariance within the subspace, diagonalised.
    covarianceTimes(basis, product);
    std::array<double, dims * dims> tRe{};
    std::array<double, dims * dims> tIm{};
    subspaceProduct(basis.data(), product.data(), p, tRe.data(), tIm.data());
    for (std::size_t i = 0; i < dims * dims; ++i)
    {
        work.small[i] = {tRe[i], tIm[i]};
    }
    for (std::size_t i = 0; i < dims; ++i)
    {
        work.small[i * dims + i].imag(0.0);
        for (std::size_t j = i + 1; j < dims; ++j)
        {
            const Complex mean =
                (work.small[i * dims + j] + std::conj(work.small[j * dims + i])) / 2.0;
            work.small[i * dims + j] = mean;
            work.small[j * dims + i] = std::conj(mean);
        }
    }
    linear::hermitianEigen(work.small.data(), dims, work.values.data(), work.vectors.data());
    std::array<double, dims * dims> vRe{};
    std::array<double, dims * dims> vIm{};
    for (std::size_t i = 0; i < dims * dims; ++i)
    {
        vRe[i] = work.vectors[i].real();
        vIm[i] = work.vectors[i].imag();
    }
    // basis·V, the same product with the basis on the left.
    split(basis);
    productRows(work.splitRe.data(), work.splitIm.data(), p, dims, vRe.data(), vIm.data(),
                product.data());
    std::swap(basis, product);

    // Model order, and fresh directions where the subspace holds nothing, so that a tone that
    // starts later can enter it. (A NaN eigenvalue counts as nothing.)
    const double floor = std::max(work.values[0], 1e-300);
    std::size_t count = 0;
    while (count < dims && work.values[count] > 1e-4 * floor)
    {
        ++count;
    }
    for (std::size_t c = 0; c < dims; ++c)
    {
        if (!(work.values[c] > 1e-6 * floor))
        {
            for (std::size_t i = 0; i < p; ++i)
            {
                basis[i * dims + c] = i == c ? Complex{1.0, 0.0} : Complex{};
            }
        }
    }
    if (count == 0)
    {
        return;
    }

    // What the tones are found from; the next analysis goes on from the basis as it is now.
    std::size_t slot = 0;
    while (std::find(history.begin(), history.end(), static_cast<int>(slot)) != history.end())
    {
        ++slot;
    }
    Pending& analysis = analyses[slot];
    std::copy_n(x, l, analysis.samples.begin());
    std::copy(basis.begin(), basis.end(), analysis.subspace.begin());
    analysis.count = count;
    analysis.energy = energy;
    analysis.finished = false;
    current = static_cast<int>(slot);
}

void SeveralTones::finish(Pending& analysis)
{
    SeveralTonesScratch& work = *scratch;
    Outputs& out = analysis.outputs;
    const auto fail = [&out]
    {
        std::fill(out.bandPowers.begin(), out.bandPowers.end(), 0.0);
        out.crossFit = 0.0;
        out.fullFit = 0.0;
        out.toneCount = 0;
    };
    const auto l = static_cast<std::size_t>(windowLength);
    const auto m = static_cast<std::size_t>(half);
    const auto p = static_cast<std::size_t>(order);
    const Complex* x = analysis.samples.data();
    const std::vector<Complex>& subspace = analysis.subspace;
    const double energy = analysis.energy;

    // Shift invariance of the leading subspace: U1·Φ ≈ U2 in the least-squares sense.
    const std::size_t k = analysis.count;
    bool basisFinite = true;
    for (std::size_t i = 0; i < p * dims; ++i)
    {
        work.splitRe[i] = subspace[i].real();
        work.splitIm[i] = subspace[i].imag();
        basisFinite =
            basisFinite && std::isfinite(work.splitRe[i]) && std::isfinite(work.splitIm[i]);
    }
    if (basisFinite)
    {
        // Finite factors: the complex multiply is the plain formula, which runs as vectors.
        shiftSums(work.splitRe.data(), work.splitIm.data(), p, dims, k, work.system.data(),
                  work.cross.data());
    }
    else
    {
        for (std::size_t a = 0; a < k; ++a)
        {
            for (std::size_t b = 0; b < k; ++b)
            {
                Complex gramSum{};
                Complex shiftSum{};
                for (std::size_t r = 0; r + 1 < p; ++r)
                {
                    const Complex left = std::conj(subspace[r * dims + a]);
                    gramSum += left * subspace[r * dims + b];
                    shiftSum += left * subspace[(r + 1) * dims + b];
                }
                work.system[a * k + b] = gramSum;
                work.cross[a * k + b] = shiftSum;
            }
        }
    }
    if (!linear::solve(work.system.data(), work.cross.data(), k, k))
    {
        fail();
        return;
    }
    linear::eigenvalues(work.cross.data(), k, work.roots.data());

    std::size_t tones = 0;
    for (std::size_t i = 0; i < k; ++i)
    {
        const double size = magnitude(work.roots[i]);
        if (std::isfinite(size) && size > rootFloor && size < rootCeiling)
        {
            work.kept[tones++] = work.roots[i];
        }
    }
    if (tones == 0)
    {
        fail();
        return;
    }

    // Amplitudes of the damped exponentials, fitted to the whole window and to its outer two
    // thirds (the middle third held out). The kept roots are finite and of size below
    // rootCeiling (1.2 at most), so every power of them up to the window's length is finite, and
    // so are the samples: their products are the plain formula's.
    const std::size_t n = tones;
    const auto heldFrom = static_cast<std::size_t>(holdOutStart);
    const auto heldTo = heldFrom + static_cast<std::size_t>(holdOutLength);
    for (std::size_t j = 0; j < n; ++j)
    {
        work.exponentials[j] = 1.0;
    }
    for (std::size_t t = 1; t < l; ++t)
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            work.exponentials[t * dims + j] =
                linear::finiteTimes(work.exponentials[(t - 1) * dims + j], work.kept[j]);
        }
    }
    std::fill_n(work.gram.begin(), n * n, Complex{});
    std::fill_n(work.gramOut.begin(), n * n, Complex{});
    std::fill_n(work.projection.begin(), n, Complex{});
    std::fill_n(work.projectionOut.begin(), n, Complex{});
    for (std::size_t t = 0; t < l; ++t)
    {
        const bool held = t >= heldFrom && t < heldTo;
        const Complex* row = work.exponentials.data() + t * dims;
        for (std::size_t a = 0; a < n; ++a)
        {
            const Complex left = std::conj(row[a]);
            // The lower triangle is the conjugate of the upper, to the last bit.
            for (std::size_t b = a; b < n; ++b)
            {
                const Complex term = linear::finiteTimes(left, row[b]);
                work.gram[a * n + b] += term;
                if (!held)
                {
                    work.gramOut[a * n + b] += term;
                }
            }
            const Complex term = linear::finiteTimes(left, x[t]);
            work.projection[a] += term;
            if (!held)
            {
                work.projectionOut[a] += term;
            }
        }
    }
    for (std::size_t a = 0; a < n; ++a)
    {
        for (std::size_t b = a + 1; b < n; ++b)
        {
            work.gram[b * n + a] = std::conj(work.gram[a * n + b]);
            work.gramOut[b * n + a] = std::conj(work.gramOut[a * n + b]);
        }
    }

    constexpr double ridge = 1.0 + 1e-12;
    std::copy_n(work.gram.begin(), n * n, work.system.begin());
    std::copy_n(work.projection.begin(), n, work.fit.begin());
    for (std::size_t a = 0; a < n; ++a)
    {
        work.system[a * n + a] *= ridge;
    }
    if (!linear::solve(work.system.data(), work.fit.data(), n, 1))
    {
        fail();
        return;
    }
    std::copy_n(work.gramOut.begin(), n * n, work.system.begin());
    std::copy_n(work.projectionOut.begin(), n, work.fitOut.begin());
    for (std::size_t a = 0; a < n; ++a)
    {
        work.system[a * n + a] *= ridge;
    }
    if (!linear::solve(work.system.data(), work.fitOut.data(), n, 1))
    {
        fail();
        return;
    }

    // Trust: how well the outer thirds predict the middle one, and how much of the window the
    // tones explain.
    bool fitsFinite = true;
    for (std::size_t j = 0; j < n; ++j)
    {
        fitsFinite = fitsFinite && std::isfinite(work.fit[j].real()) &&
                     std::isfinite(work.fit[j].imag()) && std::isfinite(work.fitOut[j].real()) &&
                     std::isfinite(work.fitOut[j].imag());
    }
    const auto fitted = [fitsFinite](const Complex& e, const Complex& a)
    { return fitsFinite ? linear::finiteTimes(e, a) : e * a; };
    double heldResidual = 0.0;
    double heldEnergy = 0.0;
    double residual = 0.0;
    for (std::size_t t = 0; t < l; ++t)
    {
        const Complex* row = work.exponentials.data() + t * dims;
        Complex model{};
        for (std::size_t j = 0; j < n; ++j)
        {
            model += fitted(row[j], work.fit[j]);
        }
        residual += squaredMagnitude(x[t] - model);
        if (t >= heldFrom && t < heldTo)
        {
            Complex modelOut{};
            for (std::size_t j = 0; j < n; ++j)
            {
                modelOut += fitted(row[j], work.fitOut[j]);
            }
            heldResidual += squaredMagnitude(x[t] - modelOut);
            heldEnergy += squaredMagnitude(x[t]);
        }
    }
    const double crossTrust = std::clamp(
        (std::max(1.0 - heldResidual / std::max(heldEnergy, 1e-300), 0.0) - 0.9) / 0.08, 0.0, 1.0);
    const double fullTrust =
        std::clamp((std::max(1.0 - residual / energy, 0.0) - 0.8) / 0.15, 0.0, 1.0);

    // The tones at the window's centre, and their normalised cross terms.
    const auto centre = static_cast<double>(m);
    std::array<Complex, dims> amplitudes{};
    std::array<double, dims> norms{};
    for (std::size_t j = 0; j < n; ++j)
    {
        amplitudes[j] = work.fit[j] * std::pow(magnitude(work.kept[j]), centre);
        norms[j] = std::sqrt(std::max(work.gram[j * n + j].real(), 1e-300));
        const double theta = std::atan2(work.kept[j].imag(), work.kept[j].real()) / step;
        out.toneFrequencies[j] = theta;
        work.toneCos[j] = std::cos(theta);
        work.toneSin[j] = std::sin(theta);
    }
    for (std::size_t a = 0; a < n; ++a)
    {
        for (std::size_t b = a; b < n; ++b)
        {
            work.cross[a * n + b] = std::conj(amplitudes[a]) * amplitudes[b] *
                                    work.gram[a * n + b] / (norms[a] * norms[b]);
        }
    }

    // What each band's modelled narrow filter passes of them.
    bool finite = std::isfinite(crossTrust) && std::isfinite(fullTrust);
    const auto bandCount = static_cast<std::size_t>(bands);
    for (std::size_t band = 0; band < bandCount; ++band)
    {
        const double q = bandPoles[band];
        const double top = (1.0 - q) * (1.0 - q);
        for (std::size_t j = 0; j < n; ++j)
        {
            const double cosine = bandCos[band] * work.toneCos[j] + bandSin[band] * work.toneSin[j];
            const double stage = top / (1.0 - 2.0 * q * cosine + q * q);
            work.response[j] = stage * stage;
        }
        double own = 0.0;
        double between = 0.0;
        for (std::size_t a = 0; a < n; ++a)
        {
            own += work.response[a] * work.response[a] * work.cross[a * n + a].real();
            for (std::size_t b = a + 1; b < n; ++b)
            {
                between += 2.0 * work.response[a] * work.response[b] * work.cross[a * n + b].real();
            }
        }
        const double power = 0.49 * std::max(own + between, 0.0);
        finite = finite && std::isfinite(power);
        out.bandPowers[band] = power;
    }
    if (!finite)
    {
        fail();
        return;
    }
    out.crossFit = crossTrust;
    out.fullFit = fullTrust;
    out.toneCount = n;
}

} // namespace brisoll::vantrel
