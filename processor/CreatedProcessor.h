#pragma once

namespace brisoll::vantrel
{

class VantrelProcessor;

/** Records a processor that the framework's entry point has just made on this thread. */
void noteProcessorCreatedOnThisThread(VantrelProcessor* processor);

/** The processor last made on the calling thread, or nullptr; taking it clears it. A format
    entry point that sees only the framework's opaque instance finds its processor here right
    after the framework has created it. */
VantrelProcessor* takeProcessorCreatedOnThisThread();

} // namespace brisoll::vantrel
