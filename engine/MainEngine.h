#pragma once

#include "engine/BellChain.h"
#include "engine/MainSettings.h"
#include "engine/MirrorPass.h"
#include "engine/RateTables.h"
#include "keymodel/KeyModel.h"
#include "numeric/BandMemo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

/** x mod size for a ring position: without a division when x is below 2·size, as the sums of a
    position and a delay within the ring are. */
inline std::size_t ringPosition(std::size_t x, std::size_t size) noexcept
{
    if (x < size)
        return x;
    x -= size;
    return x < size ? x : x % size;
}

/** The spectral ducking engine: measures the key band by band, computes per-band cuts once
    per 64-sample chunk and applies them to the delayed track through a two-lane bell chain.

    Every vector is sized by `prepare`; after it, `setSettings`, `process`, `idle`, `quiet`,
    `wake` and `reset` never allocate, lock or throw.

    The state is public so that the processor (display, latency, learned-hit exchange) and the
    tests can read it; only the engine's own functions write it, except that the processor
    hands learned hits to and from `keyModels`. */
class MainEngine
{
public:
    /** Samples in one chunk: readings, cuts and bell orders are computed once per chunk. */
    static constexpr int chunkLength = 64;
    /** 20·log10(0.7): the offset of every band reading. */
    static constexpr double readingOffset = -3.0980391997148637;
    /** The reading of a silent band: readingOffset + 20·log10(1e-12). */
    static constexpr double nothingRead = -243.09803919971486;
    /** Loudest reading reported when there are no bands. */
    static constexpr double noBands = -1e9;

    /** Constants of one complex one-pole band stage with pole d·e^{iω} and input gain 1 − d. */
    struct PreciseBand
    {
        double gain = 0.0;
        double poleRe = 0.0;
        double poleIm = 0.0;
    };

    /** States of one band's four cascaded complex stages. */
    struct PreciseStages
    {
        std::array<double, 4> re{};
        std::array<double, 4> im{};
    };

    /** Bands that the detectors run side by side, as one vector of four. */
    static constexpr std::size_t bandsPerBlock = 4;

    /** The constants of `bandsPerBlock` neighbouring bands, one lane each (unused lanes 0). */
    struct PreciseBandBlock
    {
        std::array<double, bandsPerBlock> gain{};
        std::array<double, bandsPerBlock> poleRe{};
        std::array<double, bandsPerBlock> poleIm{};
    };

    /** The four stages' states of `bandsPerBlock` neighbouring bands: [stage][lane]. */
    struct PreciseStageBlock
    {
        std::array<std::array<double, bandsPerBlock>, 4> re{};
        std::array<std::array<double, bandsPerBlock>, 4> im{};
    };

    /** States of the six all-pass stages that make a detector's input analytic. */
    struct AnalyticState
    {
        std::array<double, 6> x1{};
        std::array<double, 6> x2{};
        std::array<double, 6> y1{};
        std::array<double, 6> y2{};
        double delayedB = 0.0;
    };

    /** One band-bank detector: analytic front end, per-band resonators and level followers. */
    struct DetectorState
    {
        /** One block per `bandsPerBlock` bands. */
        std::vector<PreciseStageBlock> stages;
        AnalyticState front;
        /** Band vector, linear; for a detector fed by `queueKey`, as of its last `runWaiting`
            (the end of the last chunk, or a hit detector's last filed row). */
        std::vector<double> levels;
        std::vector<double> cut; ///< padded; the smoothed cut in dB (key detectors only)
        /** Analytic samples waiting for the bands, up to a chunk of them (`queueKey`). */
        std::vector<double> waitingRe;
        std::vector<double> waitingIm;
        std::size_t waiting = 0;
        /** log10 of each band's level, for `readingsOf`: quiet and idle bands hold theirs. */
        BandMemo logLevels;

        // Hit detectors only: the replay run since the last restart.
        /** Samples of one replay run since a restart, each the learned hit's next one; -1 once
            the detector has run anything else (a skip, a cut end, a changed hit). */
        std::int64_t replayed = -1;
        std::int64_t replayLength = 0; ///< indices at or past it run as zeros
        std::int64_t replayPhase = 0;  ///< index mod 64 of the replay's samples that end a chunk
        std::uint64_t replayStamp = 0; ///< the key model's hitSamplesStamp it started with
        std::uint64_t replayGeneration = 0; ///< the replay cache's generation it matches
        /** The levels come from the replay cache and the bands are not run: at a chunk's end
            `levels` is the cached row, the states are stale. */
        bool cached = false;
        bool filling = false; ///< this replay writes the replay cache as it runs
        /** Cleared and fed nothing but zeros since (`queueAnalysed`). */
        bool resting = true;
    };

