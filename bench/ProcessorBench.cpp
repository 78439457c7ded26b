// Figures for the whole processor as a host runs it: real-time factors over qualities, detection
// modes and Key Model, the blocks where a dual-mono key parts and where Quality switches, the time
// of a first and a further prepareToPlay, and the heap an instance holds. One core: every time is
// the measuring thread's CPU time unless marked wall.

#include "BenchMaterial.h"
#include "processor/PluginProcessor.h"
#include "tools/ArgumentReader.h"
#include "tools/OfflineRender.h"
#include "tools/ToolError.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Heap accounting. The malloc family is replaced rather than operator new: libstdc++ builds every
// form of operator new (aligned and sized included) on malloc and aligned_alloc, and the
// framework's HeapBlock (audio buffers among others) calls malloc directly, so these hooks see
// both. Live bytes are malloc_usable_size of each block, the same figure at allocation and at
// free, so the count never drifts; it includes the allocator's rounding but not its per-block
// header. mallinfo2() was not used: glibc's per-thread caches keep freed blocks counted as in use.
// The counts are process-wide; the only other thread, the framework's timer, allocates a few bytes
// now and then. Sanitizers bring their own allocator, so their builds count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define VANTREL_BENCH_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(VANTREL_BENCH_SANITIZED)
#define VANTREL_BENCH_COUNTS_HEAP 1
#include <cerrno>
#include <malloc.h>
#endif

// Threads started, counted by interposing pthread_create (sanitizers interpose it themselves).
#if !defined(VANTREL_BENCH_SANITIZED)
#define VANTREL_BENCH_COUNTS_THREADS 1
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace brisoll::vantrel
{
namespace
{

/** Live heap bytes since the process started (see the note above), and their highest value. */
struct HeapCounters
{
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> peak{0};
};

constinit HeapCounters heapCounters;

/** Threads started by pthread_create since the process started (-1 where not counted). */
std::atomic<long> threadsStarted{0};

long threadsStartedSoFar()
{
#if VANTREL_BENCH_COUNTS_THREADS
    return threadsStarted.load();
#else
    return -1;
#endif
}

#if VANTREL_BENCH_COUNTS_HEAP
/** Books a fresh block; returns it unchanged. */
void* counted(void* block) noexcept
{
    if (block != nullptr)
    {
        const auto size = static_cast<std::int64_t>(::malloc_usable_size(block));
        const auto now = heapCounters.live.fetch_add(size, std::memory_order_relaxed) + size;
        auto peak = heapCounters.peak.load(std::memory_order_relaxed);
        while (now > peak && !heapCounters.peak.compare_exchange_weak(peak, now))
        {
        }
    }
    return block;
}

/** Books a block about to be freed. */
void uncounted(void* block) noexcept
{
    if (block != nullptr)
        heapCounters.live.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(block)),
                                    std::memory_order_relaxed);
}
#endif

/** Live heap bytes now. */
std::int64_t liveHeap()
{
    return heapCounters.live.load(std::memory_order_relaxed);
}

/** Starts the peak afresh from the live bytes now. */
void resetHeapPeak()
{
    heapCounters.peak.store(liveHeap(), std::memory_order_relaxed);
}

/** Highest live heap bytes since the last resetHeapPeak. */
std::int64_t heapPeak()
{
    return heapCounters.peak.load(std::memory_order_relaxed);
}

} // namespace
} // namespace brisoll::vantrel

#if VANTREL_BENCH_COUNTS_THREADS
/** Counting pthread_create: forwards to the thread library's. */
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    brisoll::vantrel::threadsStarted.fetch_add(1);
    return create(thread, attributes, start, argument);
}
#endif

#if VANTREL_BENCH_COUNTS_HEAP
// Symbol interposition: these must be the global C functions, so they stay outside the namespace.
extern "C"
{
    void* __libc_malloc(std::size_t size) noexcept;
    void __libc_free(void* block) noexcept;
    void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
    void* __libc_realloc(void* block, std::size_t size) noexcept;
    void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
    void* __libc_valloc(std::size_t size) noexcept;
    void* __libc_pvalloc(std::size_t size) noexcept;

    /** Counting malloc. */
    void* malloc(std::size_t size) noexcept
    {
        return brisoll::vantrel::counted(__libc_malloc(size));
    }

    /** Counting free. */
    void free(void* block) noexcept
    {
        brisoll::vantrel::uncounted(block);
        __libc_free(block);
    }

    /** Counting calloc. */
    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        return brisoll::vantrel::counted(__libc_calloc(count, size));
    }

    /** Counting realloc: a failed one leaves the old block booked, a zero-size one frees it. */
    void* realloc(void* block, std::size_t size) noexcept
    {
        const auto before =
            block != nullptr ? static_cast<std::int64_t>(::malloc_usable_size(block)) : 0;
        void* moved = __libc_realloc(block, size);
        if (moved == nullptr && !(block != nullptr && size == 0))
            return nullptr;
        brisoll::vantrel::heapCounters.live.fetch_sub(before, std::memory_order_relaxed);
        return brisoll::vantrel::counted(moved);
    }

    /** Counting memalign. */
    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        return brisoll::vantrel::counted(__libc_memalign(alignment, size));
    }

    /** Counting aligned_alloc (the aligned forms of operator new come here). */
    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        return brisoll::vantrel::counted(__libc_memalign(alignment, size));
    }

    /** Counting posix_memalign. */
    int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
    {
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
            return EINVAL;
        void* block = __libc_memalign(alignment, size);
        if (block == nullptr)
            return ENOMEM;
        *result = brisoll::vantrel::counted(block);
        return 0;
    }

    /** Counting valloc. */
    void* valloc(std::size_t size) noexcept
    {
        return brisoll::vantrel::counted(__libc_valloc(size));
    }

    /** Counting pvalloc. */
    void* pvalloc(std::size_t size) noexcept
    {
        return brisoll::vantrel::counted(__libc_pvalloc(size));
    }
}
#endif

