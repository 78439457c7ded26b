#pragma once

#include "keymodel/AnalyticPair.h"
#include "keymodel/SeveralTones.h"
#include "numeric/BandMemo.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace brisoll::vantrel
{

/** Reads one key (or track) channel below 600 Hz as tones and as a learned repeated hit, and
    once per chunk rewrites the engine's band readings below 600 Hz from that model. */
class KeyModel
{
public:
    /** Follows the single strongest tone below 600 Hz, one sample at a time. Driven by the
        static members setUp, clear and runTone; read through level, frequency and share. */
    struct Tone
    {
        /** One biquad of the 600 Hz low-pass, transposed direct form II. */
        struct LowPass
        {
            double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
            double s1 = 0.0, s2 = 0.0;
        };

        LowPass section1;
        LowPass section2;
        std::array<double, 10> x1{}, x2{}, y1{}, y2{};
        double delayedB = 0.0;
        std::complex<double> previous{};
        std::vector<std::complex<double>> turns;
        std::vector<std::complex<double>> demodulated;
        std::vector<double> powers;
        std::vector<double> longPowers;
        std::int64_t turnIndex = 0;
        std::int64_t demodulatedIndex = 0;
        std::complex<double> turnSum{};
        std::complex<double> demodulatedSum{};
        double powerSum = 0.0;
        double longPowerSum = 0.0;
        double phase = 0.0;
        double omega = 0.0;
        double lowPassed = 0.0;

        /** Samples whose phase advance and demodulation wait for the next `frequency` or
            `share`, their only readers: then the samples' arc tangents, sines and cosines,
            independent of each other, overlap. */
        static constexpr std::size_t waitingCapacity = 64;
        std::array<double, waitingCapacity> waitingTurnRe{};
        std::array<double, waitingCapacity> waitingTurnIm{};
        std::array<double, waitingCapacity> waitingRe{};
        std::array<double, waitingCapacity> waitingIm{};
        std::array<double, waitingCapacity> waitingPower{};
        std::size_t waiting = 0;
    };

    /** What one of the engine's three hit detectors is to run after a process call. */
    struct Feed
    {
        std::int32_t samples = 0; ///< samples to run now (0: none)
        std::int64_t from = 0;    ///< index in learnedHit of the first of them
        std::int64_t length = 0;  ///< indices at or past this run as 0.0
        bool restart = false;     ///< clear the detector before running
        std::int32_t lag = 0;     ///< samples before now that the last run sample belongs to
    };

    /** One recognised occurrence of the learned hit in key time, with its gain. */
    struct Hit
    {
        std::int64_t start = 0;
        std::int64_t end = 0;
        double amplitude = 0.0;
    };

    // Tone tracker ---------------------------------------------------------------------------

    /** Designs the tracker's low-pass for the rate, sizes its rings and clears it. */
    static void setUp(Tone& tone, double sampleRate, int levelLength, int shareLength);
    /** Zeroes every state, ring and sum; keeps coefficients and ring lengths. */
    static void clear(Tone& tone);
    /** Runs one input sample through the tracker. Without `demodulate` the tracker skips the
        demodulation that only `share` reads (level and frequency are the same either way). */
    static void runTone(Tone& tone, const std::array<double, 10>& coefficients, double sample,
                        bool demodulate = true);
    /** Mean envelope amplitude over the last levelLength samples. */
    static double level(const Tone& tone, int levelLength);
    /** Tracked frequency in Hz, within [1 Hz, 0.45 * sampleRate]. Settles the tracker first. */
    static double frequency(Tone& tone, double sampleRate);
    /** How much of the recent power is one steady tone: 1 for a pure tone, small for noise.
        Settles the tracker first. */
    static double share(Tone& tone, int shareLength);
    /** Takes the samples waiting into the phase advance and the demodulation, in order. */
    static void settle(Tone& tone);

    // Band model -----------------------------------------------------------------------------

    /** Gain by which the modelled narrow band filter at bandFrequency passes a tone (used as
        an amplitude factor: it matches the engine's four-stage band resonator). */
    static double narrowGain(double bandFrequency, double toneFrequency, double sampleRate,
                             double narrower);
    /** How much narrower than the engine's band the modelled band filter is at a frequency. */
    static double narrowerAt(double frequency, bool hd);
    /** The narrowest modelled filter (from narrowerAt down to 4) whose lag fits maxLag, and
        its lag in samples. */
    static std::pair<double, int> fittedNarrower(double frequency, double sampleRate, bool hd,
                                                 int maxLag);
    /** Samples a tracker plus modelled band filter takes to show a newly started tone. */
    static int toneLag(double frequency, double sampleRate, double narrower);

    /** A tracker's response to a tone onset, simulated once for every narrower tried at a
        band (keymodel/ToneOnset.h). */
    class ToneOnset;
    /** fittedNarrower at the frequency and rate of an onset already followed. */
    static std::pair<double, int> fittedNarrower(ToneOnset& onset, bool hd, int maxLag);

    // Driver ---------------------------------------------------------------------------------

    /** Chunks of hit-detector readings history the engine keeps for replays catching up. */
    static int catchUpChunks(double sampleRate);

    /** Sizes everything for a rate and band layout; keeps a learned hit at the same rate. Ends
        in reset. Not real-time safe. Without `learnsHits` the model holds no hit-learning
        buffer and may only be driven through processTones. */
    void prepare(double sampleRate, const std::vector<double>& bandFrequencies, bool hd,
                 int alignment, const std::vector<int>& bandLags,
                 const std::vector<double>& narrowers, bool learnsHits = true);
    /** Makes the model's tone analysis work in `shared`, with the other models that do (see
        `SeveralTones::shareScratch`); before prepare. */
    void shareToneScratch(std::shared_ptr<SeveralTonesScratch> shared)
    {
        severalTones.shareScratch(std::move(shared));
    }
    /** Restarts the model; keeps the learned hit and its analysis. */
    void reset();
    /** The engine went quiet: ends a warm repeat and lets running replays skip the silence. */
    void skipToNow();
    /** Drops the learned hit. */
    void forget();
    /** Installs a saved learned hit; an unusable one (too short, not finite) is forgotten. */
    void restore(const float* samples, std::size_t count);
    /** Takes over another model's learned hit (or its lack of one), as a prepare at the same
        rate keeps it, for a model prepared at that rate; reset follows. Real-time safe. */
    void adoptHit(const KeyModel& other);
    /** The buffers that hold nothing a model needs once it has taken a hit over (`adoptHit`)
        and been reset: the key pieces a hit is learned from, the learned hit's tonal analysis
        and its rows of tone gains. An owner may lend them to another model between such
        restarts, keeping their sizes; empty in a model that does not learn hits. */
    std::array<std::vector<double>*, 7> restartedBuffers() noexcept
    {
        return {&pieceBuffer, &storedPieces[0], &storedPieces[1], &storedPieces[2],
                &hitLevels,   &hitFrequencies,  &hitGainRows};
    }
    /** `restartedBuffers`, to read. */
    std::array<const std::vector<double>*, 7> restartedBuffers() const noexcept
    {
        return {&pieceBuffer, &storedPieces[0], &storedPieces[1], &storedPieces[2],
                &hitLevels,   &hitFrequencies,  &hitGainRows};
    }
    /** One key sample: follows the key and fills the three hit-detector feeds. */
    void process(double keySample, std::array<Feed, 3>& feeds);
    /** One track sample: follows its tones only. */
    void processTones(double sample);
    /** Once per chunk: rewrites the readings (dB, band k at index k + 1) of the bands below
        600 Hz from the model and returns the loudest reading over all bands (-1e9 with no
        bands). replayReadings are hit detectors 0 and 1's readings, or null. */
    double combine(std::vector<double>& readings,
                   const std::array<const std::vector<double>*, 2>& replayReadings);

    // Inspection of the hit learning (tests, diagnostics) --------------------------------------

    /** How many recognised hits the ring holds (at most 4). */
    std::size_t recognisedHits() const { return hitCount; }
    /** The recognised hit `back` places before the newest (0: the newest); back must be below
        recognisedHits(). */
    Hit recognisedHit(std::size_t back) const
    {
        return hits[(hitWrite + hits.size() - 1 - back) % hits.size()];
    }
    /** True once the learned hit's pitch has been analysed. */
    bool hitAnalysed() const { return analysed; }
    /** True when the analysed hit neither falls in pitch like a kick nor holds it steady: such a
        hit is accepted on its fit alone and never searched for as a repeat. */
    bool hitIrregular() const { return analysed && irregular; }
    /** How closely the key matches the recognised hit behind the readings that combine takes
        now (the key sample `alignment` samples before the newest), as combine weighs that
        hit's tone model: 0 without such a hit. */
    double readingsFidelity() const;

    // Read by the processor's learned-hit exchange.
    bool hasHit = false;
    std::size_t hitLength = 0;
    std::vector<double> learnedHit;
    int hitVersion = 0;
    std::size_t maxHitLength = 0;
    /** Changes whenever a sample of learnedHit may have changed, provisional hits included:
        the engine's replay cache holds readings only for the samples of one stamp. */
    std::uint64_t hitSamplesStamp = 0;

    // Copies of a model that follow it ahead of need (the engine's dual-mono key).

    /** Buffers that `bulkyBuffers` lists. */
    static constexpr std::size_t bulkyCount = 7;
    /** The largest buffers, those of the hit learning and of the learned hit's analysis: they
        change only when a piece is stored or a hit is taken, and the analysis appends to its
        own, so that a copy can be brought up to them a part at a time. */
    std::array<std::vector<double>*, bulkyCount> bulkyBuffers() noexcept;
    /** How many values of each bulky buffer hold anything under the current bulkStamp: all of
        them, or the analysed part of the analysis's. Under one stamp these only grow, and what
        they cover never changes. */
    std::array<std::size_t, bulkyCount> bulkyExtents() const noexcept;
    /** Changes whenever a bulky buffer may change otherwise than by its extent growing. */
    std::uint64_t bulkStamp = 0;
    /** Becomes a copy of `other` whose bulky buffers already hold what other's do: everything
        else is copied, and the tone gains kept per chunk of a hit start over (they are read
        back only where they were worked out). `other` is only borrowed. Real-time safe for two
        models prepared alike. */
    void takeAllButBulk(KeyModel& other) noexcept;
    /** Whether both models hold the same learned hit (or none) under the same version, every
        sample of the buffer alike, provisional ones included. */
    bool sameHitAs(const KeyModel& other) const noexcept;
    /** Whether two models just started over (`reset`) follow a key alike from here: the same
        hit under the same version, and with `analysisToo` analysed as far (leave it out for a
        model that takes on another's hit but not its analysis while it stands in for it). */
    bool learnedAlike(const KeyModel& other, bool analysisToo) const noexcept;

    // Read by the engine.
    std::vector<double> tonalShares; ///< per low band, the tonal share of the last combine
    /** A recognised hit's tone gains are read from rows kept per chunk of the hit; off only to
        check that the rows change nothing. */
    bool hitGainsCached = true;
    int detectorSwap = -1; ///< hit detector to exchange with detector 2, or -1

private:
    /** Sizes the memos `combine` keeps for `lowBands` bands. */
    void sizeCombinationMemos();

    struct Onset
    {
        std::int64_t start = 0;
        std::int32_t detector = -1; ///< -1 none, 0..2 replaying, -2 finished
        bool counted = false;
        bool readied = false;
    };

    struct Replay
    {
        std::int64_t start = 0;
        std::int64_t end = -1;
        std::int64_t limit = -1; ///< replay stops when now reaches it; -1 idle
        double amplitude = 0.0;
        std::int64_t fed = 0;
        std::int64_t pace = 1;
    };

    struct Match
    {
        bool cached = false;
        bool found = false;
        std::int64_t at = 0;
        std::int64_t compared = 0;
        std::int64_t stored = 0;
        std::int64_t length = 0;
        std::int32_t lag = 0;
        double amplitude = 0.0;
    };

    /** The modelled band filter's pole radius at a band: what narrowGain derives first. */
    static double narrowPole(double bandFrequency, double sampleRate, double narrower);
    /** narrowGain with the band's pole already derived by narrowPole. */
    static double narrowGainAt(double pole, double bandFrequency, double toneFrequency,
                               double sampleRate);

    /** Tracker ring length for a span: round(seconds * rate), 2 when below 3. */
    static int ringLength(double seconds, double sampleRate);

    using Feeds = std::array<Feed, 3>;

    // The learned hit and its tonal analysis.
    void takeHit(std::size_t length);
    void analyseTo(std::size_t position);
    void analysisStep();
    void decideFall();
    double median(std::size_t from, std::size_t to);
    double absoluteStepMedian(std::size_t from, std::size_t to, std::size_t offset);

    // Onsets, pieces and the decision on each onset.
    void followOnsets(double keySample, Feeds& feeds);
    void runOpenOnsets(Feeds& feeds);
    void removeOnset(std::size_t index);
    Match match(std::int64_t onset) const;
    /** The fit of a stored piece at up to `lagBatch` (VectorSums.h) lags from first on,
        `spacing` apart and not past last, on one grid of the stride: writes the lags, each
        one's score in dB and its amplitude, and returns how many. */
    std::size_t lagScores(std::int64_t first, std::int64_t spacing, std::int64_t last,
                          std::size_t stride, std::size_t compared,
                          const std::vector<double>& stored, std::size_t span, double storedEnergy,
                          std::int64_t* lags, double* scores, double* amplitudes) const;
    void buildHit(const Match& m);
    void makeReady(std::size_t onset, Feeds& feeds);
    void startDetector(std::size_t onset, Feeds& feeds, std::size_t length);
    void beginReplay(int detector, std::int64_t start, std::size_t length, bool shared,
                     Feeds& feeds);
    bool closePiece(std::int64_t onset, bool& usedOwnMatch);
    void storePiece(std::size_t length);
    void startPiece(std::int64_t from);
    void dropDetector(int detector, Feeds& feeds);
    void counted(std::size_t onset, Feeds& feeds);
    void decide(std::size_t onset, Feeds& feeds);
    double headCorrelation(std::int64_t from, std::size_t stride, double headEnergy) const;
    void runReplays(Feeds& feeds);
    void addHit(const Hit& hit);
    int newestHit() const;
    /** The newest recognised hit whose samples hold key sample v, or -1. */
    int hitHolding(std::int64_t v) const;
    double hitFidelity(std::size_t hit, std::int64_t at) const;

    // Repeat search.
    bool repeatSearchOpen() const;
    void findRepeat(Feeds& feeds);
    void findSupportedRepeat(std::int64_t onset, Feeds& feeds);
    void warmRepeat(std::int64_t at, bool rose, std::int64_t onset, double gain, Feeds& feeds);
    /** Lets the replays of open onsets near the warm repeat stand in for it until decided. */
    void aimReplays(Feeds& feeds);
    void finishRepeat(Feeds& feeds);
    void abandonWarmRepeat(Feeds& feeds);
    std::int64_t supportedReach() const { return supportedReachLength; }

    void clearMatch();
    void endWarmRepeat();
    void idleReplay(int detector);
    std::size_t historySlot(std::int64_t sample) const
    {
        return static_cast<std::size_t>(sample % static_cast<std::int64_t>(historyLength));
    }
    /** The key sample at a sample number (0 before the first); must be within the history. */
    double keyAt(std::int64_t sample) const
    {
        return sample < 0 ? 0.0 : keyHistory[historySlot(sample)];
    }
    /** The tracker's low-passed key at a sample number (0 before the first). */
    double lowPassedAt(std::int64_t sample) const
    {
        return sample < 0 ? 0.0 : lowPassedHistory[historySlot(sample)];
    }
    /** The learned hit's sample k, 0 past its length. */
    double learnedAt(std::int64_t k) const
    {
        return k >= 0 && static_cast<std::size_t>(k) < hitLength
                   ? learnedHit[static_cast<std::size_t>(k)]
                   : 0.0;
    }

    bool prepared = false;
    double sampleRate = 44100.0;
    std::vector<double> narrowers;
    std::vector<double> bandPoles; ///< narrowPole of each low band
    std::vector<double> toneGains; ///< narrowGainAt of each low band at toneGainFrequency
    /** Each low band's power from its replayed reading, and the log10 of its combined power:
        both hold from chunk to chunk where the hit detectors or the model rest. */
    std::array<BandMemo, 2> replayPowers;
    BandMemo totalLogs;
    /** The tone gains of a recognised hit in every low band, by the hit's chunk: row r holds
        the gains of the chunk whose readings lie `hitGainOffsets[r]` samples into the hit
        (r = that offset / 64), filled the first time it is read. Hits repeat from the same
        place in the chunk as long as the tempo fits the chunk grid, and then read the same
        rows again; a hit that lands elsewhere refills them. */
    std::vector<double> hitGainRows;
    std::vector<std::int64_t> hitGainOffsets; ///< -1: the row holds nothing
    std::uint64_t hitGainStamp = 0;           ///< hitSamplesStamp the rows were filled for
    int hitGainVersion = -1;                  ///< hitVersion the rows were filled for
    /** Samples into a hit that the rows reach: a whole hit up to 48 kHz, the first 0.17 s of one
        at 192 kHz. */
    static constexpr std::int64_t hitGainReach = 32768;
    double toneGainFrequency = std::numeric_limits<double>::quiet_NaN();
    int alignment = 0;
    std::array<double, 10> analyticCoefficients{};
    std::vector<double> bandFrequencies;
    std::size_t lowBands = 0;
    std::vector<int> bandDelays;
    std::vector<int> bandLags;
    int levelLength = 2;
    int shareLength = 2;
    int steadyChunks = 1; ///< chunks a share must hold before it is taken for a tone's
    int steadyHold = 0;   ///< chunks it is still taken for one after it last held
    int steadyRun = 0;    ///< chunks it has held so far
    int sinceSteady = 1;  ///< chunks since it last held long enough
    Tone tone;
    std::vector<double> tonePowers;
    std::vector<double> toneShares;
    std::size_t modelChunks = 1;
    std::size_t historyChunk = 0;
    SeveralTones severalTones;
    std::int64_t now = 0;

    // Lengths of the hit learning, from the rate.
    std::size_t matchSpan = 0;
    std::size_t headLength = 0;
    std::size_t fitLength = 0;
    std::size_t searchReach = 1;
    std::size_t searchStep = 1;
    int onsetDelay = 0;
    int rearmChunks = 0;
    std::size_t headSamples = 0;
    std::size_t preSamples = 0;
    std::size_t gapSamples = 0;
    std::int64_t minHitSpacing = 0;
    std::size_t supportedHeadLength = 2;
    std::int64_t supportedReachLength = 0;
    std::size_t historyLength = 1;

    // Onset detector.
    double onsetEnergy = 0.0;
    double fastLevel = 0.0;
    double slowLevel = 0.0;
    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;
    bool jumpActive = false;
    int quietChunks = 0;
    std::int64_t jumpChunk = -1;

    std::vector<double> keyHistory;
    std::vector<double> lowPassedHistory;
    std::array<Onset, 4> onsets{};
    std::size_t onsetCount = 0;

    // Pieces recorded before a hit is learned.
    std::int64_t pieceStart = -1;
    Match cachedMatch;
    double matchAmplitude = 1.0;
    std::vector<double> pieceBuffer;
    std::size_t pieceLength = 0;
    std::array<std::vector<double>, 3> storedPieces;
    std::array<std::size_t, 3> storedLengths{};
    std::array<std::size_t, 3> storedSlots{0, 1, 2}; ///< newest first
    std::size_t storedCount = 0;

    // The learned hit and its analysis.
    std::vector<double> learnedLowPassed;
    std::vector<double> hitLevels;
    std::vector<double> hitFrequencies;
    std::vector<double> medianScratch;
    std::size_t analysisEnd = 0;
    std::size_t analysisPosition = 0;
    std::size_t maxBandLag = 0;
    Tone hitTone;
    double hitRms = 0.0;
    bool irregular = false;
    bool analysed = false;
    std::int64_t analysisDue = 0;
    std::size_t analysisLimit = 0;
    int misses = 0;

    std::array<Hit, 4> hits{};
    std::size_t hitCount = 0;
    std::size_t hitWrite = 0;
    std::array<Replay, 3> replays{};
    int lastDetector = 1;

    // Repeat search.
    std::vector<double> headDiffs;
    std::vector<double> repeatKeys;  ///< findRepeat's scratch: the recent key in order,
    std::vector<double> repeatDiffs; ///< its differences at the stride,
    std::vector<double> repeatCross; ///< and each candidate start's sums
    std::vector<double> repeatEnergy;
    double headDiffEnergy = 0.0;
    std::int64_t warmStart = -1;
    double warmGain = 0.0; ///< the warm repeat's gain as found
    bool warmRose = false;
    bool warmSupported = false;
    std::int64_t warmOnset = -1;
    std::int64_t warmHitStart = -1; ///< newest hit when the warm repeat began
    std::int64_t warmHitEnd = -1;
    /** findRepeat's best start when it was the newest candidate of its chunk, put off to the
        next chunk's candidates; -1 when none. */
    std::int64_t edgeStart = -1;
    double edgeCorrelation = 0.0;
    bool edgeRise = false;
    double edgeGain = 0.0;
    std::int64_t repeatBlockedUntil = 0;
    std::int64_t lastRepeat = -1;
};

} // namespace brisoll::vantrel