    /** One channel's readings of a learned hit's replay from one position in the chunk. Every
        replay clears its detector and runs the same samples, so a later replay of the same hit
        from the same position and with the same length reads the levels here instead of running
        its bands. States kept every `snapshotSpacing` samples let a cached replay go back to
        running (a cut end, a changed hit, past what the cache holds) at the cost of at most
        that many samples. */
    struct ReplayCache
    {
        static constexpr std::int64_t snapshotSpacing = 1024;
        /** Samples of a replay the cache holds at most: a 48 kHz replay and its tail; at higher
            rates the rest of a replay runs its bands, so that the memory stays the same. */
        static constexpr std::int64_t reachLimit = 30000;

        std::vector<double> hit;      ///< the learned hit's samples the cache holds replays of
        std::uint64_t stamp = 0;      ///< the key model's hitSamplesStamp they came with
        std::uint64_t generation = 1; ///< counts the times the cache was emptied for a replay
        std::int64_t length = -1;     ///< indices at or past this run as zeros; -1: empty
        std::int64_t phase = 0;       ///< index mod 64 of the samples that end a chunk
        std::int64_t reached = 0;     ///< samples the filling replay has run
        std::int64_t reach = 0;       ///< samples a replay may run into the cache
        std::size_t rows = 0; ///< level rows: row m holds the levels after index phase + 64m
        std::size_t rowCapacity = 0;
        std::vector<double> levels; ///< rows of `bands` levels
        std::size_t snapshots = 0;  ///< snapshot s holds the state before index s·snapshotSpacing
        std::size_t snapshotCapacity = 0;
        std::vector<PreciseStageBlock> stages; ///< snapshots of `blocks` blocks
        std::vector<AnalyticState> fronts;
        std::vector<double> snapshotLevels; ///< snapshots of `bands` levels
        std::size_t bands = 0;
        std::size_t blocks = 0;
    };

    /** One analysis channel's broadband transient watch behind Transient Hold. */
    struct TransientWatch
    {
        double chunkEnergy = 0.0;
        double fastLevel = 0.0;
        double slowLevel = 0.0;
        bool jumped = false;
        std::int32_t calmChunks = 0;
        std::int32_t holdLeft = 0;
        std::vector<std::uint8_t> jumpRing; ///< delayed jump decisions
        std::size_t jumpRingRow = 0;
    };

    // Static helpers, usable before any engine is prepared -----------------------------------

    /** Output delay in samples without Bass Lookahead and without the Lookahead choice. */
    static int alignmentAt(double rate, bool margin, bool hd);
    /** Delay of the broadband transient watch's own reading, in samples. */
    static int quickAlignmentAt(double rate);
    /** Extra delay that Bass Lookahead adds, in samples (a whole number of chunks). */
    static int leadSamplesAt(double rate);
    /** A time in ms rounded up to whole chunks. */
    static int holdChunks(double ms, double rate);
    /** Coefficients of the detectors' analytic all-pass pair at a rate. */
    static std::array<double, 6> analyticPairOf(double rate);
    /** Samples a band detector at `frequency` takes to show a steady tone. */
    static int preciseLag(double frequency, double rate, double narrowing);

    // Preparation and settings ---------------------------------------------------------------

    /** Sizes and designs everything for a rate and quality; the engine is at rest afterwards.
        Allocates; the expensive lag and chain computations run only for a new rate. */
    void prepare(double rate, bool hd);
    /** Output delay for a settings record, before the record's Lookahead is added. */
    int alignmentFor(const MainSettings& s) const;
    /** Re-derives the per-band window, timing and look-ahead leads from `settings`. */
    void derive() noexcept;
    /** Takes a new settings record; does nothing when it equals the stored one once
        normalised. */
    void setSettings(const MainSettings& incoming) noexcept;

    // Sample loop and lifecycle ---------------------------------------------------------------

