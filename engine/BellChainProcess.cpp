#include "engine/BellChain.h"

namespace brisoll::vantrel
{

void BellChain::process(double& first, double& second)
{
    PairedDouble x{first, second};
    for (Bell& bell : bells)
    {
        bell.a1 += bell.da1;
        bell.a2 += bell.da2;
        bell.a3 += bell.da3;
        bell.m1 += bell.dm1;
        const PairedDouble t1 = bell.ratio * bell.ic1;
        const PairedDouble t2 = bell.ratio * bell.ic2;
        const PairedDouble high = x - t2;
        const PairedDouble band = bell.a1 * t1 + bell.a2 * high;
        const PairedDouble low = t2 + bell.a2 * t1 + bell.a3 * high;
        bell.ic1 = band + band - t1;
        bell.ic2 = low + low - t2;
        x = x + bell.m1 * band;
    }
    first = x[0];
    second = x[1];
}

void BellChain::processSpan(double* first, double* second, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        process(first[i], second[i]);
}

} // namespace brisoll::vantrel