namespace brisoll::vantrel
{
namespace
{

using tools::threadCpuSeconds;

constexpr double rate = 48000.0;

/** Goals the figures are read against. */
namespace goals
{
constexpr double defaultsFactor = 30.0;
/** Normal, Detect Stereo with key channels that differ. */
constexpr double stereoFactor = 18.0;
/** Detect Stereo with a dual-mono key, at most this far below Detect Mono. */
constexpr double dualMonoShortfall = 0.10;
constexpr double hdFactor = 9.0;
/** Normal, Detect Mono on the kick key. */
constexpr double defaultsKeyModelCost = 1.3;
constexpr double keyModelCost = 1.5;
constexpr double worstOverMean = 3.0;
constexpr double firstPrepareMs = 500.0;
constexpr double furtherPrepareMs = 50.0;
/** Heap a further instance holds at 48 kHz, MiB. */
constexpr double furtherInstanceMiB = 11.0;
} // namespace goals

/** The command line's choices. */
struct Options
{
    double seconds = 10.0;
    juce::String filter;
    int blockSize = 512;
};

/** Reads the command line; nullopt after --help. Throws tools::ToolError on a bad argument. */
std::optional<Options> readOptions(int argc, char** argv)
{
    juce::StringArray list;
    for (int i = 1; i < argc; ++i)
        list.add(juce::String::fromUTF8(argv[i]));
    tools::ArgumentReader arguments(list);
    Options options;
    while (!arguments.done())
    {
        const auto flag = arguments.next();
        if (flag == "--help" || flag == "-h")
            return std::nullopt;
        if (flag == "--seconds")
        {
            const auto text = arguments.valueOf(flag).trim();
            const auto value = text.getDoubleValue();
            if (!text.containsOnly("0123456789.") || !(value >= 0.5 && value <= 3600.0))
                throw tools::ToolError("--seconds must be a number from 0.5 to 3600, got \"" +
                                       text + "\"");
            options.seconds = value;
        }
        else if (flag == "--filter")
            options.filter = arguments.valueOf(flag);
        else if (flag == "--block")
            options.blockSize = arguments.integerOf(flag, 16, 8192);
        else
            throw tools::ToolError("unknown argument \"" + flag + "\"");
    }
    return options;
}

/** The --help text, to `stream`. */
void printUsage(std::FILE* stream)
{
    std::fprintf(
        stream,
        "usage: vantrel_processor_bench [--seconds S] [--filter TEXT] [--block N]\n"
        "  --seconds S    audio per row of the real-time table (default 10)\n"
        "  --filter TEXT  run only the rows whose name contains TEXT (any case), e.g. HD,\n"
        "                 Mid-Side, \"Key Model off\", Margin; the sections after the table\n"
        "                 run when TEXT is part of their name, \"Dual-mono parting\" and\n"
        "                 \"Quality switch\"\n"
        "  --block N      samples per processBlock (default 512)\n"
        "The prepare figures are always measured, at 44.1, 48, 88.2, 96, 176.4, 192 and "
        "50 kHz, the memory at 48 kHz.\n");
}

/** Sets a parameter in plain units (a choice as its index), as a host automation would. */
void set(VantrelProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterState().getParameter(id);
    if (parameter == nullptr)
        throw tools::ToolError(juce::String("no parameter \"") + id + "\"");
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

/** A kick every half second on the key, a 55 Hz bass with a little noise on the track; the
    same samples for every run, made block by block so that a long run needs no storage. The key
    is dual mono (the kick on both channels) where its channels do not differ: there the right
    one holds a softer kick a quarter of a beat later. */
class Material
{
public:
    /** The key's channels differ from sample `differFrom` on: never by default. */
    explicit Material(juce::int64 differFrom = std::numeric_limits<juce::int64>::max())
        : differingFrom(differFrom)
    {
    }

    /** Writes the next block: track in channels 0 and 1, key in 2 and 3. */
    void fill(juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i, ++position)
        {
            const auto t = static_cast<double>(position) / rate;
            const auto kick = static_cast<float>(bench::kickAt(t));
            const auto bass = static_cast<float>(bench::bassAt(t));
            block.setSample(0, i, bass + 0.05f * (random.nextFloat() - 0.5f));
            block.setSample(1, i, bass + 0.05f * (random.nextFloat() - 0.5f));
            block.setSample(2, i, kick);
            block.setSample(
                3, i, position >= differingFrom ? static_cast<float>(bench::laterKickAt(t)) : kick);
        }
    }

private:
    juce::int64 differingFrom;
    juce::Random random{3};
    juce::int64 position = 0;
};

/** A processor on the heap, as a host holds it, with a stereo key. */
std::unique_ptr<VantrelProcessor> makeProcessor()
{
    auto processor = std::make_unique<VantrelProcessor>();
    tools::setKeyLayout(*processor, 2);
    return processor;
}

// Real-time table -------------------------------------------------------------------------------

/** One parameter of a row, in plain units. */
struct Setting
{
    const char* id;
    float value;
};

/** One row of the real-time table. */
struct Row
{
    juce::String name;
    std::vector<Setting> settings;
    /** The row with Key Model off and otherwise the same settings, or -1. */
    int keyModelOffRow = -1;
    bool keyModelOn = true;
    bool defaults = false;
    /** The key's two channels differ (otherwise it is dual mono). */
    bool keyChannelsDiffer = false;
    /** Lowest acceptable real-time factor, 0 for none. */
    double goal = 0.0;
    /** Highest acceptable Key Model cost. */
    double costGoal = goals::keyModelCost;
    /** A row whose real-time factor this one must come within goals::dualMonoShortfall of, or
        -1. */
    int closeToRow = -1;
};

/** What one row measured. */
struct RowResult
{
    bool ran = false;
    double factor = 0.0;
    double worstOverMean = 0.0;
    double worstMicroseconds = 0.0;
    bool learnedHit = false;
};

/** The rows in print order: each quality's detection modes with Key Model off and on (Detect
    Stereo with a key whose channels differ and with a dual-mono one), then Margin and Mask at
    otherwise default settings. */
std::vector<Row> makeRows()
{
    static const char* const qualities[] = {"Normal", "HD"};
    struct Detection
    {
        const char* name;
        int detect;
        bool keyChannelsDiffer;
    };
    static const Detection detections[] = {{"Mono", 0, false},
                                           {"Stereo (stereo key)", 1, true},
                                           {"Stereo (dual-mono key)", 1, false},
                                           {"Mid-Side", 2, false}};
    std::vector<Row> rows;
    for (int hd = 0; hd < 2; ++hd)
    {
        const auto quality = juce::String(qualities[hd]);
        const auto mode = static_cast<float>(hd);
        int monoRow = -1;
        for (const Detection& detection : detections)
        {
            const auto prefix = quality + ", Detect " + detection.name + ", ";
            const auto d = static_cast<float>(detection.detect);
            Row off{prefix + "Key Model off", {{"mode", mode}, {"detect", d}, {"key_model", 0.0f}}};
            off.keyModelOn = false;
            off.keyChannelsDiffer = detection.keyChannelsDiffer;
            rows.push_back(off);

            Row on{prefix + "Key Model on", {{"mode", mode}, {"detect", d}, {"key_model", 1.0f}}};
            on.keyModelOffRow = static_cast<int>(rows.size()) - 1;
            on.keyChannelsDiffer = detection.keyChannelsDiffer;
            on.defaults = hd == 0 && detection.detect == 0;
            if (detection.detect == 0)
            {
                on.goal = hd == 0 ? goals::defaultsFactor : goals::hdFactor;
                if (hd == 0)
                    on.costGoal = goals::defaultsKeyModelCost;
                monoRow = static_cast<int>(rows.size());
            }
            else if (detection.detect == 1 && detection.keyChannelsDiffer && hd == 0)
                on.goal = goals::stereoFactor;
            else if (detection.detect == 1 && !detection.keyChannelsDiffer)
                on.closeToRow = monoRow;
            rows.push_back(on);
        }
        rows.push_back({quality + ", Margin on", {{"mode", mode}, {"margin_on", 1.0f}}});
        rows.push_back({quality + ", Mask on", {{"mode", mode}, {"mask", 1.0f}}});
    }
    return rows;
}

/** A fresh processor, prepared with some settings, fed the material block by block. */
struct TimedBlocks
{
    /** `keyDiffersFrom`: the first sample where the key's channels differ. */
    TimedBlocks(const std::vector<Setting>& settings, int blockSize,
                juce::int64 keyDiffersFrom = std::numeric_limits<juce::int64>::max())
        : processor(makeProcessor())
        , material(keyDiffersFrom)
        , block(4, blockSize)
    {
        for (const auto& setting : settings)
            set(*processor, setting.id, setting.value);
        processor->setRateAndBufferSizeDetails(rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
    }

    /** Processes the next block; returns its CPU seconds. */
    double next()
    {
        material.fill(block);
        const auto before = threadCpuSeconds();
        processor->processBlock(block, midi);
        return threadCpuSeconds() - before;
    }

    std::unique_ptr<VantrelProcessor> processor;
    Material material;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

/** Runs the material through a fresh processor with a row's settings, block by block. */
RowResult runRow(const Row& row, double seconds, int blockSize)
{
    TimedBlocks run(row.settings, blockSize,
                    row.keyChannelsDiffer ? 0 : std::numeric_limits<juce::int64>::max());
    const auto blocks = static_cast<int>(seconds * rate / blockSize);
    double total = 0.0;
    double worst = 0.0;
    int counted = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto spent = run.next();
        total += spent;
        worst = std::max(worst, spent);
        ++counted;
    }

    RowResult result;
    result.ran = counted > 0 && total > 0.0;
    if (result.ran)
    {
        const auto mean = total / counted;
        result.factor = counted * blockSize / rate / total;
        result.worstOverMean = worst / mean;
        result.worstMicroseconds = 1e6 * worst;
    }
    result.learnedHit = run.processor->spectralEngine().keyModels[0].hasHit;
    return result;
}

/** What it costs when a dual-mono key's channels part: the block in which they part against
    the mean block of its run, over several instances whose keys part at different places. */
struct PartingResult
{
    bool ran = false;
    int partings = 0;
    double medianOverMean = 0.0;
    double worstOverMean = 0.0;
    double worstMicroseconds = 0.0;
};

/** Fresh instances in Detect Stereo with Key Model on, each fed a dual-mono key that has taught
    the key model its hit by the time its channels part, and then a stereo one. */
PartingResult measurePartings(bool hd, int blockSize)
{
    constexpr int instances = 9;
    const auto blocks = static_cast<int>(3.0 * rate / blockSize);
    std::vector<double> overMean;
    PartingResult result;
    for (int i = 0; i < instances; ++i)
    {
        // Each at another place of the beat and of the chunk, inside a block as a host's fall.
        const auto parting = static_cast<juce::int64>(2.0 * rate) + i * 2411 + blockSize / 3;
        const auto partingBlock = static_cast<int>(parting / blockSize);
        TimedBlocks run({{"mode", hd ? 1.0f : 0.0f}, {"detect", 1.0f}, {"key_model", 1.0f}},
                        blockSize, parting);
        double total = 0.0;
        double atParting = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            const auto spent = run.next();
            if (b == partingBlock)
                atParting = spent;
            else
                total += spent;
        }
        if (total <= 0.0 || blocks < 2 || partingBlock >= blocks)
            continue;
        overMean.push_back(atParting / (total / (blocks - 1)));
        result.worstMicroseconds = std::max(result.worstMicroseconds, 1e6 * atParting);
    }
    if (overMean.empty())
        return result;
    std::sort(overMean.begin(), overMean.end());
    result.ran = true;
    result.partings = static_cast<int>(overMean.size());
    result.medianOverMean = overMean[overMean.size() / 2];
    result.worstOverMean = overMean.back();
    return result;
}

/** What Quality switches cost, one way, over the blocks of a handover (the block of the switch
    and those within 25 ms after it, which hold the fade-out, the catch-up and the fade-in): each
    block's cost is the median over the switches of the block at its place, so that one block
    held up by something else does not decide. */
struct SwitchResult
{
    bool ran = false;
    int switches = 0;
    /** The costliest place, against the mean block of the Quality switched to. */
    double worstOverMean = 0.0;
    /** The same block against the mean block of the Quality left. */
    double worstOverLeftMean = 0.0;
    /** The slowest single block of any handover. */
    double slowestMicroseconds = 0.0;
};

/** Runs some settings (the defaults but those given), switching Quality every 40 blocks; [0]
    into Normal, [1] into HD. */
std::array<SwitchResult, 2> measureQualitySwitches(const std::vector<Setting>& settings,
                                                   double seconds, int blockSize)
{
    TimedBlocks run(settings, blockSize);
    const auto blocks = static_cast<int>(seconds * rate / blockSize);
    constexpr int every = 40;
    const auto places =
        static_cast<size_t>(1 + std::ceil(0.025 * rate / static_cast<double>(blockSize)));
    std::array<double, 2> total{};
    std::array<int, 2> counted{};
    // [quality switched to][place] -> the block's CPU seconds at each switch
    std::array<std::vector<std::vector<double>>, 2> spentAt;
    for (auto& at : spentAt)
        at.resize(places);
    int hd = 0;
    size_t place = places;
    for (int b = 0; b < blocks; ++b)
    {
        if (b > 0 && b % every == 0)
        {
            hd = 1 - hd;
            set(*run.processor, "mode", static_cast<float>(hd));
            place = 0;
        }
        const auto spent = run.next();
        if (place < places)
            spentAt[static_cast<size_t>(hd)][place++].push_back(spent);
        else
        {
            total[static_cast<size_t>(hd)] += spent;
            ++counted[static_cast<size_t>(hd)];
        }
    }

    std::array<SwitchResult, 2> results;
    if (counted[0] == 0 || counted[1] == 0 || total[0] <= 0.0 || total[1] <= 0.0)
        return results;
    for (size_t q = 0; q < 2; ++q)
    {
        auto& result = results[q];
        for (auto& spents : spentAt[q])
        {
            if (spents.empty())
                continue;
            result.ran = true;
            result.switches = static_cast<int>(spents.size());
            result.slowestMicroseconds = std::max(
                result.slowestMicroseconds, 1e6 * *std::max_element(spents.begin(), spents.end()));
            std::nth_element(spents.begin(),
                             spents.begin() + static_cast<std::ptrdiff_t>(spents.size() / 2),
                             spents.end());
            const auto median = spents[spents.size() / 2];
            const auto overMean = median / (total[q] / counted[q]);
            if (overMean > result.worstOverMean)
            {
                result.worstOverMean = overMean;
                result.worstOverLeftMean = median / (total[1 - q] / counted[1 - q]);
            }
        }
    }
    return results;
}

// Prepare and memory ----------------------------------------------------------------------------

/** One instance's construction and first prepareToPlay: times and heap. */
struct Prepared
{
    std::unique_ptr<VantrelProcessor> processor;
    double cpuMs = 0.0;
    double wallMs = 0.0;
    std::int64_t constructionBytes = 0;
    std::int64_t prepareBytes = 0;
    /** Highest heap above the level before construction, while preparing. */
    std::int64_t peakBytes = 0;
    /** Threads started during prepareToPlay, -1 where not counted. */
    long threads = 0;
};

/** Constructs an instance at default parameters and prepares it at a rate. */
Prepared prepareInstance(double sampleRate, int blockSize)
{
    Prepared p;
    const auto start = liveHeap();
    p.processor = makeProcessor();
    p.processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    const auto constructed = liveHeap();
    resetHeapPeak();
    const auto wall = std::chrono::steady_clock::now();
    // The whole process's CPU, should anything run beside the calling thread.
    const auto cpu = std::clock();
    const long threadsBefore = threadsStartedSoFar();
    p.processor->prepareToPlay(sampleRate, blockSize);
    p.cpuMs = 1e3 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    p.threads = threadsBefore < 0 ? -1 : threadsStartedSoFar() - threadsBefore;
    p.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    p.constructionBytes = constructed - start;
    p.prepareBytes = liveHeap() - constructed;
    p.peakBytes = heapPeak() - start;
    return p;
}

/** Heap that a copy of `original` allocates: the heap the original holds, by content. */
template <typename Value>
std::int64_t heapHeldBy(const Value& original)
{
    const auto before = liveHeap();
    const auto copy = std::make_unique<Value>(original);
    const auto after = liveHeap();
#if VANTREL_BENCH_COUNTS_HEAP
    return after - before - static_cast<std::int64_t>(::malloc_usable_size(copy.get()));
#else
    return after - before;
#endif
}

/** Sum of heapHeldBy over the elements of an array. */
template <typename Array>
std::int64_t heapHeldByAll(const Array& array)
{
    std::int64_t sum = 0;
    for (const auto& element : array)
        sum += heapHeldBy(element);
    return sum;
}

/** The engine's heap, whole and by part. */
struct EngineHeap
{
    std::int64_t whole = 0;
    /** The engine plays and holds the buffers both engines use in turn. */
    bool playing = false;
    /** Those buffers, and their room beyond this engine's own sizes (kept for the other one,
        and in `whole`). */
    std::int64_t handed = 0;
    std::int64_t room = 0;
    std::int64_t chains = 0;
    std::int64_t keyModels = 0;
    std::int64_t detectors = 0;
    std::int64_t histories = 0;
    std::int64_t trackDelays = 0;
    std::int64_t replayCaches = 0;
};

/** Measures the engine's heap by copying it and its parts (a copy holds the vectors' sizes,
    so the room the playing engine keeps is added). */
EngineHeap engineHeap(const MainEngine& e, bool playing)
{
    EngineHeap h;
    h.playing = playing;
    h.handed = static_cast<std::int64_t>(HandedBuffers::bytesIn(e));
    h.room = static_cast<std::int64_t>(HandedBuffers::roomIn(e));
    h.whole = heapHeldBy(e) + h.room;
    h.chains = heapHeldBy(e.normalChain) + heapHeldBy(e.hdChain);
    h.keyModels = heapHeldByAll(e.keyModels) + heapHeldByAll(e.trackModels);
    h.detectors = heapHeldByAll(e.keyDetectors) + heapHeldByAll(e.trackDetectors);
    for (const auto& channel : e.hitDetectors)
        h.detectors += heapHeldByAll(channel);
    h.histories = heapHeldByAll(e.keyHistories) + heapHeldByAll(e.trackHistories) +
                  heapHeldByAll(e.orderHistory);
    for (const auto& channel : e.hitHistories)
        h.histories += heapHeldByAll(channel);
    h.trackDelays = heapHeldByAll(e.trackDelays);
    h.replayCaches = heapHeldByAll(e.replayCaches);
    return h;
}

/** A value rounded as printed, so that a goal is judged on the figure a reader sees. */
double shown(double value, int decimals)
{
    const auto scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

/** A number with a fixed count of decimals. */
juce::String fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

/** Bytes as MiB with two decimals, or KiB below one MiB. */
[[maybe_unused]] std::string bytes(std::int64_t n)
{
    char text[32];
    const auto value = static_cast<double>(n);
    if (std::abs(value) >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.2f MiB", value / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.1f KiB", value / 1024.0);
    return text;
}

/** The rates whose first and further prepare are measured: the common ones, built into the
    library, and one that is not. */
constexpr std::array<double, 7> preparedRates{44100.0,  48000.0,  88200.0, 96000.0,
                                              176400.0, 192000.0, 50000.0};

/** The figures measured before the table, printed after it. */
struct Preparation
{
    /** Per entry of preparedRates: the first instance at the rate and a further one. */
    std::array<Prepared, preparedRates.size()> first, further;
    /** The engine of each Quality (both are held, ready for a switch). */
    std::array<EngineHeap, 2> engines;
    /** The rate tables every instance at 48 kHz shares. */
    std::int64_t sharedTables = 0;
    /** What the first spectrum view of an instance adds. */
    std::int64_t spectrumRing = 0;
    /** The working storage the instance's tone analyses share. */
    std::int64_t toneScratch = 0;
};

/** Measures prepare times and heap; must run before anything else prepares at these rates. */
Preparation measurePreparation(int blockSize)
{
    Preparation p;
    for (size_t r = 0; r < preparedRates.size(); ++r)
    {
        p.first[r] = prepareInstance(preparedRates[r], blockSize);
        p.further[r] = prepareInstance(preparedRates[r], blockSize);
        if (preparedRates[r] == rate)
        {
            const VantrelProcessor& processor = *p.further[r].processor;
            const auto& engines = processor.qualityEngines();
            for (size_t hd = 0; hd < 2; ++hd)
                p.engines[hd] = engineHeap(engines[hd], &engines[hd] == &processor.playingEngine());
            // A copy of the tables shares the chains' designs: they are added.
            const RateTables& tables = *engines[0].tables;
            p.sharedTables =
                heapHeldBy(tables) + static_cast<std::int64_t>(tables.normalChain.designBytes() +
                                                               tables.hdChain.designBytes());
            p.toneScratch = static_cast<std::int64_t>(engines[0].toneScratch->heapBytes() +
                                                      sizeof(SeveralTonesScratch));
            const auto closed = liveHeap();
            p.further[r].processor->openSpectrumView();
            p.spectrumRing = liveHeap() - closed;
            p.further[r].processor->closeSpectrumView();
        }
        p.first[r].processor.reset();
        p.further[r].processor.reset();
    }
    return p;
}

/** The measured instance at 48 kHz. */
const Prepared& at48(const std::array<Prepared, preparedRates.size()>& instances)
{
    for (size_t r = 0; r < preparedRates.size(); ++r)
        if (preparedRates[r] == rate)
            return instances[r];
    return instances[0];
}

/** Prints the prepare times; returns the goals missed. */
juce::StringArray printPreparation(const Preparation& p)
{
    juce::StringArray missed;
    std::printf("\nprepareToPlay, wall ms (CPU ms of the process) and threads started; a first "
                "instance is at a rate this process had not prepared yet, so it also builds the "
                "process-wide rate tables (built into the library for 44.1 to 192 kHz, simulated "
                "for 50 kHz); the goals are judged on the wall time a user waits\n");
    std::printf("  %-10s %22s %8s %22s %8s\n", "rate", "first instance", "threads",
                "further instance", "threads");
    for (size_t r = 0; r < preparedRates.size(); ++r)
    {
        const Prepared& first = p.first[r];
        const Prepared& further = p.further[r];
        const auto name = fixed(preparedRates[r] / 1e3, preparedRates[r] == 44100.0 ||
                                                                preparedRates[r] == 88200.0 ||
                                                                preparedRates[r] == 176400.0
                                                            ? 1
                                                            : 0) +
                          " kHz";
        char a[32];
        char b[32];
        std::snprintf(a, sizeof a, "%.0f (%.0f)", first.wallMs, first.cpuMs);
        std::snprintf(b, sizeof b, "%.1f (%.1f)", further.wallMs, further.cpuMs);
        const auto threads = [](long n) { return n < 0 ? juce::String("-") : juce::String(n); };
        std::printf("  %-10s %22s %8s %22s %8s\n", name.toRawUTF8(), a,
                    threads(first.threads).toRawUTF8(), b, threads(further.threads).toRawUTF8());
        if (shown(first.wallMs, 0) > goals::firstPrepareMs)
            missed.add("first prepare at " + name + " " + fixed(first.wallMs, 0) + " ms > " +
                       fixed(goals::firstPrepareMs, 0) + " ms");
        if (shown(further.wallMs, 1) > goals::furtherPrepareMs)
            missed.add("further instance at " + name + " " + fixed(further.wallMs, 1) + " ms > " +
                       fixed(goals::furtherPrepareMs, 0) + " ms");
        if (first.threads > 0 || further.threads > 0)
            missed.add("prepare at " + name + " started " +
                       juce::String(std::max(first.threads, 0L) + std::max(further.threads, 0L)) +
                       " threads");
    }
    return missed;
}

/** Prints the heap figures at 48 kHz; returns the goals missed. */
juce::StringArray printMemory(const Preparation& p)
{
    juce::StringArray missed;
#if VANTREL_BENCH_COUNTS_HEAP
    std::printf("\nheap at 48 kHz, live bytes; the first instance also pays for the process-wide "
                "rate tables and framework singletons, the further one is the per-instance "
                "cost\n");
    std::printf("  %-18s %14s %16s %14s %18s\n", "", "construction", "+ prepareToPlay", "= held",
                "peak in prepare");
    const auto line = [](const char* name, const Prepared& i)
    {
        std::printf("  %-18s %14s %16s %14s %18s\n", name, bytes(i.constructionBytes).c_str(),
                    bytes(i.prepareBytes).c_str(),
                    bytes(i.constructionBytes + i.prepareBytes).c_str(),
                    bytes(i.peakBytes).c_str());
    };
    line("first instance", at48(p.first));
    line("further instance", at48(p.further));
    const Prepared& further = at48(p.further);
    auto processorOwn = further.constructionBytes + further.prepareBytes;
    const auto furtherMiB = static_cast<double>(processorOwn) / (1024.0 * 1024.0);
    if (shown(furtherMiB, 2) > goals::furtherInstanceMiB)
        missed.add("further instance at 48 kHz holds " + fixed(furtherMiB, 2) + " MiB > " +
                   fixed(goals::furtherInstanceMiB, 0) + " MiB");
    for (size_t hd = 0; hd < 2; ++hd)
    {
        const auto& e = p.engines[hd];
        const auto other = e.whole - e.room - e.chains - e.keyModels - e.detectors - e.histories -
                           e.trackDelays - e.replayCaches;
        processorOwn -= e.whole;
        std::printf("  of which the %s engine (%s): %s = bell chains %s, key models %s, detectors "
                    "%s, histories %s, track delays %s, replay caches %s, other %s, room for the "
                    "other engine's sizes %s\n",
                    hd == 0 ? "Normal" : "HD", e.playing ? "plays" : "rests",
                    bytes(e.whole).c_str(), bytes(e.chains).c_str(), bytes(e.keyModels).c_str(),
                    bytes(e.detectors).c_str(), bytes(e.histories).c_str(),
                    bytes(e.trackDelays).c_str(), bytes(e.replayCaches).c_str(),
                    bytes(other).c_str(), bytes(e.room).c_str());
    }
    for (size_t hd = 0; hd < 2; ++hd)
        if (p.engines[hd].playing)
            std::printf("  of which the buffers the engines hand each other at a Quality switch, "
                        "held by the one that plays (in its figure): %s\n",
                        bytes(p.engines[hd].handed).c_str());
    std::printf("  of which the tone analyses' working storage, shared by the instance's key "
                "and track models: %s\n",
                bytes(p.toneScratch).c_str());
    processorOwn -= p.toneScratch;
    std::printf("  of which the processor's own: %s (the object itself: %s, included in "
                "construction)\n",
                bytes(processorOwn).c_str(),
                bytes(static_cast<std::int64_t>(sizeof(VantrelProcessor))).c_str());
    std::printf("  shared by every instance at 48 kHz (in the first instance's figure): rate "
                "tables %s\n",
                bytes(p.sharedTables).c_str());
    std::printf("  an instance whose spectrum view has been opened also holds its frames: %s\n",
                bytes(p.spectrumRing).c_str());
#else
    juce::ignoreUnused(p);
    std::printf("\nheap: not counted in this build (a sanitizer or a C library other than glibc "
                "owns the allocator)\n");
#endif
    return missed;
}

/** The whole run. */
int run(const Options& options)
{
    const auto blockSize = options.blockSize;
    std::printf("Processor at 48 kHz, stereo track and stereo key, block %d, one core (thread CPU "
                "time), spectrum view closed; %g s per row of a kick key over a noisy bass\n",
                blockSize, options.seconds);
    std::printf(
        "real-time = audio s per CPU s of processBlock (goals: defaults >= %.0f; Normal Detect "
        "Stereo with a stereo key >= %.0f; Detect Stereo with a dual-mono key within %.0f %% of "
        "Detect Mono; HD defaults >= %.0f); Key Model cost = CPU with Key Model on / off (<= "
        "%.1f in Normal Detect Mono, <= %.1f in every row); worst block over the mean (<= %.0fx) "
        "and in us; prepare goals: first <= %.0f ms wall at every rate, further instance <= %.0f "
        "ms, no thread started; a further instance holds <= %.0f MiB at 48 kHz\n",
        goals::defaultsFactor, goals::stereoFactor, 100.0 * goals::dualMonoShortfall,
        goals::hdFactor, goals::defaultsKeyModelCost, goals::keyModelCost, goals::worstOverMean,
        goals::firstPrepareMs, goals::furtherPrepareMs, goals::furtherInstanceMiB);
    std::fflush(stdout);

    const auto preparation = measurePreparation(blockSize);
    const auto rows = makeRows();
    std::vector<RowResult> results(rows.size());
    juce::StringArray missed;
    juce::StringArray unlearned;

    std::printf("\n  %-52s %10s %9s %11s %10s\n", "row", "real-time", "KM cost", "worst/mean",
                "worst us");
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const auto& row = rows[r];
        if (options.filter.isNotEmpty() && !row.name.containsIgnoreCase(options.filter))
            continue;
        const auto result = runRow(row, options.seconds, blockSize);
        results[r] = result;

        char cost[16] = "-";
        const auto* off =
            row.keyModelOffRow >= 0 ? &results[static_cast<size_t>(row.keyModelOffRow)] : nullptr;
        if (off != nullptr && off->ran && result.ran)
        {
            const auto ratio = off->factor / result.factor;
            std::snprintf(cost, sizeof cost, "%.2fx", ratio);
            if (shown(ratio, 2) > row.costGoal)
                missed.add(row.name + ": Key Model cost " + fixed(ratio, 2) + "x > " +
                           fixed(row.costGoal, 1) + "x");
        }
        std::printf("%c %-52s %9.1fx %9s %10.1fx %10.0f\n", row.defaults ? '*' : ' ',
                    row.name.toRawUTF8(), result.factor, cost, result.worstOverMean,
                    result.worstMicroseconds);
        std::fflush(stdout);

        if (shown(result.worstOverMean, 1) > goals::worstOverMean)
            missed.add(row.name + ": worst block " + fixed(result.worstOverMean, 1) + "x the mean");
        if (shown(result.factor, 1) < row.goal)
            missed.add(row.name + ": real-time " + fixed(result.factor, 1) + " < " +
                       fixed(row.goal, 0));
        const auto* close =
            row.closeToRow >= 0 ? &results[static_cast<size_t>(row.closeToRow)] : nullptr;
        if (close != nullptr && close->ran && result.ran &&
            shown(result.factor, 1) < shown((1.0 - goals::dualMonoShortfall) * close->factor, 1))
            missed.add(row.name + ": real-time " + fixed(result.factor, 1) + " more than " +
                       fixed(100.0 * goals::dualMonoShortfall, 0) + " % below " +
                       rows[static_cast<size_t>(row.closeToRow)].name + " (" +
                       fixed(close->factor, 1) + ")");
        if (row.keyModelOn && !result.learnedHit)
            unlearned.add(row.name);
    }
    std::printf("  * the defaults\n");

    if (options.filter.isEmpty() ||
        juce::String("Dual-mono parting").containsIgnoreCase(options.filter))
    {
        std::printf("\nDual-mono key parting, Detect Stereo, Key Model on: the block in which "
                    "the key's channels part against the mean block of its run (median and worst "
                    "over instances whose keys part at different places), and in us:\n");
        for (const bool hd : {false, true})
        {
            const auto result = measurePartings(hd, blockSize);
            if (!result.ran)
                continue;
            const auto quality = juce::String(hd ? "HD" : "Normal");
            std::printf("  %-6s  %d partings  median %4.1fx  worst %4.1fx  %6.0f us\n",
                        quality.toRawUTF8(), result.partings, result.medianOverMean,
                        result.worstOverMean, result.worstMicroseconds);
            if (shown(result.worstOverMean, 1) > goals::worstOverMean)
                missed.add(quality + ": the block where a dual-mono key parts " +
                           fixed(result.worstOverMean, 1) + "x the mean");
        }
    }

    if (options.filter.isEmpty() ||
        juce::String("Quality switch").containsIgnoreCase(options.filter))
    {
        struct Switched
        {
            const char* name;
            std::vector<Setting> settings;
        };
        // With a dual-mono key in Detect Stereo the engine taking over shares one key analysis
        // for both channels, which the switch must not copy.
        for (const Switched& switching :
             {Switched{"at the defaults", {}},
              Switched{"in Detect Stereo with a dual-mono key", {{"detect", 1.0f}}}})
        {
            const auto switched =
                measureQualitySwitches(switching.settings, options.seconds, blockSize);
            if (!switched[0].ran || !switched[1].ran)
                continue;
            std::printf("\nQuality switches %s, every 40 blocks; the costliest block of a "
                        "handover (its first 25 ms, the median over the switches at each place) "
                        "against the mean block of the Quality it switches to, and of the one it "
                        "leaves; the slowest single block:\n",
                        switching.name);
            for (const int hd : {1, 0})
            {
                const auto& result = switched[static_cast<size_t>(hd)];
                std::printf("  into %-6s  %3d switches  %4.1fx  (%4.1fx the one left)  %6.0f us\n",
                            hd == 1 ? "HD" : "Normal", result.switches, result.worstOverMean,
                            result.worstOverLeftMean, result.slowestMicroseconds);
                // Judged against the costlier Quality: the engine left plays its fade-out at
                // its own cost, and the work an engine does for a while after a start-over
                // (some chunks cost several times the others) lands where it lands.
                const auto worst = std::min(result.worstOverMean, result.worstOverLeftMean);
                if (shown(worst, 1) > goals::worstOverMean)
                    missed.add(juce::String("Quality switch ") + switching.name + " into " +
                               (hd == 1 ? "HD" : "Normal") + ": handover block " + fixed(worst, 1) +
                               "x the mean");
            }
        }
    }
    if (!unlearned.isEmpty())
        std::printf("  the key model learned no hit in: %s\n",
                    unlearned.joinIntoString("; ").toRawUTF8());

    missed.addArray(printPreparation(preparation));
    missed.addArray(printMemory(preparation));

    std::printf("\ngoals missed:%s\n",
                missed.isEmpty() ? " none" : ("\n  " + missed.joinIntoString("\n  ")).toRawUTF8());
    return 0;
}

} // namespace
} // namespace brisoll::vantrel

/** Prints the benchmark figures; see --help. */
int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        const auto options = brisoll::vantrel::readOptions(argc, argv);
        if (!options)
        {
            brisoll::vantrel::printUsage(stdout);
            return 0;
        }
        return brisoll::vantrel::run(*options);
    }
    catch (const brisoll::vantrel::tools::ToolError& error)
    {
        std::fprintf(stderr, "vantrel_processor_bench: %s\n", error.what());
        brisoll::vantrel::printUsage(stderr);
        return 2;
    }
}