    /** One stereo sample of track and key in, one processed stereo sample out. */
    void process(double trackL, double trackR, double keyL, double keyR, double& outL,
                 double& outR) noexcept;
    /** `process` as the audio path runs it: analyses one stereo sample at once and queues the
        track for the bell chain, which then filters the queued span with its bells staggered
        (see `BellChain::processSpan`). The processed sample lands in `*outL`/`*outR` by the
        next `flush` at the latest, and at the end of every chunk; calls that are not at
        consecutive addresses flush in between. Bit for bit what `process` gives. */
    void push(double trackL, double trackR, double keyL, double keyR, double* outL,
              double* outR) noexcept;
    /** Filters the queued samples and writes them out. Every call that may change the chain,
        its orders or the modes flushes first, so the queue always runs under the settings it
        was pushed with. */
    void flush() noexcept;
    /** One sample of time while the engine is quiet: only the chunk clock and gains move. */
    void idle() noexcept;
    /** Puts the engine to rest in silence: every detector and history cleared. */
    void quiet() noexcept;
    /** Brings the engine back from rest with silent delay lines. */
    void wake() noexcept;
    /** Starts the engine over: unity gains, chains at 0 dB, quiet then woken. */
    void reset() noexcept;
    /** Clears the track detectors, their histories and the track models. */
    void restTrack() noexcept;
    /** Clears the hit detectors and their histories. */
    void restHitDetectors() noexcept;
    /** Fills the look-ahead history with the current cuts so Bass Lookahead resumes
        without a jump. */
    void fillOrders() noexcept;
    /** First half of the chunk clock: evaluates a completed chunk before the next sample. */
    void startOfSample() noexcept;
    /** Second half of the chunk clock: advances it and marks a completed chunk. */
    void endOfSample() noexcept;

    // Detectors -------------------------------------------------------------------------------

    /** Runs one sample through a detector's first `bands` bands. */
    void runKey(DetectorState& d, double x, std::size_t bands) const noexcept;
    /** `runKey` for a detector whose levels are read only where `runWaiting` runs first (the
        end of a chunk, a hit detector's filed row): the sample goes through the analytic front
        now and waits, so that `runWaiting` can take each block of bands through all the
        waiting samples with its states in registers. A full queue runs by itself. */
    void queueKey(DetectorState& d, double x, std::size_t bands) const noexcept;
    /** `queueKey` for an analysis channel's detector, which leaves out the zeros a cleared
        detector is fed (the side of a dual-mono key) until its first sample that is not. */
    void queueAnalysed(DetectorState& d, double x, std::size_t bands) const noexcept;
    /** Brings a detector's first `bands` levels up to date with its waiting samples. */
    void runWaiting(DetectorState& d, std::size_t bands) const noexcept;
    /** `runWaiting` with two blocks of bands to a vector where the processor has AVX-512
        (`widest`, what `runWaiting` runs), or with one as on any other; so that a test can hold
        both to the same bits on one machine. */
    void runWaitingIn(DetectorState& d, std::size_t bands, bool widest) const noexcept;
    /** Whether `runWaiting` takes two blocks of bands to a vector on this processor, so that a
        test of that form can tell it has nothing but the other form to compare. */
    static bool pairsBlocksOfBands() noexcept;
    /** A display gain (lane, padded entry) as it stands after the samples so far: its ramp's
        steps taken one by one, as a sample at a time would have taken them. */
    double shownGain(std::size_t lane, std::size_t entry) const noexcept;
    /** Takes the display gains' pending steps all at once, entry by entry in the same order,
        so that `shownGain` then reads them as they stand; for a reader of many entries. */
    void settleShown() noexcept;
    /** The analytic pair on its own: returns the real part, stores the imaginary part. */
    static double analytic(const std::array<double, 6>& c, AnalyticState& s, double x,
                           double& imaginary) noexcept;
    /** Writes the detector's first `bands` readings (dB, padded) and returns the largest. */
    double readingsOf(DetectorState& d, std::vector<double>& readings,
                      std::size_t bands) const noexcept;
    /** Files the first `bands` readings into their history (rows of `bands`) and replaces each
        by its value from `delayChunks` chunks ago; returns the largest delayed reading. */
    double heldBack(std::vector<double>& history, std::vector<double>& readings,
                    const std::vector<std::size_t>& delays, std::size_t bands) const noexcept;
    /** One key sample for key model `channel` and the hit detectors it feeds. */
    void runKeyModel(std::size_t channel, double x) noexcept;

    // One analysis for a dual-mono key ------------------------------------------------------

    /** Ends the shared key analysis of a dual-mono key: channel 1's own state is brought up to
        channel 0's, so that either key model can then be changed from outside (a learned hit
        handed in) without the other following. Call it before any such change; the sharing
        resumes by itself when both models still hold the same hit at the next sample. The one
        exception is a change followed by `reset` before any sample, as when an engine takes
        over from the other Quality's: the reset decides the sharing afresh. */
    void separateKeyModels() noexcept;
    /** Whether a parting now would find channel 1's largest buffers (its key model's hit
        buffers, its replay cache) brought up to channel 0's already, and copy only the rest. */
    bool twinMirrored() const noexcept;
    /** What brings channel 1's key model's bulky buffers up to channel 0's while they share. */
    using ModelMirror = MirrorPass<KeyModel::bulkyCount>;
    /** What brings channel 1's replay cache's buffers up to channel 0's while they share. */
    using CacheMirror = MirrorPass<5>;
    /** The key model that analyses channel `c`'s key: channel 0's while the two are twins. */
    const KeyModel& keyModelOf(std::size_t c) const noexcept { return keyModels[keyTwins ? 0 : c]; }

    // Gain computer ---------------------------------------------------------------------------

    /** The whole per-chunk computation, from readings to bell orders. */
    void endOfChunk() noexcept;
    /** Threshold cuts of one channel; `caps` is null when Margin is off. */
    void targetOf(const std::vector<double>& readings, const std::vector<double>* caps,
                  double threshold, std::vector<double>& cutsOut) const noexcept;
    /** Margin caps of one channel from its key and track readings. */
    void marginCaps(const std::vector<double>& keyReadingsIn,
                    const std::vector<double>& trackReadingsIn,
                    std::vector<double>& capsOut) noexcept;
    /** Mask cuts of one channel from its key and track readings. */
    void maskTargetOf(const std::vector<double>& keyReadingsIn,
                      const std::vector<double>& trackReadingsIn,
                      std::vector<double>& cutsOut) const noexcept;

    // Conveniences ----------------------------------------------------------------------------

    /** The bell chain of the current quality. */
    BellChain& chain() noexcept { return hdActive ? hdChain : normalChain; }
    /** The bell chain of the current quality. */
    const BellChain& chain() const noexcept { return hdActive ? hdChain : normalChain; }
    /** True once `prepare` has run. */
    bool prepared() const noexcept { return paddedCount != 0; }
    /** Analysis channels in use: 1 for Mono detection, 2 otherwise. */
    std::size_t channelCount() const noexcept { return twoChannels ? 2 : 1; }
    /** Samples of learned hit the first key model can hold. */
    int learnedHitCapacity() const noexcept { return static_cast<int>(keyModels[0].maxHitLength); }

    // Rate and layout
    double rate = 44100.0;
    bool hdActive = false; ///< prepared for HD quality
    std::vector<double> bandFrequencies;
    std::size_t bandCount = 0;
    std::size_t paddedCount = 0;
    std::size_t lowBandCount = 0;
    MainSettings settings;

    // Alignment
    std::int32_t alignment = 0;
    std::int32_t quickAlignment = 0;
    std::int32_t plainAlignment = 0;
    std::int32_t marginAlignment = 0;
    std::array<std::int32_t, 2> qualityPlainAlignment{};
    std::array<std::int32_t, 2> qualityMarginAlignment{};
    double preparedRate = 0.0;

    // Bell chains
    BellChain normalChain;
    BellChain hdChain;
    std::vector<double> orderCuts;
    bool lanesLinked = true;

    // Detectors
    std::vector<PreciseBand> preciseBands;
    std::vector<PreciseBandBlock> preciseBlocks; ///< `preciseBands` laid out for the detectors
    std::array<double, 6> analyticCoefficients{};
    double riseCoefficient = 0.0;
    double fallCoefficient = 0.0;
    std::array<DetectorState, 2> keyDetectors;
    std::array<DetectorState, 2> trackDetectors;
    std::array<std::array<DetectorState, 3>, 2> hitDetectors;

    // Per-band lags, per quality (0 Normal, 1 HD)
    std::array<std::vector<int>, 2> preciseLags;
    std::array<std::vector<int>, 2> keyLags;
    std::array<std::vector<double>, 2> narrowers;
    std::vector<std::size_t> delayChunks;

    // Readings (padded, dB unless said)
    std::array<std::vector<double>, 2> keyReadings;
    std::array<std::vector<double>, 2> trackReadings;
    std::array<std::array<std::vector<double>, 3>, 2> hitReadings;
    std::vector<double> hitScratch;
    std::vector<double> trackScratch;
    std::array<std::vector<double>, 2> trackSmooth; ///< linear
    double trackFallCoefficient = 0.0;
    std::array<double, 2> loudest{noBands, noBands}; ///< largest aligned key reading
    std::array<double, 2> thresholds{};              ///< threshold in force per channel

    // Histories (band vectors of historyLength rows, band k of row r at r·B + k, B the bands
    // filed: every band for the key and the track, the key model's for the hit detectors)
    std::array<std::vector<double>, 2> keyHistories;
    std::array<std::vector<double>, 2> trackHistories;
    std::array<std::array<std::vector<double>, 3>, 2> hitHistories;
    std::size_t historyLength = 1;
    std::size_t historyRow = 0;

    // Key models, one per analysis channel
    std::array<KeyModel, 2> keyModels;
    /** Lets the key channels share one analysis while they carry the same key; off only to
        check that the sharing changes nothing. */
    bool shareDualKey = true;
    /** Channel 1's key analysis (key detector and history, hit detectors, key model) is
        channel 0's: both began from one state and have had the same key samples since, so only
        channel 0's runs. Channel 1's own state is behind meanwhile (its model's learned hit
        excepted, which follows; its largest buffers follow a slice per chunk) and is caught up
        the moment the two part. Decided afresh whenever both analyses start over. */
    bool keyTwins = true;
    std::array<KeyModel, 2> trackModels;
    /** The working storage of the four models' tone analyses, which run in turn; `prepare`
        makes it unless it was given one to share with another engine that never runs at the
        same time. */
    std::shared_ptr<SeveralTonesScratch> toneScratch;
    std::array<KeyModel::Feed, 3> feeds{}; ///< what the last key sample has the hit detectors run
    /** Per analysis channel, the hit detectors' replays that later replays read. */
    std::array<ReplayCache, 2> replayCaches;
    /** Off, every replay runs its bands (the readings are the same either way). */
    bool replayCacheOn = true;

    // Window and timing (padded)
    std::vector<double> windowWeights;
    std::vector<double> attackCoefficients;
    std::vector<double> releaseCoefficients;
    double autoReturnCoefficient = 0.0;
    std::vector<std::int32_t> leadChunks;

    // Neighbourhoods
    /** The tables every engine at the rate shares; null before `prepare`. */
    std::shared_ptr<const RateTables> tables;
    /** This quality's spread lists, in `tables`. */
    const SpreadLists* spreads = nullptr;
    std::vector<std::size_t> nearLow;
    std::vector<std::size_t> nearHigh;
    std::vector<double> marginNeed;
    std::array<std::vector<double>, 2> caps;

    // Automatic threshold
    std::array<double, 2> autoLevels{};

    // Transient watch
    std::array<TransientWatch, 2> watches;
    std::array<bool, 2> held{}; ///< the channel's cut may not grow this chunk
    std::int32_t quickLag = 0;  ///< chunks by which the jump decision waits for the readings
    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;
    std::int32_t holdLength = 0;
    std::int32_t rearmLength = 0;
    bool holdArmed = false;

    // Cuts and gains (padded)
    std::array<std::vector<double>, 2> cuts;
    std::array<std::vector<double>, 2> laneGains;
    /** Each channel's gains from its spread cuts, and each lane's cuts from its gains. */
    std::array<BandMemo, 2> spreadMemos;
    std::array<BandMemo, 2> cutMemos;
    /** The display's gains as of the start of the chunk's ramp; `shownGain` reads them now. */
    std::array<std::vector<double>, 2> shownGains;
    std::array<std::vector<double>, 2> shownSteps;
    /** Samples since then whose step the display gains have still to take: nothing reads
        them between chunks but the display, so the steps are taken when it reads. */
    std::int32_t shownPending = 0;

    // Bass look-ahead
    std::int32_t leadLimit = 0;
    std::int32_t leadFull = 0;
    std::array<std::vector<double>, 2> orderHistory;
    std::array<std::vector<double>, 2> orderNow;
    std::size_t orderRow = 0;
    bool bassActive = false;

    // Track delay
    std::array<std::vector<double>, 2> trackDelays;
    std::size_t delayWrite = 0;
    std::int32_t delayNow = 0;
    std::int32_t delayBefore = 0;
    std::int32_t fadeLength = 1;
    std::int32_t fadePosition = 1;

    // Chunk clock
    std::int32_t chunkPosition = 0;
    bool chunkDue = false;

    // Samples pushed but not yet through the chain: at most one chunk, the queue is flushed at
    // every chunk's end.
    std::array<PairedDouble, chunkLength> queued{};
    std::size_t queuedCount = 0;
    double* queuedOutL = nullptr;
    double* queuedOutR = nullptr;

    // Modes of the stored settings, resolved once per change
    bool twoChannels = false;   ///< detect is Stereo or Mid-Side
    bool midSideKey = false;    ///< the key is split into mid and side
    bool midSideTrack = false;  ///< the track is processed as mid and side
    bool trackAnalysed = false; ///< Margin or Mask reads the track

private:
    /** Everything of one sample before the chain; returns the chain's input pair. */
    PairedDouble analyse(double trackL, double trackR, double keyL, double keyR) noexcept;
    /** The chain's output pair as the output sample (mid-side decoded where it was coded). */
    void writeOut(PairedDouble x, double& outL, double& outR) const noexcept;
    void applyModes() noexcept;
    int settledDelay() const noexcept;
    void clearDetector(DetectorState& d) noexcept;
    void transientWatch() noexcept;
    void automaticThreshold() noexcept;
    void combineKeyModels() noexcept;
    void smoothCuts(std::size_t c) noexcept;
    void spreadIntoGains(std::size_t c) noexcept;
    /** Sizes the memos of the gain and cut conversions for `paddedCount` bands. */
    void sizeGainMemos();
    /** Sizes the memo `readingsOf` keeps in a detector of `bands` bands. */
    static void sizeReadingMemo(DetectorState& d, std::size_t bands);
    void routeAndBalance() noexcept;
    void displayRamps() noexcept;
    void ordersWithoutLookahead() noexcept;
    void ordersWithLookahead() noexcept;
    void fileHitReadings(DetectorState& d, std::vector<double>& history, std::int64_t t) noexcept;
    /** One sample of a hit detector's feed: `index` in the learned hit, `back` samples before
        now. */
    void runHitSample(std::size_t channel, DetectorState& d, std::int64_t index,
                      std::int64_t length, std::int64_t back, double sample,
                      std::vector<double>& history) noexcept;
    /** Ties a restarted replay to the cache, emptying it for this hit when nobody reads it. */
    void startCachedReplay(std::size_t channel, DetectorState& d, std::int64_t length,
                           std::int64_t back) noexcept;
    /** Brings a cached detector's states and levels to where its replay stands, from the
        nearest snapshot, and lets it run its bands from there. */
    void resumeRunning(std::size_t channel, DetectorState& d) noexcept;
    /** The hit detector's levels as of its last sample, before a chunk's end reads them. */
    void settleHitDetector(std::size_t channel, DetectorState& d) noexcept;
    /** Forgets a hit detector's replay: its states no longer follow the cache. */
    static void leaveReplay(DetectorState& d) noexcept;

    /** Sizes what catching up a twin needs; allocates. */
    void prepareKeyTwins();
    /** Ends the twins before a sample that channel 1 would not analyse like channel 0. */
    void partKeyTwins() noexcept;
    /** Gives channel 1 channel 0's key analysis state where it has fallen behind. */
    void catchUpTwin() noexcept;
    /** Channel 1's model shows channel 0's learned hit, as it would have learned the same. */
    void followTwinHit() noexcept;
    /** Whether channel 1's key analysis may be shared again after a separation. */
    void recheckTwins() noexcept;
    /** Decides the sharing afresh once both channels' analyses were cleared. */
    void restartTwins() noexcept;
    /** One chunk's step of bringing channel 1's largest buffers up to channel 0's ahead of a
        parting, while the twins share. */
    void mirrorTwin() noexcept;

    /** Bytes a chunk copies of channel 1's largest buffers at most while the twins share: a
        few microseconds, against a parting that would otherwise copy them all at once. */
    static constexpr std::size_t twinBytesPerChunk = 64 * 1024;

    bool twinBehind = false;     ///< some of channel 1's key analysis was skipped
    bool twinRecheckDue = false; ///< the models may be twins again after a separation
    /** Every analysis state was cleared (`quiet`) and no sample analysed since. */
    bool analysisCleared = false;
    std::vector<double> twinCut; ///< holds channel 1's smoothed cuts while its detector is copied
    /** How far channel 1's key model's bulky buffers and its replay cache's buffers hold
        channel 0's: a parting copies only what they do not. */
    ModelMirror modelMirror;
    CacheMirror cacheMirror;
};

} // namespace brisoll::vantrel
